// Scripted servers of the SQLite-family services nobody can run here: the rqlite HTTP API,
// the libSQL remote protocol and the Cloudflare D1 REST API. Each runs the statements it
// receives on an SQLite file of its own through Debian's sqlite3 shell, so the program's
// catalogue reads get real answers, and records every request it receives.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { refusedToken } from './cloudfakes.mjs';

const seed = `
CREATE TABLE nation (nationkey INTEGER PRIMARY KEY, name TEXT NOT NULL, regionkey INTEGER);
CREATE TABLE region (regionkey INTEGER PRIMARY KEY, name TEXT);
INSERT INTO nation VALUES (0, 'ALGERIA', 0), (1, 'ARGENTINA', 1), (2, 'BRAZIL', 1), (3, 'CANADA', 1), (4, 'EGYPT', 4);
INSERT INTO region VALUES (0, 'AFRICA'), (1, 'AMERICA'), (4, 'MIDDLE EAST');
CREATE VIEW american AS SELECT name FROM nation WHERE regionkey = 1;`;

// One SQLite file; `run` answers the last result set of a text: its columns, rows and, for
// a failure, the shell's message.
function database() {
  const dir = mkdtempSync(join(tmpdir(), 'tessalune-sqlite-fake-'));
  const file = join(dir, 'fake.db');
  execFileSync('sqlite3', [file, seed]);
  const run = (sql) => {
    try {
      const out = execFileSync('sqlite3', ['-json', file, sql], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }).trim();
      const sets = out ? JSON.parse(`[${out.replace(/\]\n\[/g, '],[')}]`) : [];
      const objects = sets.at(-1) ?? [];
      const columns = objects.length ? Object.keys(objects[0]) : [];
      return { columns, rows: objects.map((o) => columns.map((c) => o[c])) };
    } catch (e) {
      // The engine's message alone, as the services answer it: the shell adds the statement
      // and a caret under the fault on lines of their own.
      return { error: String(e.stderr ?? e.message).trim().replace(/^(Parse error|Error)[^:]*: (in prepare, )?/, '').split('\n')[0] };
    }
  };
  return { run, stop: () => rmSync(dir, { recursive: true, force: true }) };
}

const typeOf = (v) => (v === null ? 'null' : typeof v === 'number' ? (Number.isInteger(v) ? 'integer' : 'real') : 'text');

function serve(handle) {
  const requests = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      const request = { method: req.method, url: req.url, headers: req.headers, body };
      requests.push(request);
      const [status, doc] = handle(request);
      res.writeHead(status, { 'Content-Type': typeof doc === 'string' ? 'text/plain' : 'application/json' });
      res.end(typeof doc === 'string' ? doc : JSON.stringify(doc));
    });
  });
  return { server, requests };
}

function listening(server, requests, db, extra = {}) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    host: '127.0.0.1',
    port: server.address().port,
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    ...extra,
    stop: () => new Promise((r) => server.close(() => { db.stop(); r(); })),
  })));
}

// rqlite: /db/query (statements in a JSON body, or one in the `q` parameter of a GET, as the
// server takes both), /db/request, /db/execute[?transaction] and /status; basic authentication
// for `user`:`password`. A body that is no JSON list of statements is refused with 400.
export function startRqlite({ user = 'ada', password = 'e2e-secret' } = {}) {
  const db = database();
  const expected = `Basic ${Buffer.from(`${user}:${password}`).toString('base64')}`;
  const { server, requests } = serve((r) => {
    if (r.headers.authorization !== expected) return [401, ''];
    if (r.method === 'GET' && r.url === '/status') return [200, { build: { version: 'v8.36.2' }, store: { sqlite3: { version: '3.46.1' } } }];
    const url = new URL(r.url, 'http://127.0.0.1');
    let statements;
    if (r.method === 'GET' && url.pathname === '/db/query' && url.searchParams.has('q')) statements = [url.searchParams.get('q')];
    else {
      try { statements = JSON.parse(r.body); } catch { statements = null; }
      if (!Array.isArray(statements)) return [400, 'invalid JSON body'];
    }
    if (r.url === '/db/execute?transaction') {
      const done = db.run(['BEGIN', ...statements, 'COMMIT'].join(';\n'));
      return [200, { results: statements.map(() => (done.error ? { error: done.error } : {})) }];
    }
    const results = statements.map((sql) => {
      const done = db.run(sql);
      if (done.error) return { error: done.error };
      if (r.url.startsWith('/db/execute')) return { rows_affected: 0, time: 0.0002 };
      const types = done.columns.map((_, i) => typeOf(done.rows[0]?.[i] ?? null));
      return { columns: done.columns, types, values: done.rows, time: 0.0123 };
    });
    return [200, { results }];
  });
  return listening(server, requests, db, { user, password });
}

// libSQL's remote protocol: POST /v2/pipeline with a bearer `token`.
export function startLibSqlRemote({ token = 'e2e-token' } = {}) {
  const db = database();
  const wire = (v) => (v === null ? { type: 'null' } : typeof v === 'number'
    ? (Number.isInteger(v) ? { type: 'integer', value: String(v) } : { type: 'float', value: v }) : { type: 'text', value: String(v) });
  const { server, requests } = serve((r) => {
    if (r.headers.authorization !== `Bearer ${token}`) return [401, 'Unauthorized'];
    if (r.method !== 'POST' || r.url !== '/v2/pipeline') return [404, 'Not Found'];
    const { requests: steps } = JSON.parse(r.body);
    const results = steps.map((step) => {
      if (step.type === 'close') return { type: 'ok', response: { type: 'close' } };
      const done = db.run(step.stmt.sql);
      if (done.error) return { type: 'error', error: { message: `SQLite error: ${done.error}`, code: 'SQLITE_ERROR' } };
      return { type: 'ok', response: { type: 'execute', result: {
        cols: done.columns.map((name) => ({ name, decltype: null })), rows: done.rows.map((row) => row.map(wire)),
        affected_row_count: 0, last_insert_rowid: null } } };
    });
    return [200, { baton: null, base_url: null, results }];
  });
  return listening(server, requests, db, { token });
}

// Cloudflare D1's raw-query endpoint for one account and database, with a bearer `token`.
export function startD1({ account = 'e2e-account', database: id = 'e2e-database', token = 'e2e-token' } = {}) {
  const db = database();
  const path = `/client/v4/accounts/${account}/d1/database/${id}/raw`;
  const { server, requests } = serve((r) => {
    if (r.headers.authorization !== `Bearer ${token}`)
      return [401, refusedToken];
    if (r.method !== 'POST' || r.url !== path) return [404, { success: false, errors: [{ code: 7003, message: 'Could not route' }] }];
    const done = db.run(JSON.parse(r.body).sql);
    if (done.error) return [400, { success: false, errors: [{ code: 7500, message: done.error }], messages: [], result: null }];
    return [200, { success: true, errors: [], messages: [], result: [{ results: { columns: done.columns, rows: done.rows },
      meta: { changes: 0, duration: 0.4, rows_read: done.rows.length }, success: true }] }];
  });
  return listening(server, requests, db, { account, database: id, token });
}
