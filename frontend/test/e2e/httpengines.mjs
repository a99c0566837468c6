// Scripted fakes of the ClickHouse HTTP interface and the Databend query API on loopback, for
// the page tests (no such server can run here). Each answers the statements the catalogue and
// a query tab send with a small fixed catalogue, the way the real servers shape their replies,
// and records every request. The ClickHouse fake runs the statements on its tables ("orders",
// "types") in ClickHouse's own engine (the chdb package of tests/js), so their values' text is
// the engine's, with the settings a request names applied as the HTTP interface applies them.
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const oracles = createRequire(new URL('../../../tests/js/package.json', import.meta.url));
let chdb;
try {
  chdb = oracles('chdb');
} catch (e) {
  throw new Error(`ClickHouse's engine (chdb in tests/js) is missing: run scripts/setup (it runs npm ci in tests/js): ${e.message}`);
}

const NULL = 'ᴺᵁᴸᴸ'; // how JSONCompactStrings writes NULL

// [pattern, [[name, type], ...], rows] — the fixed catalogue of database "shop".
const clickhouseAnswers = [
  [/version\(\)/, [['v', 'String']], [['ClickHouse version: 24.8.1']]],
  [/INFORMATION_SCHEMA\.SCHEMATA/, [['DATABASE()', 'String'], ['schema_name', 'String']], [['shop', 'default'], ['shop', 'shop']]],
  [/FROM system\.databases d LEFT JOIN/, [['name', 'String'], ['t', 'Nullable(String)'], ['k', 'String']],
    [['default', NULL, 'table'], ['shop', 'customers', 'table'], ['shop', 'orders', 'table']]],
  [/FROM system\.columns c JOIN/, [['table', 'String'], ['k', 'String'], ['name', 'String'], ['type', 'String'], ['nn', 'UInt8'], ['d', 'String'], ['pk', 'UInt8']],
    [['customers', 'table', 'id', 'UInt64', '1', '', '1'], ['customers', 'table', 'name', 'String', '1', '', '0'],
      ['orders', 'table', 'id', 'UInt64', '1', '', '1'], ['orders', 'table', 'total', 'Nullable(Float64)', '0', '', '0']]],
  [/FROM system\.columns WHERE/, [['name', 'String'], ['type', 'String'], ['nn', 'UInt8'], ['d', 'String'], ['pk', 'UInt8']],
    [['id', 'UInt64', '1', '', '1'], ['total', 'Nullable(Float64)', '0', '', '0']]],
];

