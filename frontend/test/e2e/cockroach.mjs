// A scripted CockroachDB on loopback: nothing here can run CockroachDB, so this speaks its side
// of the PostgreSQL wire protocol as a CockroachDB node does for a password login — it declines
// TLS (a node started to accept SQL without TLS), asks for SCRAM-SHA-256 (what a node asks once passwords are stored as SCRAM hashes, the
// default since v22.2; `auth: 'cleartext'` asks for the password itself as the `password`
// method does), refuses a wrong password or an unknown user with SQLSTATE 28P01 and the node's
// words, reports server_version 13.0.0 and crdb_version, and answers version(). Its catalogue is
// fixed: database defaultdb with the tables accounts and rides and the view big_accounts in
// schema public, typed as CockroachDB types them. It answers the catalogue reads a database
// window sends (pg_catalog and information_schema) and "SELECT * FROM <table>" with typed rows;
// any other statement gets the error CockroachDB gives it, never an empty success. Every
// start-up is recorded in `sessions` ({ parameters, queries }). Ends with stop().
import { cleartextLogin, errorFields, message, parameterStatus, scramLogin, startPgWire, table } from './pgwire.mjs';

export const cockroachVersion = 'CockroachDB CCL v24.1.0 (x86_64-pc-linux-gnu, built 2024/05/15 17:20:36, go1.22.3)';

// Type oids of the PostgreSQL catalogue that CockroachDB reports for its types.
const oid = { bool: 16, name: 19, int8: 20, int2: 21, int4: 23, text: 25, float8: 701, varchar: 1043, timestamptz: 1184, numeric: 1700, uuid: 2950 };

// CockroachDB's ErrorResponse: severity ERROR, the code, the source it was raised at, the message.
const crdbError = (code, text, [file, line, routine] = ['errors.go', '52', 'init']) =>
  errorFields([['S', 'ERROR'], ['C', code], ['F', file], ['L', line], ['R', routine], ['M', text]]);
const syntaxError = (text) => crdbError('42601', `at or near "${/^\s*(\S*)/.exec(text)[1].toLowerCase() || 'EOF'}": syntax error`, ['lexer.go', '271', 'Error']);
const noRelation = (name) => crdbError('42P01', `relation "${name}" does not exist`, ['errors.go', '94', 'NewUndefinedRelationError']);

// The fixed catalogue. Columns: [name, udt_name, not null, default, primary key, length, precision, scale].
const catalogue = {
  accounts: {
    type: 'table',
    columns: [
      ['id', 'int8', true, 'unique_rowid()', true, null, '64', '0'],
      ['owner', 'text', true, null, false, null, null, null],
      ['balance', 'numeric', false, null, false, null, '12', '2'],
      ['opened', 'timestamptz', false, 'now()', false, null, null, null],
    ],
    rows: [
      ['1', 'ada', '250.00', '2024-05-01 10:00:00+00'],
      ['2', 'grace', null, '2024-05-02 11:30:00+00'],
      ['3', 'linus', '1200.50', '2024-05-03 09:15:00+00'],
    ],
  },
  rides: {
    type: 'table',
    columns: [
      ['id', 'uuid', true, 'gen_random_uuid()', true, null, null, null],
      ['account_id', 'int8', false, null, false, null, '64', '0'],
      ['city', 'varchar', false, null, false, '40', null, null],
      ['fare', 'float8', false, null, false, null, '53', null],
    ],
    rows: [
      ['3d1c8e2a-5b7f-4c1e-9a0d-2f6b8c4e1a90', '1', 'Amsterdam', '12.5'],
      ['8f2e4b6c-1a3d-4e5f-8b7a-9c0d1e2f3a4b', '3', 'Boston', '7.25'],
    ],
  },
  big_accounts: {
    type: 'view',
    columns: [['id', 'int8', false, null, false, null, '64', '0'], ['owner', 'text', false, null, false, null, null, null]],
    rows: [['3', 'linus']],
  },
};
const schemas = ['crdb_internal', 'information_schema', 'pg_catalog', 'pg_extension', 'public'];
const foreignKeys = [{ table: 'rides', column: 'account_id', toTable: 'accounts', toColumn: 'id' }]; // all in public
const indexes = [
  ['accounts', 'accounts_pkey', 't', 'id'],
  ['rides', 'rides_account_id_idx', 'f', 'account_id'],
  ['rides', 'rides_pkey', 't', 'id'],
];
const names = Object.keys(catalogue).sort();
const flag = (b) => (b ? 't' : 'f');
const quoted = (text, name) => new RegExp(`${name.replace('.', '\\.')} = '([^']*)'`).exec(text)?.[1];

