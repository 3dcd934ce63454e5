import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { ThemeProvider, themes, useThemeContext } from '../../src/theme';
import { FakeBridge, type Handler } from './fakeBridge';
import { renderApp, settle } from './render';

function Probe() {
  const { themeKey, theme } = useThemeContext();
  return <span data-testid="probe">{`${themeKey}:${theme.name}`}</span>;
}

async function loaded(getTheme: Handler, local: string | null | 'throws') {
  new FakeBridge({ get_theme: getTheme }).install();
  if (local === 'throws') {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('SecurityError');
    });
  } else if (local !== null) {
    window.localStorage.setItem('vx.theme', local);
  }
  render(
    <ThemeProvider>
      <Probe />
    </ThemeProvider>,
  );
  const before = screen.getByTestId('probe').textContent;
  await settle();
  return { before, after: screen.getByTestId('probe').textContent };
}

describe('load_theme', () => {
  const table: Array<[string, Handler, string | null | 'throws', string]> = [
    ['nothing stored, dark locally', () => null, 'dark', 'dark'],
    ['the program wins over local storage', () => 'cream', 'dark', 'cream'],
    ['an unknown stored key falls to local storage', () => 'blue', 'dark', 'dark'],
    ['an unknown stored key and nothing locally', () => 'blue', null, 'white'],
    ['a failing command falls to local storage', () => Promise.reject('sqlite error: no such table'), 'cream', 'cream'],
    ['an unknown local key', () => null, 'Dark', 'white'],
    ['both sources unavailable', () => Promise.reject('x'), 'throws', 'white'],
  ];
  it.each(table)('%s', async (_n, getTheme, local, expected) => {
    const { before, after } = await loaded(getTheme, local);
    expect(before).toBe('white:Crisp White');
    expect(after).toBe(`${expected}:${themes[expected as keyof typeof themes].name}`);
  });

  it('outside a provider gives white and a setter that does nothing', () => {
    render(<Probe />);
    expect(screen.getByTestId('probe').textContent).toBe('white:Crisp White');
  });
});

describe('settings screen', () => {
  async function openSettings(handlers: Record<string, Handler> = {}) {
    const r = renderApp(handlers);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Account menu' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Settings' }));
    await settle();
    return r.bridge;
  }

  it('offers three themes in order with exactly one checked', async () => {
    await openSettings({ get_theme: () => 'dark' });
    const radios = screen.getAllByRole('radio');
    expect(radios.map((r) => r.getAttribute('aria-label'))).toEqual(['Cream', 'Crisp White', 'Charcoal Dark']);
    expect(radios.map((r) => r.getAttribute('aria-checked'))).toEqual(['false', 'false', 'true']);
    expect(screen.getByRole('radiogroup', { name: 'Color theme' })).toBeTruthy();
  });

  it('saves a choice in both places, even the active one, and ignores a failing save', async () => {
    const bridge = await openSettings({ set_theme: () => Promise.reject('invalid theme') });
    fireEvent.click(screen.getByRole('radio', { name: 'Cream' }));
    await settle();
    expect(window.localStorage.getItem('vx.theme')).toBe('cream');
    expect(screen.getByRole('radio', { name: 'Cream' }).getAttribute('aria-checked')).toBe('true');
    window.localStorage.removeItem('vx.theme');
    fireEvent.click(screen.getByRole('radio', { name: 'Cream' }));
    await settle();
    expect(window.localStorage.getItem('vx.theme')).toBe('cream');
    expect(bridge.of('set_theme').map((c) => c.args)).toEqual([{ theme: 'cream' }, { theme: 'cream' }]);
    expect(screen.queryByTestId('error-line')).toBeNull();
  });

  it('repaints the card at once', async () => {
    await openSettings();
    const card = screen.getByTestId('window-card');
    expect(card.style.background).toBe('rgb(255, 255, 255)');
    act(() => {
      fireEvent.click(screen.getByRole('radio', { name: 'Charcoal Dark' }));
    });
    expect(card.style.background).toBe('rgb(24, 24, 29)');
  });

  it('returns to where it was opened from, also after choosing Settings twice', async () => {
    await openSettings({ permission_status: () => ({ screen_recording: false, accessibility: false }) });
    // start-up went to the permissions screen; Settings was opened from there
    fireEvent.click(screen.getByRole('button', { name: 'Account menu' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Settings' }));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    await settle();
    expect(screen.getByText("Let's set up permissions")).toBeTruthy();
  });
});
