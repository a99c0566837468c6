// The statements the tables are listed with, kind by kind. Apart from the rest of the catalogue's
// reads: the database window's first script sends the tree's read before the page is loaded
// (database/earlyStart.ts), and carries only these.
import { byKind, sqliteGroup, type SqlKind } from '../dialect/kinds';

export const sqliteTablesSql = "SELECT name, type FROM sqlite_master WHERE type IN ('table', 'view') ORDER BY name;";
export const questTablesSql = "SELECT table_name, CASE WHEN matView THEN 'view' ELSE 'table' END FROM tables() ORDER BY table_name;";

// Tables of every schema, the schemata left-joined with their tables: [schema, table or null, type].
const infoTables = (catalogue = '') =>
  "SELECT s.schema_name, t.table_name, CASE WHEN t.table_type = 'VIEW' THEN 'view' ELSE 'table' END"
  + ' FROM information_schema.schemata s LEFT JOIN information_schema.tables t ON t.table_schema = s.schema_name'
  + (catalogue ? ` AND t.table_catalog = s.catalog_name WHERE s.catalog_name = ${catalogue}` : '')
  + ' ORDER BY s.schema_name, t.table_name;';
export const schemaTablesJoinSql = byKind<string>([
  ['ClickHouse', "SELECT d.name, nullIf(t.name, ''), if(t.engine LIKE '%View', 'view', 'table') FROM system.databases d LEFT JOIN system.tables t ON t.database = d.name ORDER BY d.name, t.name;"],
  ['DuckDB', infoTables('current_database()')],
  ['Databricks', infoTables('current_catalog()')],
  ['*', infoTables()],
]);

// The one statement the tables are listed with, for the kinds that list them with one; null for
// those that read them per schema or database.
export function tablesListSql(k: SqlKind): string | null {
  if (sqliteGroup.includes(k)) return sqliteTablesSql;
  if (k === 'QuestDB') return questTablesSql;
  if (k === 'Workers Analytics Engine' || k === 'Manticore Search') return 'SHOW TABLES';
  if (k === 'R2 SQL' || k === 'BigQuery') return null;
  return schemaTablesJoinSql(k) ?? null;
}
