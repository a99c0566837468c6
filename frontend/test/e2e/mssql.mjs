// The scripted SQL Server (built with the program: no SQL Server can run here) on a free port:
// one fixed database "shop" with the tables customers and orders in schema dbo, one SQL login,
// and TLS with a certificate from a test authority. A page host trusts that authority through
// the roots file `roots` (the system's roots and the authority), given to it as SSL_CERT_FILE.
// `requests` are the statements it answered, each {database, text}.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { makeTlsFiles } from './servers.mjs';

const fakePath = process.env.TESSALUNE_MSSQL_FAKE
  ?? resolve(new URL('../../..', import.meta.url).pathname, 'build/relwithdebinfo/components/mssql/tessalune-mssql-scripted-server');
const systemRoots = '/etc/ssl/certs/ca-certificates.crt';

// The server's identity and the roots file that trusts it, in a new temporary folder.
export function mssqlAuthority() {
  const dir = mkdtempSync(join(tmpdir(), 'tessalune-mssql-tls-'));
  const tls = makeTlsFiles();
  const file = (name, text) => { writeFileSync(join(dir, name), text, { mode: 0o600 }); return join(dir, name); };
  const system = existsSync(systemRoots) ? readFileSync(systemRoots, 'utf8') : '';
  return {
    dir, ca: tls.ca,
    certificate: file('server.crt', tls.serverCert), key: file('server.key', tls.serverKey),
    roots: file('roots.pem', `${system}\n${tls.ca}`),
  };
}

// The server with the login `user` / `password`, serving TLS with `authority`'s identity.
export async function startMsSql(authority, { user = 'sa', password = 'Mssql-e2e-secret1' } = {}) {
  if (!existsSync(fakePath)) throw new Error(`scripted SQL Server not found at ${fakePath}: build it, or set TESSALUNE_MSSQL_FAKE`);
  const child = spawn(fakePath, ['--user', user, '--password', password, '--certificate', authority.certificate, '--key', authority.key],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  const requests = [];
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const port = await new Promise((ok, fail) => {
    let out = '';
    let port = null;
    const timer = setTimeout(() => fail(new Error(`the scripted SQL Server did not start within 30 s: ${stderr}`)), 30000);
    child.stdout.on('data', (d) => {
      out += d;
      let nl;
      while ((nl = out.indexOf('\n')) >= 0) {
        const line = out.slice(0, nl);
        out = out.slice(nl + 1);
        if (port === null && /^\d+$/.test(line)) { port = Number(line); clearTimeout(timer); ok(port); } else if (line) requests.push(JSON.parse(line));
      }
    });
    child.on('exit', (code) => { clearTimeout(timer); fail(new Error(`the scripted SQL Server exited with ${code}: ${stderr}`)); });
  });
  return {
    host: '127.0.0.1', port, user, password, database: 'shop', requests,
    stop: async () => {
      if (child.exitCode === null) {
        const ended = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await ended;
      }
      rmSync(authority.dir, { recursive: true, force: true });
    },
  };
}
