"use strict";
// Reference answers for the warehouse codec's tests, from the thrift npm library and the
// TCLIService structures generated from the warehouses' service definition (as @databricks/sql
// ships them). One request per line on stdin, one answer per line on stdout, bytes as hex:
//
//   reencode HEX      -> ok NAME SEQ HEX2 JSON | fail REASON
//     HEX is a whole call message (binary protocol, strict). It is read with the generated
//     request structure of the call's name (T<NAME>Req in field 1 of the arguments) and written
//     again by the library: HEX2, the same bytes when every field was read into its place.
//     JSON is the request as read (binary as hex, i64 as text).
//   response NAME SEED -> ok HEX CANON
//     A generated value of the response structure T<NAME>Resp from the seed, written by the
//     library (the struct alone), and CANON: the fields a client reads, in the canonical text
//     that the C++ test renders from its own reading (see `canon` below).
const path = require("node:path");
const readline = require("node:readline");
const typesFile = require.resolve("@databricks/sql/thrift/TCLIService_types.js");
const ttypes = require(typesFile);
const thrift = require(require.resolve("thrift", { paths: [path.dirname(typesFile)] }));
const Int64 = require(require.resolve("node-int64", { paths: [path.dirname(typesFile)] }));

// The value as plain JSON: buffers as hex, 64-bit integers as decimal text, absent fields left out.
function plain(v) {
  if (v === null || v === undefined) return undefined;
  if (Buffer.isBuffer(v)) return { hex: v.toString("hex") };
  if (v instanceof Int64) return BigInt.asIntN(64, BigInt(`0x${v.toOctetString()}`)).toString();
  if (typeof v === "bigint") return v.toString();
  if (Array.isArray(v)) return v.map(plain);
  if (typeof v === "object") {
    const out = {};
    for (const [k, x] of Object.entries(v)) {
      const p = plain(x);
      if (p !== undefined) out[k] = p;
    }
    return out;
  }
  return v;
}

function writer() {
  const chunks = [];
  const transport = new thrift.TBufferedTransport(undefined, (buf) => chunks.push(buf));
  const protocol = new thrift.TBinaryProtocol(transport);
  return { protocol, done: () => { transport.flush(); return Buffer.concat(chunks); } };
}

function reencode(hex) {
  const input = new thrift.TFramedTransport(Buffer.from(hex, "hex"));
  const protocol = new thrift.TBinaryProtocol(input);
  const message = protocol.readMessageBegin();
  const Req = ttypes[`T${message.fname}Req`];
  if (!Req) return `fail no request structure for ${message.fname}`;
  protocol.readStructBegin();
  let req = null;
  for (;;) {
    const f = protocol.readFieldBegin();
    if (f.ftype === thrift.Thrift.Type.STOP) break;
    if (f.fid === 1 && f.ftype === thrift.Thrift.Type.STRUCT) { req = new Req(); req.read(protocol); } else protocol.skip(f.ftype);
    protocol.readFieldEnd();
  }
  protocol.readStructEnd();
  protocol.readMessageEnd();
  if (!req) return "fail no request in field 1";
  // The generated structures hold the service definition's defaults for two optional fields
  // and write them back; the client never sends them, so they are cleared before writing.
  if (message.fname === "ExecuteStatement" && plain(req.queryTimeout) === "0") req.queryTimeout = null;
  if (message.fname === "FetchResults" && req.fetchType === 0) req.fetchType = null;
  const out = writer();
  out.protocol.writeMessageBegin(message.fname, message.mtype, message.rseqid);
  out.protocol.writeStructBegin("args");
  out.protocol.writeFieldBegin("req", thrift.Thrift.Type.STRUCT, 1);
  req.write(out.protocol);
  out.protocol.writeFieldEnd();
  out.protocol.writeFieldStop();
  out.protocol.writeStructEnd();
  out.protocol.writeMessageEnd();
  return `ok ${message.fname} ${message.rseqid} ${out.done().toString("hex")} ${JSON.stringify(plain(req))}`;
}

// A small deterministic generator (xorshift32).
function generator(seed) {
  let x = (seed >>> 0) || 1;
  const next = () => { x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0; return x; };
  const int = (n) => next() % n;
  const pick = (list) => list[int(list.length)];
  const text = () => {
    const pieces = ["a", "Z", "0", " ", "é", "ß", "日本", "😀", "'", "\"", "\\", "\n", "\u0000"];
    let s = "";
    for (let i = int(6); i > 0; i -= 1) s += pick(pieces);
    return s;
  };
  const bytes = (n) => Buffer.from(Array.from({ length: n }, () => int(256)));
  const i64 = () => new Int64(int(0x7fffffff) * (int(2) ? 1 : -1));
  return { int, pick, text, bytes, i64, bool: () => int(2) === 1 };
}

