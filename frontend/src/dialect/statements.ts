// The statements the page's tools send, built as pure functions of the kind and their arguments.
// Per-kind forms come from small tables: a kind missing from an operation's table lacks it, and
// asking anyway fails with "Unsupported" before any SQL is sent.
import { byKind, capabilities, deleteWays, pageForm, sqliteGroup, type DeleteWay, type SqlKind } from './kinds';
import { editValue, entry, id, text, UnsupportedError, value, where, type Condition, type EditValue, type Entry, type Value } from './quote';

export interface Page { limit: number; offset: number }
export interface Sort { name: string; type: 'Ascending' | 'Descending' }
export interface ColumnInfo { name: string; datatype: string; notNull: boolean; defaultValue: string | null; primaryKey: boolean }
export interface IndexInfo { name: string; option: { unique: boolean; condition: string | null }; columns: { name: string }[] }
export type FkAction = 'NO ACTION' | 'RESTRICT' | 'CASCADE' | 'SET NULL' | 'SET DEFAULT';
export interface ForeignKey { name: string | null; schema: string; table: string; column: string; onUpdate: FkAction; onDelete: FkAction }
export interface Check { name: string | null; expression: string }
export interface DesignColumn extends ColumnInfo { unique: boolean; foreignKeys: ForeignKey[] }
export interface TableDesign { columns: DesignColumn[]; checks: Check[]; indexs: IndexInfo[] }

const unsupported = (): never => { throw new UnsupportedError(); };

// Pages and counts are whole numbers; anything else would be pasted into the statement.
function whole(n: number): number {
  if (!Number.isSafeInteger(n) || n < 0) throw new RangeError(`not a whole number: ${n}`);
  return n;
}

function pageClause(kind: SqlKind, { limit, offset }: Page): string {
  const l = whole(limit), o = whole(offset);
  switch (pageForm(kind)) {
    case 'offsetLimit': return ` OFFSET ${o} LIMIT ${l}`;
    case 'range': return ` LIMIT ${o},${o + l}`;
    case 'fetch': return ` OFFSET ${o} ROWS FETCH NEXT ${l} ROWS ONLY`;
    case 'limitThenOffset': return o === 0 ? ` LIMIT ${l}` : ` LIMIT ${l} OFFSET ${o}`;
    default: return ` LIMIT ${l} OFFSET ${o}`;
  }
}

// ---- reading ----

// `keys`, the table's primary-key columns, order the rows after the sort (or alone without
// one): without a unique order a server may hand out rows in a different order for each page,
// so that pages repeat some rows and skip others (PostgreSQL does, after an update).
export function queryTableSql(kind: SqlKind, e: Entry, page: Page | null, whereText: string, columns: readonly string[] | null, sort: Sort | null,
  keys: readonly string[] = []): string {
  let sql = `SELECT ${columns && columns.length ? columns.map((c) => id(kind, c)).join(', ') : '*'} FROM ${entry(kind, e)}`;
  if (whereText) sql += ` WHERE ${whereText}`;
  const order = [
    ...(sort ? [`${id(kind, sort.name)} ${sort.type === 'Descending' ? 'DESC' : 'ASC'}`] : []),
    ...keys.filter((k) => k !== sort?.name).map((k) => `${id(kind, k)} ASC`),
  ];
  if (order.length > 0) sql += ` ORDER BY ${order.join(', ')}`;
  else if (page && kind === 'MSSQL') sql += ' ORDER BY (SELECT NULL)'; // OFFSET needs an ORDER BY
  if (page) sql += pageClause(kind, page);
  return `${sql};`;
}

export function countSql(kind: SqlKind, e: Entry, whereText = ''): string {
  const count = kind === 'Workers Analytics Engine' ? 'COUNT()' : 'COUNT(*)';
  return `SELECT ${count} AS count FROM ${entry(kind, e)}${whereText ? ` WHERE ${whereText}` : ''}`;
}

export function sampleSql(kind: SqlKind, e: Entry, column: string, n: number): string {
  const c = id(kind, column), t = entry(kind, e);
  if (kind === 'MSSQL') return `SELECT DISTINCT TOP ${whole(n)} ${c} FROM ${t};`;
  const distinct = kind === 'R2 SQL' || kind === 'Manticore Search' ? '' : 'DISTINCT ';
  return `SELECT ${distinct}${c} FROM ${t} LIMIT ${whole(n)};`;
}

