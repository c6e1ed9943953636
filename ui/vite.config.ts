import { defineConfig } from 'vitest/config';

// Preact's automatic JSX runtime; the build output in dist/ is embedded into the program.
export default defineConfig({
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  build: { outDir: 'dist', emptyOutDir: true },
  test: { environment: 'jsdom', include: ['src/**/*.test.{ts,tsx}'] },
});
