// A scripted CockroachDB on loopback: nothing here can run CockroachDB, so this speaks its side
// of the PostgreSQL wire protocol as a CockroachDB node does for a password login — it declines
// TLS (a node started to accept SQL without TLS), asks for SCRAM-SHA-256 (what a node asks once passwords are stored as SCRAM hashes, the
// default since v22.2; `auth: 'cleartext'` asks for the password itself as the `password`
// method does), refuses a wrong password or an unknown user with SQLSTATE 28P01 and the node's
// words, reports server_version 13.0.0 and crdb_version, and answers version(). Its catalogue is
// fixed: database defaultdb with the tables accounts and rides and the view big_accounts in
// schema public, typed as CockroachDB types them. It answers the catalogue reads a database
// window sends (pg_catalog and information_schema) and "SELECT * FROM <table>" with typed rows,
// and the UPDATE, DELETE and INSERT statements a table view commits, on rows of its own: each
// simple query is one implicit transaction, refused whole (NOT NULL, a taken primary key, the
// foreign key of rides, a value its column's type cannot read) with the node's SQLSTATE and
// words. Any other statement gets the error CockroachDB gives it, never an empty success. Every
// start-up is recorded in `sessions` ({ parameters, queries }). Ends with stop().
import { randomUUID } from 'node:crypto';
import { cleartextLogin, cstr, errorFields, message, parameterStatus, scramLogin, startPgWire, table } from './pgwire.mjs';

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
function answer(text, held) {
  const q = text.trim().replace(/;\s*$/, '');
  const write = /^(UPDATE|DELETE|INSERT)\b/i.exec(q);
  if (write) return changeRows(q, held);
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
    const sorted = order.length === 0 ? held[whole[2]] : [...held[whole[2]]].sort((a, b) => {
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
    return table([['count', oid.int8]], [[String(held[count[2]].length)]]);
  }
  const from = /\bFROM\s+"?(\w+)"?(?:\.(\w+))?/i.exec(q);
  if (from && !catalogue[from[2] ?? from[1]] && !/^(pg_catalog|information_schema|crdb_internal)$/.test(from[1])) return noRelation(from[2] ?? from[1]);
  return syntaxError(q);
}

// ---- writes ----
// The UPDATE, DELETE and INSERT statements a table view and its row editor send, on the rows of
// the tables (not the view): values are literals (a text, a number, NULL, DEFAULT, true/false),
// conditions name columns (= a literal, IS NULL) joined by AND and OR. Each literal is read as its
// column's type as the node reads it, and the new rows are checked as the node checks them: NOT
// NULL, the primary key, the foreign key of rides.account_id. Anything else is refused with the
// node's error.

const copyRows = (rows) => Object.fromEntries(Object.entries(rows).map(([n, r]) => [n, r.map((row) => [...row])]));
class Refusal { constructor(response) { this.response = response; } }
// `constraint`: the constraint's name, which the node sends for a key it refuses.
const refuse = (code, text, source, detail, constraint) => {
  throw new Refusal(errorFields([['S', 'ERROR'], ['C', code], ['F', source[0]], ['L', source[1]], ['R', source[2]], ['M', text],
    ...(detail ? [['D', detail]] : []), ...(constraint ? [['n', constraint]] : [])]));
};
const fkName = 'rides_account_id_fkey';

// Tokens: quoted names, text literals, numbers, words and marks.
function tokens(text) {
  const out = [];
  const re = /\s*(?:"((?:[^"]|"")*)"|'((?:[^']|'')*)'|(-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)|([A-Za-z_]\w*)|([(),=.;*]))/gy;
  let m;
  let at = 0;
  while (at < text.length && (m = re.exec(text))) {
    at = re.lastIndex;
    if (m[1] !== undefined) out.push({ name: m[1].replace(/""/g, '"') });
    else if (m[2] !== undefined) out.push({ text: m[2].replace(/''/g, "'") });
    else if (m[3] !== undefined) out.push({ number: m[3] });
    else if (m[4] !== undefined) out.push({ word: m[4] });
    else out.push({ mark: m[5] });
  }
  if (text.slice(at).trim() !== '') return null;
  return out;
}

