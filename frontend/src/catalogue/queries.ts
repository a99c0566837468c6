// Where each catalogue read looks, kind by kind: the SQL text of every read, as functions of the
// names they compare (always written with value()) or place (with id() and entry()). Each query
// answers the columns its read maps by position, in the order given beside it.
import { byKind, sqliteGroup, type SqlKind } from '../dialect/kinds';
import { entry, id, value, type Entry } from '../dialect/quote';

export { questTablesSql, schemaTablesJoinSql, sqliteTablesSql, tablesListSql } from './tableList';

// The text BigQuery's backend answers with one row per dataset, the name in the second cell.
export const bigQueryDatasetsMarker = '__TESSALUNE_BIGQUERY_CALL_INFORMATION_SCHEMA.SCHEMATA';

const pg: readonly SqlKind[] = ['PostgreSQL', 'CockroachDB'];
const my: readonly SqlKind[] = ['MySQL', 'MariaDB'];
type Q<A extends unknown[]> = (k: SqlKind, ...a: A) => string;
const v = value;

// Databases: [current name, database name].
export const databasesSql = byKind<string>([
  [pg, 'SELECT current_database(), datname FROM pg_database WHERE datallowconn = TRUE ORDER BY datname;'],
  [[...my, 'ClickHouse', 'Databend'], 'SELECT DATABASE(), schema_name FROM INFORMATION_SCHEMA.SCHEMATA ORDER BY schema_name;'],
  ['MSSQL', 'SELECT DB_NAME(), name FROM sys.databases ORDER BY name;'],
  ['Presto', "SELECT '', catalog_name FROM system.metadata.catalogs ORDER BY catalog_name;"],
  ['Trino', 'SELECT CURRENT_CATALOG, catalog_name FROM system.metadata.catalogs ORDER BY catalog_name;'],
  ['Databricks', 'SELECT current_catalog(), catalog_name FROM system.information_schema.catalogs ORDER BY catalog_name;'],
  ['BigQuery', bigQueryDatasetsMarker],
]);

// Schemas: [current schema, schema name].
export const schemasSql = byKind<string>([
  ['DuckDB', 'SELECT current_schema(), schema_name FROM information_schema.schemata WHERE catalog_name = current_database() ORDER BY schema_name;'],
  ['Databricks', 'SELECT current_schema(), schema_name FROM information_schema.schemata ORDER BY schema_name;'],
  [pg, 'SELECT current_schema(), schema_name FROM information_schema.schemata ORDER BY schema_name;'],
  ['Presto', "SELECT '', schema_name FROM information_schema.schemata ORDER BY schema_name;"],
  ['Trino', 'SELECT CURRENT_SCHEMA, schema_name FROM information_schema.schemata ORDER BY schema_name;'],
  [[...my, 'ClickHouse', 'Databend'], databasesSql('MySQL')!],
  ['MSSQL', 'SELECT SCHEMA_NAME(), SCHEMA_NAME FROM INFORMATION_SCHEMA.SCHEMATA ORDER BY SCHEMA_NAME;'],
  ['BigQuery', bigQueryDatasetsMarker],
]);

export const showNamespacesSql = 'SHOW NAMESPACES;';
export const showTablesIn = (k: SqlKind, namespace: string) => `SHOW TABLES IN ${id(k, namespace)};`;
export const bigQueryTablesSql = (k: SqlKind, dataset: string) =>
  `SELECT table_name, CASE WHEN table_type = 'VIEW' THEN 'view' ELSE 'table' END FROM ${id(k, dataset)}.INFORMATION_SCHEMA.TABLES ORDER BY table_name;`;

// Primary-key test of information_schema column c (standard constraint views).
const pkExists = 'EXISTS (SELECT 1 FROM information_schema.table_constraints tc JOIN information_schema.key_column_usage k'
  + ' ON k.constraint_name = tc.constraint_name AND k.table_schema = tc.table_schema AND k.table_name = tc.table_name'
  + " WHERE tc.constraint_type = 'PRIMARY KEY' AND tc.table_schema = c.table_schema AND tc.table_name = c.table_name AND k.column_name = c.column_name)";

