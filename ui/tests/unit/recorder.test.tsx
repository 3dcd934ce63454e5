import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SessionSummary } from '../../src/backend';
import { RECORDING_POLL_MS, STOPPED_WITHOUT_REASON } from '../../src/App';
import { renderApp, settle } from './render';

const row = (id: string, task: string, state: string, duration_ms: number, uploaded = false, upload_failed = false): SessionSummary => ({
  id,
  task,
  state,
  duration_ms,
  uploaded,
  upload_failed,
});

const nameInput = () => screen.getByRole('textbox', { name: 'Name' }) as HTMLInputElement;
const tick = async (ms: number) => {
  await act(async () => {
    vi.advanceTimersByTime(ms);
  });
  await settle();
};

beforeEach(() => {
  // Only the page's interval timers are faked; promises and the wall clock run as usual.
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
  vi.setSystemTime(new Date(2026, 11, 16, 9, 5));
});

afterEach(() => {
  vi.useRealTimers();
});

describe('recorder screen', () => {
  it('shows the empty box without a count', async () => {
    renderApp();
    await settle();
    expect(screen.getByText('No sessions yet')).toBeTruthy();
    expect(screen.queryByTestId('session-count')).toBeNull();
    expect(nameInput().value).toBe('2026-12-16 09:05');
  });

  it('shows every row with its status, duration, bar and retry', async () => {
    renderApp({
      list_sessions: () => [
        row('a', 'Done', 'Submitted', 59_950, true, true),
        row('b', 'Broken', 'Submitted', 49, false, true),
        row('c', 'Going', 'Submitted', 119_450),
      ],
    });
    await settle();
    expect(screen.getByTestId('session-count').textContent).toBe('3');
    const rows = screen.getAllByTestId('session-row');
    expect(rows.map((r) => r.textContent)).toEqual(['Done1:00Submitted', 'Broken0.0sUpload failedRetry', 'Going2:00Uploading']);
    expect(within(rows[2]).getByTestId('upload-bar').firstElementChild?.getAttribute('style')).toContain('width: 50%');
    expect(within(rows[0]).queryByTestId('upload-bar')).toBeNull();
  });

  it('Record sends the name untrimmed, shows it trimmed, and narrows into the recording view', async () => {
    const { bridge } = renderApp();
    await settle();
    fireEvent.change(nameInput(), { target: { value: '  Fix invoice  ' } });
    const pending = bridge.hold('start_recording');
    fireEvent.click(screen.getByRole('button', { name: 'Record' }));
    await settle();
    expect(screen.getByText('Starting recording…')).toBeTruthy();
    expect(bridge.of('start_recording')[0].args).toEqual({ name: '  Fix invoice  ' });
    pending[0].resolve('3f0b7a8e-0000-4000-8000-000000000000');
    await settle();
    expect(screen.getByTestId('recording-name').textContent).toBe('Fix invoice');
    expect(screen.getByTestId('clock').textContent).toBe('00:00');
  });

  it('Record with a blank name shows the local time of the press', async () => {
    const { bridge } = renderApp();
    await settle();
    fireEvent.change(nameInput(), { target: { value: '   ' } });
    vi.setSystemTime(new Date(2026, 11, 16, 10, 42));
    fireEvent.click(screen.getByRole('button', { name: 'Record' }));
    await settle();
    expect(bridge.of('start_recording')[0].args).toEqual({ name: '   ' });
    expect(screen.getByTestId('recording-name').textContent).toBe('2026-12-16 10:42');
  });

  it('a failed Record shows the text character for character and keeps the screen and name', async () => {
    const text = 'insufficient disk space: 1.50 GiB free, need 2 GiB — “sessions”';
    renderApp({ start_recording: () => Promise.reject(text) });
    await settle();
    fireEvent.change(nameInput(), { target: { value: 'mine' } });
    fireEvent.click(screen.getByRole('button', { name: 'Record' }));
    await settle();
    expect(screen.getByTestId('error-line').textContent).toBe(text);
    expect(nameInput().value).toBe('mine');
  });

  it('Enter in the name field starts nothing', async () => {
    const { bridge } = renderApp();
    await settle();
    fireEvent.keyDown(nameInput(), { key: 'Enter', code: 'Enter' });
    fireEvent.keyUp(nameInput(), { key: 'Enter', code: 'Enter' });
    await settle();
    expect(bridge.of('start_recording')).toEqual([]);
  });

  // A failed Stop never starts the clock again: it holds at the press while the session is
  // stopped (a full disk), and counts on, time under the overlay included, when it still records.
  it.each([
    ['the session stopped', 'idle', ['01:00', '01:00']],
    ['the recording still runs', 'recording', ['01:00', '01:07']],
  ])('the clock counts ticks and does not restart after a failed stop when %s', async (_n, after, shown) => {
    const { bridge } = renderApp({ recording_state: () => 'recording' });
    await settle();
    await tick(59_000);
    expect(screen.getByTestId('clock').textContent).toBe('00:59');
    await tick(1000);
    expect(screen.getByTestId('clock').textContent).toBe('01:00');
    const full =
      'Could not stop the recording: the disk that holds your recordings is full. Free up space on it, then press Stop again to save the recording and submit it for upload.';
    const stop = bridge.hold('stop_recording');
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    await settle();
    await tick(3000); // the stop takes its time behind the overlay
    bridge.handlers.recording_state = () => after;
    stop[0].reject(full);
    await settle();
    expect(screen.getByTestId('error-line').textContent).toBe(full);
    expect(screen.getByTestId('clock').textContent).toBe(shown[0]);
    await tick(4000);
    expect(screen.getByTestId('clock').textContent).toBe(shown[1]);
    expect(screen.getByRole('button', { name: 'Stop' })).toBeTruthy();
  });

  it('a microphone that ends is told in the recording view while the clock runs on', async () => {
    const { bridge } = renderApp({ recording_state: () => 'recording' });
    await settle();
    await tick(RECORDING_POLL_MS);
    expect(screen.queryByTestId('recording-notice')).toBeNull();
    const said = 'The microphone stopped: the rest of this recording has no sound. The screen and your input are still being recorded.';
    bridge.handlers.recording_notice = () => said;
    await tick(RECORDING_POLL_MS);
    expect(screen.getByTestId('recording-notice').textContent).toBe(said);
    expect(screen.getByTestId('clock').textContent).toBe('00:04');
    expect(screen.getByRole('button', { name: 'Stop' })).toBeTruthy();
    // A new recording starts without it.
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    await settle();
    bridge.handlers.recording_notice = () => null;
    fireEvent.click(screen.getByRole('button', { name: 'Record' }));
    await settle();
    expect(screen.getByTestId('clock').textContent).toBe('00:00');
    expect(screen.queryByTestId('recording-notice')).toBeNull();
  });

  it('a second Stop while one runs does nothing; success refreshes the list and prefills a new name', async () => {
    const { bridge } = renderApp({ recording_state: () => 'recording' });
    await settle();
    const pending = bridge.hold('stop_recording');
    const stop = screen.getByRole('button', { name: 'Stop' });
    fireEvent.click(stop);
    fireEvent.click(stop);
    await settle();
    expect(screen.getByText('Saving recording…')).toBeTruthy();
    expect(bridge.of('stop_recording')).toHaveLength(1);
    const listsBefore = bridge.of('list_sessions').length;
    vi.setSystemTime(new Date(2026, 11, 16, 11, 7));
    bridge.handlers.list_sessions = () => [row('n', 'New one', 'Submitted', 5000)];
    pending[0].resolve(null);
    await settle();
    expect(bridge.of('list_sessions')).toHaveLength(listsBefore + 1);
    expect(screen.getByText('New one')).toBeTruthy();
    expect(nameInput().value).toBe('2026-12-16 11:07');
  });

  it('a failed retry shows its prefix and still refreshes; a successful one keeps the old error', async () => {
    const { bridge } = renderApp({
      list_sessions: () => [row('s-9', 'Broken', 'Submitted', 1000, false, true)],
      retry_failed_uploads: () => Promise.reject('sqlite error: disk I/O error'),
    });
    await settle();
    const lists = bridge.of('list_sessions').length;
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await settle();
    expect(bridge.of('retry_failed_uploads')[0].args).toEqual({ sessionId: 's-9' });
    expect(screen.getByTestId('error-line').textContent).toBe('Retry failed: sqlite error: disk I/O error');
    expect(bridge.of('list_sessions')).toHaveLength(lists + 1);
    bridge.handlers.retry_failed_uploads = () => 2;
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await settle();
    expect(screen.getByTestId('error-line').textContent).toBe('Retry failed: sqlite error: disk I/O error');
    expect(bridge.of('list_sessions')).toHaveLength(lists + 2);
  });

  it('a failing refresh keeps the list and only logs', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { bridge } = renderApp({ list_sessions: () => [row('a', 'Kept', 'Stopped', 10)] });
    await settle();
    bridge.handlers.list_sessions = () => Promise.reject('sqlite error: locked');
    await tick(3000);
    expect(screen.getByText('Kept')).toBeTruthy();
    expect(err).toHaveBeenCalledWith('refresh failed', 'sqlite error: locked');
    expect(screen.queryByTestId('error-line')).toBeNull();
  });
});

