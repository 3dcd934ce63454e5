import { act, render, screen } from '@testing-library/react';
import { App } from '../../src/App';
import { ThemeProvider } from '../../src/theme';
import { FakeBridge, type Handler } from './fakeBridge';

export function renderApp(handlers: Record<string, Handler> = {}) {
  const bridge = new FakeBridge(handlers).install();
  const view = render(
    <ThemeProvider>
      <App />
    </ThemeProvider>,
  );
  return { bridge, ...view };
}

/** Lets every answer already given reach the page. */
export async function settle() {
  for (let i = 0; i < 10; i++) {
    await act(async () => {
      await Promise.resolve();
    });
  }
}

export const recorderShown = () => screen.findByRole('textbox', { name: 'Name' });
