import { defineConfig } from 'vite';
import { resolve } from 'node:path';

// One page per window kind; the native build compresses the output into the executable.
const pages = ['connections', 'database', 'settings', 'backup'];

export default defineConfig({
  base: '/',
  build: {
    outDir: process.env.TESSALUNE_FRONTEND_OUT || 'dist',
    emptyOutDir: true,
    rollupOptions: {
      input: Object.fromEntries(pages.map((p) => [p, resolve(import.meta.dirname, `${p}.html`)])),
    },
  },
});
