import { cleanup, configure } from '@testing-library/react';
import { afterEach, beforeEach, vi } from 'vitest';
import { resetBridgeQueue } from '../../src/bridge';

// Waits (findBy*, waitFor) get a deadline that holds on a loaded 2-core machine.
configure({ asyncUtilTimeout: 15_000 });

// jsdom lays nothing out: the card's body shows 640 px of its content and a drawn row of the
// session list is 56 px high, so the list draws the rows of that much of itself.
Object.defineProperty(HTMLElement.prototype, 'clientHeight', {
  configurable: true,
  get(this: HTMLElement) {
    return this.dataset.testid === 'card-body' ? 640 : 0;
  },
});
Object.defineProperty(HTMLElement.prototype, 'offsetHeight', {
  configurable: true,
  get(this: HTMLElement) {
    return this.dataset.index !== undefined ? 56 : 0;
  },
});

beforeEach(() => {
  window.localStorage.clear();
  // The page runs as if the network were up unless a test says otherwise.
  Object.defineProperty(window.navigator, 'onLine', { configurable: true, get: () => true });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__VX__;
  resetBridgeQueue();
});
