"use strict";
// Runs one statement with tedious, the npm TDS client, and writes what it read as one JSON line:
// {"columns":[[name, type name], ...],"rows":[[value, ...], ...]}, or {"error":{"code":C,"message":M}}
// for a connection tedious could not open, or {"error":{"number":N,"message":M}} for a statement.
// Arguments: PORT USER PASSWORD CA_PEM_FILE DATABASE SQL. It connects to 127.0.0.1 only, with
// encryption, trusting the CA file alone.
const { readFileSync } = require("node:fs");
const { Connection, Request } = require("tedious");

const [port, userName, password, caFile, database, sql] = process.argv.slice(2);
const out = (doc) => process.stdout.write(`${JSON.stringify(doc)}\n`);
const connection = new Connection({
  server: "127.0.0.1",
  authentication: { type: "default", options: { userName, password } },
  options: {
    port: Number(port),
    database,
    encrypt: true,
    trustServerCertificate: false,
    cryptoCredentialsDetails: { ca: readFileSync(caFile, "utf8") },
    connectTimeout: 10000,
    requestTimeout: 10000,
  },
});
connection.on("error", () => {});
connection.connect((failure) => {
  if (failure) {
    out({ error: { code: failure.code ?? null, message: failure.message } });
    return;
  }
  let columns = [];
  const rows = [];
  const request = new Request(sql, (error) => {
    out(error ? { error: { number: error.number ?? null, message: error.message } } : { columns, rows });
    connection.close();
  });
  request.on("columnMetadata", (meta) => {
    columns = meta.map((c) => [c.colName, c.type.name]);
  });
  request.on("row", (cells) => rows.push(cells.map((c) => c.value)));
  connection.execSqlBatch(request);
});