// PostgreSQL's udt_name lacks the length and precision the column was declared with: these cells
// follow the row's own, for the catalogue to show the type as declared.
const pgTypeCells = ', c.character_maximum_length, c.numeric_precision, c.numeric_scale';

// Columns of a table: [name, datatype, not null, default, primary key] (PostgreSQL: then its type
// cells); undefined for the kinds
// read another way (the SQLite group per pragma, Workers Analytics Engine's fixed list, DESCRIBE).
const infoColumns = (type: string, pk: string, from = 'information_schema.columns', more = '') => (k: SqlKind, e: Entry) =>
  `SELECT c.column_name, c.${type}, c.is_nullable = 'NO', c.column_default, ${pk}${more} FROM ${from} c`
  + ` WHERE c.table_schema = ${v(k, e.schema)} AND c.table_name = ${v(k, e.table)} ORDER BY c.ordinal_position;`;
export const columnsSql = byKind<Q<[Entry]>>([
  [sqliteGroup, (k, e) => `SELECT name, type, "notnull", dflt_value, pk FROM pragma_table_info(${v(k, e.table)});`],
  [pg, infoColumns('udt_name', pkExists, undefined, pgTypeCells)],
  [my, (k, e) => `SELECT column_name, column_type, is_nullable = 'NO', column_default, column_key = 'PRI' FROM information_schema.columns WHERE table_schema = ${v(k, e.schema)} AND table_name = ${v(k, e.table)} ORDER BY ordinal_position;`],
  ['MSSQL', (k, e) => "SELECT c.COLUMN_NAME, c.DATA_TYPE, CASE WHEN c.IS_NULLABLE = 'NO' THEN 1 ELSE 0 END, c.COLUMN_DEFAULT,"
    + ` CASE WHEN ${pkExists.replaceAll('information_schema', 'INFORMATION_SCHEMA')} THEN 1 ELSE 0 END FROM INFORMATION_SCHEMA.COLUMNS c`
    + ` WHERE c.TABLE_SCHEMA = ${v(k, e.schema)} AND c.TABLE_NAME = ${v(k, e.table)} ORDER BY c.ORDINAL_POSITION;`],
  ['ClickHouse', (k, e) => `SELECT name, type, NOT startsWith(type, 'Nullable('), default_expression, is_in_primary_key FROM system.columns WHERE database = ${v(k, e.schema)} AND table = ${v(k, e.table)} ORDER BY position;`],
  [['DuckDB', 'Databricks'], infoColumns('data_type', pkExists)],
  [['Databend', 'Presto', 'Trino'], infoColumns('data_type', 'false')],
  ['BigQuery', (k, e) => infoColumns('data_type', 'false', `${id(k, e.schema)}.INFORMATION_SCHEMA.COLUMNS`)(k, e)],
  ['QuestDB', (k, e) => `SELECT "column", type, false, NULL, false FROM table_columns(${v(k, e.table)});`],
  ['R2 SQL', (k, e) => `DESCRIBE ${entry(k, e)};`],
  ['Manticore Search', (k, e) => `DESCRIBE ${id(k, e.table)};`],
]);

// Foreign keys of a table: [column, referenced schema, referenced table, referenced column].
// Into a table: [referenced column, referencing schema, referencing table, referencing column].
const pgFk = (where: string) => 'SELECT a.attname, fn.nspname, ft.relname, fa.attname, n.nspname, t.relname FROM pg_constraint c'
  + ' JOIN pg_class t ON t.oid = c.conrelid JOIN pg_namespace n ON n.oid = t.relnamespace'
  + ' JOIN pg_class ft ON ft.oid = c.confrelid JOIN pg_namespace fn ON fn.oid = ft.relnamespace'
  + ' CROSS JOIN LATERAL unnest(c.conkey, c.confkey) AS k(col, fcol)'
  + ' JOIN pg_attribute a ON a.attrelid = c.conrelid AND a.attnum = k.col JOIN pg_attribute fa ON fa.attrelid = c.confrelid AND fa.attnum = k.fcol'
  + ` WHERE c.contype = 'f' AND ${where} ORDER BY t.relname, c.conname;`;
const myFk = (where: string) => 'SELECT column_name, referenced_table_schema, referenced_table_name, referenced_column_name, table_schema, table_name'
  + ` FROM information_schema.key_column_usage WHERE referenced_table_name IS NOT NULL AND ${where} ORDER BY table_name, constraint_name, ordinal_position;`;