class Reader {
  constructor(list, statement) { this.list = list; this.at = 0; this.statement = statement; }
  peek() { return this.list[this.at]; }
  fail() {
    const t = this.peek();
    const near = !t ? 'EOF' : t.name ?? (t.text !== undefined ? `'${t.text}'` : t.number ?? t.word?.toLowerCase() ?? t.mark);
    refuse('42601', `at or near "${near}": syntax error`, ['lexer.go', '271', 'Error']);
  }
  word(w) { const t = this.peek(); if (t?.word?.toUpperCase() === w) { this.at++; return true; } return false; }
  mark(m) { const t = this.peek(); if (t?.mark === m) { this.at++; return true; } return false; }
  expectWord(w) { if (!this.word(w)) this.fail(); }
  expectMark(m) { if (!this.mark(m)) this.fail(); }
  name() {
    const t = this.peek();
    if (t?.name !== undefined) { this.at++; return t.name; }
    if (t?.word !== undefined) { this.at++; return t.word.toLowerCase(); } // a bare name folds to lower case
    return this.fail();
  }
  literal() {
    const t = this.peek();
    if (t?.text !== undefined) { this.at++; return { text: t.text }; }
    if (t?.number !== undefined) { this.at++; return { number: t.number }; }
    if (this.word('NULL')) return { null: true };
    if (this.word('DEFAULT')) return { default: true };
    if (this.word('TRUE')) return { bool: true };
    if (this.word('FALSE')) return { bool: false };
    return this.fail();
  }
  end() { this.mark(';'); if (this.at < this.list.length) this.fail(); }
  // [schema.]table: a table of schema public (the view and other names are refused).
  table() {
    let name = this.name();
    let schema = 'public';
    if (this.mark('.')) { schema = name; name = this.name(); }
    if (schema !== 'public' || !catalogue[name]) refuse('42P01', `relation "${schema === 'public' ? name : `${schema}.${name}`}" does not exist`, ['errors.go', '94', 'NewUndefinedRelationError']);
    if (catalogue[name].type !== 'table') refuse('42809', `"${name}" is not a table`, ['errors.go', '296', 'NewWrongObjectTypeError']);
    return name;
  }
}

const columnOf = (table, name) => {
  const at = catalogue[table].columns.findIndex(([c]) => c === name);
  if (at < 0) refuse('42703', `column "${name}" does not exist`, ['column_resolver.go', '196', 'NewUndefinedColumnError']);
  return at;
};
const pad = (n, w = 2) => String(n).padStart(w, '0');
const stamp = (d) => `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())} ${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())}+00`;
let rowids = 0n;

