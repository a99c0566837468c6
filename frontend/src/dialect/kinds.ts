// The SQL kinds and how they differ, as tables: one row per difference, naming the kinds that
// share a form. Everything the dialect writes is looked up here, so a kind's behaviour can be read
// off one place and no builder repeats per-kind code.

export const sqlKinds = [
  'SQLite', 'SQLCipher', 'PostgreSQL', 'CockroachDB', 'QuestDB', 'MySQL', 'MariaDB', 'Manticore Search',
  'MSSQL', 'ClickHouse', 'Databend', 'BigQuery', 'Trino', 'Presto', 'Databricks', 'DuckDB', 'LibSQL',
  'Rqlite', 'Quenbase', 'Cloudflare D1', 'Workers Analytics Engine', 'R2 SQL',
] as const;
export type SqlKind = (typeof sqlKinds)[number];

export const isSqlKind = (k: unknown): k is SqlKind => typeof k === 'string' && (sqlKinds as readonly string[]).includes(k);

// The kinds that speak SQLite's dialect, local or over the network.
export const sqliteGroup: readonly SqlKind[] = ['SQLite', 'SQLCipher', 'LibSQL', 'Rqlite', 'Quenbase', 'Cloudflare D1'];

const set = (...groups: (SqlKind | readonly SqlKind[])[]): ReadonlySet<SqlKind> => new Set(groups.flat());
const allBut = (...groups: (SqlKind | readonly SqlKind[])[]): ReadonlySet<SqlKind> => {
  const out = set(...groups);
  return new Set(sqlKinds.filter((k) => !out.has(k)));
};

// Answers `table[kind]`, where a table is built from [kinds, form] rows; the last row without
// kinds (`'*'`) is the form of every other kind.
export function byKind<T>(rows: readonly [readonly SqlKind[] | SqlKind | '*', T][]): (kind: SqlKind) => T | undefined {
  const map = new Map<SqlKind, T>();
  let rest: T | undefined;
  for (const [kinds, form] of rows) {
    if (kinds === '*') rest = form;
    else for (const k of [kinds].flat() as SqlKind[]) map.set(k, form);
  }
  return (kind) => (map.has(kind) ? map.get(kind) : rest);
}

// How a name is quoted.
export type NameQuote = 'double' | 'backtick' | 'bracket' | 'none';
export const nameQuote = byKind<NameQuote>([
  [['MySQL', 'MariaDB', 'Manticore Search', 'BigQuery', 'Databricks'], 'backtick'],
  ['MSSQL', 'bracket'],
  ['R2 SQL', 'none'],
  ['*', 'double'],
]);

// How a text literal is written, so that no text can end it early:
// - standard: single quotes doubled; a backslash is an ordinary character.
// - mysql: single quotes doubled and backslash, NUL, CR, LF and Ctrl-Z escaped with a backslash.
//   The doubled quote holds in both of the server's modes (with and without backslash escapes),
//   so even a server that takes backslashes literally never sees the literal end early.
// - backslash: backslash and single quote escaped with a backslash (the kinds where '' is not a
//   quote, or where adjacent literals are joined, and which have no mode that reads backslashes
//   literally).
// - nchar: as standard, with the N prefix so the text keeps characters beyond the code page.
export type TextForm = 'standard' | 'mysql' | 'backslash' | 'nchar';
export const textForm = byKind<TextForm>([
  [['MySQL', 'MariaDB'], 'mysql'],
  [['Manticore Search', 'ClickHouse', 'Databricks', 'BigQuery', 'Databend'], 'backslash'],
  ['MSSQL', 'nchar'],
  ['*', 'standard'],
]);

// The bytes literal, from lower-case hexadecimal digits.
export const bytesForm = byKind<(hex: string) => string>([
  ['PostgreSQL', (h) => `'\\x${h}'`],
  ['CockroachDB', (h) => `x'${h}'`],
  [['MSSQL', 'QuestDB'], (h) => `0x${h}`],
  [['DuckDB', 'BigQuery', 'Databend'], (h) => `from_hex('${h}')`],
  ['*', (h) => `X'${h}'`],
]);