// The tables of database "shop", and the tables a statement names (after FROM, JOIN, INTO,
// UPDATE or TABLE), unquoted.
const clickhouseTables = new Set(['customers', 'orders']);
const namedTables = (sql) => [...sql.matchAll(/\b(?:FROM|JOIN|INTO|UPDATE|TABLE)\s+((?:[`"]?\w+[`"]?\.)?[`"]?\w+[`"]?)/gi)]
  .map((m) => m[1].replace(/[`"]/g, ''));

// The account a request names, the three ways the interface reads one: HTTP Basic, the
// X-ClickHouse-User / X-ClickHouse-Key headers, or the `user` / `password` parameters. An empty
// or absent user is "default". Two ways at once are refused, as the server refuses them.
function clickhouseLogin(req, url) {
  const basic = /^Basic (.*)$/.exec(req.headers.authorization ?? '')?.[1];
  const headers = req.headers['x-clickhouse-user'] !== undefined || req.headers['x-clickhouse-key'] !== undefined;
  const params = url.searchParams.has('user') || url.searchParams.has('password');
  if ([basic !== undefined, headers, params].filter(Boolean).length > 1) {
    return { refusal: 'Invalid authentication: it is not allowed to use Authorization HTTP header and authentication via parameters simultaneously.' };
  }
  if (basic !== undefined) {
    const text = Buffer.from(basic, 'base64').toString('utf8');
    const colon = text.indexOf(':');
    return { user: (colon < 0 ? text : text.slice(0, colon)) || 'default', password: colon < 0 ? '' : text.slice(colon + 1) };
  }
  if (headers) return { user: req.headers['x-clickhouse-user'] || 'default', password: req.headers['x-clickhouse-key'] ?? '' };
  return { user: url.searchParams.get('user') || 'default', password: url.searchParams.get('password') ?? '' };
}

// The tables of database "shop" that the engine holds: orders, and one row of every kind of value.
const engineTables = `CREATE DATABASE shop;
CREATE TABLE shop.orders (id UInt64, total Nullable(Float64), placed DateTime) ENGINE = MergeTree ORDER BY id;
INSERT INTO shop.orders VALUES (1, 12.5, '2024-05-01 10:00:00'), (2, NULL, '2024-05-02 11:30:00'), (3, 99.95, '2024-05-03 09:15:00');
CREATE TABLE shop.types (id UInt8, amount Decimal(10, 2), at DateTime64(3, 'UTC'), tags Map(String, UInt16), pair Tuple(a UInt8, b String),
  maybe Nullable(Int32), kind LowCardinality(String), uid UUID, address IPv6, huge Int256, grid Array(Array(Nullable(Int8))), flag Bool)
  ENGINE = MergeTree ORDER BY id;
INSERT INTO shop.types VALUES
  (1, 12.50, '2024-05-01 10:00:00.123', {'x': 1, 'y': 2}, (7, 'it''s'), NULL, 'click', '61f0c404-5cb3-11e7-907b-a6006ad3dba0', '2001:db8::1',
   -57896044618658097711785492504343953926634992332820282019728792003956564819968, [[1, NULL], []], true),
  (2, -0.05, '1970-01-01 00:00:00.000', {}, (0, ''), 42, 'view', '00000000-0000-0000-0000-000000000000', '::ffff:127.0.0.1', 0, [], false);`;
// A statement on the engine's tables (reads, and the writes a table view commits: INSERT INTO,
// ALTER TABLE ... UPDATE, DELETE FROM), their names bare or quoted; the columns of one of them.
const engineTable = '(?:[`"]?shop[`"]?\\.)?[`"]?(?:orders|types)[`"]?(?![\\w`"])';
const engineStatement = new RegExp(`\\b(?:FROM|INTO|ALTER\\s+TABLE)\\s+${engineTable}|FROM system\\.columns WHERE database = 'shop' AND table = '(?:orders|types)'`, 'i');
// A statement that answers rows, so takes the request's output format; any other (INSERT,
// ALTER, DELETE) answers an empty body, which the server sends as text/plain.
const answersRows = /^\s*(?:SELECT|WITH|SHOW|DESCRIBE|DESC|EXPLAIN|EXISTS)\b/i;
// The HTTP status the server answers an exception with, by the exception's name (the server's
// own table, src/Server/HTTP/exceptionCodeToHTTPStatus.cpp): a bad request for what cannot be
// read, not found for an unknown name, its own failure for the rest.
const badRequest = new Set(['BAD_ARGUMENTS', 'CANNOT_COMPILE_REGEXP', 'CANNOT_PARSE_TEXT', 'CANNOT_PARSE_ESCAPE_SEQUENCE', 'CANNOT_PARSE_QUOTED_STRING',
  'CANNOT_PARSE_DATE', 'CANNOT_PARSE_DATETIME', 'CANNOT_PARSE_NUMBER', 'CANNOT_PARSE_DOMAIN_VALUE_FROM_STRING', 'CANNOT_PARSE_IPV4', 'CANNOT_PARSE_IPV6',
  'CANNOT_PARSE_INPUT_ASSERTION_FAILED', 'CANNOT_PARSE_UUID', 'DUPLICATE_COLUMN', 'ILLEGAL_COLUMN', 'UNKNOWN_ELEMENT_IN_AST', 'UNKNOWN_TYPE_OF_AST_NODE',
  'THERE_IS_NO_COLUMN', 'TOO_DEEP_AST', 'TOO_BIG_AST', 'UNEXPECTED_AST_STRUCTURE', 'SYNTAX_ERROR', 'INCORRECT_DATA', 'TYPE_MISMATCH', 'VALUE_IS_OUT_OF_RANGE_OF_DATA_TYPE']);
const notFound = new Set(['UNKNOWN_TABLE', 'UNKNOWN_FUNCTION', 'UNKNOWN_IDENTIFIER', 'UNKNOWN_TYPE', 'UNKNOWN_STORAGE', 'UNKNOWN_DATABASE', 'UNKNOWN_SETTING',
  'UNKNOWN_DIRECTION_OF_SORTING', 'UNKNOWN_AGGREGATE_FUNCTION', 'UNKNOWN_FORMAT', 'UNKNOWN_DATABASE_ENGINE', 'UNKNOWN_TYPE_OF_QUERY', 'UNKNOWN_ROLE']);
const statusOf = (name) => (badRequest.has(name) ? 400 : notFound.has(name) ? 404 : name === 'NOT_IMPLEMENTED' ? 501 : 500);
// The URL parameters the HTTP interface reads itself; every other one is a setting.
const interfaceParameters = new Set(['query', 'database', 'default_format', 'user', 'password', 'session_id', 'session_timeout', 'session_check',
  'query_id', 'quota_key', 'compress', 'decompress', 'buffer_size', 'wait_end_of_query', 'stacktrace', 'role']);

// A statement run by the engine as the HTTP interface runs it: in the request's database, in
// the format its FORMAT clause names (else the X-ClickHouse-Format header, else default_format,
// else TabSeparated), with the request's settings. Answers [status, headers, body]; a statement
// without rows notes in `record.pendingMutations` how many mutations were still unapplied as
// its answer left.
function engineAnswer(session, req, url, body, summary, record) {
  const format = /\sFORMAT\s+(\w+)\s*;?\s*$/i.exec(body)?.[1] ?? req.headers['x-clickhouse-format'] ?? url.searchParams.get('default_format') ?? 'TabSeparated';
  const statement = body.replace(/\s+FORMAT\s+\w+\s*;?\s*$/i, '').trim().replace(/;$/, '');
  const settings = [...url.searchParams].filter(([name]) => !interfaceParameters.has(name) && !name.startsWith('param_'))
    .map(([name, value]) => `${name} = ${/^-?\d+(\.\d+)?$/.test(value) ? value : `'${value.replace(/\\/g, '\\\\').replace(/'/g, "\\'")}'`}`);
  try {
    session.query(`USE ${url.searchParams.get('database') || 'default'}`);
    const withSettings = `${statement}${settings.length ? ` SETTINGS ${settings.join(', ')}` : ''}`;
    if (!answersRows.test(statement)) {
      session.query(withSettings, 'TabSeparated');
      // The mutations still to apply as the answer leaves: what a read sent after it would miss.
      record.pendingMutations = Number(session.query('SELECT count() FROM system.mutations WHERE NOT is_done', 'TSVRaw').trim());
      return [200, { 'Content-Type': 'text/plain; charset=UTF-8', 'X-ClickHouse-Summary': summary }, ''];
    }
    const text = session.query(`${withSettings} FORMAT ${format}`, format);
    const type = format.startsWith('JSON') ? 'application/json; charset=UTF-8' : 'text/tab-separated-values; charset=UTF-8';
    return [200, { 'Content-Type': type, 'X-ClickHouse-Format': format, 'X-ClickHouse-Summary': summary }, text];
  } catch (e) {
    const code = /Code: (\d+)\./.exec(e.message)?.[1] ?? '1002';
    const status = statusOf(/\(([A-Z_]+)\)\s*$/.exec(e.message.trim())?.[1]);
    return [status, { 'Content-Type': 'text/plain; charset=UTF-8', 'X-ClickHouse-Exception-Code': code, 'X-ClickHouse-Summary': summary },
      `${e.message.replace(/^Query failed: /, '').trim()} (version ${session.query('SELECT version()', 'TSVRaw').trim()} (official build))\n`];
  }
}

export function startClickHouse() {
  const folder = mkdtempSync(join(tmpdir(), 'tessalune-clickhouse-'));
  const session = new chdb.Session(folder);
  for (const statement of engineTables.split(';').map((q) => q.trim()).filter(Boolean)) session.query(statement);
  // The embedded engine starts as clickhouse-local does: with a statement's leading SELECT
  // optional and introspection functions allowed. The server has both off by default.
  session.query('SET implicit_select = 0');
  session.query('SET allow_introspection_functions = 0');
  // It also waits for a mutation (ALTER TABLE ... UPDATE) to finish before it answers (its
  // mutations_sync is 1); the server's is 0: it answers once the mutation is queued and applies
  // it in the background, so a statement must ask to wait.
  session.query('SET mutations_sync = 0');
  const requests = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      const url = new URL(req.url, 'http://127.0.0.1');
      const record = { method: req.method, url: req.url, query: url.searchParams, headers: req.headers, body };
      requests.push(record);
      // The server answers a failed login with 403 and the exception's code in a header.
      const login = clickhouseLogin(req, url);
      if (login.refusal || login.user !== 'default' || login.password !== 'e2e-secret') {
        res.writeHead(403, { 'Content-Type': 'text/plain; charset=UTF-8', 'X-ClickHouse-Exception-Code': '516' });
        return res.end(`Code: 516. DB::Exception: ${login.refusal ?? `${login.user}: Authentication failed: password is incorrect, or there is no user with such name.`} (AUTHENTICATION_FAILED) (version 24.8.1.1 (official build))\n`);
      }
      const summary = JSON.stringify({ read_rows: '3', elapsed_ns: '3400000' });
      if (engineStatement.test(body)) {
        const [status, headers, text] = engineAnswer(session, req, url, body, summary, record);
        res.writeHead(status, headers);
        return res.end(text);
      }
      const found = clickhouseAnswers.find(([p]) => p.test(body));
      if (!found) {
        // A table the catalogue does not hold is refused as the server refuses it: 404, the
        // exception's code in a header and its text as the body.
        const unknown = namedTables(body).find((t) => !clickhouseTables.has(t.replace(/^(shop|default)\./, '')) && !/^(system|INFORMATION_SCHEMA|information_schema)\./.test(t));
        if (unknown) {
          res.writeHead(404, { 'Content-Type': 'text/plain; charset=UTF-8', 'X-ClickHouse-Exception-Code': '60', 'X-ClickHouse-Summary': summary });
          return res.end(`Code: 60. DB::Exception: Unknown table expression identifier '${unknown}' in scope ${body.replace(/\s+FORMAT\s+\w+\s*$/i, '').trim().replace(/;$/, '')}. (UNKNOWN_TABLE) (version 24.8.1.1 (official build))\n`);
        }
        res.writeHead(200, { 'Content-Type': 'application/json; charset=UTF-8', 'X-ClickHouse-Summary': summary });
        return res.end(JSON.stringify({ meta: [], data: [], rows: 0 }));
      }
      const [, meta, data] = found;
      res.writeHead(200, { 'Content-Type': 'application/json; charset=UTF-8', 'X-ClickHouse-Summary': summary });
      res.end(JSON.stringify({ meta: meta.map(([name, type]) => ({ name, type })), data, rows: data.length, statistics: {} }));
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    port: server.address().port,
    requests,
    statements: () => requests.map((r) => r.body),
    // The engine's own answer to `sql` in `format`, for a test to set beside a client's reading.
    engine: (sql, format = 'JSONCompactStrings') => session.query(sql, format),
    stop: () => new Promise((r) => { server.closeAllConnections?.(); server.close(r); }).then(() => {
      session.cleanup();
      rmSync(folder, { recursive: true, force: true });
    }),
  })));
}