// A literal read as the column's type, as the text the node sends it back as (null for NULL).
function cast(table, at, value) {
  const [name, udt, , dflt, , length, precision, scale] = catalogue[table].columns[at];
  if (value.null) return null;
  if (value.default) {
    if (dflt === 'unique_rowid()') return String((BigInt(Date.now()) << 15n) + (rowids += 1n));
    if (dflt === 'gen_random_uuid()') return randomUUID();
    if (dflt === 'now()') return stamp(new Date());
    return null;
  }
  const text = value.text ?? value.number ?? String(value.bool);
  const unparsed = (type, why) => refuse('22P02', `could not parse ${JSON.stringify(text)} as type ${type}${why ? `: ${why}` : ''}`, ['datum.go', '339', 'MakeParseError']);
  if (value.bool !== undefined && udt !== 'text' && udt !== 'varchar') {
    refuse('42804', `value type bool doesn't match type ${udt === 'int8' ? 'int' : udt} of column "${name}"`, ['errors.go', '77', 'NewInvalidAssignmentCastError']);
  }
  switch (udt) {
    case 'int8':
      if (!/^[+-]?\d+$/.test(text)) return unparsed('int', `strconv.ParseInt: parsing ${JSON.stringify(text)}: invalid syntax`);
      if (BigInt(text) > 9223372036854775807n || BigInt(text) < -9223372036854775808n) return unparsed('int', `strconv.ParseInt: parsing ${JSON.stringify(text)}: value out of range`);
      return String(BigInt(text));
    case 'float8':
      if (!/^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$/.test(text.trim())) return unparsed('float', `strconv.ParseFloat: parsing ${JSON.stringify(text)}: invalid syntax`);
      return String(Number(text));
    case 'numeric': {
      if (!/^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$/.test(text.trim())) return unparsed('decimal');
      const n = Number(text);
      if (Math.abs(n) >= 10 ** (Number(precision) - Number(scale))) {
        refuse('22003', `value with precision ${precision}, scale ${scale} must round to an absolute value less than 10^${Number(precision) - Number(scale)}`, ['decimal.go', '122', 'LimitDecimalWidth']);
      }
      return n.toFixed(Number(scale));
    }
    case 'timestamptz': {
      const m = /^(\d{4}-\d{2}-\d{2})(?:[ T](\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?))?\s*(Z|[+-]\d{2}(?::?\d{2})?)?$/.exec(text.trim());
      const d = m && new Date(`${m[1]}T${m[2] ?? '00:00:00'}${m[3] === undefined || m[3] === 'Z' ? 'Z' : m[3].length === 3 ? `${m[3]}:00` : m[3]}`);
      if (!d || Number.isNaN(d.getTime())) refuse('22007', `parsing as type timestamp: could not parse ${JSON.stringify(text)}`, ['parse.go', '85', 'ParseTimestamp']);
      return stamp(d);
    }
    case 'uuid':
      if (!/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i.test(text)) return unparsed('uuid');
      return text.toLowerCase();
    case 'varchar':
      if (length !== null && [...text].length > Number(length)) refuse('22001', `value too long for type VARCHAR(${length})`, ['datum.go', '1432', 'AdjustValueToType']);
      return text;
    default:
      return text;
  }
}

// `disjunction := conjunction (OR conjunction)*`, each a test of one row.
function condition(r, table) {
  const disjunction = () => {
    const parts = [conjunction()];
    while (r.word('OR')) parts.push(conjunction());
    return (row) => parts.some((p) => p(row));
  };
  const conjunction = () => {
    const parts = [atom()];
    while (r.word('AND')) parts.push(atom());
    return (row) => parts.every((p) => p(row));
  };
  const atom = () => {
    if (r.mark('(')) { const inner = disjunction(); r.expectMark(')'); return inner; }
    const at = columnOf(table, r.name());
    if (r.word('IS')) { const not = r.word('NOT'); r.expectWord('NULL'); return (row) => (row[at] === null) !== not; }
    r.expectMark('=');
    const value = r.literal();
    if (value.default) r.fail();
    const wanted = cast(table, at, value);
    return (row) => wanted !== null && row[at] === wanted;
  };
  return disjunction();
}

// The checks of a table's rows once a statement (`op`) changed them, in the node's order: the
// row's own (NOT NULL, then the primary key, found as the row is written), then the foreign key
// (checked after the statement's writes).
function check(held, table, changed, op) {
  const columns = catalogue[table].columns;
  for (const row of changed) {
    columns.forEach(([name, , notNull], at) => {
      if (notNull && row[at] === null) refuse('23502', `null value in column "${name}" violates not-null constraint`, ['errors.go', '62', 'NewNonNullViolationError']);
    });
  }
  const key = columns.findIndex((c) => c[4]);
  const seen = new Set();
  for (const row of held[table]) {
    if (seen.has(row[key])) {
      const shown = catalogue[table].columns[key][1] === 'int8' ? row[key] : `'${row[key]}'`;
      refuse('23505', `duplicate key value violates unique constraint "${table}_pkey"`, ['errors.go', '151', 'NewUniquenessConstraintViolationError'], `Key (${columns[key][0]})=(${shown}) already exists.`, `${table}_pkey`);
    }
    seen.add(row[key]);
  }
  // rides.account_id references accounts.id.
  const ids = new Set(held.accounts.map((a) => a[0]));
  const missing = held.rides.find((ride) => ride[1] !== null && !ids.has(ride[1]));
  if (missing && table === 'rides') {
    refuse('23503', `${op} on table "rides" violates foreign key constraint "${fkName}"`, ['mutation.go', '1066', 'mkFKCheckErr'], `Key (account_id)=(${missing[1]}) is not present in table "accounts".`, fkName);
  }
  if (missing && table === 'accounts') {
    refuse('23503', `${op} on table "accounts" violates foreign key constraint "${fkName}" on table "rides"`, ['mutation.go', '1100', 'mkFKCheckErr'], `Key (id)=(${missing[1]}) is still referenced from table "rides".`, fkName);
  }
}

