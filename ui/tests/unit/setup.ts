import { cleanup, configure } from '@testing-library/react';
import { afterEach, beforeEach, vi } from 'vitest';
import { resetBridgeQueue } from '../../src/bridge';

// Waits (findBy*, waitFor) get a deadline that holds on a loaded 2-core machine.
configure({ asyncUtilTimeout: 15_000 });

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
