// The schema tree as plain data: which schemas the connection has (the kind's default first),
// which one is selected, and what the filter leaves of its tables and views. Every function is
// pure; the component holds the state and calls these on each change.
import type { Tables, TableItem } from '../catalogue/catalogue';
import type { Config } from '../dialect/dialect';
import { sqliteGroup, type SqlKind } from '../dialect/kinds';
import type { Tab } from '../window/tabs';
import { fuzzyFilter } from './fuzzy';

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

// The schema a connection of this kind opens in.
export function defaultSchema(kind: SqlKind, options: Record<string, unknown>): string {
  if (sqliteGroup.includes(kind) || kind === 'DuckDB' || kind === 'Workers Analytics Engine' || kind === 'QuestDB') return 'main';
  switch (kind) {
    case 'PostgreSQL': case 'CockroachDB': return 'public';
    case 'MySQL': case 'MariaDB': return text(options.database);
    case 'Manticore Search': return 'Manticore';
    case 'ClickHouse': case 'Databend': return text(options.database) || 'default';
    case 'MSSQL': return 'dbo';
    case 'BigQuery': return text(options.dataset);
    case 'Presto': case 'Trino': return text(options.schema);
    case 'Databricks': return text(options.schema) || 'default';
    case 'R2 SQL': return 'default';
    default: return '';
  }
}

// The schemas of the tables answer, the default one first when the connection has it.
export function schemaList(tables: Tables, defaultName: string): string[] {
  const names = Object.keys(tables);
  const at = names.indexOf(defaultName);
  if (at <= 0) return names;
  return [defaultName, ...names.slice(0, at), ...names.slice(at + 1)];
}

// The selection survives a new list only while its schema is still there.
export const selectSchema = (list: readonly string[], current: string | null): string =>
  current !== null && list.includes(current) ? current : (list[0] ?? '');

export const visibleTables = (tables: Tables, schema: string, filter: string): TableItem[] =>
  fuzzyFilter(tables[schema] ?? [], filter, (t) => t.name);

// A renamed table shows its new name at once, before the list is read again.
export function renameTable(tables: Tables, schema: string, from: string, to: string): Tables {
  const list = tables[schema];
  if (!list) return tables;
  return { ...tables, [schema]: list.map((t) => (t.name === from ? { ...t, name: to } : t)) };
}

// The connection option that names the database a window works in, by kind.
export function databaseOption(kind: SqlKind): string | null {
  switch (kind) {
    case 'PostgreSQL': case 'CockroachDB': case 'MySQL': case 'MariaDB': case 'MSSQL': case 'ClickHouse': case 'Databend': return 'database';
    case 'BigQuery': return 'dataset';
    case 'Databricks': case 'Presto': case 'Trino': return 'catalog';
    default: return null;
  }
}

// The window's configuration switched to another database; the saved connection keeps its own.
export function switchDatabase(config: Config, kind: SqlKind, name: string): Config | null {
  const option = databaseOption(kind);
  if (!option) return null;
  return { ...config, options: { ...config.options, [option]: name } };
}

// The open data view and structure tabs of a table.
export const tabsOfTable = (tabs: readonly Tab[], schema: string, table: string): Tab[] =>
  tabs.filter((t) => (t.kind === 'preview' || t.kind === 'edit') && t.schema === schema && t.table === table);

// The tab of a table renamed in place.
export function renamedTab(tab: Tab, name: string): Tab {
  return tab.kind === 'preview' || tab.kind === 'edit' ? { ...tab, table: name } : tab;
}

export const previewTab = (schema: string, t: TableItem): Tab => ({ kind: 'preview', schema, table: t.name, tableType: t.type });

// Which of the tree's actions a connection offers, from the dialect's capabilities.
export interface Offers {
  createDatabase: boolean;
  createSchema: boolean;
  renameSchema: boolean;
  dropSchema: boolean;
  dropSchemaCascade: boolean;
  moveTable: boolean;
  duplicateTable: boolean;
  functions: boolean;
  triggers: boolean;
  extensions: boolean;
}

export function offers(can: (q: 'switchDatabase' | 'createSchema' | 'renameSchema' | 'dropSchemaCascade' | 'moveTable' | 'duplicateTable' | 'functions' | 'triggers' | 'extensions') => boolean): Offers {
  return {
    createDatabase: can('switchDatabase'),
    createSchema: can('createSchema'),
    renameSchema: can('createSchema') && can('renameSchema'),
    dropSchema: can('createSchema'),
    dropSchemaCascade: can('dropSchemaCascade'),
    moveTable: can('moveTable'),
    duplicateTable: can('duplicateTable'),
    functions: can('functions'),
    triggers: can('triggers'),
    extensions: can('extensions'),
  };
}

// The tabs that show objects of the window's database, which switching to another database
// leaves behind; saved queries, the dashboard and the console work on whatever is connected.
export const databaseTabs = (tabs: readonly Tab[]): Tab[] =>
  tabs.filter((t) => t.kind !== 'query' && t.kind !== 'dashboard' && t.kind !== 'console');