export function defaultQuerySql(kind: SqlKind, e: Entry): string {
  return kind === 'MSSQL' ? `SELECT TOP 100 * FROM ${entry(kind, e)};` : `SELECT * FROM ${entry(kind, e)} LIMIT 100;`;
}

// ---- changing rows ----

// `type`: the column's type as the server names it, where the statement needs it.
export interface Assignment { column: string; value: EditValue; type?: string }

// ClickHouse reads a text that the type inside a Nullable column's type cannot read as NULL:
// "abc" typed into a Nullable(Float64) cell would be stored as NULL, the old value gone, and the
// write reported done. Its text is cast to that inner type first, so the engine refuses it.
function assigned(kind: SqlKind, a: Assignment): string {
  const sql = editValue(kind, a.value);
  if (kind !== 'ClickHouse' || !a.type) return sql;
  const v = a.value;
  const plainText = typeof v === 'string' || (typeof v === 'object' && v !== null && !(v instanceof Uint8Array) && !v.raw && typeof v.value === 'string');
  const inner = (/^Nullable\((.*)\)$/s.exec(a.type) ?? /^LowCardinality\(Nullable\((.*)\)\)$/s.exec(a.type))?.[1];
  if (!plainText || inner === undefined || inner === 'String') return sql;
  return `CAST(${sql}, ${text(kind, inner)})`;
}

// ClickHouse changes rows by a mutation, which its server only queues by default: the statement
// would answer before the rows change (a view read again right after would show the old values)
// and a mutation that fails later would never be reported. mutations_sync = 2 makes it answer
// once every replica has applied it, or with the mutation's failure.
export function updateSql(kind: SqlKind, e: Entry, set: readonly Assignment[], condition: Condition): string {
  const head = kind === 'ClickHouse' ? `ALTER TABLE ${entry(kind, e)} UPDATE ` : `UPDATE ${entry(kind, e)} SET `;
  const pairs = set.map((a) => `${id(kind, a.column)} = ${assigned(kind, a)}`).join(', ');
  const wait = kind === 'ClickHouse' ? ' SETTINGS mutations_sync = 2' : '';
  return `${head}${pairs} WHERE ${where(kind, condition)}${wait};`;
}

const emptyInsert = byKind<string>([
  [['MySQL', 'MariaDB', 'Manticore Search'], ' VALUES();'],
  ['Databricks', ' VALUES (DEFAULT);'],
  ['*', ' DEFAULT VALUES;'],
]);

export function insertSql(kind: SqlKind, e: Entry, set: readonly Assignment[]): string {
  const t = entry(kind, e);
  if (set.length === 0) return `INSERT INTO ${t}${emptyInsert(kind)}`;
  return `INSERT INTO ${t} (${set.map((a) => id(kind, a.column)).join(',')}) VALUES (${set.map((a) => assigned(kind, a)).join(',')});`;
}

export function insertRowsSql(kind: SqlKind, e: Entry, columns: readonly string[], rows: readonly (readonly Value[])[]): string {
  const head = `INSERT INTO ${entry(kind, e)} (${columns.map((c) => id(kind, c)).join(', ')}) VALUES`;
  return `${head}\n${rows.map((r) => `(${r.map((v) => value(kind, v)).join(', ')})`).join(',\n')};`;
}

export function deleteRowsSql(kind: SqlKind, e: Entry, conditions: readonly Condition[]): string {
  const parts = conditions.map((c) => (c.length > 1 ? `(${where(kind, c)})` : where(kind, c)));
  return `DELETE FROM ${entry(kind, e)} WHERE ${parts.join(' OR ')};`;
}

// ---- data definition ----

const pgFamily: readonly SqlKind[] = ['PostgreSQL', 'CockroachDB'];
const mysqlFamily: readonly SqlKind[] = ['MySQL', 'MariaDB'];

type Form<A extends unknown[]> = (kind: SqlKind, ...args: A) => string;
// An operation whose statement depends on the kind; kinds without a row lack it.
function operation<A extends unknown[]>(rows: readonly [readonly SqlKind[] | SqlKind, Form<A>][]): Form<A> {
  const table = byKind<Form<A>>(rows);
  return (kind, ...args) => (table(kind) ?? unsupported)(kind, ...args);
}

