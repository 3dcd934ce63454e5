import { act, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SessionSummary } from '../../src/backend';
import { same_sessions } from '../../src/recorder';
import { renderApp, settle } from './render';

// Every row formats its duration when it is drawn: the count of those calls is the count of rows drawn.
const drawn = vi.hoisted(() => ({ rows: 0 }));
vi.mock('../../src/format', async (original) => {
  const real = await original<typeof import('../../src/format')>();
  return {
    ...real,
    format_duration: (ms: number) => {
      drawn.rows += 1;
      return real.format_duration(ms);
    },
  };
});

const session = (i: number, over: Partial<SessionSummary> = {}): SessionSummary => ({
  id: `s${i}`,
  task: `Task ${i}`,
  state: 'Submitted',
  duration_ms: 1000 * i,
  uploaded: i % 2 === 0,
  upload_failed: i % 2 === 1,
  ...over,
});
const long = (n: number) => Array.from({ length: n }, (_, i) => session(i));

const tick = async (ms: number) => {
  await act(async () => {
    vi.advanceTimersByTime(ms);
  });
  await settle();
};

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  drawn.rows = 0;
});
afterEach(() => {
  vi.useRealTimers();
});

describe('same_sessions', () => {
  const base = [session(1), session(2, { stop_reason: 'disk full' })];
  const cases: [string, SessionSummary[], boolean][] = [
    ['a copy', base.map((s) => ({ ...s })), true],
    ['another order', [base[1], base[0]], false],
    ['one more', [...base, session(3)], false],
    ['one fewer', [base[0]], false],
    ['another task', [session(1, { task: 'x' }), base[1]], false],
    ['another state', [session(1, { state: 'Stopped' }), base[1]], false],
    ['another duration', [session(1, { duration_ms: 1 }), base[1]], false],
    ['uploaded now', [session(1, { uploaded: true }), base[1]], false],
    ['failed no more', [session(1, { upload_failed: false }), base[1]], false],
    ['no reason now', [base[0], session(2)], false],
    ['waiting for its account now', [session(1, { waiting_for_sign_in: true }), base[1]], false],
  ];
  it.each(cases)('%s', (_, other, same) => {
    expect(same_sessions(base, other)).toBe(same);
    expect(same_sessions(other, base)).toBe(same);
  });
});

describe('a long list costs what changes in it', () => {
  it('every session has its row; polls that show the same, and typing, draw no row again', async () => {
    const { bridge } = renderApp({ list_sessions: () => long(300) });
    await settle();
    expect(screen.getAllByTestId('session-row')).toHaveLength(300);
    expect(screen.getByTestId('session-count').textContent).toBe('300');
    const first = drawn.rows;
    expect(first).toBe(300);

    await tick(3000);
    await tick(3000);
    expect(bridge.of('list_sessions').length).toBe(3);
    expect(drawn.rows).toBe(first);

    const input = screen.getByRole('textbox', { name: 'Name' }) as HTMLInputElement;
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: 'Reconcile' } });
    fireEvent.blur(input);
    expect(input.value).toBe('Reconcile');
    expect(drawn.rows).toBe(first);

    // A session that changed is shown at the next poll.
    bridge.handlers.list_sessions = () => long(300).map((s, i) => (i === 5 ? { ...s, upload_failed: false, uploaded: true } : s));
    await tick(3000);
    expect(drawn.rows).toBeGreaterThan(first);
    expect(screen.getAllByText('Submitted').length).toBe(151);
  });
});