// The text by which the kind's own import (COPY, a CSV reader) reads bytes back, from lower-case
// hexadecimal digits; a kind missing here has none, and its bytes are copied as SQL literals.
export const bytesText = byKind<((hex: string) => string) | undefined>([
  [['PostgreSQL', 'CockroachDB'], (h) => `\\x${h}`],
  ['DuckDB', (h) => h.replace(/../g, (b) => `\\x${b.toUpperCase()}`)],
  ['*', undefined],
]);

// How a boolean is written: SQL Server has no boolean literal (it reads true and false as
// column names), and its bit takes 1 and 0.
export const booleanForm = byKind<readonly [yes: string, no: string]>([
  ['MSSQL', ['1', '0']],
  ['*', ['true', 'false']],
]);

// The page clause of a table read.
export type PageForm = 'limitOffset' | 'offsetLimit' | 'range' | 'fetch' | 'limitThenOffset';
export const pageForm = byKind<PageForm>([
  [['Presto', 'Trino'], 'offsetLimit'],
  ['QuestDB', 'range'],
  ['MSSQL', 'fetch'],
  ['R2 SQL', 'limitThenOffset'],
  ['*', 'limitOffset'],
]);

// Yes-answers of the capability questions.
export const capabilities = {
  schemas: allBut(sqliteGroup, 'Workers Analytics Engine', 'QuestDB', 'Manticore Search'),
  createSchema: set('PostgreSQL', 'CockroachDB', 'MySQL', 'MariaDB', 'MSSQL', 'ClickHouse', 'Databend', 'Databricks', 'Presto', 'Trino', 'BigQuery', 'DuckDB'),
  renameSchema: set('PostgreSQL', 'CockroachDB', 'ClickHouse', 'Databend', 'Presto', 'Trino'),
  dropSchemaCascade: set('PostgreSQL', 'CockroachDB', 'DuckDB'),
  switchDatabase: set('PostgreSQL', 'CockroachDB', 'MySQL', 'MariaDB', 'MSSQL', 'ClickHouse', 'Databend', 'Databricks', 'BigQuery', 'Presto', 'Trino'),
  duplicateTable: allBut('ClickHouse', 'Workers Analytics Engine', 'R2 SQL', 'QuestDB'),
  dropTableCascade: set('PostgreSQL', 'CockroachDB', 'MySQL', 'MariaDB', 'DuckDB'),
  truncateCascade: set('PostgreSQL', 'CockroachDB', 'DuckDB'),
  moveTable: set('PostgreSQL', 'CockroachDB', 'MySQL', 'MariaDB', 'MSSQL', 'ClickHouse'),
  functions: set('PostgreSQL', 'CockroachDB', 'MySQL', 'MariaDB', 'MSSQL'),
  extensions: set('PostgreSQL', 'CockroachDB'),
  triggers: set('PostgreSQL', sqliteGroup, 'MySQL', 'MariaDB', 'MSSQL'),
  renameIndex: set('PostgreSQL', 'CockroachDB'),
  // The server reads a bare (unquoted) name in lower case.
  foldsNamesLower: set('PostgreSQL', 'CockroachDB'),
} as const;
export type Capability = keyof typeof capabilities;

export type DeleteWay = 'Delete' | 'Truncate' | 'Drop';
export const deleteWays = byKind<readonly DeleteWay[]>([
  [[...sqliteGroup, 'BigQuery', 'Workers Analytics Engine', 'R2 SQL'], ['Delete', 'Drop']],
  [['ClickHouse', 'QuestDB'], ['Truncate', 'Drop']],
  ['*', ['Delete', 'Truncate', 'Drop']],
]);

export const kindsOf = { sqliteGroup, allBut, set };