export const createSchemaSql = operation<[string]>([
  [[...pgFamily, ...mysqlFamily, 'MSSQL', 'DuckDB', 'Databricks', 'Presto', 'Trino'], (k, n) => `CREATE SCHEMA ${id(k, n)};`],
  [['ClickHouse', 'Databend', 'BigQuery'], (k, n) => `CREATE DATABASE ${id(k, n)};`],
]);

export const renameSchemaSql = operation<[string, string]>([
  [[...pgFamily, 'Presto', 'Trino'], (k, o, n) => `ALTER SCHEMA ${id(k, o)} RENAME TO ${id(k, n)};`],
  ['ClickHouse', (k, o, n) => `RENAME DATABASE ${id(k, o)} TO ${id(k, n)};`],
  ['Databend', (k, o, n) => `ALTER DATABASE ${id(k, o)} RENAME TO ${id(k, n)};`],
]);

const dropSchema = operation<[string, boolean]>([
  [[...pgFamily, 'DuckDB', ...mysqlFamily, 'MSSQL', 'Databricks', 'Presto', 'Trino'], (k, n, cascade) => `DROP SCHEMA ${id(k, n)}${cascade ? ' CASCADE' : ''};`],
  [['ClickHouse', 'Databend', 'BigQuery'], (k, n) => `DROP DATABASE ${id(k, n)};`],
]);
export function dropSchemaSql(kind: SqlKind, name: string, cascade = false): string {
  if (cascade && !capabilities.dropSchemaCascade.has(kind)) unsupported();
  return dropSchema(kind, name, cascade);
}

export const createDatabaseSql = operation<[string]>([
  [[...pgFamily, ...mysqlFamily, 'MSSQL', 'ClickHouse', 'Databend', 'Databricks', 'BigQuery', 'Presto', 'Trino'], (k, n) => `CREATE DATABASE ${id(k, n)};`],
]);

export function deleteTableSql(kind: SqlKind, e: Entry, way: DeleteWay, cascade = false): string {
  if (!deleteWays(kind)!.includes(way)) unsupported();
  const t = entry(kind, e);
  switch (way) {
    case 'Drop':
      if (cascade && !capabilities.dropTableCascade.has(kind)) unsupported();
      return `DROP TABLE ${t}${cascade ? ' CASCADE' : ''};`;
    case 'Truncate':
      if (cascade && !capabilities.truncateCascade.has(kind)) unsupported();
      return `TRUNCATE TABLE ${t}${cascade ? ' CASCADE' : ''};`;
    case 'Delete':
      return `DELETE FROM ${t};`;
  }
}

// A name written inside an SP_RENAME text literal: the quoted name's own single quotes doubled,
// so that a name cannot end the literal.
const mssqlObjectText = (quoted: string) => `N'${quoted.replaceAll("'", "''")}'`;

export const renameTableSql = operation<[Entry, string]>([
  [[...pgFamily, ...sqliteGroup, 'DuckDB', 'Databend', 'Databricks', 'BigQuery', 'Presto', 'Trino', 'Manticore Search'],
    (k, e, n) => `ALTER TABLE ${entry(k, e)} RENAME TO ${id(k, n)};`],
  [[...mysqlFamily, 'ClickHouse', 'QuestDB', 'Workers Analytics Engine', 'R2 SQL'],
    (k, e, n) => `RENAME TABLE ${entry(k, e)} TO ${entry(k, { schema: e.schema, table: n })};`],
  ['MSSQL', (k, e, n) => `SP_RENAME ${mssqlObjectText(entry(k, e))}, ${id(k, n)};`],
]);

export const moveTableSql = operation<[string, string, string]>([
  [pgFamily, (k, from, table, to) => `ALTER TABLE ${id(k, from)}.${id(k, table)} SET SCHEMA ${id(k, to)};`],
  [mysqlFamily, (k, from, table, to) => `ALTER TABLE ${id(k, from)}.${id(k, table)} RENAME ${id(k, to)}.${id(k, table)};`],
  ['MSSQL', (k, from, table, to) => `ALTER SCHEMA ${id(k, to)} TRANSFER ${id(k, from)}.${id(k, table)};`],
  ['ClickHouse', (k, from, table, to) => `RENAME TABLE ${id(k, from)}.${id(k, table)} TO ${id(k, to)}.${id(k, table)};`],
]);