const databendAnswers = [
  [/SELECT version\(\)/, [['version()', 'String']], [['v1.2.680-nightly']]],
  [/INFORMATION_SCHEMA\.SCHEMATA ORDER/, [['DATABASE()', 'String'], ['schema_name', 'String']], [['shop', 'default'], ['shop', 'shop']]],
  [/FROM information_schema\.schemata s LEFT JOIN/, [['schema_name', 'String'], ['table_name', 'Nullable(String)'], ['k', 'String']],
    [['default', null, 'table'], ['shop', 'invoices', 'table'], ['shop', 'products', 'table']]],
  [/FROM information_schema\.columns c JOIN/, [['table_name', 'String'], ['k', 'String'], ['column_name', 'String'], ['data_type', 'String'], ['nn', 'Boolean'], ['d', 'Nullable(String)'], ['pk', 'Boolean']],
    [['invoices', 'table', 'id', 'BIGINT UNSIGNED', 'true', null, 'false'], ['products', 'table', 'name', 'VARCHAR', 'false', null, 'false']]],
  [/FROM information_schema\.columns c WHERE/, [['column_name', 'String'], ['data_type', 'String'], ['nn', 'Boolean'], ['d', 'Nullable(String)'], ['pk', 'Boolean']],
    [['id', 'BIGINT UNSIGNED', 'true', null, 'false']]],
  [/FROM products/, [['id', 'UInt64'], ['name', 'String'], ['price', 'Nullable(Float64)']],
    [['1', 'lamp', '19.9'], ['2', 'desk', null], ['3', 'chair', '45']]],
];

