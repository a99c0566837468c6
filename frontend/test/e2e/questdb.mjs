// A scripted QuestDB on loopback: nothing here can run QuestDB itself, so this speaks its side of
// the PostgreSQL wire protocol as QuestDB does — it declines TLS, asks for a cleartext password,
// reports server_version 11.3, answers version() with QuestDB's text and the catalogue reads
// from the tables it is given. It records every start-up (its parameters and the password
// sent) and every query. Ends with stop().
import { cleartextLogin, error, parameterStatus, startPgWire, table } from './pgwire.mjs';

export const questdbVersion = 'PostgreSQL 12.3, compiled by Visual C++ build 1914, 64-bit, QuestDB';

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
  const server = await startPgWire({
    login: cleartextLogin({
      check: (session, text) => session.parameters.user === user && text === password,
      refuse: () => error('00000', 'invalid username/password'),
    }),
    welcome: () => Buffer.concat([
      parameterStatus('TimeZone', 'GMT'),
      parameterStatus('application_name', 'QuestDB'),
      parameterStatus('server_version', '11.3'),
      parameterStatus('integer_datetimes', 'on'),
      parameterStatus('client_encoding', 'UTF8'),
    ]),
    answer: (session, text) => {
      if (/version\(\)/i.test(text)) return resultSet('version', [questdbVersion]);
      if (/^\s*select\s+'([^']*)'/i.test(text)) return resultSet('column', [/'([^']*)'/.exec(text)[1]]);
      return answer(text) ?? error('00000', `unsupported by this scripted server: ${text}`);
    },
  });
  return { ...server, user, password };
}
