import { defineConfig } from 'vite';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

// The program's version, as the native build names it, for the settings window's About section.
const version = /project\(tessalune VERSION ([0-9.]+)/.exec(readFileSync(resolve(import.meta.dirname, '../CMakeLists.txt'), 'utf8'))?.[1] ?? '0.0.0';

// One page per window kind; the native build compresses the output into the executable.
const pages = ['connections', 'database', 'settings', 'backup'];

export default defineConfig({
  base: '/',
  esbuild: { jsx: 'automatic' },
  define: { __APP_VERSION__: JSON.stringify(version) },
  build: {
    outDir: process.env.TESSALUNE_FRONTEND_OUT || 'dist',
    emptyOutDir: true,
    target: 'es2022',
    chunkSizeWarningLimit: 1500,
    rollupOptions: {
      // The component libraries mark their modules for server rendering, which pages don't do.
      onwarn(warning, warn) {
        if (warning.code !== 'MODULE_LEVEL_DIRECTIVE') warn(warning);
      },
      input: Object.fromEntries(pages.map((p) => [p, resolve(import.meta.dirname, `${p}.html`)])),
    },
  },
  test: {
    include: ['test/unit/**/*.test.{ts,tsx}'],
    environment: 'jsdom',
  },
});
