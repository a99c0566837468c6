// The scripted Quenbase server (built with the program: no Quenbase server can run here; ours
// serves a real SQLite file and checks the handshake's Argon2id proof) on a free port, serving
// the databases of a new temporary folder.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const fakePath = process.env.TESSALUNE_QUENBASE_FAKE
  ?? resolve(new URL('../../..', import.meta.url).pathname, 'build/relwithdebinfo/components/quenbase/tessalune-quenbase-scripted-server');
const password = 'quenbase-e2e-secret';

// The scripted server on a free port, serving databases of a new temporary folder.
export async function startQuenbase() {
  if (!existsSync(fakePath)) throw new Error(`scripted Quenbase server not found at ${fakePath}: build it, or set TESSALUNE_QUENBASE_FAKE`);
  const dir = mkdtempSync(join(tmpdir(), 'tessalune-quenbase-'));
  const file = join(dir, 'shop.db');
  execFileSync('sqlite3', [file, `CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT NOT NULL, city TEXT);
    INSERT INTO customers (name, city) VALUES ('Ada', 'London'), ('Grace', 'Arlington'), ('Linus', 'Helsinki');
    CREATE TABLE orders (id INTEGER PRIMARY KEY, customer INTEGER REFERENCES customers(id), total REAL);
    INSERT INTO orders (customer, total) VALUES (1, 12.5), (2, 99.0);`]);
  const child = spawn(fakePath, ['--password', password, '--directory', dir], { stdio: ['ignore', 'pipe', 'pipe'] });
  const port = await new Promise((ok, fail) => {
    let out = '';
    const timer = setTimeout(() => fail(new Error('the scripted Quenbase server did not start within 30 s')), 30000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /^(\d+)$/m.exec(out);
      if (m) { clearTimeout(timer); ok(Number(m[1])); }
    });
    child.on('exit', (code) => { clearTimeout(timer); fail(new Error(`the scripted Quenbase server exited with ${code}`)); });
  });
  return {
    port, password,
    file,
    stop: async () => {
      const ended = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await ended;
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

let host;
let server;