// One write, applied to `held` (the caller undoes it with the rest of its query on a refusal).
function changeRows(statement, held) {
  try {
    const list = tokens(statement);
    if (!list) return syntaxError(statement);
    const r = new Reader(list, statement);
    if (r.word('UPDATE')) {
      const table = r.table();
      r.expectWord('SET');
      const set = [];
      do {
        const at = columnOf(table, r.name());
        r.expectMark('=');
        set.push([at, r.literal()]);
      } while (r.mark(','));
      const test = r.word('WHERE') ? condition(r, table) : () => true;
      r.end();
      const changed = [];
      held[table] = held[table].map((row) => {
        if (!test(row)) return row;
        const next = [...row];
        for (const [at, value] of set) next[at] = cast(table, at, value);
        changed.push(next);
        return next;
      });
      check(held, table, changed, 'update');
      return message('C', cstr(`UPDATE ${changed.length}`));
    }
    if (r.word('DELETE')) {
      r.expectWord('FROM');
      const table = r.table();
      const test = r.word('WHERE') ? condition(r, table) : () => true;
      r.end();
      const before = held[table].length;
      held[table] = held[table].filter((row) => !test(row));
      check(held, table, [], 'delete');
      return message('C', cstr(`DELETE ${before - held[table].length}`));
    }
    if (r.word('INSERT')) {
      r.expectWord('INTO');
      const table = r.table();
      const columns = catalogue[table].columns;
      const row = columns.map((_, at) => cast(table, at, { default: true }));
      if (r.word('DEFAULT')) {
        r.expectWord('VALUES');
      } else {
        r.expectMark('(');
        const named = [];
        do named.push(columnOf(table, r.name())); while (r.mark(','));
        r.expectMark(')');
        r.expectWord('VALUES');
        r.expectMark('(');
        const values = [];
        do values.push(r.literal()); while (r.mark(','));
        r.expectMark(')');
        if (values.length !== named.length) {
          refuse('42601', `INSERT has more ${values.length > named.length ? 'expressions than target columns' : 'target columns than expressions'}, ${values.length} expressions for ${named.length} targets`, ['insert.go', '311', 'checkNumExprs']);
        }
        named.forEach((at, i) => { row[at] = cast(table, at, values[i]); });
      }
      r.end();
      held[table] = [...held[table], row];
      check(held, table, [row], 'insert');
      return message('C', cstr('INSERT 0 1'));
    }
    return syntaxError(statement);
  } catch (e) {
    if (e instanceof Refusal) return e.response;
    throw e;
  }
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
  const rows = copyRows(Object.fromEntries(names.map((n) => [n, catalogue[n].rows]))); // this node's own, written by its statements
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
    // Each statement in turn, as a node runs a simple query: the statements of one query are one
    // implicit transaction, so the first error ends the rest and undoes the writes before it.
    answer: (session, text) => {
      const results = [];
      const before = copyRows(rows);
      for (const statement of statements(text)) {
        const a = answer(statement, rows);
        results.push(a);
        if (a[0] === 0x45) { // 'E': an ErrorResponse
          unanswered.push(statement.trim());
          for (const name of Object.keys(rows)) rows[name] = before[name];
          break;
        }
      }
      return results.length ? Buffer.concat(results) : message('I'); // EmptyQueryResponse
    },
  });
  // The rows of `name` as the node holds them, texts as it sends them.
  return { ...server, user, password, unanswered, rows: (name) => copyRows(rows)[name] };
}
