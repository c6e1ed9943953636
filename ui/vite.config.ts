import { defineConfig } from 'vitest/config';

// Preact's automatic JSX runtime; the build output in dist/ is embedded into the program.
// The syntax target is Baseline Widely Available of May 2025 (what the WebKitGTK of Debian 12
// runs), named here rather than left to the bundler's default, which changes between majors.
// The web view loads modules natively, so no module-preload polyfill or preload helper is
// needed; the shell's pieces come as dynamic imports, each a file of its own.
// A test's limit is generous: on a busy two-core machine a view's first render alone can
// take seconds, and no test here measures time.
export default defineConfig({
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: false,
    target: ['chrome111', 'edge111', 'firefox114', 'safari16.4', 'ios16.4'],
  },
  test: { environment: 'jsdom', testTimeout: 30000, include: ['src/**/*.test.{ts,tsx}'], setupFiles: ['src/testing/setup.ts'] },
});
