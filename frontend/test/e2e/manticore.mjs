// A scripted Manticore Search on loopback: nothing here can run searchd, so this speaks its
// side of the MySQL protocol (the text protocol; searchd has no prepared statements) as searchd
// does with authentication off, its default: the handshake offers mysql_native_password and
// any user and password are let in, as searchd ignores them. It reports the daemon's version,
// answers SHOW TABLES, DESCRIBE and SELECT over a fixed set of real-time tables with the column
// types searchd sends, and refuses everything else with searchd's error, never an empty
// success. Every connection is recorded in `sessions` ({ user, database, queries }).
//
// | packet        | framing                                   |
// |---------------|-------------------------------------------|
// | any           | int<3> payload length, int<1> sequence id |
// | handshake v10 | 0x0a, version\0, id, scramble 8, caps ... |
// | OK            | 0x00, lenenc affected, lenenc insert id, status, warnings |
// | ERR           | 0xff, int<2> code, '#', SQLSTATE 5, message |
// | EOF           | 0xfe, warnings, status (no CLIENT_DEPRECATE_EOF) |
// | result set    | lenenc column count, definitions, EOF, rows (lenenc texts, 0xfb NULL), EOF |
import { randomBytes } from 'node:crypto';
import { createServer } from 'node:net';

export const manticoreVersion = '6.2.13 61cfe38d2@24011520 dev';

// Capabilities searchd offers: long password, found rows, long flag, connect with db, protocol
// 4.1, transactions, secure connection, multi statements and results, plugin auth.
const capabilities = 0x1 | 0x2 | 0x4 | 0x8 | 0x200 | 0x2000 | 0x8000 | 0x10000 | 0x20000 | 0x80000;
const plugin = 'mysql_native_password';
const type = { long: 3, float: 4, longlong: 8, string: 254 };
const binary = 63;
const utf8 = 33;

const u16 = (n) => { const b = Buffer.alloc(2); b.writeUInt16LE(n); return b; };
const u32 = (n) => { const b = Buffer.alloc(4); b.writeUInt32LE(n); return b; };
const lenenc = (n) => (n < 251 ? Buffer.from([n]) : Buffer.concat([Buffer.from([0xfc]), u16(n)]));
const lenencText = (s) => { const v = Buffer.from(s, 'utf8'); return Buffer.concat([lenenc(v.length), v]); };
const cstr = (s) => Buffer.concat([Buffer.from(s, 'utf8'), Buffer.from([0])]);
const ok = () => Buffer.concat([Buffer.from([0]), lenenc(0), lenenc(0), u16(2), u16(0)]);
const eof = () => Buffer.concat([Buffer.from([0xfe]), u16(0), u16(2)]);
const err = (code, state, text) => Buffer.concat([Buffer.from([0xff]), u16(code), Buffer.from(`#${state}`), Buffer.from(text, 'utf8')]);
// searchd answers a statement it cannot parse or serve with error 1064 and SQLSTATE 42000.
const refused = (text) => err(1064, '42000', text);

// A column definition of a searchd result: [name, type].
const column = ([name, t]) => Buffer.concat([lenencText('def'), lenencText(''), lenencText(''), lenencText(''), lenencText(name), lenencText(name),
  Buffer.from([0x0c]), u16(t === type.string ? utf8 : binary), u32(t === type.string ? 255 : 20), Buffer.from([t]), u16(0), Buffer.from([0]), u16(0)]);
const resultSet = (columns, rows) => [
  lenenc(columns.length), ...columns.map(column), eof(),
  ...rows.map((cells) => Buffer.concat(cells.map((c) => (c === null ? Buffer.from([0xfb]) : lenencText(c))))),
  eof(),
];

// The tables: [name, searchd type for DESCRIBE, wire type, properties] per column, and rows.
const tables = {
  products: {
    columns: [['id', 'bigint', type.longlong, ''], ['title', 'text', type.string, 'indexed stored'], ['price', 'float', type.float, ''],
      ['stock', 'uint', type.long, '']],
    rows: [['1', 'Lamp', '19.900000', '12'], ['2', 'Desk', '120.000000', '0'], ['3', 'Chair', '45.500000', '7']],
  },
  reviews: {
    columns: [['id', 'bigint', type.longlong, ''], ['body', 'text', type.string, 'indexed stored'], ['product_id', 'bigint', type.longlong, '']],
    rows: [['1', 'sturdy and bright', '1']],
  },
};

