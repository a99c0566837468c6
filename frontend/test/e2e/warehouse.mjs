// A scripted Databricks SQL warehouse on loopback, for the page tests (no warehouse can run
// here). It speaks strict binary Thrift in HTTP bodies, decoded by a reader of our own, answers
// the catalogue's statements and one query from a small fixed catalogue, and records every
// call it receives. It refuses what a warehouse refuses: every request without the workspace's
// access token (401) or with another one (403), and a call on a session or an operation it did
// not open, or has closed, with the error status a warehouse sends for an unknown handle.
// With `tls`, it serves HTTPS under a certificate of a test CA made for it (`ca`: the CA's PEM),
// as a workspace serves the warehouses' endpoint.
import { execFileSync } from 'node:child_process';
import { randomBytes, randomUUID } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createServer as createTlsServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// A test CA and a certificate it signed for 127.0.0.1, made with openssl in a folder removed after.
export function testCertificates() {
  const dir = mkdtempSync(join(tmpdir(), 'tessalune-warehouse-ca-'));
  const at = (name) => join(dir, name);
  const openssl = (...args) => execFileSync('openssl', args, { stdio: 'pipe' });
  try {
    openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', at('ca.key'), '-out', at('ca.pem'), '-days', '2', '-subj', '/CN=Tessalune test CA');
    openssl('req', '-newkey', 'rsa:2048', '-nodes', '-keyout', at('server.key'), '-out', at('server.csr'), '-subj', '/CN=127.0.0.1');
    writeFileSync(at('ext'), 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n');
    openssl('x509', '-req', '-in', at('server.csr'), '-CA', at('ca.pem'), '-CAkey', at('ca.key'), '-CAcreateserial', '-out', at('server.pem'),
      '-days', '2', '-extfile', at('ext'));
    return { ca: readFileSync(at('ca.pem'), 'utf8'), key: readFileSync(at('server.key'), 'utf8'), cert: readFileSync(at('server.pem'), 'utf8') };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// --- the Thrift binary encoding, enough for the warehouse's side ---
const T = { bool: 2, byte: 3, double: 4, i16: 6, i32: 8, i64: 10, string: 11, struct: 12, map: 13, set: 14, list: 15 };
const be = (n, bytes) => { const b = Buffer.alloc(bytes); if (bytes === 8) b.writeBigInt64BE(BigInt(n)); else if (bytes === 4) b.writeInt32BE(n); else b.writeInt16BE(n); return b; };
const i32 = (v) => be(v, 4);
const i64 = (v) => be(v, 8);
const str = (s) => { const b = Buffer.from(s); return Buffer.concat([i32(b.length), b]); };
const field = (type, id, value) => Buffer.concat([Buffer.from([type]), be(id, 2), value]);
const struct = (...fields) => Buffer.concat([...fields, Buffer.from([0])]);
const list = (type, items) => Buffer.concat([Buffer.from([type]), i32(items.length), ...items]);
const reply = (name, seq, response) => Buffer.concat([Buffer.from([0x80, 1, 0, 2]), str(name), i32(seq), struct(field(T.struct, 0, response))]);

function decode(buf) {
  let at = 0;
  const take = (n) => { if (at + n > buf.length) throw new Error('short message'); const b = buf.subarray(at, at + n); at += n; return b; };
  const value = (type) => {
    switch (type) {
      case T.bool: case T.byte: return take(1).readInt8();
      case T.double: return take(8).readDoubleBE();
      case T.i16: return take(2).readInt16BE();
      case T.i32: return take(4).readInt32BE();
      case T.i64: return take(8).readBigInt64BE();
      // Bytes as latin1, one character each: handles are binary; `text` reads a statement as UTF-8.
      case T.string: return take(take(4).readInt32BE()).toString('latin1');
      case T.struct: { const out = new Map(); for (;;) { const t = take(1)[0]; if (t === 0) return out; out.set(take(2).readInt16BE(), value(t)); } }
      case T.list: case T.set: { const t = take(1)[0]; const n = take(4).readInt32BE(); return Array.from({ length: n }, () => value(t)); }
      case T.map: { const k = take(1)[0]; const v = take(1)[0]; const n = take(4).readInt32BE(); return Array.from({ length: n }, () => [value(k), value(v)]); }
      default: throw new Error(`unknown type ${type}`);
    }
  };
  const word = take(4);
  if (word[0] !== 0x80 || word[1] !== 1) throw new Error('no version word');
  const name = value(T.string);
  const seq = value(T.i32);
  return { type: word[3], name, seq, req: value(T.struct).get(1) };
}

const text = (latin1) => Buffer.from(latin1, 'latin1').toString('utf8');

// --- the warehouse's records ---
const ok = struct(field(T.i32, 1, i32(0)));
const binary = (b) => Buffer.concat([i32(b.length), b]);
// A handle's guid and secret: 16 bytes each, the guid a UUID as the warehouse makes them.
const handle = (guid, secret) => struct(field(T.string, 1, binary(Buffer.from(guid, 'latin1'))), field(T.string, 2, binary(Buffer.from(secret, 'latin1'))));
const STRING = 7;
const BIGINT = 4;
const column = (name, type, position) => struct(field(T.string, 1, str(name)),
  field(T.struct, 2, struct(field(T.list, 1, list(T.struct, [struct(field(T.struct, 1, struct(field(T.i32, 1, i32(type)))))])))),
  field(T.i32, 3, i32(position)));
const nullBits = (values) => { const b = Buffer.alloc(Math.ceil(values.length / 8)); values.forEach((v, r) => { if (v === null) b[r >> 3] |= 1 << (r % 8); }); return b; };
const columnValues = (type, values) => {
  const [member, element, write] = type === BIGINT ? [5, T.i64, (v) => i64(v ?? 0)] : [7, T.string, (v) => str(v ?? '')];
  const bits = nullBits(values);
  return struct(field(T.struct, member, struct(field(T.list, 1, list(element, values.map(write))), field(T.string, 2, Buffer.concat([i32(bits.length), bits])))));
};
const schemaOf = (columns) => struct(field(T.list, 1, list(T.struct, columns.map(([name, type], k) => column(name, type, k + 1)))));
// resultFormat (field 1281): COLUMN_BASED_SET, the row sets below.
const metadataOf = (columns) => struct(field(T.struct, 1, ok), field(T.struct, 2, schemaOf(columns)), field(T.i32, 1281, i32(1)));
// A page of rows from `offset`, as FetchResults answers it (and the direct results hold it).
const rowPage = (columns, rows, offset, more) => {
  const data = columns.map(([, type], k) => columnValues(type, rows.map((r) => r[k])));
  const rowSet = struct(field(T.i64, 1, i64(offset)), field(T.list, 2, list(T.struct, [])), field(T.list, 3, list(T.struct, data)));
  return struct(field(T.struct, 1, ok), field(T.bool, 2, Buffer.from([more ? 1 : 0])), field(T.struct, 3, rowSet));
};

// The answer to ExecuteStatement: the direct results hold the first `first` rows; when they hold
// every row the warehouse closes the operation in them, otherwise it stays open for FetchResults.
function directResult(operationHandle, columns, rows, first = rows.length) {
  const operation = struct(field(T.struct, 1, operationHandle), field(T.i32, 2, i32(0)), field(T.bool, 3, Buffer.from([columns.length ? 1 : 0])));
  const status = struct(field(T.struct, 1, ok), field(T.i32, 2, i32(2)), field(T.i64, 7, i64(1000)), field(T.i64, 8, i64(1012)), field(T.bool, 9, Buffer.from([columns.length ? 1 : 0])));
  const direct = [field(T.struct, 1, status)];
  if (columns.length) {
    direct.push(field(T.struct, 2, metadataOf(columns)));
    direct.push(field(T.struct, 3, rowPage(columns, rows.slice(0, first), 0, first < rows.length)));
  }
  if (first >= rows.length) direct.push(field(T.struct, 4, struct(field(T.struct, 1, ok))));
  return struct(field(T.struct, 1, ok), field(T.struct, 2, operation), field(T.struct, 1281, struct(...direct)));
}

// The error status (ERROR_STATUS, SQL state HY000) a warehouse answers a call with.
const failed = (message) => struct(field(T.struct, 1, struct(field(T.i32, 1, i32(3)), field(T.string, 3, str('HY000')), field(T.string, 5, str(message)))));

export const version = 'Apache Spark: 3.5.0\nDatabricks Runtime: 15.4.x-scala2.12\nDatabricks SQL: 2024.40';
const s = (name) => [name, STRING];
const answers = [
  [/^SELECT concat\(/, [s('info')], [[version]]],
  [/system\.information_schema\.catalogs/, [s('current'), s('catalog_name')], [['main', 'main'], ['main', 'samples']]],
  [/schemata s LEFT JOIN/, [s('schema_name'), s('table_name'), s('type')],
    [['default', null, 'table'], ['sales', 'customers', 'view'], ['sales', 'orders', 'table']]],
  [/FROM information_schema\.schemata/, [s('current'), s('schema_name')], [['sales', 'default'], ['sales', 'sales']]],
  [/FROM orders/, [['id', BIGINT], s('item'), s('region')],
    [[1, 'lamp', 'EMEA'], [2, 'desk', null], [3, 'chair', 'APAC'], [4, 'shelf', 'AMER']]],
];

// A guid's bytes as the UUID text a warehouse's messages name it by.
const uuidText = (guid) => {
  const hex = Buffer.from(guid ?? '', 'latin1').toString('hex');
  return hex.length === 32 ? `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}` : hex;
};

// The workspace's one personal access token.
export const token = 'dapi-e2e-secret';

// The calls that name an operation in field 1 of their request; CloseOperation forgets it.
const operationCalls = new Set(['GetOperationStatus', 'GetResultSetMetadata', 'FetchResults', 'CancelOperation', 'CloseOperation']);

export function startWarehouse({ tls = false } = {}) {
  const certificates = tls ? testCertificates() : null;
  const calls = [];
  const sessions = new Set(); // guids of the open sessions
  const operations = new Map(); // guid of each operation still open -> { columns, rows, at }
  const newGuid = () => Buffer.from(randomUUID().replace(/-/g, ''), 'hex').toString('latin1');
  const newSecret = () => randomBytes(16).toString('latin1');
  const handler = (req, res) => {
    const parts = [];
    req.on('data', (d) => parts.push(d));
    req.on('end', () => {
      const auth = req.headers.authorization;
      if (auth !== `Bearer ${token}`) {
        // The gateway refuses before the warehouse reads the call.
        calls.push({ name: null, path: req.url, headers: req.headers, refused: true });
        res.writeHead(auth ? 403 : 401, { 'Content-Type': 'text/plain' });
        res.end(auth ? 'Invalid access token.' : 'Credential was not sent or was of an unsupported type for this API.');
        return;
      }
      let call;
      try { call = decode(Buffer.concat(parts)); } catch (e) { res.writeHead(400); res.end(String(e)); return; }
      calls.push({ ...call, path: req.url, headers: req.headers });
      const guidOf = (h) => h?.get(1)?.get(1);
      let response = struct(field(T.struct, 1, ok));
      if (call.name === 'OpenSession') {
        const guid = newGuid();
        sessions.add(guid);
        response = struct(field(T.struct, 1, ok), field(T.struct, 3, struct(field(T.struct, 1, handle(guid, newSecret())))));
      } else if (call.name === 'ExecuteStatement' || call.name === 'CloseSession' || call.name === 'GetInfo') {
        const session = guidOf(call.req.get(1));
        if (!sessions.has(session)) response = failed(`Invalid SessionHandle: SessionHandle [${uuidText(session)}]`);
        else if (call.name === 'CloseSession') sessions.delete(session);
        else if (call.name === 'ExecuteStatement') {
          const sql = text(call.req.get(2));
          const [, columns, rows] = answers.find(([p]) => p.test(sql)) ?? [null, [], []];
          // The direct results hold as many rows as the client asked them to.
          const first = Math.min(rows.length, Number(call.req.get(1281)?.get(1) ?? rows.length));
          const guid = newGuid();
          if (first < rows.length) operations.set(guid, { columns, rows, at: first });
          response = directResult(handle(guid, newSecret()), columns, rows, first);
        }
      } else if (operationCalls.has(call.name)) {
        const guid = guidOf(call.req.get(1));
        const operation = operations.get(guid);
        if (!operation) response = failed(`Invalid OperationHandle: OperationHandle [${uuidText(guid)}]`);
        else if (call.name === 'CloseOperation') operations.delete(guid);
        else if (call.name === 'GetResultSetMetadata') response = metadataOf(operation.columns);
        else if (call.name === 'FetchResults') {
          const { columns, rows, at } = operation;
          const end = Math.min(rows.length, at + Number(call.req.get(3) ?? rows.length));
          operation.at = end;
          response = rowPage(columns, rows.slice(at, end), at, end < rows.length);
        }
      }
      res.writeHead(200, { 'Content-Type': 'application/x-thrift' });
      res.end(reply(call.name, call.seq, response));
    });
  };
  const server = certificates ? createTlsServer({ key: certificates.key, cert: certificates.cert }, handler) : createServer(handler);
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    port: server.address().port,
    ca: certificates?.ca,
    calls,
    sessions,
    statements: () => calls.filter((c) => c.name === 'ExecuteStatement').map((c) => text(c.req.get(2))),
    stop: () => new Promise((r) => { server.closeAllConnections?.(); server.close(r); }),
  })));
}
