import { defineConfig } from 'vitest/config';

// Preact's automatic JSX runtime; the build output in dist/ is embedded into the program.
// The web view loads modules natively, so no module-preload polyfill or preload helper is
// needed; the shell's pieces come as dynamic imports, each a file of its own.
export default defineConfig({
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  build: { outDir: 'dist', emptyOutDir: true, modulePreload: false },
  test: { environment: 'jsdom', include: ['src/**/*.test.{ts,tsx}'], setupFiles: ['src/testing/setup.ts'] },
});
