// A PostgreSQL server of Debian's for the end-to-end tests: a new cluster in a temporary folder
// owned by the postgres user (the server refuses to run as root), listening on 127.0.0.1 only,
// with a password login. It ends with stop().
import { execFileSync, spawnSync } from 'node:child_process';
import { chmodSync, chownSync, existsSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { randomBytes } from 'node:crypto';

function binDir() {
  const root = '/usr/lib/postgresql';
  const versions = existsSync(root) ? readdirSync(root).filter((v) => existsSync(join(root, v, 'bin', 'postgres'))).sort((a, b) => Number(b) - Number(a)) : [];
  if (versions.length === 0) throw new Error('PostgreSQL server not found under /usr/lib/postgresql: install postgresql (scripts/setup)');
  return join(root, versions[0], 'bin');
}

const freePort = () => new Promise((resolve, reject) => {
  const s = createServer();
  s.on('error', reject);
  s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
});

export async function startPostgres() {
  const bin = binDir();
  const owner = 'postgres';
  const uid = Number(execFileSync('id', ['-u', owner], { encoding: 'utf8' }).trim());
  const gid = Number(execFileSync('id', ['-g', owner], { encoding: 'utf8' }).trim());
  const dir = mkdtempSync(join(tmpdir(), 'tessalune-pg-'));
  chmodSync(dir, 0o755);
  chownSync(dir, uid, gid);
  const user = 'tessalune';
  const password = randomBytes(12).toString('hex');
  const pwfile = join(dir, 'pw');
  writeFileSync(pwfile, password, { mode: 0o600 });
  chownSync(pwfile, uid, gid);
  const data = join(dir, 'data');
  const as = (cmd, args) => {
    const r = spawnSync('runuser', ['-u', owner, '--', join(bin, cmd), ...args], { encoding: 'utf8' });
    if (r.status !== 0) throw new Error(`${cmd} failed: ${r.stderr || r.stdout}`);
  };
  as('initdb', ['-D', data, '-U', user, `--pwfile=${pwfile}`, '--auth=scram-sha-256', '-E', 'UTF8', '--locale=C.UTF-8']);
  const port = await freePort();
  as('pg_ctl', ['-D', data, '-l', join(dir, 'log'), '-w', '-t', '30', '-o',
    `-p ${port} -c listen_addresses=127.0.0.1 -k ${dir} -c fsync=off`, 'start']);
  const env = { ...process.env, PGPASSWORD: password };
  return {
    port, user, password,
    // Runs SQL through psql as the cluster's user; fails with psql's message.
    async sql(text) {
      const r = spawnSync(join(bin, 'psql'), ['-h', '127.0.0.1', '-p', String(port), '-U', user, '-d', 'postgres',
        '-v', 'ON_ERROR_STOP=1', '-q', '-c', text], { env, encoding: 'utf8' });
      if (r.status !== 0) throw new Error(`psql failed: ${r.stderr}`);
      return r.stdout;
    },
    async stop() {
      spawnSync('runuser', ['-u', owner, '--', join(bin, 'pg_ctl'), '-D', data, '-m', 'immediate', '-w', 'stop'], { encoding: 'utf8' });
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