const msFk = (where: string) => 'SELECT pc.name, SCHEMA_NAME(rt.schema_id), rt.name, rc.name, SCHEMA_NAME(pt.schema_id), pt.name FROM sys.foreign_key_columns f'
  + ' JOIN sys.tables pt ON pt.object_id = f.parent_object_id JOIN sys.columns pc ON pc.object_id = f.parent_object_id AND pc.column_id = f.parent_column_id'
  + ' JOIN sys.tables rt ON rt.object_id = f.referenced_object_id JOIN sys.columns rc ON rc.object_id = f.referenced_object_id AND rc.column_id = f.referenced_column_id'
  + ` WHERE ${where} ORDER BY pt.name;`;
const duckFk = (where: string) => 'SELECT unnest(constraint_column_names), schema_name, referenced_table, unnest(referenced_column_names), schema_name, table_name'
  + ` FROM duckdb_constraints() WHERE constraint_type = 'FOREIGN KEY' AND ${where};`;
const brickFk = (where: string) => 'SELECT k.column_name, u.table_schema, u.table_name, u.column_name, k.table_schema, k.table_name FROM information_schema.referential_constraints r'
  + ' JOIN information_schema.key_column_usage k ON k.constraint_name = r.constraint_name AND k.constraint_schema = r.constraint_schema'
  + ' JOIN information_schema.constraint_column_usage u ON u.constraint_name = r.unique_constraint_name AND u.constraint_schema = r.unique_constraint_schema'
  + ` WHERE ${where};`;
// Rows of every foreign-key pair: [from column, to schema, to table, to column, from schema, from table].
const sqliteFk = (where: string) => 'SELECT f."from", \'main\', f."table", f."to", \'main\', m.name FROM sqlite_master m JOIN pragma_foreign_key_list(m.name) f'
  + ` WHERE m.type = 'table'${where ? ` AND ${where}` : ''} ORDER BY m.name;`;

type FkQuery = { of: Q<[Entry]>; into: Q<[Entry]>; schema: Q<[string]> };
export const foreignKeySql = byKind<FkQuery>([
  [sqliteGroup, {
    of: (k, e) => sqliteFk(`m.name = ${v(k, e.table)}`),
    into: (k, e) => sqliteFk(`f."table" = ${v(k, e.table)}`),
    schema: (k) => sqliteFk(k === 'Cloudflare D1' ? "m.name <> '_cf_KV'" : ''),
  }],
  [pg, {
    of: (k, e) => pgFk(`n.nspname = ${v(k, e.schema)} AND t.relname = ${v(k, e.table)}`),
    into: (k, e) => pgFk(`fn.nspname = ${v(k, e.schema)} AND ft.relname = ${v(k, e.table)}`),
    schema: (k, s) => pgFk(`n.nspname = ${v(k, s)} AND fn.nspname = ${v(k, s)}`),
  }],
  [my, {
    of: (k, e) => myFk(`table_schema = ${v(k, e.schema)} AND table_name = ${v(k, e.table)}`),
    into: (k, e) => myFk(`referenced_table_schema = ${v(k, e.schema)} AND referenced_table_name = ${v(k, e.table)}`),
    schema: (k, s) => myFk(`table_schema = ${v(k, s)} AND referenced_table_schema = ${v(k, s)}`),
  }],
  ['MSSQL', {
    of: (k, e) => msFk(`SCHEMA_NAME(pt.schema_id) = ${v(k, e.schema)} AND pt.name = ${v(k, e.table)}`),
    into: (k, e) => msFk(`SCHEMA_NAME(rt.schema_id) = ${v(k, e.schema)} AND rt.name = ${v(k, e.table)}`),
    schema: (k, s) => msFk(`SCHEMA_NAME(pt.schema_id) = ${v(k, s)} AND SCHEMA_NAME(rt.schema_id) = ${v(k, s)}`),
  }],
  ['DuckDB', {
    of: (k, e) => duckFk(`schema_name = ${v(k, e.schema)} AND table_name = ${v(k, e.table)}`),
    into: (k, e) => duckFk(`schema_name = ${v(k, e.schema)} AND referenced_table = ${v(k, e.table)}`),
    schema: (k, s) => duckFk(`schema_name = ${v(k, s)}`),
  }],
  ['Databricks', {
    of: (k, e) => brickFk(`k.table_schema = ${v(k, e.schema)} AND k.table_name = ${v(k, e.table)}`),
    into: (k, e) => brickFk(`u.table_schema = ${v(k, e.schema)} AND u.table_name = ${v(k, e.table)}`),
    schema: (k, s) => brickFk(`k.table_schema = ${v(k, s)} AND u.table_schema = ${v(k, s)}`),
  }],
]);

