import { fireEvent, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { PRIVACY_URL, TERMS_URL } from '../../src/SignInScreen';
import { renderApp, settle } from './render';

const button = () => screen.getByRole('button', { name: /Continue with Zelvane|Opening browser…/ }) as HTMLButtonElement;

describe('sign-in screen', () => {
  it('is busy and disabled while login runs; a second press sends nothing', async () => {
    const { bridge } = renderApp({ auth_status: () => null });
    const pending = bridge.hold('login');
    await settle();
    fireEvent.click(button());
    await settle();
    expect(button().disabled).toBe(true);
    expect(button().textContent).toBe('Opening browser…');
    fireEvent.click(button());
    await settle();
    expect(bridge.of('login')).toHaveLength(1);
    pending[0].reject('sign-in timed out (no callback within 5 minutes)');
    await settle();
    expect(button().disabled).toBe(false);
    expect(button().textContent).toBe('Continue with Zelvane');
  });

  it('shows the failure behind its prefix, exactly, and clears it at the next press', async () => {
    const { bridge } = renderApp({ auth_status: () => null, login: () => Promise.reject('token exchange failed: 400 (invalid_grant)') });
    await settle();
    fireEvent.click(button());
    await settle();
    expect(screen.getByTestId('error-line').textContent).toBe('Sign-in failed: token exchange failed: 400 (invalid_grant)');
    const pending = bridge.hold('login');
    fireEvent.click(button());
    await settle();
    expect(screen.queryByTestId('error-line')).toBeNull();
    pending[0].resolve({ id: 'u2', email: 'x@y.z', name: 'X' });
    await settle();
    expect(screen.getByRole('textbox', { name: 'Name' })).toBeTruthy();
  });

  it('after a sign-in asks for the list, then chooses the screen, keeping the busy label until then', async () => {
    const sessions = [{ id: 'a', task: 'Task A', state: 'Stopped', duration_ms: 1000, uploaded: false, upload_failed: false }];
    const { bridge } = renderApp({ auth_status: () => null, login: () => ({ id: 'u', email: 'e@x', name: 'N' }), list_sessions: () => sessions });
    const perms = bridge.hold('permission_status');
    await settle();
    fireEvent.click(button());
    await settle();
    expect(bridge.names().slice(-3)).toEqual(['login', 'list_sessions', 'permission_status']);
    expect(button().textContent).toBe('Opening browser…');
    perms[0].resolve({ screen_recording: true, accessibility: true, microphone: false });
    await settle();
    expect(screen.getByText('Task A')).toBeTruthy();
  });

  it('after a sign-in shows the recorder without waiting for the list', async () => {
    const { bridge } = renderApp({ auth_status: () => null, login: () => ({ id: 'u', email: 'e@x', name: 'N' }) });
    await settle();
    const list = bridge.hold('list_sessions');
    fireEvent.click(button());
    await settle();
    expect(screen.getByRole('textbox', { name: 'Name' })).toBeTruthy();
    list[0].resolve([{ id: 'a', task: 'Task A', state: 'Stopped', duration_ms: 1000, uploaded: false, upload_failed: false }]);
    await settle();
    expect(screen.getByText('Task A')).toBeTruthy();
  });

  it('goes to the permissions screen when screen recording is missing', async () => {
    renderApp({
      auth_status: () => null,
      login: () => ({ id: 'u', email: '' }),
      permission_status: () => ({ screen_recording: false, accessibility: true, microphone: true }),
    });
    await settle();
    fireEvent.click(button());
    await settle();
    expect(screen.getByText("Let's set up permissions")).toBeTruthy();
  });

  it.each([
    ['Terms', TERMS_URL],
    ['Privacy', PRIVACY_URL],
  ])('the %s link opens its page and a failure shows nothing', async (label, url) => {
    const { bridge } = renderApp({ auth_status: () => null, open_url: () => Promise.reject('invalid url') });
    await settle();
    fireEvent.click(screen.getByRole('link', { name: label }));
    await settle();
    expect(bridge.of('open_url')).toEqual([{ cmd: 'open_url', args: { url } }]);
    expect(url).toMatch(/^https:\/\/[^/]+\/legal\/(terms-of-service|privacy-policy)$/);
    expect(screen.queryByTestId('error-line')).toBeNull();
  });
});
