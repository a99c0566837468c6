// Real database servers for the end-to-end tests, each in a new temporary folder on a free
// loopback port: PostgreSQL 15 and MariaDB run as their own unprivileged users (both refuse or
// misbehave as root), SQLite files are made with the sqlite3 shell. Every server ends with
// `stop()`; a missing server program fails with a message naming it.
import { execFileSync, spawn } from 'node:child_process';
import { appendFileSync, chownSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { createConnection, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const pgBin = '/usr/lib/postgresql/15/bin';
const startLimit = 60000; // ms a server may take to accept logins

function require(path, what) {
  if (!existsSync(path)) throw new Error(`${what} not found at ${path}: install it (scripts/setup)`);
  return path;
}

function ids(user) {
  return { uid: Number(execFileSync('id', ['-u', user]).toString()), gid: Number(execFileSync('id', ['-g', user]).toString()) };
}

// Runs a program as `user`, straight (setpriv execs it, so the process id is the server's own).
const asUser = (user, argv) => ['setpriv', '--reuid', user, '--regid', user, '--clear-groups', ...argv];

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Whether the socket listening on 127.0.0.1:`port` is held by process `pid` or one below it,
// and not by a process of another test that took the port first.
function listensOn(pid, port) {
  const wanted = `0100007F:${port.toString(16).toUpperCase().padStart(4, '0')}`;
  const row = readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1).map((l) => l.trim().split(/\s+/))
    .find((f) => f[1] === wanted && f[3] === '0A');
  if (!row) return false;
  const socket = `socket:[${row[9]}]`;
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* it ended meanwhile */ }
  }
  const tree = new Set([pid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [child, parent] of parents) if (tree.has(parent) && !tree.has(child)) { tree.add(child); grew = true; }
  }
  for (const member of tree) {
    let fds = [];
    try { fds = readdirSync(`/proc/${member}/fd`); } catch { continue; }
    for (const fd of fds) {
      try { if (readlinkSync(`/proc/${member}/fd/${fd}`) === socket) return true; } catch { /* closed meanwhile */ }
    }
  }
  return false;
}

// Starts a server with `launch(port)` (which answers the started process `{ child }` and more
// once the server answers there, or throws) on a free port. A port is only free when it is
// chosen: test files running side by side can take it before the server binds it, so the
// start is tried again on a new port when the server could not bind, or when the listener on
// its port turns out to be another's. `ports` names the ports a start listens on (all must be
// its own); freePort is the choice unless a test of this file hands its own.
export async function onFreePort(kind, launch, { choose = freePort, ports = (port) => [port] } = {}) {
  let last = '';
  for (let attempt = 0; attempt < 8; attempt += 1) {
    const port = await choose();
    let started;
    try {
      started = await launch(port);
    } catch (error) {
      if (!/address already in use/i.test(String(error?.message))) throw error;
      last = error.message;
      continue;
    }
    if ((await ports(port, started)).every((p) => listensOn(started.child.pid, p))) return { port, ...started };
    last = `${kind}: another process listens on port ${port}`;
    await stopProcess(started.child);
  }
  throw new Error(`${kind} found no free port; last: ${last}`);
}

function ownedTemp(prefix, user) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  const { uid, gid } = ids(user);
  chownSync(dir, uid, gid);
  return { dir, uid, gid };
}

