// A scripted QuestDB on loopback: nothing here can run QuestDB itself, so this speaks its side of
// the PostgreSQL wire protocol as QuestDB does — it declines TLS, asks for a cleartext password,
// reports server_version 11.3, answers version() with QuestDB's text and the catalogue reads
// from the tables it is given. It records every start-up (its parameters and the password
// sent) and every query. Ends with stop().
import { createServer } from 'node:net';

export const questdbVersion = 'PostgreSQL 12.3, compiled by Visual C++ build 1914, 64-bit, QuestDB';

const int32 = (n) => { const b = Buffer.alloc(4); b.writeInt32BE(n); return b; };
const int16 = (n) => { const b = Buffer.alloc(2); b.writeInt16BE(n); return b; };
const cstr = (s) => Buffer.concat([Buffer.from(s, 'utf8'), Buffer.from([0])]);
const message = (type, ...parts) => {
  const body = Buffer.concat(parts);
  return Buffer.concat([Buffer.from(type, 'latin1'), int32(body.length + 4), body]);
};
const ready = () => message('Z', Buffer.from('I'));
const error = (code, text) => message('E', Buffer.from('S'), cstr('ERROR'), Buffer.from('C'), cstr(code), Buffer.from('M'), cstr(text), Buffer.from([0]));

// Columns as [name, type oid] and rows of texts (null for NULL), in the text format.
function table(columns, rows) {
  const description = message('T', int16(columns.length),
    ...columns.map(([name, oid]) => Buffer.concat([cstr(name), int32(0), int16(0), int32(oid), int16(-1), int32(-1), int16(0)])));
  const data = rows.map((cells) => message('D', int16(cells.length), ...cells.map((cell) => {
    if (cell === null) return int32(-1);
    const v = Buffer.from(cell, 'utf8');
    return Buffer.concat([int32(v.length), v]);
  })));
  return Buffer.concat([description, ...data, message('C', cstr(`SELECT ${rows.length}`))]);
}

// One varchar column (QuestDB types its strings as varchar) and the rows of texts.
const resultSet = (column, rows) => table([[column, 1043]], rows.map((text) => [text]));

const oids = { varchar: 1043, double: 701, timestamp: 1114, long: 20, symbol: 1043 };

// `tables`: what the server holds, by name: { columns: [[name, QuestDB type]], rows, matView }.
// It answers the catalogue reads QuestDB serves (tables(), table_columns(), keywords()) from
// them, and "SELECT * FROM name" with a table's rows; other statements are refused.
export async function startQuestDb({ user = 'admin', password = 'quest', tables = {} } = {}) {
  const answer = (text) => {
    if (/^\s*SELECT\s+table_name,\s*CASE WHEN matView THEN 'view' ELSE 'table' END\s+FROM tables\(\)/i.test(text)) {
      const names = Object.keys(tables).sort();
      return table([['table_name', 1043], ['case', 1043]], names.map((n) => [n, tables[n].matView ? 'view' : 'table']));
    }
    if (/^\s*SELECT\s+CASE WHEN matView THEN 'view' ELSE 'table' END,\s*table_name\s+FROM tables\(\)/i.test(text)) {
      return table([['case', 1043], ['table_name', 1043]], Object.keys(tables).map((n) => [tables[n].matView ? 'view' : 'table', n]));
    }
    const columnsOf = /FROM table_columns\('([^']*)'\)/i.exec(text);
    if (columnsOf && tables[columnsOf[1]]) {
      return table([['column', 1043], ['type', 1043], ['bool', 16], ['null', 1043], ['bool', 16]],
        tables[columnsOf[1]].columns.map(([name, type]) => [name, type, 'f', null, 'f']));
    }
    if (/^\s*SELECT upper\(keyword\) FROM keywords\(\)/i.test(text)) return resultSet('upper', ['SAMPLE', 'LATEST', 'ASOF']);
    const whole = /^\s*SELECT \* FROM "?(\w+)"?\s*;?\s*$/i.exec(text);
    if (whole && tables[whole[1]]) {
      const t = tables[whole[1]];
      return table(t.columns.map(([name, type]) => [name, oids[type] ?? 1043]), t.rows);
    }
    return null;
  };
  const sessions = [];
  const sockets = new Set();
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    const session = { parameters: null, password: null, queries: [] };
    let buffer = Buffer.alloc(0);
    let started = false;
    socket.on('data', (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      for (;;) {
        if (!started) {
          if (buffer.length < 4) return;
          const length = buffer.readInt32BE(0);
          if (buffer.length < length) return;
          const code = buffer.readInt32BE(4);
          const body = buffer.subarray(8, length);
          buffer = buffer.subarray(length);
          if (code === 80877103) { socket.write('N'); continue; } // SSLRequest: no TLS here
          const fields = body.toString('utf8').split('\0');
          session.parameters = {};
          for (let i = 0; i + 1 < fields.length && fields[i] !== ''; i += 2) session.parameters[fields[i]] = fields[i + 1];
          sessions.push(session);
          started = true;
          socket.write(message('R', int32(3))); // cleartext password
          continue;
        }
        if (buffer.length < 5) return;
        const type = String.fromCharCode(buffer[0]);
        const length = buffer.readInt32BE(1);
        if (buffer.length < length + 1) return;
        const body = buffer.subarray(5, length + 1);
        buffer = buffer.subarray(length + 1);
        const text = body.subarray(0, Math.max(0, body.length - 1)).toString('utf8');
        if (type === 'p') {
          session.password = text;
          if (session.parameters.user !== user || text !== password) {
            socket.end(error('00000', 'invalid username/password'));
            return;
          }
          socket.write(Buffer.concat([
            message('R', int32(0)),
            message('S', cstr('TimeZone'), cstr('GMT')),
            message('S', cstr('application_name'), cstr('QuestDB')),
            message('S', cstr('server_version'), cstr('11.3')),
            message('S', cstr('integer_datetimes'), cstr('on')),
            message('S', cstr('client_encoding'), cstr('UTF8')),
            message('K', int32(1), int32(2)),
            ready(),
          ]));
        } else if (type === 'Q') {
          session.queries.push(text);
          if (/version\(\)/i.test(text)) socket.write(Buffer.concat([resultSet('version', [questdbVersion]), ready()]));
          else if (/^\s*select\s+'([^']*)'/i.test(text)) socket.write(Buffer.concat([resultSet('column', [/'([^']*)'/.exec(text)[1]]), ready()]));
          else if (answer(text)) socket.write(Buffer.concat([answer(text), ready()]));
          else socket.write(Buffer.concat([error('00000', `unsupported by this scripted server: ${text}`), ready()]));
        } else if (type === 'X') {
          socket.end();
          return;
        }
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    host: '127.0.0.1', port: server.address().port, user, password, sessions,
    async stop() {
      for (const s of sockets) s.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
