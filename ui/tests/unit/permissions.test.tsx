import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { renderApp, settle } from './render';
import type { FakeBridge } from './fakeBridge';

const none = { screen_recording: false, accessibility: false, microphone: false };
const hint = 'Enabled Screen Recording? Quit and reopen Zelvane to apply it.';
const continueButton = () => screen.getByRole('button', { name: 'Continue' }) as HTMLButtonElement;
const rowOf = (kind: string) => screen.getByTestId(`permission-${kind}`);
const tick = async (ms: number) => {
  await act(async () => {
    vi.advanceTimersByTime(ms);
  });
  await settle();
};

/** Signed in and on the permissions screen, through start-up or else the account menu. */
async function onPermissions(b: FakeBridge['handlers'] = {}) {
  const r = renderApp({ permission_status: () => none, ...b });
  await settle();
  if (!screen.queryByText("Let's set up permissions")) {
    fireEvent.click(screen.getByRole('button', { name: 'Account menu' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Permissions' }));
    await settle();
  }
  expect(screen.getByText("Let's set up permissions")).toBeTruthy();
  return r.bridge;
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
});
afterEach(() => {
  vi.useRealTimers();
});

describe('permissions screen', () => {
  it('before the first answer offers every button and keeps Continue disabled', async () => {
    const { bridge } = renderApp();
    await settle();
    const pending = bridge.hold('permission_status');
    fireEvent.click(screen.getByRole('button', { name: 'Account menu' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Permissions' }));
    await settle();
    expect(pending).toHaveLength(1);
    for (const kind of ['screen', 'accessibility', 'microphone']) {
      expect(within(rowOf(kind)).getByRole('button', { name: 'Allow' })).toBeTruthy();
      expect(within(rowOf(kind)).getByRole('button', { name: 'Settings' })).toBeTruthy();
    }
    expect(continueButton().disabled).toBe(true);
    expect(screen.getByText('Screen Recording and Accessibility are required to record.')).toBeTruthy();
  });

  it('with the two required granted Continue works, the microphone row still offers its buttons', async () => {
    const bridge = await onPermissions({ permission_status: () => ({ screen_recording: true, accessibility: true }) });
    expect(within(rowOf('screen')).getByText('GRANTED')).toBeTruthy();
    expect(within(rowOf('microphone')).getByRole('button', { name: 'Allow' })).toBeTruthy();
    expect(continueButton().disabled).toBe(false);
    expect(screen.getByText('All set — you can start recording.')).toBeTruthy();
    const lists = bridge.of('list_sessions').length;
    fireEvent.click(continueButton());
    await settle();
    expect(screen.getByRole('textbox', { name: 'Name' })).toBeTruthy();
    // Continue does not refresh the list; the idle poll does, a full period later.
    expect(bridge.of('list_sessions')).toHaveLength(lists);
  });

  it('reads every 1500 ms while shown and stops when left; a late answer changes nothing', async () => {
    const bridge = await onPermissions();
    const reads = () => bridge.of('permission_status').length;
    const base = reads();
    await tick(1499);
    expect(reads()).toBe(base);
    await tick(1);
    expect(reads()).toBe(base + 1);
    await tick(3000);
    expect(reads()).toBe(base + 3);

    const pending = bridge.hold('permission_status');
    await tick(1500);
    expect(pending).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Account menu' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Settings' }));
    await settle();
    pending[0].reject('late');
    await settle();
    await tick(6000);
    expect(reads()).toBe(base + 4);
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    await settle();
    // A fresh screen: the late failure never landed.
    expect(screen.queryByTestId('permissions-error')).toBeNull();
  });

  it('keeps the first read error behind its prefix through later good reads', async () => {
    let n = 0;
    await onPermissions({
      permission_status: () => (++n === 2 ? Promise.reject('ipc: channel closed') : { screen_recording: true, accessibility: false }),
    });
    await tick(1500);
    expect(screen.getByTestId('permissions-error').textContent).toBe("Couldn't read permissions: ipc: channel closed");
    await tick(3000);
    expect(screen.getByTestId('permissions-error').textContent).toBe("Couldn't read permissions: ipc: channel closed");
    expect(within(rowOf('screen')).getByText('GRANTED')).toBeTruthy();
  });

  it.each([
    ['Allow', 'request_permission'],
    ['Settings', 'open_permission_settings'],
  ])('%s sends its kind, shows a failure bare, and only the screen row raises the restart hint', async (label, cmd) => {
    const bridge = await onPermissions({ [cmd]: () => Promise.reject('could not open System Settings: no handler') });
    fireEvent.click(within(rowOf('microphone')).getByRole('button', { name: label }));
    fireEvent.click(within(rowOf('accessibility')).getByRole('button', { name: label }));
    await settle();
    expect(screen.queryByText(hint)).toBeNull();
    expect(screen.getByTestId('permissions-error').textContent).toBe('could not open System Settings: no handler');
    fireEvent.click(within(rowOf('screen')).getByRole('button', { name: label }));
    await settle();
    expect(bridge.of(cmd).map((c) => c.args)).toEqual([{ kind: 'microphone' }, { kind: 'accessibility' }, { kind: 'screen' }]);
    expect(screen.getByText(hint)).toBeTruthy();
    bridge.handlers.permission_status = () => ({ screen_recording: true, accessibility: false });
    await tick(1500);
    expect(screen.queryByText(hint)).toBeNull();
  });

  it('counts a missing microphone key as not granted', async () => {
    await onPermissions({ permission_status: () => ({ screen_recording: true, accessibility: true }) });
    expect(within(rowOf('microphone')).queryByText('GRANTED')).toBeNull();
  });
});