// Duplicating a table: [with its rows, structure only], given the new table's and the old one's entry texts.
type Pair2 = [(n: string, e: string) => string, (n: string, e: string) => string];
const duplicateForms = byKind<Pair2>([
  [sqliteGroup, [(n, e) => `CREATE TABLE ${n} AS SELECT * FROM ${e};`, (n, e) => `CREATE TABLE ${n} AS SELECT * FROM ${e} LIMIT 0;`]],
  ['DuckDB', [(n, e) => `CREATE TABLE ${n} AS TABLE ${e};`, (n, e) => `CREATE TABLE ${n} AS SELECT * FROM ${e} LIMIT 0;`]],
  [pgFamily, [(n, e) => `CREATE TABLE ${n} AS TABLE ${e};`, (n, e) => `CREATE TABLE ${n} AS TABLE ${e} WITH NO DATA;`]],
  ['MySQL', [(n, e) => `CREATE TABLE ${n} AS TABLE ${e};`, (n, e) => `CREATE TABLE ${n} LIKE ${e};`]],
  ['MariaDB', [(n, e) => `CREATE TABLE ${n} SELECT * FROM ${e};`, (n, e) => `CREATE TABLE ${n} LIKE ${e};`]],
  ['MSSQL', [(n, e) => `SELECT * INTO ${n} FROM ${e};`, (n, e) => `SELECT * INTO ${n} FROM ${e} WHERE 0 = 1;`]],
  [['Databend', 'Databricks', 'BigQuery'], [(n, e) => `CREATE TABLE ${n} AS SELECT * FROM ${e};`, (n, e) => `CREATE TABLE ${n} LIKE ${e};`]],
  [['Presto', 'Trino'], [(n, e) => `CREATE TABLE ${n} AS SELECT * FROM ${e};`, (n, e) => `CREATE TABLE ${n} (LIKE ${e});`]],
  ['Manticore Search', [(n, e) => `CREATE TABLE ${n} LIKE ${e} WITH DATA;`, (n, e) => `CREATE TABLE ${n} LIKE ${e};`]],
]);

export function duplicateTableSql(kind: SqlKind, e: Entry, newName: string, withRows: boolean): string {
  const forms = duplicateForms(kind);
  if (!forms) return unsupported();
  return forms[withRows ? 0 : 1](entry(kind, { schema: e.schema, table: newName }), entry(kind, e));
}

export interface NewColumn { name: string; datatype: string; notNull?: boolean; unique?: boolean; defaultValue?: string | null; primaryKey?: boolean }

export function addColumnSql(kind: SqlKind, e: Entry, c: NewColumn): string {
  let sql = `ALTER TABLE ${entry(kind, e)} ${kind === 'MSSQL' ? 'ADD' : 'ADD COLUMN'} ${id(kind, c.name)} ${c.datatype}`;
  if (c.notNull) sql += ' NOT NULL';
  if (c.unique) sql += ' UNIQUE';
  if (c.defaultValue !== undefined && c.defaultValue !== null && c.defaultValue !== '') sql += ` DEFAULT ${c.defaultValue}`;
  if (c.primaryKey) sql += ' PRIMARY KEY';
  return `${sql};`;
}

export const dropColumnSql = (kind: SqlKind, e: Entry, name: string) => `ALTER TABLE ${entry(kind, e)} DROP COLUMN ${id(kind, name)};`;

export function renameColumnSql(kind: SqlKind, e: Entry, oldName: string, newName: string): string {
  if (kind === 'MSSQL') {
    const path = `${id(kind, e.schema)}.${id(kind, e.table)}.${id(kind, oldName)}`;
    return `SP_RENAME ${mssqlObjectText(path)}, ${id(kind, newName)}, 'COLUMN';`;
  }
  return `ALTER TABLE ${entry(kind, e)} RENAME COLUMN ${id(kind, oldName)} TO ${id(kind, newName)};`;
}