// Each statement answers in three replies: a running one that names the next page, the page
// with the schema and rows, and the completing request of its final URI.
export function startDatabend() {
  const requests = [];
  const pending = new Map();
  let next = 1;
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      const reply = (status, doc) => { res.writeHead(status, { 'Content-Type': 'application/json' }); res.end(JSON.stringify(doc)); };
      const expected = `Basic ${Buffer.from('root:e2e-secret').toString('base64')}`;
      if (req.headers.authorization !== expected) {
        return reply(401, { error: { code: 401, message: 'wrong password for user root' } });
      }
      const stats = (ms) => ({ running_time_ms: ms, scan_progress: { rows: 0, bytes: 0 } });
      if (req.method === 'POST' && req.url === '/v1/query') {
        const request = JSON.parse(body);
        const id = `q${next++}`;
        const [, schema, data] = databendAnswers.find(([p]) => p.test(request.sql)) ?? [null, [], []];
        pending.set(id, { schema, data, session: request.session });
        return reply(200, { id, state: 'Running', schema: [], data: [], stats: stats(0.4), session: request.session,
          next_uri: `/v1/query/${id}/page/0`, final_uri: `/v1/query/${id}/final` });
      }
      const page = /^\/v1\/query\/(q\d+)\/page\/0$/.exec(req.url);
      if (req.method === 'GET' && page && pending.has(page[1])) {
        const { schema, data, session } = pending.get(page[1]);
        return reply(200, { id: page[1], state: 'Succeeded', schema: schema.map(([name, type]) => ({ name, type })), data,
          stats: stats(4.7), session, affect: null, next_uri: `/v1/query/${page[1]}/final`, final_uri: `/v1/query/${page[1]}/final` });
      }
      const done = /^\/v1\/query\/(q\d+)\/final$/.exec(req.url);
      if (req.method === 'GET' && done && pending.has(done[1])) {
        const { session } = pending.get(done[1]);
        pending.delete(done[1]);
        return reply(200, { id: done[1], state: 'Succeeded', data: [], stats: stats(4.9), session, next_uri: null });
      }
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('Not Found');
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    port: server.address().port,
    requests,
    statements: () => requests.filter((r) => r.method === 'POST').map((r) => JSON.parse(r.body).sql),
    stop: () => new Promise((r) => { server.closeAllConnections?.(); server.close(r); }),
  })));
}
