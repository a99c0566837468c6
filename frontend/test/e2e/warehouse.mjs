// A scripted Databricks SQL warehouse on loopback, for the page tests (no warehouse can run
// here). It speaks strict binary Thrift in HTTP bodies, decoded by a reader of our own, answers
// the catalogue's statements and one query from a small fixed catalogue, and records every
// call it receives.
import { createServer } from 'node:http';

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
      case T.string: return take(take(4).readInt32BE()).toString('utf8');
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

// --- the warehouse's records ---
const ok = struct(field(T.i32, 1, i32(0)));
const handle = (guid, secret) => struct(field(T.string, 1, str(guid)), field(T.string, 2, str(secret)));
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
// The answer to ExecuteStatement: everything in the direct results, closed by the warehouse.
function directResult(columns, rows) {
  const operation = struct(field(T.struct, 1, handle('op-guid-16-bytes', 'op-secret-16-byt')), field(T.i32, 2, i32(0)), field(T.bool, 3, Buffer.from([columns.length ? 1 : 0])));
  const status = struct(field(T.struct, 1, ok), field(T.i32, 2, i32(2)), field(T.i64, 7, i64(1000)), field(T.i64, 8, i64(1012)), field(T.bool, 9, Buffer.from([columns.length ? 1 : 0])));
  const direct = [field(T.struct, 1, status)];
  if (columns.length) {
    const schema = struct(field(T.list, 1, list(T.struct, columns.map(([name, type], k) => column(name, type, k + 1)))));
    direct.push(field(T.struct, 2, struct(field(T.struct, 1, ok), field(T.struct, 2, schema), field(T.i32, 3, i32(1)))));
    const data = columns.map(([, type], k) => columnValues(type, rows.map((r) => r[k])));
    const rowSet = struct(field(T.i64, 1, i64(0)), field(T.list, 2, list(T.struct, [])), field(T.list, 3, list(T.struct, data)));
    direct.push(field(T.struct, 3, struct(field(T.struct, 1, ok), field(T.bool, 2, Buffer.from([0])), field(T.struct, 3, rowSet))));
  }
  direct.push(field(T.struct, 4, struct(field(T.struct, 1, ok))));
  return struct(field(T.struct, 1, ok), field(T.struct, 2, operation), field(T.struct, 1281, struct(...direct)));
}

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

export function startWarehouse() {
  const calls = [];
  const server = createServer((req, res) => {
    const parts = [];
    req.on('data', (d) => parts.push(d));
    req.on('end', () => {
      let call;
      try { call = decode(Buffer.concat(parts)); } catch (e) { res.writeHead(400); res.end(String(e)); return; }
      calls.push({ ...call, path: req.url, headers: req.headers });
      let response = struct(field(T.struct, 1, ok));
      if (call.name === 'OpenSession') response = struct(field(T.struct, 1, ok), field(T.struct, 3, struct(field(T.struct, 1, handle('session-guid-16b', 'session-secret16')))));
      if (call.name === 'ExecuteStatement') {
        const sql = call.req.get(2);
        const [, columns, rows] = answers.find(([p]) => p.test(sql)) ?? [null, [], []];
        response = directResult(columns, rows);
      }
      res.writeHead(200, { 'Content-Type': 'application/x-thrift' });
      res.end(reply(call.name, call.seq, response));
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    port: server.address().port,
    calls,
    statements: () => calls.filter((c) => c.name === 'ExecuteStatement').map((c) => c.req.get(2)),
    stop: () => new Promise((r) => server.close(r)),
  })));
}