export function addIndexSql(kind: SqlKind, e: Entry, index: IndexInfo): string {
  let sql = `CREATE${index.option.unique ? ' UNIQUE' : ''} INDEX`;
  if (index.name) sql += ` ${id(kind, index.name)}`;
  sql += ` ON ${entry(kind, e)}(${index.columns.map((c) => id(kind, c.name)).join(',')})`;
  if (index.option.condition) sql += ` WHERE ${index.option.condition}`;
  return `${sql};`;
}

export const dropIndexSql = operation<[Entry, string]>([
  [sqliteGroup, (k, _e, n) => `DROP INDEX ${id(k, n)};`],
  [[...pgFamily, 'DuckDB'], (k, e, n) => `DROP INDEX ${id(k, e.schema)}.${id(k, n)};`],
  [mysqlFamily, (k, e, n) => `ALTER TABLE ${entry(k, e)} DROP INDEX ${id(k, n)};`],
  ['MSSQL', (k, e, n) => `DROP INDEX ${id(k, n)} ON ${entry(k, e)};`],
  ['BigQuery', (k, e, n) => `DROP SEARCH INDEX ${id(k, n)} ON ${entry(k, e)};`],
]);

export const renameIndexSql = operation<[string, string, string]>([
  [pgFamily, (k, schema, o, n) => `ALTER INDEX ${id(k, schema)}.${id(k, o)} RENAME TO ${id(k, n)};`],
]);

export const installExtensionSql = operation<[string, string | null]>([
  [pgFamily, (k, n, schema) => (schema ? `CREATE EXTENSION ${id(k, n)} SCHEMA ${id(k, schema)} CASCADE;` : `CREATE EXTENSION ${id(k, n)} CASCADE;`)],
]);

export const removeExtensionSql = operation<[string]>([
  [pgFamily, (k, n) => `DROP EXTENSION ${id(k, n)};`],
]);

// CREATE TABLE for the table designer, followed by one CREATE INDEX per designed index.
export function createTableSql(kind: SqlKind, e: Entry, design: TableDesign): string[] {
  const parts: string[] = [];
  for (const c of design.columns) {
    let def = `${id(kind, c.name)} ${c.datatype}`;
    if (c.defaultValue !== null && c.defaultValue !== '') def += ` DEFAULT ${c.defaultValue}`;
    if (c.notNull) def += ' NOT NULL';
    if (c.unique) def += ' UNIQUE';
    parts.push(def);
  }
  const keys = design.columns.filter((c) => c.primaryKey);
  if (keys.length) parts.push(`PRIMARY KEY (${keys.map((c) => id(kind, c.name)).join(',')})`);
  for (const c of design.columns) {
    for (const fk of c.foreignKeys) {
      let def = fk.name ? `CONSTRAINT ${id(kind, fk.name)} ` : '';
      def += `FOREIGN KEY (${id(kind, c.name)}) REFERENCES ${entry(kind, { schema: fk.schema, table: fk.table })} (${id(kind, fk.column)})`;
      if (fk.onUpdate !== 'NO ACTION') def += ` ON UPDATE ${fkAction(fk.onUpdate)}`;
      if (fk.onDelete !== 'NO ACTION') def += ` ON DELETE ${fkAction(fk.onDelete)}`;
      parts.push(def);
    }
  }
  for (const ck of design.checks) parts.push(ck.name ? `CONSTRAINT ${id(kind, ck.name)} CHECK (${ck.expression})` : `CHECK (${ck.expression})`);
  return [`CREATE TABLE ${entry(kind, e)} (${parts.join(',')});`, ...design.indexs.map((i) => addIndexSql(kind, e, i))];
}

// Actions are one of five keywords; anything else would be pasted into the statement.
const fkActions: readonly FkAction[] = ['NO ACTION', 'RESTRICT', 'CASCADE', 'SET NULL', 'SET DEFAULT'];
function fkAction(a: FkAction): FkAction {
  if (!fkActions.includes(a)) throw new RangeError(`not a foreign-key action: ${a}`);
  return a;
}

// The bytes the connected database takes on disk, in one cell: what a backup's progress is
// measured against. Kinds without a way to ask have none.
export const databaseSizeSql = byKind<string>([
  ['PostgreSQL', 'SELECT pg_database_size(current_database());'],
  [['MySQL', 'MariaDB'], 'SELECT SUM(data_length + index_length) FROM information_schema.tables WHERE table_schema = DATABASE();'],
  ['SQLite', 'SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size();'],
]);