// Indexes: [table, index, unique flag, column] in key order, for a schema or one table.
const sqliteIdx = (where: string) => 'SELECT m.name, il.name, il."unique", ii.name FROM sqlite_master m JOIN pragma_index_list(m.name) il JOIN pragma_index_info(il.name) ii'
  + ` WHERE m.type = 'table'${where} ORDER BY m.name, il.name, ii.seqno;`;
const pgIdx = (where: string) => 'SELECT t.relname, i.relname, ix.indisunique, a.attname FROM pg_index ix'
  + ' JOIN pg_class t ON t.oid = ix.indrelid JOIN pg_class i ON i.oid = ix.indexrelid JOIN pg_namespace n ON n.oid = t.relnamespace'
  + ' CROSS JOIN LATERAL unnest(ix.indkey::int2[]) WITH ORDINALITY AS k(attnum, ord) JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum = k.attnum'
  + ` WHERE ${where} ORDER BY t.relname, i.relname, k.ord;`;
const myIdx = (where: string) => 'SELECT table_name, index_name, non_unique = 0, column_name FROM information_schema.statistics'
  + ` WHERE ${where} ORDER BY table_name, index_name, seq_in_index;`;
const msIdx = (where: string) => 'SELECT t.name, i.name, i.is_unique, c.name FROM sys.indexes i JOIN sys.tables t ON t.object_id = i.object_id'
  + ' JOIN sys.index_columns ic ON ic.object_id = i.object_id AND ic.index_id = i.index_id JOIN sys.columns c ON c.object_id = ic.object_id AND c.column_id = ic.column_id'
  + ` WHERE i.name IS NOT NULL AND ic.is_included_column = 0 AND ${where} ORDER BY t.name, i.name, ic.key_ordinal;`;
const bqIdx = (k: SqlKind, dataset: string, where: string) => `SELECT table_name, index_name, false, index_column_name FROM ${id(k, dataset)}.INFORMATION_SCHEMA.SEARCH_INDEX_COLUMNS`
  + `${where ? ` WHERE ${where}` : ''} ORDER BY table_name, index_name;`;

type IdxQuery = { schema: Q<[string]>; table: Q<[Entry]> };
const sqliteIdxQuery: IdxQuery = { schema: () => sqliteIdx(''), table: (k, e) => sqliteIdx(` AND m.name = ${v(k, e.table)}`) };
export const indexSql = byKind<IdxQuery>([
  ['Cloudflare D1', { schema: () => '', table: sqliteIdxQuery.table }], // D1 reads no schema-wide indexes
  [sqliteGroup, sqliteIdxQuery],
  [pg, { schema: (k, s) => pgIdx(`n.nspname = ${v(k, s)}`), table: (k, e) => pgIdx(`n.nspname = ${v(k, e.schema)} AND t.relname = ${v(k, e.table)}`) }],
  [my, { schema: (k, s) => myIdx(`table_schema = ${v(k, s)}`), table: (k, e) => myIdx(`table_schema = ${v(k, e.schema)} AND table_name = ${v(k, e.table)}`) }],
  ['MSSQL', { schema: (k, s) => msIdx(`SCHEMA_NAME(t.schema_id) = ${v(k, s)}`), table: (k, e) => msIdx(`SCHEMA_NAME(t.schema_id) = ${v(k, e.schema)} AND t.name = ${v(k, e.table)}`) }],
  ['BigQuery', { schema: (k, s) => bqIdx(k, s, ''), table: (k, e) => bqIdx(k, e.schema, `table_name = ${v(k, e.table)}`) }],
]);

