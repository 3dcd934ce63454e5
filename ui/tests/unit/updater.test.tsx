import { fireEvent, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { renderApp, settle } from './render';

const offer = { rid: 3, currentVersion: '0.1.1-beta.8', version: '1.2.0', date: null, body: null, rawJson: {} };
const updaterCalls = (names: string[]) => names.filter((n) => n.startsWith('plugin:updater') || n.startsWith('plugin:process'));
const banner = () => screen.queryByTestId('update-banner');
const bannerButton = () => within(banner() as HTMLElement).getByRole('button') as HTMLButtonElement;

describe('update banner', () => {
  it.each([
    ['no update', () => null],
    ['a failing check', () => Promise.reject('updater not configured')],
  ])('%s: no banner and no further updater call', async (_n, checkHandler) => {
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    const { bridge } = renderApp({ 'plugin:updater|check': checkHandler });
    await settle();
    expect(screen.getByRole('textbox', { name: 'Name' })).toBeTruthy();
    expect(banner()).toBeNull();
    expect(updaterCalls(bridge.names())).toEqual(['plugin:updater|check']);
    if (_n === 'a failing check') expect(debug).toHaveBeenCalledWith('[updater] check failed', 'updater not configured');
  });

  it('offers the version and installs, then restarts', async () => {
    const { bridge } = renderApp({ 'plugin:updater|check': () => offer, 'plugin:process|restart': () => null });
    const install = bridge.hold('plugin:updater|download_and_install');
    await settle();
    expect(within(banner() as HTMLElement).getByText('Update available')).toBeTruthy();
    expect(within(banner() as HTMLElement).getByText('v1.2.0')).toBeTruthy();
    expect(bannerButton().textContent).toBe('Install & relaunch');
    fireEvent.click(bannerButton());
    await settle();
    expect(bannerButton().textContent).toBe('Updating…');
    expect(bannerButton().disabled).toBe(true);
    fireEvent.click(bannerButton());
    install[0].resolve(null);
    await settle();
    expect(updaterCalls(bridge.names())).toEqual(['plugin:updater|check', 'plugin:updater|download_and_install', 'plugin:process|restart']);
    expect(bridge.of('plugin:updater|download_and_install')[0].args).toEqual({ onEvent: expect.stringMatching(/^__CHANNEL__:\d+$/), rid: 3 });
  });

  it('a failed install offers a retry that checks again; a null re-check removes the banner', async () => {
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    const { bridge } = renderApp({
      'plugin:updater|check': () => offer,
      'plugin:updater|download_and_install': () => Promise.reject('signature verification failed'),
    });
    await settle();
    fireEvent.click(bannerButton());
    await settle();
    expect(bannerButton().textContent).toBe('Update failed — retry');
    expect(bannerButton().disabled).toBe(false);
    expect(debug).toHaveBeenCalledWith('[updater] install failed', 'signature verification failed');
    expect(screen.queryByTestId('error-line')).toBeNull();

    bridge.handlers['plugin:updater|check'] = () => null;
    fireEvent.click(bannerButton());
    await settle();
    expect(updaterCalls(bridge.names())).toEqual(['plugin:updater|check', 'plugin:updater|download_and_install', 'plugin:updater|check']);
    expect(banner()).toBeNull();
  });

  it('a retry that finds another release installs that one under the first version label', async () => {
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    let n = 0;
    const { bridge } = renderApp({
      'plugin:updater|check': () => ({ ...offer, rid: 10 + n, version: n++ === 0 ? '1.2.0' : '1.3.0' }),
      'plugin:updater|download_and_install': () => Promise.reject('download failed'),
    });
    await settle();
    fireEvent.click(bannerButton());
    await settle();
    fireEvent.click(bannerButton());
    await settle();
    expect(bridge.of('plugin:updater|download_and_install').map((c) => c.args.rid)).toEqual([10, 11]);
    expect(within(banner() as HTMLElement).getByText('v1.2.0')).toBeTruthy();
  });

  it('is drawn only on the recorder screen and keeps its state across screens', async () => {
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    renderApp({ 'plugin:updater|check': () => offer, 'plugin:updater|download_and_install': () => Promise.reject('x') });
    await settle();
    fireEvent.click(bannerButton());
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Account menu' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Settings' }));
    await settle();
    expect(banner()).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    await settle();
    expect(bannerButton().textContent).toBe('Update failed — retry');
    fireEvent.click(screen.getByRole('button', { name: 'Record' }));
    await settle();
    expect(banner()).toBeNull();
  });
});