function startProcess(argv) {
  const child = spawn(argv[0], argv.slice(1), { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  return { child, output: () => output };
}

// Ends the server and waits until it has ended; one that has not ended 10 s after being asked
// is killed. The kill's timer goes once the server has ended: left running, it held the test
// file's process open for the rest of the 10 s after its last test.
async function stopProcess(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((r) => child.once('exit', r));
  const kill = setTimeout(() => child.kill('SIGKILL'), 10000);
  child.kill('SIGTERM');
  await ended;
  clearTimeout(kill);
}

// PostgreSQL 15 with a password login over TCP for user "postgres". With `tls` (the PEM texts
// `cert` and `key` of the server and `ca`, the authority its clients' certificates must come
// from) it takes TLS logins only, each with a client certificate naming the user.
export async function startPostgres({ password = 'pg-e2e-secret', tls, startOptions } = {}) {
  for (const tool of ['initdb', 'postgres', 'pg_isready', 'psql']) require(join(pgBin, tool), `PostgreSQL's ${tool}`);
  const { dir, uid, gid } = ownedTemp('tessalune-pg-', 'postgres');
  const data = join(dir, 'data');
  const pwfile = join(dir, 'pw');
  writeFileSync(pwfile, `${password}\n`);
  chownSync(pwfile, uid, gid);
  const init = asUser('postgres', [join(pgBin, 'initdb'), '-D', data, '-U', 'postgres', '-E', 'UTF8', '--locale=C.UTF-8', '--auth-local=trust', '--auth-host=scram-sha-256', `--pwfile=${pwfile}`]);
  execFileSync(init[0], init.slice(1), { stdio: 'pipe' });
  writeFileSync(join(data, 'postgresql.conf'), `listen_addresses = '127.0.0.1'\nunix_socket_directories = '${dir}'\nfsync = off\n`, { flag: 'a' });
  if (tls) {
    // The server refuses a key file that others may read.
    for (const [name, text] of [['server.crt', tls.cert], ['server.key', tls.key], ['ca.crt', tls.ca]]) {
      writeFileSync(join(data, name), text, { mode: 0o600 });
      chownSync(join(data, name), uid, gid);
    }
    writeFileSync(join(data, 'postgresql.conf'), "ssl = on\nssl_cert_file = 'server.crt'\nssl_key_file = 'server.key'\nssl_ca_file = 'ca.crt'\n", { flag: 'a' });
    writeFileSync(join(data, 'pg_hba.conf'), 'local all all trust\nhostssl all all 127.0.0.1/32 scram-sha-256 clientcert=verify-full\n');
  }
  const { port, child } = await onFreePort('postgres', async (port) => {
    // The last "port" line of the file holds: a new try appends its own.
    writeFileSync(join(data, 'postgresql.conf'), `port = ${port}\n`, { flag: 'a' });
    const server = startProcess(asUser('postgres', [join(pgBin, 'postgres'), '-D', data]));
    const until = Date.now() + startLimit;
    for (;;) {
      try {
        execFileSync(join(pgBin, 'pg_isready'), ['-q', '-h', '127.0.0.1', '-p', String(port)], { stdio: 'ignore' });
        return server;
      } catch {
        if (server.child.exitCode !== null) throw new Error(`postgres ended while starting: ${server.output()}`);
        if (Date.now() > until) throw new Error(`postgres did not accept logins within ${startLimit} ms: ${server.output()}`);
        await sleep(100);
      }
    }
  }, startOptions);
  const server = { child };
  return {
    kind: 'PostgreSQL', host: '127.0.0.1', port, user: 'postgres', password, database: 'postgres',
    // Runs SQL as the superuser over the server's own socket.
    sql(text, database = 'postgres') {
      return execFileSync(join(pgBin, 'psql'), ['-X', '-q', '-h', dir, '-p', String(port), '-U', 'postgres', '-d', database, '-v', 'ON_ERROR_STOP=1', '-At', '-c', text]).toString();
    },
    async stop() { await stopProcess(server.child); rmSync(dir, { recursive: true, force: true }); },
  };
}

// MariaDB 10.11 with user "app" (all rights) logging in over TCP with a password. With `tls`
// (the PEM texts `cert` and `key` of the server and `ca`, the authority its clients'
// certificates must come from) the user logs in only over TLS with a client certificate.
export async function startMariaDb({ user = 'app', password = 'maria-e2e-secret', tls, startOptions } = {}) {
  const install = require('/usr/bin/mariadb-install-db', 'mariadb-install-db');
  const mariadbd = require('/usr/sbin/mariadbd', 'mariadbd');
  const client = require('/usr/bin/mariadb', 'the mariadb client');
  const { dir, uid, gid } = ownedTemp('tessalune-maria-', 'mysql');
  // A private temporary folder: servers bootstrapped side by side must not share /tmp.
  mkdirSync(join(dir, 'tmp'));
  chownSync(join(dir, 'tmp'), uid, gid);
  const common = [`--datadir=${join(dir, 'data')}`, `--tmpdir=${join(dir, 'tmp')}`];
  const argv = asUser('mysql', [install, '--no-defaults', ...common, '--auth-root-authentication-method=normal', '--skip-test-db']);
  execFileSync(argv[0], argv.slice(1), { stdio: 'pipe' });
  const socket = join(dir, 'sock');
  const tlsArgs = [];
  if (tls) {
    for (const [name, text] of [['server.crt', tls.cert], ['server.key', tls.key], ['ca.crt', tls.ca]]) {
      writeFileSync(join(dir, name), text, { mode: 0o600 });
      chownSync(join(dir, name), uid, gid);
    }
    tlsArgs.push(`--ssl-cert=${join(dir, 'server.crt')}`, `--ssl-key=${join(dir, 'server.key')}`, `--ssl-ca=${join(dir, 'ca.crt')}`);
  }
  const sql = (text, database) => execFileSync(client, ['--no-defaults', '-S', socket, '-u', 'root', '-N', '-B', ...(database ? [database] : []), '-e', text], { stdio: 'pipe' }).toString();
  const { port, child } = await onFreePort('mariadbd', async (port) => {
    const server = startProcess(asUser('mysql', [mariadbd, '--no-defaults', ...common, ...tlsArgs, `--socket=${socket}`, `--pid-file=${join(dir, 'pid')}`,
      `--port=${port}`, '--bind-address=127.0.0.1', '--skip-name-resolve', '--innodb-buffer-pool-size=32M',
      '--character-set-server=utf8mb4', '--collation-server=utf8mb4_bin']));
    const until = Date.now() + startLimit;
    for (;;) {
      try {
        sql('SELECT 1');
        return server;
      } catch {
        if (server.child.exitCode !== null) throw new Error(`mariadbd ended while starting: ${server.output()}`);
        if (Date.now() > until) throw new Error(`mariadbd did not accept logins within ${startLimit} ms: ${server.output()}`);
        await sleep(100);
      }
    }
  }, startOptions);
  const server = { child };
  sql(`CREATE USER '${user}'@'%' IDENTIFIED BY '${password}'${tls ? ' REQUIRE X509' : ''}; GRANT ALL ON *.* TO '${user}'@'%' WITH GRANT OPTION;`);
  return {
    kind: 'MariaDB', host: '127.0.0.1', port, user, password,
    sql,
    async stop() { await stopProcess(server.child); rmSync(dir, { recursive: true, force: true }); },
  };
}

// A new SQLite file holding what `sql` makes, written by the sqlite3 shell.
export function makeSqliteFile(sql = '') {
  const shell = require('/usr/bin/sqlite3', 'the sqlite3 shell');
  const dir = mkdtempSync(join(tmpdir(), 'tessalune-sqlite-'));
  const path = join(dir, 'e2e.db');
  execFileSync(shell, [path], { input: sql || 'PRAGMA user_version = 1;' });
  return { kind: 'SQLite', path, stop() { rmSync(dir, { recursive: true, force: true }); } };
}

// Redis without persistence, in a new folder on a free loopback port. `cli` runs redis-cli
// against it (arguments as given, no shell) and answers its output. With `tls` (the PEM texts
// `cert` and `key` of the server and `ca`, as makeTlsFiles makes them) it also speaks TLS on
// `tlsPort`, client certificates optional.
export async function startRedis({ tls, startOptions } = {}) {
  const serverPath = require('/usr/bin/redis-server', 'redis-server');
  const cliPath = require('/usr/bin/redis-cli', 'redis-cli');
  const dir = mkdtempSync(join(tmpdir(), 'tessalune-redis-'));
  if (tls) for (const [name, text] of [['server.crt', tls.cert], ['server.key', tls.key], ['ca.crt', tls.ca]]) writeFileSync(join(dir, name), text, { mode: 0o600 });
  const choose = startOptions?.choose ?? freePort;
  const cliOn = (port, limit) => (...args) => execFileSync(cliPath, ['-h', '127.0.0.1', '-p', String(port), ...args], { stdio: 'pipe', timeout: limit }).toString();
  const { port, child, tlsPort } = await onFreePort('redis-server', async (port) => {
    const tlsPort = tls ? await choose() : null;
    const tlsLines = tls ? [`tls-port ${tlsPort}`, `tls-cert-file ${join(dir, 'server.crt')}`, `tls-key-file ${join(dir, 'server.key')}`,
      `tls-ca-cert-file ${join(dir, 'ca.crt')}`, 'tls-auth-clients optional'] : [];
    writeFileSync(join(dir, 'redis.conf'), ['bind 127.0.0.1', `port ${port}`, `dir ${dir}`, 'save ""', 'appendonly no',
      'daemonize no', 'logfile ""', 'protected-mode no', ...tlsLines].join('\n') + '\n');
    const server = startProcess([serverPath, join(dir, 'redis.conf')]);
    const until = Date.now() + startLimit;
    for (;;) {
      try {
        // A limit of its own: a listener of another test on the port may never answer.
        if (cliOn(port, 5000)('PING').trim() === 'PONG') return { ...server, tlsPort };
      } catch { /* not up yet */ }
      if (server.child.exitCode !== null) throw new Error(`redis-server ended while starting: ${server.output()}`);
      if (Date.now() > until) throw new Error(`redis-server did not answer within ${startLimit} ms: ${server.output()}`);
      await sleep(100);
    }
  }, { choose, ports: (port, started) => (started.tlsPort ? [port, started.tlsPort] : [port]) });
  const server = { child };
  const cli = cliOn(port);
  return {
    kind: 'Redis', host: '127.0.0.1', port, tlsPort, cli,
    async stop() { await stopProcess(server.child); rmSync(dir, { recursive: true, force: true }); },
  };
}

// OpenSSH's sshd on a free loopback port with a host key of its own, in a new folder, letting
// "root" in with the client key it made (`clientKey`, the private key's text) and forwarding TCP.
// With `passwords` it also takes password logins (of the users passwordUser makes).
// `newHostKey()` restarts it on the same port with a new host key, as a reinstalled server would;
// `fingerprint()` is its host key's SHA-256 fingerprint as ssh-keygen prints it.
export async function startSshd({ passwords = false, startOptions } = {}) {
  const sshd = require('/usr/sbin/sshd', 'sshd (openssh-server)');
  const keygen = require('/usr/bin/ssh-keygen', 'ssh-keygen');
  // sshd refuses to start without its privilege-separation folder, which only its service makes.
  mkdirSync('/run/sshd', { recursive: true });
  const dir = mkdtempSync(join(tmpdir(), 'tessalune-sshd-'));
  const key = (name) => {
    rmSync(join(dir, name), { force: true });
    rmSync(join(dir, `${name}.pub`), { force: true });
    execFileSync(keygen, ['-q', '-t', 'ed25519', '-N', '', '-C', name, '-f', join(dir, name)]);
  };
  key('client');
  key('host_key');
  writeFileSync(join(dir, 'authorized_keys'), readFileSync(join(dir, 'client.pub')));
  writeFileSync(join(dir, 'sshd_config'), [`ListenAddress 127.0.0.1`, `HostKey ${join(dir, 'host_key')}`, `PidFile ${join(dir, 'sshd.pid')}`,
    `AuthorizedKeysFile ${join(dir, 'authorized_keys')}`, 'UsePAM no', 'StrictModes no', 'PermitRootLogin yes', `PasswordAuthentication ${passwords ? 'yes' : 'no'}`,
    'KbdInteractiveAuthentication no', 'AllowTcpForwarding yes', 'X11Forwarding no', 'PrintMotd no', 'LogLevel ERROR'].join('\n') + '\n');
  let server;
  let port;
  const launch = async () => {
    server = startProcess([sshd, '-D', '-e', '-f', join(dir, 'sshd_config'), '-p', String(port)]);
    const until = Date.now() + startLimit;
    for (;;) {
      const up = await new Promise((resolve) => {
        const s = createConnection({ host: '127.0.0.1', port }, () => { s.end(); resolve(true); });
        s.once('error', () => resolve(false));
      });
      if (up) return;
      if (server.child.exitCode !== null) throw new Error(`sshd ended while starting: ${server.output()}`);
      if (Date.now() > until) throw new Error(`sshd did not listen within ${startLimit} ms: ${server.output()}`);
      await sleep(100);
    }
  };
  ({ port } = await onFreePort('sshd', async (chosen) => { port = chosen; await launch(); return server; }, startOptions));
  return {
    host: '127.0.0.1', port, user: 'root',
    clientKey: readFileSync(join(dir, 'client'), 'utf8'),
    fingerprint: () => execFileSync(keygen, ['-l', '-E', 'sha256', '-f', join(dir, 'host_key.pub')]).toString().split(' ')[1],
    async newHostKey() { await stopProcess(server.child); key('host_key'); await launch(); },
    // Records the server's host key in the known-hosts file of `host` (host.mjs's startHost), as
    // a user's trust at the first contact does; the host reads the file again when it changes.
    trustIn(host) {
      const folder = join(host.dir, 'config', 'app.tessalune.desktop');
      mkdirSync(folder, { recursive: true });
      const [algorithm, blob] = readFileSync(join(dir, 'host_key.pub'), 'utf8').trim().split(' ');
      appendFileSync(join(folder, 'ssh_known_hosts'), `127.0.0.1\t${port}\t${algorithm}\t${blob}\n`);
    },
    // Kills the sessions the server serves (its listener stays), as when the server or the
    // network drops a connection: each session is a child process of the listener.
    dropSessions() {
      let listed = '';
      try { listed = execFileSync('ps', ['--ppid', String(server.child.pid), '-o', 'pid=']).toString(); } catch { /* ps fails when there is none */ }
      const children = listed.split('\n').map((x) => Number(x.trim())).filter((x) => x > 0);
      for (const pid of children) process.kill(pid, 'SIGKILL');
      return children.length;
    },
    async stop() { await stopProcess(server.child); rmSync(dir, { recursive: true, force: true }); },
  };
}

// A local user `name` without a home who logs in with a password alone (sshd without PAM reads
// the shadow file); made when missing. Answers { user, password }.
export function passwordUser(name) {
  // The same step as the native tests': under a lock, the password is drawn once into a file of
  // root's alone and set; every run on this machine then uses it, where each run setting its own
  // locked the others out.
  const file = join('/var/tmp/tessalune-test-users', name);
  const script = 'set -e; umask 077; mkdir -p "$(dirname "$1")"; exec 9>"$1.lock"; flock 9; '
    + '[ -s "$1" ] || { head -c 18 /dev/urandom | base64 > "$1.new"; mv "$1.new" "$1"; }; '
    + 'id -u "$2" >/dev/null 2>&1 || useradd -M -s /usr/sbin/nologin "$2"; '
    + 'printf \'%s:%s\\n\' "$2" "$(cat "$1")" | chpasswd';
  execFileSync('sh', ['-c', script, 'sh', file, name], { stdio: 'pipe' });
  return { user: name, password: readFileSync(file, 'utf8').trim() };
}

// OpenSSH's ssh-agent on a socket of a new folder holding `keys` (private keys' texts);
// `socket` is what SSH_AUTH_SOCK names.
export async function startSshAgent(keys = []) {
  const agent = require('/usr/bin/ssh-agent', 'ssh-agent');
  const dir = mkdtempSync(join(tmpdir(), 'tessalune-ssh-agent-'));
  const socket = join(dir, 'agent.sock');
  const server = startProcess([agent, '-D', '-a', socket]);
  const until = Date.now() + startLimit;
  while (!existsSync(socket)) {
    if (server.child.exitCode !== null) throw new Error(`ssh-agent ended while starting: ${server.output()}`);
    if (Date.now() > until) throw new Error(`ssh-agent did not listen within ${startLimit} ms: ${server.output()}`);
    await sleep(20);
  }
  keys.forEach((key, i) => {
    const file = join(dir, `key${i}`);
    writeFileSync(file, key, { mode: 0o600 });
    execFileSync('ssh-add', ['-q', file], { env: { ...process.env, SSH_AUTH_SOCK: socket }, stdio: 'pipe' });
    rmSync(file);
  });
  return { socket, async stop() { await stopProcess(server.child); rmSync(dir, { recursive: true, force: true }); } };
}

// The connection configuration of a server as the connection list saves it.
export function configOf(server) {
  const tls = { mode: 'Disabled', config: { cert: null, key: null, ca: null } };
  switch (server.kind) {
    case 'PostgreSQL':
      return { type: 'PostgreSQL', options: { host: server.host, port: server.port, user: server.user, password: server.password, database: server.database, readonly: false, initial: null, tls, proxy: null } };
    case 'MariaDB':
      return { type: 'MariaDB', options: { host: server.host, port: server.port, user: server.user, password: server.password, database: null, readonly: false, initial: null, tls, proxy: null } };
    case 'SQLite':
      return { type: 'SQLite', options: { path: server.path, readonly: false, initial: null } };
    case 'Redis':
      return { type: 'Redis', options: { host: server.host, port: server.port, username: null, password: null, readonly: false, tls: { enabled: false, insecure: false, config: { cert: null, key: null, ca: null } }, proxy: null } };
    default: throw new Error(`no configuration for ${server.kind}`);
  }
}

// The s3rver object store (npm, installed in tests/js by scripts/setup) with the bucket "files",
// behind the front that checks every request's Signature Version 4 as the service does
// (tests/js/s3-verifying-server.js, region us-east-1); its one account is S3RVER / S3RVER. Its
// continuation tokens need OpenSSL's legacy provider. `frontOptions` go to the front as they are
// (["--flaky"], ["--upload-rate", "2000000"]); `output()` is what it wrote (its refusals, faults
// and dropped uploads).
export async function startS3rver(frontOptions = []) {
  require(join(import.meta.dirname, '../../../tests/js/node_modules/s3rver/package.json'), 's3rver');
  const script = join(import.meta.dirname, '../../../tests/js/s3-verifying-server.js');
  const dir = mkdtempSync(join(tmpdir(), 'e2e-s3rver-'));
  let port;
  let child;
  let output;
  try {
    ({ port, child, output } = await onFreePort('s3rver', async (chosen) => {
      const started = startProcess(['node', '--openssl-legacy-provider', script, '-d', dir, '-a', '127.0.0.1',
        '-p', String(chosen), '--silent', '--configure-bucket', 'files', ...frontOptions]);
      const deadline = Date.now() + startLimit;
      for (;;) {
        const up = await new Promise((resolve) => {
          const s = createConnection({ host: '127.0.0.1', port: chosen }, () => { s.end(); resolve(true); });
          s.once('error', () => resolve(false));
        });
        if (up) return started;
        if (started.child.exitCode !== null || Date.now() > deadline) {
          await stopProcess(started.child);
          throw new Error(`s3rver did not start: ${started.output()}`);
        }
        await sleep(100);
      }
    }));
  } catch (error) {
    rmSync(dir, { recursive: true, force: true });
    throw error;
  }
  const stop = async () => { await stopProcess(child); rmSync(dir, { recursive: true, force: true }); };
  return { endpoint: `http://127.0.0.1:${port}`, accessKey: 'S3RVER', secretKey: 'S3RVER', stop, output };
}

// A test certificate authority in a new temporary folder, made with the openssl command: the
// authority's certificate `ca`, a server certificate and key for `serverNames` (subject
// alternative names, 127.0.0.1 and localhost unless told) (`serverCert`, `serverKey`), a client
// certificate and key for `user` (`clientCert`, `clientKey`), and `otherCa`, an authority that
// signed none of them. All are PEM texts.
export function makeTlsFiles({ user = 'postgres', serverNames = 'IP:127.0.0.1,DNS:localhost' } = {}) {
  const openssl = require('/usr/bin/openssl', 'the openssl command');
  const dir = mkdtempSync(join(tmpdir(), 'tessalune-tls-'));
  const run = (...args) => execFileSync(openssl, args, { cwd: dir, stdio: 'pipe' });
  const authority = (name, cn) => run('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-days', '2',
    '-subj', `/CN=${cn}`, '-keyout', `${name}.key`, '-out', `${name}.crt`,
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  const leaf = (name, cn, extensions) => {
    run('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-subj', `/CN=${cn}`, '-keyout', `${name}.key`, '-out', `${name}.csr`);
    writeFileSync(join(dir, `${name}.ext`), extensions);
    run('x509', '-req', '-in', `${name}.csr`, '-CA', 'ca.crt', '-CAkey', 'ca.key', '-CAcreateserial', '-days', '2', '-extfile', `${name}.ext`, '-out', `${name}.crt`);
  };
  authority('ca', 'Tessalune test authority');
  authority('other', 'Another authority');
  leaf('server', 'localhost', `subjectAltName=${serverNames}\nextendedKeyUsage=serverAuth\n`);
  leaf('client', user, 'extendedKeyUsage=clientAuth\n');
  const text = (name) => readFileSync(join(dir, name), 'utf8');
  const files = { ca: text('ca.crt'), otherCa: text('other.crt'), serverCert: text('server.crt'), serverKey: text('server.key'),
    clientCert: text('client.crt'), clientKey: text('client.key') };
  rmSync(dir, { recursive: true, force: true });
  return files;
}