describe('timers live exactly as long as their screens', () => {
  it('the list is polled every 3000 ms on the recorder screen only', async () => {
    const { bridge } = renderApp();
    await settle();
    const count = () => bridge.of('list_sessions').length;
    expect(count()).toBe(1); // the start-up refresh
    await tick(2999);
    expect(count()).toBe(1);
    await tick(1);
    expect(count()).toBe(2);
    await tick(6000);
    expect(count()).toBe(4);

    // Settings: no polling.
    fireEvent.click(screen.getByRole('button', { name: 'Account menu' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Settings' }));
    await settle();
    await tick(9000);
    expect(count()).toBe(4);

    // Back to idle: the first refresh comes a full period later.
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    await settle();
    await tick(2999);
    expect(count()).toBe(4);
    await tick(1);
    expect(count()).toBe(5);

    // Recording: no polling.
    fireEvent.click(screen.getByRole('button', { name: 'Record' }));
    await settle();
    expect(screen.getByRole('button', { name: 'Stop' })).toBeTruthy();
    await tick(9000);
    expect(count()).toBe(5);
  });

  it.each([
    ['permissions', 'Permissions', () => screen.getByText("Let's set up permissions")],
    ['sign-in', 'Sign out', () => screen.getByRole('button', { name: /Continue with Zelvane/ })],
  ])('no list refresh runs on the %s screen', async (_n, item, shown) => {
    const { bridge } = renderApp();
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Account menu' }));
    fireEvent.click(screen.getByRole('menuitem', { name: item }));
    await settle();
    expect(shown()).toBeTruthy();
    const count = bridge.of('list_sessions').length;
    await tick(12_000);
    expect(bridge.of('list_sessions')).toHaveLength(count);
  });

  it('the list is still polled behind the offline view and during the start overlay', async () => {
    const { bridge } = renderApp();
    await settle();
    Object.defineProperty(window.navigator, 'onLine', { configurable: true, get: () => false });
    act(() => {
      window.dispatchEvent(new Event('offline'));
    });
    expect(screen.getByText('You are offline')).toBeTruthy();
    await tick(3000);
    expect(bridge.of('list_sessions')).toHaveLength(2);
    Object.defineProperty(window.navigator, 'onLine', { configurable: true, get: () => true });
    act(() => {
      window.dispatchEvent(new Event('online'));
    });
    bridge.hold('start_recording');
    fireEvent.click(screen.getByRole('button', { name: 'Record' }));
    await settle();
    await tick(3000);
    expect(bridge.of('list_sessions')).toHaveLength(3);
  });

  it('the clock timer is cleared when the recording view goes', async () => {
    renderApp({ recording_state: () => 'recording' });
    await settle();
    // The clock and the look at the recording state.
    expect(vi.getTimerCount()).toBe(2);
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    await settle();
    // Only the idle screen's two are left: the list poll and the look at the sign-in.
    expect(vi.getTimerCount()).toBe(2);
    expect(screen.getByRole('textbox', { name: 'Name' })).toBeTruthy();
  });
});

describe('a recording the program ends on its own', () => {
  const started = '3f0b7a8e-1c2d-4e5f-8a9b-0c1d2e3f4a5b';
  const reason =
    'Recording stopped: only 400 MiB left free on the disk that holds your recordings, and at least 512 MiB are needed to keep recording. What was recorded until then is saved and submitted for upload.';
  const stoppedRow = (id: string): SessionSummary => ({ ...row(id, 'Invoices', 'Submitted', 12_300), stop_reason: reason });
  const clockShown = () => screen.queryByTestId('clock') !== null;
  const record = async () => {
    fireEvent.click(screen.getByRole('button', { name: 'Record' }));
    await settle();
    expect(clockShown()).toBe(true);
  };

  it('leaves the running clock at the next look and shows why, in the words the session carries', async () => {
    const { bridge } = renderApp();
    await settle();
    await record();
    // Looks while the recording runs change nothing.
    for (let i = 0; i < 3; i++) await tick(RECORDING_POLL_MS);
    expect(bridge.of('recording_state')).toHaveLength(1 + 3);
    expect(clockShown()).toBe(true);

    bridge.handlers.recording_state = () => 'idle';
    bridge.handlers.list_sessions = () => [row('other', 'Older', 'Submitted', 1000, true), stoppedRow(started)];
    await tick(RECORDING_POLL_MS - 1);
    expect(clockShown()).toBe(true);
    await tick(1);
    expect(clockShown()).toBe(false);
    expect(nameInput()).toBeTruthy();
    expect(screen.getByTestId('error-line').textContent).toBe(reason);
    expect(screen.getByText('Invoices')).toBeTruthy();
    // The recorder screen's timers only: no more looks at the recording state.
    const looks = bridge.of('recording_state').length;
    await tick(4 * RECORDING_POLL_MS);
    expect(bridge.of('recording_state')).toHaveLength(looks);
    // Record clears the message.
    await record();
    expect(screen.queryByTestId('error-line')).toBeNull();
  });

  it.each([
    ['the list cannot be read', () => Promise.reject('database is locked'), STOPPED_WITHOUT_REASON],
    ['the session carries no reason', () => [row(started, 'Invoices', 'Submitted', 5000)], STOPPED_WITHOUT_REASON],
    ['only another session carries one', () => [stoppedRow('other'), row(started, 'Invoices', 'Submitted', 5000)], STOPPED_WITHOUT_REASON],
  ])('when %s, the page says the recording was stopped in its own words', async (_n, list, shown) => {
    const { bridge } = renderApp();
    await settle();
    await record();
    bridge.handlers.recording_state = () => 'idle';
    bridge.handlers.list_sessions = list;
    await tick(RECORDING_POLL_MS);
    expect(clockShown()).toBe(false);
    expect(screen.getByTestId('error-line').textContent).toBe(shown);
  });

  it('a page started into the recording takes the newest session for the reason', async () => {
    const { bridge } = renderApp({ recording_state: () => 'recording' });
    await settle();
    expect(clockShown()).toBe(true);
    bridge.handlers.recording_state = () => 'idle';
    bridge.handlers.list_sessions = () => [stoppedRow('newest'), row('older', 'Older', 'Submitted', 1000)];
    await tick(RECORDING_POLL_MS);
    expect(screen.getByTestId('error-line').textContent).toBe(reason);
  });

  it('after a failed Stop whose session stopped, the view stays on Stop, which still submits it', async () => {
    const { bridge } = renderApp({ recording_state: () => 'recording' });
    await settle();
    bridge.handlers.stop_recording = () => {
      bridge.handlers.recording_state = () => 'idle'; // Stopped, not yet submitted
      return Promise.reject('signed in but could not resolve user id for upload; try signing out and back in');
    };
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    await settle();
    await tick(5 * RECORDING_POLL_MS);
    expect(clockShown()).toBe(true);
    expect(screen.getByTestId('error-line').textContent).toBe(
      'signed in but could not resolve user id for upload; try signing out and back in',
    );
    bridge.handlers.stop_recording = () => null;
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    await settle();
    expect(clockShown()).toBe(false);
    expect(screen.queryByTestId('error-line')).toBeNull();
  });

  it('after a failed Stop that left the recording running, its later end is still told', async () => {
    const { bridge } = renderApp({ recording_state: () => 'recording' });
    await settle();
    bridge.handlers.stop_recording = () => Promise.reject('encoder did not finish');
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    await settle();
    await tick(RECORDING_POLL_MS); // still recording
    expect(clockShown()).toBe(true);
    bridge.handlers.recording_state = () => 'idle';
    bridge.handlers.list_sessions = () => [stoppedRow('newest')];
    await tick(RECORDING_POLL_MS);
    expect(clockShown()).toBe(false);
    expect(screen.getByTestId('error-line').textContent).toBe(reason);
  });

  it('no look runs while a stop is under way, and one answered after Stop was pressed changes nothing', async () => {
    const { bridge } = renderApp({ recording_state: () => 'recording' });
    await settle();
    const look = bridge.hold('recording_state');
    await tick(RECORDING_POLL_MS);
    expect(look).toHaveLength(1);
    // A look still unanswered: no second one is sent.
    await tick(2 * RECORDING_POLL_MS);
    expect(look).toHaveLength(1);
    const stop = bridge.hold('stop_recording');
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    await settle();
    look[0].resolve('idle');
    await tick(3 * RECORDING_POLL_MS);
    expect(look).toHaveLength(1);
    expect(screen.getByText('Saving recording…')).toBeTruthy();
    stop[0].resolve(null);
    await settle();
    expect(nameInput()).toBeTruthy();
    expect(screen.queryByTestId('error-line')).toBeNull();
  });
});