// Tables of a schema with their columns, in one query where the kind allows:
// [table, type, column, datatype, not null, default, primary key] (PostgreSQL: then its type cells).
const infoSchemaTables = (type: string, pk: string, prefix = 'information_schema', more = '') => (k: SqlKind, s: string) =>
  `SELECT c.table_name, CASE WHEN t.table_type = 'VIEW' THEN 'view' ELSE 'table' END, c.column_name, c.${type}, c.is_nullable = 'NO', c.column_default, ${pk}${more}`
  + ` FROM ${prefix}.columns c JOIN ${prefix}.tables t ON t.table_schema = c.table_schema AND t.table_name = c.table_name`
  + ` WHERE c.table_schema = ${v(k, s)} ORDER BY c.table_name, c.ordinal_position;`;
export const schemaTablesSql = byKind<Q<[string]>>([
  [sqliteGroup.filter((k) => k !== 'Cloudflare D1'), () => 'SELECT m.name, m.type, p.name, p.type, p."notnull", p.dflt_value, p.pk FROM sqlite_master m JOIN pragma_table_info(m.name) p'
    + " WHERE m.type IN ('table', 'view') ORDER BY m.name, p.cid;"],
  [pg, infoSchemaTables('udt_name', pkExists, undefined, pgTypeCells)],
  [my, (k, s) => "SELECT c.table_name, CASE WHEN t.table_type = 'VIEW' THEN 'view' ELSE 'table' END, c.column_name, c.column_type, c.is_nullable = 'NO', c.column_default, c.column_key = 'PRI'"
    + ' FROM information_schema.columns c JOIN information_schema.tables t ON t.table_schema = c.table_schema AND t.table_name = c.table_name'
    + ` WHERE c.table_schema = ${v(k, s)} ORDER BY c.table_name, c.ordinal_position;`],
  ['MSSQL', (k, s) => infoSchemaTables('data_type', `CASE WHEN ${pkExists} THEN 1 ELSE 0 END`, 'INFORMATION_SCHEMA')(k, s).replace("c.is_nullable = 'NO'", "CASE WHEN c.is_nullable = 'NO' THEN 1 ELSE 0 END")],
  ['ClickHouse', (k, s) => "SELECT c.table, if(t.engine LIKE '%View', 'view', 'table'), c.name, c.type, NOT startsWith(c.type, 'Nullable('), c.default_expression, c.is_in_primary_key"
    + ` FROM system.columns c JOIN system.tables t ON t.database = c.database AND t.name = c.table WHERE c.database = ${v(k, s)} ORDER BY c.table, c.position;`],
  [['DuckDB', 'Databricks'], infoSchemaTables('data_type', pkExists)],
  [['Databend', 'Presto', 'Trino'], infoSchemaTables('data_type', 'false')],
  ['BigQuery', (k, s) => infoSchemaTables('data_type', 'false', `${id(k, s)}.INFORMATION_SCHEMA`)(k, s)],
]);

// Functions: [name, args, return type, sql].
export const functionsSql = byKind<Q<[string]>>([
  [pg, (k, s) => 'SELECT p.proname, pg_get_function_arguments(p.oid), pg_get_function_result(p.oid), pg_get_functiondef(p.oid) FROM pg_proc p'
    + ` JOIN pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname = ${v(k, s)} AND p.prokind = 'f' ORDER BY p.proname;`],
  [my, (k, s) => "SELECT r.routine_name, (SELECT GROUP_CONCAT(CONCAT(p.parameter_name, ' ', p.dtd_identifier) ORDER BY p.ordinal_position SEPARATOR ', ')"
    + ' FROM information_schema.parameters p WHERE p.specific_schema = r.routine_schema AND p.specific_name = r.specific_name AND p.ordinal_position > 0),'
    + ` r.dtd_identifier, r.routine_definition FROM information_schema.routines r WHERE r.routine_schema = ${v(k, s)} ORDER BY r.routine_name;`],
  ['MSSQL', (k, s) => `SELECT ROUTINE_NAME, '', DATA_TYPE, ROUTINE_DEFINITION FROM INFORMATION_SCHEMA.ROUTINES WHERE ROUTINE_SCHEMA = ${v(k, s)} ORDER BY ROUTINE_NAME;`],
]);

