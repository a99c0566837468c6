// The page's one SQL dialect object: it remembers the kind the page connected last, forwards SQL
// text to the native SQL commands, and builds every statement for that kind. The builders are the
// pure functions of quote.ts and statements.ts with the kind filled in.
import { invoke } from '../runtime/ipc';
import { sqlQuery, sqlSelect, sqlSelectRows } from '../runtime/results';
import { ResultRows, type SqlQueryResult } from '../runtime/rows';
import type { Value as Cell } from '../runtime/binary';
import { capabilities, deleteWays, isSqlKind, type Capability, type DeleteWay, type SqlKind } from './kinds';
import * as q from './quote';
import * as s from './statements';

export interface Config { type: string; options: Record<string, unknown> }
export interface InsertColumn { name: string; values: unknown }

// The native calls the dialect makes; tests give their own.
export interface SqlPort {
  connect(config: Config): Promise<unknown>;
  select(sql: string): Promise<Cell[][]>;
  // The same select's rows as the answer holds them; a port without it has them made from select's.
  selectRows?(sql: string): Promise<ResultRows>;
  query(sql: string): Promise<SqlQueryResult>;
  execute(sql: string): Promise<unknown>;
  transaction(sqls: string[]): Promise<unknown>;
  call(command: string, args: Record<string, unknown>): Promise<unknown>;
}

export const nativePort: SqlPort = {
  connect: (config) => invoke('connect', { config }),
  select: sqlSelect,
  selectRows: sqlSelectRows,
  query: sqlQuery,
  execute: (sql) => invoke('sql_execute', { sql }),
  transaction: (sqls) => invoke('sql_transaction', { sqls }),
  call: (command, args) => invoke(command, args),
};

export class Dialect {
  kind: SqlKind = 'SQLite';

  constructor(private readonly port: SqlPort = nativePort) {}

  // ---- forwarding ----

  async connect(config: Config): Promise<void> {
    if (isSqlKind(config.type)) this.kind = config.type;
    await this.port.connect(config);
  }
  select(sql: string) { return this.port.select(sql); }
  selectRows(sql: string): Promise<ResultRows> {
    return this.port.selectRows ? this.port.selectRows(sql) : this.port.select(sql).then((rows) => ResultRows.fromValues(rows));
  }
  query(sql: string) { return this.port.query(sql); }
  async execute(sql: string): Promise<void> { await this.port.execute(sql); }
  async transaction(sqls: string[]): Promise<void> { await this.port.transaction(sqls); }

  private batchOptions(e: q.Entry, columns: readonly InsertColumn[], count: number) {
    return { entry: this.entry(e), columns: columns.map((c) => ({ ...c, name: this.id(c.name) })), count };
  }
  async batchInsert(e: q.Entry, columns: readonly InsertColumn[], count: number): Promise<void> {
    await this.port.call('sql_batch_insert', { options: this.batchOptions(e, columns, count) });
  }
  async batchInsertPreview(e: q.Entry, columns: readonly InsertColumn[], count: number): Promise<string> {
    return (await this.port.call('sql_batch_insert_preview', { options: this.batchOptions(e, columns, count) })) as string;
  }
  async exportBatchInsert(path: string, e: q.Entry, columns: readonly InsertColumn[], count: number): Promise<void> {
    await this.port.call('sql_export_batch_insert', { path, options: this.batchOptions(e, columns, count) });
  }

  // ---- names and values ----

  id(name: string) { return q.id(this.kind, name); }
  value(v: q.Value) { return q.value(this.kind, v); }
  entry(e: q.Entry) { return q.entry(this.kind, e); }
  editValue(v: q.EditValue) { return q.editValue(this.kind, v); }
  where(c: q.Condition) { return q.where(this.kind, c); }
  filter(column: string, f: q.Filter) { return q.filter(this.kind, column, f); }

  // ---- capabilities ----

  can(question: Capability): boolean { return capabilities[question].has(this.kind); }
  deleteTableWays(): readonly DeleteWay[] { return deleteWays(this.kind)!; }

  // ---- reading ----

  queryTableSql(e: q.Entry, page: s.Page | null, whereText = '', columns: readonly string[] | null = null, sort: s.Sort | null = null, keys: readonly string[] = []) {
    return s.queryTableSql(this.kind, e, page, whereText, columns, sort, keys);
  }
  async count(e: q.Entry, whereText = ''): Promise<number> {
    const rows = await this.select(s.countSql(this.kind, e, whereText));
    return Number(rows[0]?.[0] ?? 0);
  }
  // Up to n distinct values of each column, one statement per column, side by side.
  async samples(e: q.Entry, columns: readonly string[], n: number): Promise<Record<string, Cell[]>> {
    const lists = await Promise.all(columns.map((c) => this.select(s.sampleSql(this.kind, e, c, n))));
    return Object.fromEntries(columns.map((c, i) => [c, lists[i].map((r) => r[0])]));
  }
  defaultQuerySql(e: q.Entry) { return s.defaultQuerySql(this.kind, e); }

  // ---- changing rows ----

  updateSql(e: q.Entry, set: readonly s.Assignment[], c: q.Condition) { return s.updateSql(this.kind, e, set, c); }
  insertSql(e: q.Entry, set: readonly s.Assignment[]) { return s.insertSql(this.kind, e, set); }
  insertRowsSql(e: q.Entry, columns: readonly string[], rows: readonly (readonly q.Value[])[]) { return s.insertRowsSql(this.kind, e, columns, rows); }
  deleteRowsSql(e: q.Entry, conditions: readonly q.Condition[]) { return s.deleteRowsSql(this.kind, e, conditions); }

  // ---- data definition ----

  createSchemaSql(name: string) { return s.createSchemaSql(this.kind, name); }
  renameSchemaSql(oldName: string, newName: string) { return s.renameSchemaSql(this.kind, oldName, newName); }
  dropSchemaSql(name: string, cascade = false) { return s.dropSchemaSql(this.kind, name, cascade); }
  createDatabaseSql(name: string) { return s.createDatabaseSql(this.kind, name); }
  deleteTableSql(e: q.Entry, way: DeleteWay, cascade = false) { return s.deleteTableSql(this.kind, e, way, cascade); }
  renameTableSql(e: q.Entry, newName: string) { return s.renameTableSql(this.kind, e, newName); }
  moveTableSql(from: string, table: string, to: string) { return s.moveTableSql(this.kind, from, table, to); }
  duplicateTableSql(e: q.Entry, newName: string, withRows: boolean) { return s.duplicateTableSql(this.kind, e, newName, withRows); }
  addColumnSql(e: q.Entry, c: s.NewColumn) { return s.addColumnSql(this.kind, e, c); }
  dropColumnSql(e: q.Entry, name: string) { return s.dropColumnSql(this.kind, e, name); }
  renameColumnSql(e: q.Entry, oldName: string, newName: string) { return s.renameColumnSql(this.kind, e, oldName, newName); }
  addIndexSql(e: q.Entry, index: s.IndexInfo) { return s.addIndexSql(this.kind, e, index); }
  dropIndexSql(e: q.Entry, name: string) { return s.dropIndexSql(this.kind, e, name); }
  renameIndexSql(schema: string, oldName: string, newName: string) { return s.renameIndexSql(this.kind, schema, oldName, newName); }
  installExtensionSql(name: string, schema: string | null = null) { return s.installExtensionSql(this.kind, name, schema); }
  removeExtensionSql(name: string) { return s.removeExtensionSql(this.kind, name); }
  createTableSql(e: q.Entry, design: s.TableDesign) { return s.createTableSql(this.kind, e, design); }
}
