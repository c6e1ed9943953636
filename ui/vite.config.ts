import { defineConfig } from 'vitest/config';

// Preact's automatic JSX runtime; the build output in dist/ is embedded into the program.
// The web view loads modules natively, so no module-preload polyfill or preload helper is
// needed; the shell's pieces come as dynamic imports, each a file of its own.
// A test's limit is generous: on a busy two-core machine a view's first render alone can
// take seconds, and no test here measures time.
export default defineConfig({
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  build: { outDir: 'dist', emptyOutDir: true, modulePreload: false },
  test: { environment: 'jsdom', testTimeout: 30000, include: ['src/**/*.test.{ts,tsx}'], setupFiles: ['src/testing/setup.ts'] },
});