export const extensionsSql = 'SELECT e.name, e.default_version, e.installed_version, e.comment, n.nspname FROM pg_available_extensions e'
  + ' LEFT JOIN pg_extension x ON x.extname = e.name LEFT JOIN pg_namespace n ON n.oid = x.extnamespace ORDER BY e.name;';

// Triggers, in the member order each kind fills (see the catalogue's mapping).
export const triggersSql = byKind<Q<[string]>>([
  [sqliteGroup, () => "SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'trigger' ORDER BY tbl_name;"],
  ['PostgreSQL', (k, s) => "SELECT t.tgname, c.relname, p.proname, CASE WHEN t.tgtype & 2 <> 0 THEN 'BEFORE' WHEN t.tgtype & 64 <> 0 THEN 'INSTEAD' ELSE 'AFTER' END,"
    + " (CASE WHEN t.tgtype & 4 <> 0 THEN ' INSERT' ELSE '' END) || (CASE WHEN t.tgtype & 8 <> 0 THEN ' DELETE' ELSE '' END)"
    + " || (CASE WHEN t.tgtype & 16 <> 0 THEN ' UPDATE' ELSE '' END) || (CASE WHEN t.tgtype & 32 <> 0 THEN ' TRUNCATE' ELSE '' END),"
    + " pg_get_triggerdef(t.oid), CASE t.tgenabled WHEN 'O' THEN 'Origin / Local' WHEN 'D' THEN 'Disabled' WHEN 'R' THEN 'Replica' WHEN 'A' THEN 'Always' ELSE 'Unknown' END"
    + ' FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid JOIN pg_namespace n ON n.oid = c.relnamespace JOIN pg_proc p ON p.oid = t.tgfoid'
    + ` WHERE NOT t.tgisinternal AND n.nspname = ${v(k, s)} ORDER BY c.relname, t.tgname;`],
  [my, (k, s) => 'SELECT trigger_name, event_object_table, action_timing, event_manipulation, action_statement FROM information_schema.triggers'
    + ` WHERE trigger_schema = ${v(k, s)} ORDER BY event_object_table, trigger_name;`],
  ['MSSQL', (k, s) => "SELECT t.name, tb.name, t.name, CASE WHEN t.is_instead_of_trigger = 1 THEN 'INSTEAD OF' ELSE 'AFTER' END,"
    + " CASE WHEN t.is_disabled = 1 THEN 'Disabled' ELSE 'Enabled' END, OBJECT_DEFINITION(t.object_id)"
    + ` FROM sys.triggers t JOIN sys.tables tb ON tb.object_id = t.parent_id WHERE SCHEMA_NAME(tb.schema_id) = ${v(k, s)} ORDER BY tb.name;`],
]);