function answer(text) {
  const q = text.trim().replace(/;\s*$/, '');
  if (/^SELECT CONCAT\('Version: ', VERSION\(\)\)$/i.test(q)) return resultSet([["CONCAT('Version: ', VERSION())", type.string]], [[`Version: ${manticoreVersion}`]]);
  if (/^SELECT VERSION\(\)$/i.test(q)) return resultSet([['VERSION()', type.string]], [[manticoreVersion]]);
  if (/^SHOW TABLES$/i.test(q)) return resultSet([['Table', type.string], ['Type', type.string]], Object.keys(tables).sort().map((n) => [n, 'rt']));
  const described = /^(?:DESCRIBE|DESC) `?(\w+)`?$/i.exec(q);
  if (described) {
    const t = tables[described[1]];
    if (!t) return [refused(`no such table '${described[1]}'`)];
    return resultSet([['Field', type.string], ['Type', type.string], ['Properties', type.string]], t.columns.map(([n, d, , p]) => [n, d, p]));
  }
  const select = /^SELECT (\*|COUNT\(\*\)(?: AS count)?) FROM `?(\w+)`?(?: LIMIT (\d+) OFFSET (\d+))?$/i.exec(q);
  if (select) {
    const t = tables[select[2]];
    if (!t) return [refused(`unknown local table(s) '${select[2]}' in search request`)];
    if (select[1] !== '*') return resultSet([[/AS count/i.test(select[1]) ? 'count' : 'count(*)', type.longlong]], [[String(t.rows.length)]]);
    const offset = Number(select[4] ?? 0);
    return resultSet(t.columns.map(([n, , w]) => [n, w]), t.rows.slice(offset, select[3] === undefined ? undefined : offset + Number(select[3])));
  }
  if (/^SET\s/i.test(q)) return [ok()]; // session settings (autocommit, ro, names) are taken
  return [refused(`P01: syntax error, unexpected identifier near '${q.slice(0, 40)}'`)];
}

// Listens on a free loopback port.
export async function startManticore() {
  const sessions = [];
  const sockets = new Set();
  let nextId = 1;
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    const session = { user: null, database: null, queries: [] };
    const send = (seq, payloads) => socket.write(Buffer.concat(payloads.map((p, i) => {
      const header = Buffer.alloc(4);
      header.writeUIntLE(p.length, 0, 3);
      header[3] = (seq + i) & 0xff;
      return Buffer.concat([header, p]);
    })));
    const scramble = Buffer.from(randomBytes(20).map((b) => (b % 94) + 33)); // printable, as servers send it
    send(0, [Buffer.concat([Buffer.from([10]), cstr(manticoreVersion), u32(nextId++), scramble.subarray(0, 8), Buffer.from([0]),
      u16(capabilities & 0xffff), Buffer.from([utf8]), u16(2), u16(capabilities >>> 16), Buffer.from([21]), Buffer.alloc(10),
      scramble.subarray(8), Buffer.from([0]), cstr(plugin)])]);
    let buffer = Buffer.alloc(0);
    let greeted = false;
    socket.on('data', (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      while (buffer.length >= 4) {
        const length = buffer.readUIntLE(0, 3);
        if (buffer.length < 4 + length) return;
        const seq = buffer[3];
        const body = buffer.subarray(4, 4 + length);
        buffer = buffer.subarray(4 + length);
        if (!greeted) {
          // HandshakeResponse41: caps, max packet, charset, 23 filler bytes, user\0, auth data,
          // database\0 when the client names one.
          const caps = body.readUInt32LE(0);
          if (caps & 0x800) { socket.end(); return; } // an SSL request: searchd here has no certificate
          let at = 32;
          const userEnd = body.indexOf(0, at);
          session.user = body.subarray(at, userEnd).toString('utf8');
          at = userEnd + 1;
          at += (caps & 0x200000) ? 1 + body[at] : (caps & 0x8000) ? 1 + body[at] : body.indexOf(0, at) + 1 - at;
          if (caps & 0x8) { const end = body.indexOf(0, at); session.database = body.subarray(at, end).toString('utf8'); }
          sessions.push(session);
          greeted = true;
          send(seq + 1, [ok()]);
          continue;
        }
        const command = body[0];
        if (command === 0x01) { socket.end(); return; } // COM_QUIT
        if (command === 0x0e) { send(seq + 1, [ok()]); continue; } // COM_PING
        if (command === 0x03) { // COM_QUERY
          const text = body.subarray(1).toString('utf8');
          session.queries.push(text);
          send(seq + 1, answer(text));
          continue;
        }
        send(seq + 1, [err(1047, '08S01', `unknown command (code=${command})`)]);
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    host: '127.0.0.1', port: server.address().port, sessions,
    // Statements refused with an error, for a test to show what the fake could not serve.
    unanswered: () => sessions.flatMap((s) => s.queries).filter((q) => answer(q)[0][0] === 0xff),
    async stop() {
      for (const s of sockets) s.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
