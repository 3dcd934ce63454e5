import { act, fireEvent, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { avatar_letter } from '../../src/AppHeader';
import { renderApp, settle } from './render';

const openMenu = () => fireEvent.click(screen.getByRole('button', { name: 'Account menu' }));
const menu = () => screen.queryByRole('menu');

describe('account menu', () => {
  it.each([
    ['Ada', 'ada@x', 'A'],
    ['  émile ', '', 'É'],
    ['   ', 'user-7', 'U'],
    [undefined, 'zed@x', 'Z'],
    [undefined, '  ', 'U'],
    [undefined, undefined, 'U'],
  ])('avatar letter of name %j and email %j is %s', (name, email, letter) => {
    expect(avatar_letter(name, email)).toBe(letter);
  });

  it('a blank name shows as a blank line with the id under it when the e-mail is empty', async () => {
    renderApp({ auth_status: () => ({ id: 'user-7', email: '', name: '   ' }) });
    await settle();
    expect(screen.getByTestId('avatar').textContent).toBe('U');
    openMenu();
    const identity = screen.getByTestId('identity');
    expect(identity.children[0].textContent).toBe('   ');
    expect(identity.children[1].textContent).toBe('user-7');
  });

  it('a user without a name shows "Signed in" and the e-mail', async () => {
    renderApp({ auth_status: () => ({ id: 'u', email: 'bo@x.test' }) });
    await settle();
    openMenu();
    expect(screen.getByTestId('identity').textContent).toBe('Signed inbo@x.test');
  });

  it('closes on Escape, on a press outside, after an item, but not on a press inside', async () => {
    renderApp();
    await settle();
    openMenu();
    expect(screen.getByRole('button', { name: 'Account menu' }).getAttribute('aria-expanded')).toBe('true');
    fireEvent.mouseDown(screen.getByTestId('identity'));
    expect(menu()).not.toBeNull();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(menu()).toBeNull();
    openMenu();
    fireEvent.mouseDown(screen.getByRole('textbox', { name: 'Name' }));
    expect(menu()).toBeNull();
    openMenu();
    openMenu();
    expect(menu()).toBeNull();
    openMenu();
    fireEvent.click(screen.getByRole('menuitem', { name: 'Settings' }));
    expect(menu()).toBeNull();
  });

  it('holds its document listeners only while open', async () => {
    renderApp();
    await settle();
    const add = vi.spyOn(document, 'addEventListener');
    const remove = vi.spyOn(document, 'removeEventListener');
    openMenu();
    expect(add.mock.calls.map((c) => c[0]).sort()).toEqual(['keydown', 'mousedown']);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(remove.mock.calls.map((c) => c[0]).sort()).toEqual(['keydown', 'mousedown']);
  });
});

describe('sign out', () => {
  it('goes to the sign-in screen and keeps the error line and the list', async () => {
    const { bridge } = renderApp({ start_recording: () => Promise.reject('no recorder') });
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Record' }));
    await settle();
    openMenu();
    fireEvent.click(screen.getByRole('menuitem', { name: 'Sign out' }));
    await settle();
    expect(bridge.of('logout')).toHaveLength(1);
    expect(screen.getByRole('button', { name: /Continue with Zelvane/ })).toBeTruthy();
    expect(screen.getByTestId('error-line').textContent).toBe('no recorder');
    expect(screen.queryByRole('button', { name: 'Account menu' })).toBeNull();
  });

  it('with logout failing still shows the sign-in screen, and says the program is still signed in', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    renderApp({ logout: () => Promise.reject('clear token: the keyring is locked') });
    await settle();
    openMenu();
    fireEvent.click(screen.getByRole('menuitem', { name: 'Sign out' }));
    await settle();
    expect(screen.getByRole('button', { name: /Continue with Zelvane/ })).toBeTruthy();
    expect(err).toHaveBeenCalledWith('clear token: the keyring is locked');
    expect(screen.getByTestId('error-line').textContent).toBe('Sign-out failed: clear token: the keyring is locked');
  });
});

describe('offline view', () => {
  const setOnline = (v: boolean) => {
    Object.defineProperty(window.navigator, 'onLine', { configurable: true, get: () => v });
  };

  it('replaces only the recorder screen; Retry rereads the flag; the online event brings it back', async () => {
    renderApp();
    await settle();
    setOnline(false);
    act(() => {
      window.dispatchEvent(new Event('offline'));
    });
    expect(screen.getByText('You are offline')).toBeTruthy();
    expect(screen.getByText('You’ll need to connect to the internet before you can record.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(screen.getByText('You are offline')).toBeTruthy();

    openMenu();
    fireEvent.click(screen.getByRole('menuitem', { name: 'Settings' }));
    expect(screen.getByText('Appearance')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    expect(screen.getByText('You are offline')).toBeTruthy();

    // Coming back without an event: Retry rereads the flag.
    setOnline(true);
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(screen.getByRole('textbox', { name: 'Name' })).toBeTruthy();

    setOnline(false);
    act(() => {
      window.dispatchEvent(new Event('offline'));
    });
    setOnline(true);
    act(() => {
      window.dispatchEvent(new Event('online'));
    });
    expect(screen.getByRole('textbox', { name: 'Name' })).toBeTruthy();
  });

  it('starts offline and still shows the sign-in screen', async () => {
    setOnline(false);
    renderApp({ auth_status: () => null });
    await settle();
    expect(screen.getByRole('button', { name: /Continue with Zelvane/ })).toBeTruthy();
  });
});
