// A benchmark's page (a folder of bench/ with its index.html) built with Vite into a temporary
// folder and served from there on loopback, as the page benchmarks load it: `url` is its index
// page, `close()` stops the server and removes the build.
import { createReadStream, existsSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import { build } from 'vite';

const here = new URL('.', import.meta.url).pathname;
const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css' };

// `define`: the build's constants (as Vite's option of that name).
export async function servePage(folder, { define } = {}) {
  const out = mkdtempSync(join(tmpdir(), 'tessalune-bench-'));
  await build({
    root: join(here, folder),
    base: '/',
    logLevel: 'error',
    esbuild: { jsx: 'automatic' },
    ...(define ? { define } : {}),
    build: { outDir: out, emptyOutDir: true, target: 'es2022', chunkSizeWarningLimit: 8000 },
    configFile: false,
  });
  const server = createServer((req, res) => {
    const path = resolve(out, `.${new URL(req.url, 'http://x').pathname}`);
    if (!path.startsWith(out) || !existsSync(path) || statSync(path).isDirectory()) { res.writeHead(404).end(); return; }
    res.writeHead(200, { 'Content-Type': types[extname(path)] ?? 'application/octet-stream' });
    createReadStream(path).pipe(res);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${server.address().port}/index.html`,
    close() {
      server.close();
      rmSync(out, { recursive: true, force: true });
    },
  };
}
