import { cleanup } from '@testing-library/react';
import { afterEach, beforeEach, vi } from 'vitest';
import { resetBridgeQueue } from '../../src/bridge';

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