function status(g) {
  const s = new ttypes.TStatus({ statusCode: g.int(5) });
  if (g.bool()) s.infoMessages = [g.text(), g.text()];
  if (g.bool()) s.sqlState = g.text();
  if (g.bool()) s.errorCode = g.int(100000);
  if (g.bool()) s.errorMessage = g.text();
  if (g.bool()) s.displayMessage = g.text();
  return s;
}
const handle = (g) => new ttypes.TOperationHandle({ operationId: new ttypes.THandleIdentifier({ guid: g.bytes(16), secret: g.bytes(16) }),
  operationType: g.int(8), hasResultSet: g.bool(), ...(g.bool() ? { modifiedRowCount: g.int(1000) + 0.5 } : {}) });
function nulls(g, n) {
  const b = Buffer.alloc(Math.ceil(n / 8));
  for (let r = 0; r < n; r += 1) if (g.int(4) === 0) b[r >> 3] |= 1 << (r % 8);
  return b;
}
function column(g, n) {
  const kind = g.int(7);
  const values = (make) => Array.from({ length: n }, make);
  switch (kind) {
    case 0: return new ttypes.TColumn({ boolVal: new ttypes.TBoolColumn({ values: values(g.bool), nulls: nulls(g, n) }) });
    case 1: return new ttypes.TColumn({ byteVal: new ttypes.TByteColumn({ values: values(() => g.int(256) - 128), nulls: nulls(g, n) }) });
    case 2: return new ttypes.TColumn({ i16Val: new ttypes.TI16Column({ values: values(() => g.int(65536) - 32768), nulls: nulls(g, n) }) });
    case 3: return new ttypes.TColumn({ i32Val: new ttypes.TI32Column({ values: values(() => g.int(0x7fffffff) - 0x3fffffff), nulls: nulls(g, n) }) });
    case 4: return new ttypes.TColumn({ i64Val: new ttypes.TI64Column({ values: values(g.i64), nulls: nulls(g, n) }) });
    case 5: return new ttypes.TColumn({ doubleVal: new ttypes.TDoubleColumn({ values: values(() => g.int(1000000) / 64), nulls: nulls(g, n) }) });
    default: return new ttypes.TColumn({ stringVal: new ttypes.TStringColumn({ values: values(g.text), nulls: nulls(g, n) }) });
  }
}
const rowSet = (g) => { const n = g.int(5); return new ttypes.TRowSet({ startRowOffset: g.i64(), rows: [], columns: Array.from({ length: 1 + g.int(3) }, () => column(g, n)) }); };
const schema = (g) => new ttypes.TTableSchema({ columns: Array.from({ length: g.int(3) }, (_, k) => new ttypes.TColumnDesc({
  columnName: g.text(), position: k + 1, ...(g.bool() ? { comment: g.text() } : {}),
  typeDesc: new ttypes.TTypeDesc({ types: [new ttypes.TTypeEntry({ primitiveEntry: new ttypes.TPrimitiveTypeEntry({ type: g.int(22) }) })] }) })) });
const metadata = (g) => new ttypes.TGetResultSetMetadataResp({ status: status(g), ...(g.bool() ? { schema: schema(g) } : {}), ...(g.bool() ? { resultFormat: g.int(4) } : {}) });
const operationStatus = (g) => new ttypes.TGetOperationStatusResp({ status: status(g), ...(g.bool() ? { operationState: g.int(9) } : {}),
  ...(g.bool() ? { sqlState: g.text() } : {}), ...(g.bool() ? { errorCode: g.int(1000) } : {}), ...(g.bool() ? { errorMessage: g.text() } : {}),
  ...(g.bool() ? { operationStarted: g.i64() } : {}), ...(g.bool() ? { operationCompleted: g.i64() } : {}), ...(g.bool() ? { hasResultSet: g.bool() } : {}),
  ...(g.bool() ? { numModifiedRows: g.i64() } : {}), ...(g.bool() ? { displayMessage: g.text() } : {}) });
const fetchResults = (g) => new ttypes.TFetchResultsResp({ status: status(g), ...(g.bool() ? { hasMoreRows: g.bool() } : {}),
  ...(g.bool() ? { results: rowSet(g) } : {}), ...(g.bool() ? { resultSetMetadata: metadata(g) } : {}) });
const responses = {
  GetOperationStatus: operationStatus,
  GetResultSetMetadata: metadata,
  FetchResults: fetchResults,
  ExecuteStatement: (g) => new ttypes.TExecuteStatementResp({ status: status(g), ...(g.bool() ? { operationHandle: handle(g) } : {}),
    ...(g.bool() ? { directResults: new ttypes.TSparkDirectResults({ ...(g.bool() ? { operationStatus: operationStatus(g) } : {}),
      ...(g.bool() ? { resultSetMetadata: metadata(g) } : {}), ...(g.bool() ? { resultSet: fetchResults(g) } : {}),
      ...(g.bool() ? { closeOperation: new ttypes.TCloseOperationResp({ status: status(g) }) } : {}) }) } : {}) }),
  OpenSession: (g) => new ttypes.TOpenSessionResp({ status: status(g), serverProtocolVersion: g.int(0xA510),
    ...(g.bool() ? { sessionHandle: new ttypes.TSessionHandle({ sessionId: new ttypes.THandleIdentifier({ guid: g.bytes(16), secret: g.bytes(16) }) }) } : {}) }),
};

