// The page's SQL dialect, catalogue reads and result decoder, bundled for node so the tests run
// the very code the database page runs, and a port that sends its calls to the page host as the
// window `label` does.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { build } from 'esbuild';

const frontend = resolve(new URL('../..', import.meta.url).pathname);

export async function loadPageModules() {
  const out = mkdtempSync(join(tmpdir(), 'tessalune-modules-'));
  try {
    await build({
      entryPoints: { dialect: 'src/dialect/index.ts', catalogue: 'src/catalogue/index.ts', binary: 'src/runtime/binary.ts' },
      absWorkingDir: frontend, bundle: true, splitting: true, format: 'esm', platform: 'browser', outdir: out,
      outExtension: { '.js': '.mjs' }, logLevel: 'error',
    });
    const load = (name) => import(pathToFileURL(join(out, `${name}.mjs`)).href);
    const [dialect, catalogue, binary] = await Promise.all([load('dialect'), load('catalogue'), load('binary')]);
    return { ...dialect, ...catalogue, decodeBinary: binary.decodeBinary };
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
}

// The dialect's port to the native commands, over the page host's POST /ipc for window `label`.
export function hostPort(host, label, decodeBinary) {
  const post = async (command, args) => {
    const r = await fetch(`${host.url}ipc/${command}`, {
      method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Window-Label': label }, body: JSON.stringify(args),
    });
    if (!r.ok) {
      const text = await r.text();
      let message = text;
      try { message = JSON.parse(text); } catch { /* plain text */ }
      throw new Error(typeof message === 'string' ? message : JSON.stringify(message));
    }
    if ((r.headers.get('Content-Type') ?? '').startsWith('application/octet-stream')) return decodeBinary(new Uint8Array(await r.arrayBuffer()));
    const text = await r.text();
    return text === '' ? null : JSON.parse(text);
  };
  return {
    connect: (config) => post('connect', { config }),
    select: (sql) => post('sql_select', { sql }),
    query: (sql) => post('sql_query', { sql }),
    execute: (sql) => post('sql_execute', { sql }),
    transaction: (sqls) => post('sql_transaction', { sqls }),
    call: post,
  };
}