// The answer to one statement, or null when CockroachDB would have refused it.
function answer(text) {
  const q = text.trim().replace(/;\s*$/, '');
  if (/^SELECT version\(\)$/i.test(q)) return table([['version', oid.text]], [[cockroachVersion]]);
  if (/FROM pg_database WHERE datallowconn/.test(q)) {
    return table([['current_database', oid.text], ['datname', oid.name]], ['defaultdb', 'postgres', 'system'].map((d) => ['defaultdb', d]));
  }
  if (/^SELECT current_schema\(\), schema_name FROM information_schema\.schemata ORDER BY schema_name$/.test(q)) {
    return table([['current_schema', oid.text], ['schema_name', oid.text]], schemas.map((s) => ['public', s]));
  }
  if (/FROM information_schema\.schemata s LEFT JOIN information_schema\.tables t ON t\.table_schema = s\.schema_name ORDER BY/.test(q)) {
    const rows = schemas.flatMap((s) => (s === 'public' ? names.map((n) => [s, n, catalogue[n].type]) : [[s, null, 'table']]));
    return table([['schema_name', oid.text], ['table_name', oid.text], ['case', oid.text]], rows);
  }
  const columnCells = [['column_name', oid.text], ['udt_name', oid.text], ['?column?', oid.bool], ['column_default', oid.text], ['?column?', oid.bool],
    ['character_maximum_length', oid.int8], ['numeric_precision', oid.int8], ['numeric_scale', oid.int8]];
  const columnRow = ([name, udt, notNull, dflt, pk, length, precision, scale]) => [name, udt, flag(notNull), dflt, flag(pk), length, precision, scale];
  if (/FROM information_schema\.columns c WHERE c\.table_schema = /.test(q)) {
    const t = quoted(q, 'c.table_schema') === 'public' ? catalogue[quoted(q, 'c.table_name')] : undefined;
    return table(columnCells, (t?.columns ?? []).map(columnRow));
  }
  if (/FROM information_schema\.columns c JOIN information_schema\.tables t ON .* WHERE c\.table_schema = /.test(q)) {
    const rows = quoted(q, 'c.table_schema') === 'public' ? names.flatMap((n) => catalogue[n].columns.map((c) => [n, catalogue[n].type, ...columnRow(c)])) : [];
    return table([['table_name', oid.text], ['case', oid.text], ...columnCells], rows);
  }
  if (/FROM pg_constraint c .* WHERE c\.contype = 'f'/.test(q)) {
    const of = quoted(q, 't.relname');
    const into = quoted(q, 'ft.relname');
    const inPublic = [quoted(q, 'n.nspname'), quoted(q, 'fn.nspname')].every((s) => s === undefined || s === 'public');
    const rows = inPublic ? foreignKeys.filter((f) => (of === undefined || f.table === of) && (into === undefined || f.toTable === into))
      .map((f) => [f.column, 'public', f.toTable, f.toColumn, 'public', f.table]) : [];
    return table([['attname', oid.name], ['nspname', oid.name], ['relname', oid.name], ['attname', oid.name], ['nspname', oid.name], ['relname', oid.name]], rows);
  }
  if (/FROM pg_index ix .* WHERE n\.nspname = /.test(q)) {
    const of = quoted(q, 't.relname');
    const rows = quoted(q, 'n.nspname') === 'public' ? indexes.filter((i) => of === undefined || i[0] === of) : [];
    return table([['relname', oid.name], ['relname', oid.name], ['indisunique', oid.bool], ['attname', oid.name]], rows);
  }
  if (/^SELECT 'schema', nspname FROM pg_namespace WHERE nspname <> 'pg_catalog' UNION ALL/.test(q)) {
    const rows = [...schemas.filter((s) => s !== 'pg_catalog').map((s) => ['schema', s]), ...names.map((n) => [catalogue[n].type, n]),
      ...indexes.map((i) => ['index', i[1]]), ...names.flatMap((n) => catalogue[n].columns.map((c) => ['column', c[0]]))];
    return table([['?column?', oid.text], ['nspname', oid.name]], rows);
  }
  if (/^SELECT DISTINCT proname FROM pg_proc ORDER BY proname$/.test(q)) {
    return table([['proname', oid.name]], ['abs', 'gen_random_uuid', 'now', 'unique_rowid'].map((n) => [n]));
  }
  if (/FROM pg_proc p JOIN pg_namespace n ON n\.oid = p\.pronamespace WHERE n\.nspname = /.test(q)) {
    return table([['proname', oid.name], ['pg_get_function_arguments', oid.text], ['pg_get_function_result', oid.text], ['pg_get_functiondef', oid.text]], []);
  }
  if (/^SELECT e\.name, e\.default_version, e\.installed_version, e\.comment, n\.nspname FROM pg_available_extensions e/.test(q)) {
    return table([['name', oid.name], ['default_version', oid.text], ['installed_version', oid.text], ['comment', oid.text], ['nspname', oid.name]], []);
  }
  const whole = /^SELECT \* FROM (?:"?(\w+)"?\.)?"?(\w+)"?(?: ORDER BY ((?:"\w+" (?:ASC|DESC)(?:, )?)+))?(?: LIMIT (\d+) OFFSET (\d+))?$/i.exec(q);
  if (whole) {
    const t = (whole[1] ?? 'public') === 'public' ? catalogue[whole[2]] : undefined;
    if (!t) return noRelation(whole[2]);
    // ORDER BY columns of the table, as texts (the node would refuse a column it lacks).
    const order = [...(whole[3] ?? '').matchAll(/"(\w+)" (ASC|DESC)/gi)].map(([, name, dir]) => [t.columns.findIndex(([c]) => c === name), dir.toUpperCase() === 'DESC' ? -1 : 1]);
    if (order.some(([at]) => at < 0)) return syntaxError(q);
    const sorted = order.length === 0 ? t.rows : [...t.rows].sort((a, b) => {
      for (const [at, dir] of order) { const c = String(a[at]).localeCompare(String(b[at])); if (c !== 0) return c * dir; }
      return 0;
    });
    const offset = Number(whole[5] ?? 0);
    const rows = sorted.slice(offset, whole[4] === undefined ? undefined : offset + Number(whole[4]));
    return table(t.columns.map(([name, udt]) => [name, oid[udt]]), rows);
  }
  const count = /^SELECT COUNT\(\*\)(?: AS count)? FROM (?:"?(\w+)"?\.)?"?(\w+)"?$/i.exec(q);
  if (count) {
    const t = (count[1] ?? 'public') === 'public' ? catalogue[count[2]] : undefined;
    if (!t) return noRelation(count[2]);
    return table([['count', oid.int8]], [[String(t.rows.length)]]);
  }
  const from = /\bFROM\s+"?(\w+)"?(?:\.(\w+))?/i.exec(q);
  if (from && !catalogue[from[2] ?? from[1]] && !/^(pg_catalog|information_schema|crdb_internal)$/.test(from[1])) return noRelation(from[2] ?? from[1]);
  return syntaxError(q);
}