// Names for completion: [type, name] with type schema, table, view, index or column.
const infoNames = (exclude: string) => {
  const not = (col: string) => (exclude ? ` WHERE ${col} NOT IN (${exclude})` : '');
  return `SELECT 'schema', schema_name FROM information_schema.schemata${not('schema_name')}`
    + ` UNION ALL SELECT CASE WHEN table_type = 'VIEW' THEN 'view' ELSE 'table' END, table_name FROM information_schema.tables${not('table_schema')}`
    + ` UNION ALL SELECT 'column', column_name FROM information_schema.columns${not('table_schema')};`;
};
const mySystem = "'mysql', 'information_schema', 'performance_schema', 'sys'";
export const completionNamesSql = byKind<string | null>([
  [sqliteGroup.filter((k) => k !== 'Cloudflare D1'), "SELECT type, name FROM sqlite_master WHERE type IN ('table', 'view', 'index')"
    + " UNION ALL SELECT DISTINCT 'column', p.name FROM sqlite_master m JOIN pragma_table_info(m.name) p WHERE m.type IN ('table', 'view');"],
  // PostgreSQL: each name once, from the system catalogues. A database of tens of thousands of
  // tables repeats its column and index names hundreds of thousands of times, and the
  // information_schema views weigh every one of those rows before the page keeps a few thousand.
  // The columns are those information_schema.columns lists: of tables, views, foreign and
  // partitioned tables the user owns or has a right on.
  ['PostgreSQL', "SELECT 'schema', nspname FROM pg_namespace WHERE nspname <> 'pg_catalog'"
    + " UNION ALL (SELECT DISTINCT CASE WHEN table_type = 'VIEW' THEN 'view' ELSE 'table' END, table_name FROM information_schema.tables WHERE table_schema <> 'pg_catalog')"
    + " UNION ALL (SELECT DISTINCT 'index', indexname FROM pg_indexes WHERE schemaname <> 'pg_catalog')"
    + " UNION ALL (SELECT DISTINCT 'column', a.attname FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid JOIN pg_namespace n ON n.oid = c.relnamespace"
    + " WHERE a.attnum > 0 AND NOT a.attisdropped AND c.relkind IN ('r', 'v', 'f', 'p') AND n.nspname <> 'pg_catalog' AND NOT pg_is_other_temp_schema(n.oid)"
    + " AND (pg_has_role(c.relowner, 'USAGE') OR has_column_privilege(c.oid, a.attnum, 'SELECT, INSERT, UPDATE, REFERENCES')));"],
  ['CockroachDB', "SELECT 'schema', nspname FROM pg_namespace WHERE nspname <> 'pg_catalog'"
    + " UNION ALL SELECT CASE WHEN table_type = 'VIEW' THEN 'view' ELSE 'table' END, table_name FROM information_schema.tables WHERE table_schema <> 'pg_catalog'"
    + " UNION ALL SELECT 'index', indexname FROM pg_indexes WHERE schemaname <> 'pg_catalog'"
    + " UNION ALL SELECT 'column', column_name FROM information_schema.columns WHERE table_schema <> 'pg_catalog';"],
  [my, `SELECT 'schema', schema_name FROM information_schema.schemata WHERE schema_name NOT IN (${mySystem})`
    + ` UNION ALL SELECT DISTINCT CASE WHEN table_type = 'VIEW' THEN 'view' ELSE 'table' END, table_name FROM information_schema.tables WHERE table_schema NOT IN (${mySystem})`
    + ` UNION ALL SELECT DISTINCT 'index', index_name FROM information_schema.statistics WHERE table_schema NOT IN (${mySystem})`
    + ` UNION ALL SELECT DISTINCT 'column', column_name FROM information_schema.columns WHERE table_schema NOT IN (${mySystem});`],
  ['ClickHouse', "SELECT 'schema', name FROM system.databases UNION ALL SELECT if(engine LIKE '%View', 'view', 'table'), name FROM system.tables"
    + " UNION ALL SELECT 'column', name FROM system.columns WHERE database <> 'system';"],
  ['MSSQL', infoNames('').replaceAll('information_schema', 'INFORMATION_SCHEMA')],
  ['QuestDB', "SELECT CASE WHEN matView THEN 'view' ELSE 'table' END, table_name FROM tables();"],
  [['BigQuery', 'Workers Analytics Engine', 'R2 SQL', 'Manticore Search', 'Cloudflare D1'], null], // gathered from the other reads
  ['*', infoNames('')],
]);

// Server-listed keywords, functions and data types; kinds without a query use the built-in lists.
export const keywordsSql = byKind<string>([
  ['DuckDB', 'SELECT UPPER(keyword_name) from duckdb_keywords();'],
  ['QuestDB', 'SELECT upper(keyword) FROM keywords();'],
]);
export const functionsListSql = byKind<string>([
  ['DuckDB', 'SELECT DISTINCT function_name FROM duckdb_functions() ORDER BY function_name;'],
  [pg, 'SELECT DISTINCT proname FROM pg_proc ORDER BY proname;'],
  [['QuestDB', 'ClickHouse', 'Databend', 'Presto', 'Trino'], 'SHOW FUNCTIONS'],
  ['Databricks', "SHOW FUNCTIONS LIKE '[a-z]*';"],
]);
export const userFunctionsSql = byKind<string>([
  [[...my, 'MSSQL'], 'SELECT DISTINCT ROUTINE_NAME FROM INFORMATION_SCHEMA.ROUTINES;'],
]);
export const dataTypesSql = byKind<string>([
  ['DuckDB', 'SELECT DISTINCT type_name FROM duckdb_types() ORDER BY type_name;'],
]);