// The canonical text of a response: JSON with keys in the order written here, absent fields
// left out, binary as hex text, 64-bit integers as decimal text, the byte, i16 and i32 columns
// as "ints", bool columns as 0/1 "bools".
const hex = (b) => b.toString("hex");
const i64 = (v) => plain(v);
const put = (out, key, v, f = (x) => x) => { if (v !== null && v !== undefined) out[key] = f(v); return out; };
function canonStatus(s) {
  const out = { code: s.statusCode };
  put(out, "info", s.infoMessages); put(out, "sqlState", s.sqlState); put(out, "errorCode", s.errorCode);
  put(out, "errorMessage", s.errorMessage); put(out, "displayMessage", s.displayMessage);
  return out;
}
const canonHandle = (h) => put({ guid: hex(h.operationId.guid), secret: hex(h.operationId.secret), type: h.operationType, hasResultSet: h.hasResultSet },
  "modified", h.modifiedRowCount);
function canonColumn(c) {
  const [key, col] = Object.entries(c).find(([, v]) => v);
  const values = key === "boolVal" ? { bools: col.values.map((b) => (b ? 1 : 0)) }
    : ["byteVal", "i16Val", "i32Val"].includes(key) ? { ints: col.values }
      : key === "i64Val" ? { i64s: col.values.map(i64) }
        : key === "doubleVal" ? { doubles: col.values } : { strings: col.values };
  return { ...values, nulls: hex(col.nulls) };
}
const canonRowSet = (r) => put({ offset: i64(r.startRowOffset), rows: r.rows.length }, "columns", r.columns, (cs) => cs.map(canonColumn));
const canonMetadata = (m) => put(put({ status: canonStatus(m.status) }, "schema", m.schema, (sc) => sc.columns.map((c) => put({
  name: c.columnName, types: c.typeDesc.types.map((t) => t.primitiveEntry.type), position: c.position }, "comment", c.comment))), "format", m.resultFormat);
function canonOperationStatus(o) {
  const out = { status: canonStatus(o.status) };
  put(out, "state", o.operationState); put(out, "sqlState", o.sqlState); put(out, "errorCode", o.errorCode); put(out, "errorMessage", o.errorMessage);
  put(out, "started", o.operationStarted, i64); put(out, "completed", o.operationCompleted, i64); put(out, "hasResultSet", o.hasResultSet);
  put(out, "modified", o.numModifiedRows, i64); put(out, "displayMessage", o.displayMessage);
  return out;
}
const canonFetch = (f) => put(put(put({ status: canonStatus(f.status) }, "more", f.hasMoreRows), "results", f.results, canonRowSet), "metadata", f.resultSetMetadata, canonMetadata);
const canons = {
  GetOperationStatus: canonOperationStatus,
  GetResultSetMetadata: canonMetadata,
  FetchResults: canonFetch,
  ExecuteStatement: (e) => put(put({ status: canonStatus(e.status) }, "handle", e.operationHandle, canonHandle), "direct", e.directResults, (d) => {
    const out = {};
    put(out, "operationStatus", d.operationStatus, canonOperationStatus); put(out, "metadata", d.resultSetMetadata, canonMetadata);
    put(out, "resultSet", d.resultSet, canonFetch); put(out, "close", d.closeOperation, (c) => canonStatus(c.status));
    return out;
  }),
  OpenSession: (o) => put({ status: canonStatus(o.status), protocol: o.serverProtocolVersion }, "session", o.sessionHandle,
    (h) => ({ guid: hex(h.sessionId.guid), secret: hex(h.sessionId.secret) })),
};

function response(name, seed) {
  const make = responses[name];
  if (!make) return `fail no generator for ${name}`;
  const value = make(generator(Number(seed)));
  const out = writer();
  value.write(out.protocol);
  return `ok ${out.done().toString("hex")} ${JSON.stringify(canons[name](value))}`;
}

const lines = readline.createInterface({ input: process.stdin });
lines.on("line", (line) => {
  const [verb, ...rest] = line.split(" ");
  try {
    process.stdout.write(`${verb === "reencode" ? reencode(rest[0]) : verb === "response" ? response(rest[0], rest[1]) : "fail unknown request"}\n`);
  } catch (e) {
    process.stdout.write(`fail ${String(e.message).replace(/\n/g, " ")}\n`);
  }
});
