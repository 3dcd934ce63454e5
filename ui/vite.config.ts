/// <reference types="vitest/config" />
import { defineConfig } from 'vite';

export default defineConfig({
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Every font subset stays a file of its own: the program embeds the build file by file.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
  test: {
    environment: 'jsdom',
    include: ['tests/unit/**/*.test.{ts,tsx}'],
    setupFiles: ['tests/unit/setup.ts'],
    pool: 'forks',
    maxWorkers: 2,
    env: { TZ: 'America/New_York' },
    // The default 5 s is too short for jsdom on a loaded 2-core machine; a hung test still ends.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
