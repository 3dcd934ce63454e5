import { screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { renderApp, settle } from './render';
import type { Handler } from './fakeBridge';

const fail = (text: string): Handler => () => Promise.reject(text);

describe('start-up', () => {
  const table: Array<[string, Record<string, Handler>, string, string[]]> = [
    [
      'no user: sign-in, nothing else asked',
      { auth_status: () => null },
      'login',
      ['plugin:app|version', 'auth_status'],
    ],
    [
      'auth_status failing counts as no user',
      { auth_status: fail('auth cache poisoned') },
      'login',
      ['plugin:app|version', 'auth_status'],
    ],
    [
      'recording: the recording view, list fetched, no permission check',
      { recording_state: () => 'recording' },
      'recording',
      ['plugin:app|version', 'auth_status', 'recording_state', 'list_sessions'],
    ],
    [
      'all required granted, microphone not: recorder',
      { permission_status: () => ({ screen_recording: true, accessibility: true, microphone: false }) },
      'idle',
      ['plugin:app|version', 'auth_status', 'recording_state', 'list_sessions', 'permission_status'],
    ],
    [
      'accessibility missing: permissions screen',
      { permission_status: () => ({ screen_recording: true, accessibility: false, microphone: true }) },
      'onboarding',
      // the second read is the permissions screen's own
      ['plugin:app|version', 'auth_status', 'recording_state', 'list_sessions', 'permission_status', 'permission_status'],
    ],
    [
      'permission_status failing: recorder',
      { permission_status: fail('boom') },
      'idle',
      ['plugin:app|version', 'auth_status', 'recording_state', 'list_sessions', 'permission_status'],
    ],
    [
      'recording_state failing counts as not recording',
      { recording_state: fail('recorder lock poisoned') },
      'idle',
      ['plugin:app|version', 'auth_status', 'recording_state', 'list_sessions', 'permission_status'],
    ],
  ];

  const shown: Record<string, () => HTMLElement> = {
    login: () => screen.getByRole('button', { name: /Continue with Zelvane/ }),
    recording: () => screen.getByRole('button', { name: 'Stop' }),
    idle: () => screen.getByRole('textbox', { name: 'Name' }),
    onboarding: () => screen.getByText("Let's set up permissions"),
  };

  it.each(table)('%s', async (_n, handlers, expected, sequence) => {
    const { bridge } = renderApp(handlers);
    await settle();
    expect(shown[expected]()).toBeTruthy();
    const startCalls = bridge.names().filter((c) => !['plugin:updater|check', 'get_theme', 'resize_window'].includes(c));
    expect(startCalls).toEqual(sequence);
  });

  it('shows the recorder without waiting for the list, which fills in when it comes', async () => {
    const { bridge } = renderApp();
    const list = bridge.hold('list_sessions');
    await settle();
    expect(screen.getByRole('textbox', { name: 'Name' })).toBeTruthy();
    expect(bridge.of('permission_status')).toHaveLength(1);
    list[0].resolve([{ id: 'a', task: 'Task A', state: 'Stopped', duration_ms: 1000, uploaded: false, upload_failed: false }]);
    await settle();
    expect(screen.getByText('Task A')).toBeTruthy();
  });

  it('shows the product name, version and no account button when signed out', async () => {
    renderApp({ auth_status: () => null });
    await settle();
    const header = screen.getByTestId('app-header');
    expect(within(header).getByText('Zelvane')).toBeTruthy();
    expect(within(header).getByText('v0.1.1-beta.8')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Account menu' })).toBeNull();
  });

  it('marks the header row and its left group, and nothing inside them, as the drag region', async () => {
    renderApp();
    await settle();
    const marked = [...document.querySelectorAll('[data-vx-drag-region]')];
    const header = screen.getByTestId('app-header');
    expect(marked).toEqual([header, header.firstElementChild]);
    expect(marked.every((m) => m.getAttribute('data-vx-drag-region') === 'true')).toBe(true);
  });

  it('keeps v0.0.0 when the version request fails', async () => {
    renderApp({ 'plugin:app|version': fail('Command plugin:app|version not allowed by ACL') });
    await settle();
    expect(screen.getByTestId('version-label').textContent).toBe('v0.0.0');
  });

  it('shows the recording badge and no account button when started into a recording', async () => {
    renderApp({ recording_state: () => 'recording' });
    await settle();
    const header = screen.getByTestId('app-header');
    expect(within(header).getByText('Recording')).toBeTruthy();
    expect(within(header).queryByText('Zelvane')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Account menu' })).toBeNull();
    // The page did not start this recording, so it has no name for it.
    expect(screen.getByTestId('recording-name').textContent).toBe('');
    expect(screen.getByTestId('clock').textContent).toBe('00:00');
  });

  it('offers the account menu with the letter U on the loading card; Permissions there is overridden by start-up', async () => {
    const { bridge } = renderApp();
    const pendingAuth = bridge.hold('auth_status');
    await settle();
    expect(screen.getByTestId('loading')).toBeTruthy();
    expect(screen.getByTestId('avatar').textContent).toBe('U');
    screen.getByRole('button', { name: 'Account menu' }).click();
    await settle();
    expect(screen.getByText('Signed in')).toBeTruthy();
    screen.getByRole('menuitem', { name: 'Permissions' }).click();
    await settle();
    expect(screen.getByText("Let's set up permissions")).toBeTruthy();
    pendingAuth[0].resolve({ id: 'u', email: '', name: 'Bo' });
    await settle();
    expect(screen.getByRole('textbox', { name: 'Name' })).toBeTruthy();
  });
});