// The statements of one simple query: split at the semicolons outside quotes and identifiers.
function statements(text) {
  const out = [];
  let start = 0;
  let quote = null;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quote) { if (c === quote) quote = null; } else if (c === "'" || c === '"') quote = c;
    else if (c === ';') { out.push(text.slice(start, i)); start = i + 1; }
  }
  out.push(text.slice(start));
  return out.filter((x) => x.trim() !== '');
}

// `auth`: 'scram' (the default) or 'cleartext'. `unanswered` collects every statement refused
// with an error, for a test to show what reached the server that it could not serve.
export async function startCockroach({ user = 'ada', password = 'crdb-e2e-secret', auth = 'scram' } = {}) {
  // A wrong password and an unknown user get the same refusal, as the node gives them.
  const refuse = (session) => crdbError('28P01', `password authentication failed for user ${session.parameters.user}`,
    ['password.go', '209', 'NewErrPasswordUserAuthFailed']);
  const login = auth === 'scram'
    ? scramLogin({ passwordOf: (session) => (session.parameters.user === user ? password : undefined), refuse })
    : cleartextLogin({ check: (session, text) => session.parameters.user === user && text === password, refuse });
  const unanswered = [];
  const server = await startPgWire({
    login,
    welcome: (session) => Buffer.concat([
      parameterStatus('server_version', '13.0.0'),
      parameterStatus('server_encoding', 'UTF8'),
      parameterStatus('client_encoding', 'UTF8'),
      parameterStatus('application_name', session.parameters.application_name ?? ''),
      parameterStatus('DateStyle', 'ISO, MDY'),
      parameterStatus('IntervalStyle', 'postgres'),
      parameterStatus('is_superuser', 'on'),
      parameterStatus('TimeZone', 'UTC'),
      parameterStatus('integer_datetimes', 'on'),
      parameterStatus('standard_conforming_strings', 'on'),
      parameterStatus('crdb_version', cockroachVersion),
    ]),
    // Each statement in turn, as a node runs a simple query; the first error ends the rest.
    answer: (session, text) => {
      const results = [];
      for (const statement of statements(text)) {
        const a = answer(statement);
        results.push(a);
        if (a[0] === 0x45) { unanswered.push(statement.trim()); break; } // 'E': an ErrorResponse
      }
      return results.length ? Buffer.concat(results) : message('I'); // EmptyQueryResponse
    },
  });
  return { ...server, user, password, unanswered };
}
