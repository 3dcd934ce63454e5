import { act, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AUTH_POLL_MS, SIGN_IN_ENDED } from '../../src/App';
import { signedInUser } from './fakeBridge';
import { recorderShown, renderApp, settle } from './render';

const tick = async (ms: number) => {
  await act(async () => {
    vi.advanceTimersByTime(ms);
  });
  await settle();
};
const signInButton = () => screen.queryByRole('button', { name: 'Continue with Zelvane' });

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
});

afterEach(() => {
  vi.useRealTimers();
});

// The program signs itself out when its sign-in can no longer be renewed; the page learns it by
// asking, and asks the user to sign in again.
describe('a sign-in that ends', () => {
  it.each([
    ['the recorder screen', async () => {}],
    ['the settings screen', async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Account menu' }));
      fireEvent.click(screen.getByRole('menuitem', { name: 'Settings' }));
      await settle();
    }],
    ['the permissions screen', async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Account menu' }));
      fireEvent.click(screen.getByRole('menuitem', { name: 'Permissions' }));
      await settle();
    }],
  ])('is shown on %s at the next look, with why', async (_name, open) => {
    let signedIn = true;
    renderApp({ auth_status: () => (signedIn ? signedInUser : null) });
    await recorderShown();
    await open();
    await tick(AUTH_POLL_MS);
    expect(signInButton()).toBeNull();
    signedIn = false;
    await tick(AUTH_POLL_MS);
    expect(signInButton()).toBeTruthy();
    expect(screen.getByTestId('error-line').textContent).toBe(SIGN_IN_ENDED);
    expect(screen.queryByRole('button', { name: 'Account menu' })).toBeNull();
  });

  it('never takes the clock away: the recording view stays until Stop, then the sign-in screen follows', async () => {
    let signedIn = true;
    const { bridge } = renderApp({ auth_status: () => (signedIn ? signedInUser : null) });
    await recorderShown();
    fireEvent.click(screen.getByRole('button', { name: 'Record' }));
    await settle();
    expect(screen.getByRole('button', { name: 'Stop' })).toBeTruthy();
    signedIn = false;
    const asked = bridge.of('auth_status').length;
    await tick(5 * AUTH_POLL_MS);
    expect(screen.getByRole('button', { name: 'Stop' })).toBeTruthy();
    expect(bridge.of('auth_status').length).toBe(asked);
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    await settle();
    await tick(AUTH_POLL_MS);
    expect(signInButton()).toBeTruthy();
    expect(bridge.of('stop_recording')).toHaveLength(1);
  });

  it('a new sign-in brings the recorder back, the notice gone, and the looks go on', async () => {
    let signedIn = true;
    const { bridge } = renderApp({
      auth_status: () => (signedIn ? signedInUser : null),
      login: () => {
        signedIn = true;
        return signedInUser;
      },
    });
    await recorderShown();
    signedIn = false;
    await tick(AUTH_POLL_MS);
    fireEvent.click(signInButton()!);
    await settle();
    await recorderShown();
    expect(screen.queryByTestId('error-line')).toBeNull();
    const asked = bridge.of('auth_status').length;
    await tick(AUTH_POLL_MS);
    expect(bridge.of('auth_status').length).toBe(asked + 1);
    expect(signInButton()).toBeNull();
  });

  it('a look that fails changes nothing, and one still under way is not asked again', async () => {
    const { bridge } = renderApp({ auth_status: () => signedInUser });
    await recorderShown();
    bridge.handlers.auth_status = () => Promise.reject('auth cache poisoned');
    await tick(AUTH_POLL_MS);
    expect(signInButton()).toBeNull();
    const pending = bridge.hold('auth_status');
    const asked = bridge.of('auth_status').length;
    await tick(3 * AUTH_POLL_MS);
    expect(bridge.of('auth_status').length).toBe(asked + 1);
    pending[0].resolve(null);
    await settle();
    expect(signInButton()).toBeTruthy();
  });
});
