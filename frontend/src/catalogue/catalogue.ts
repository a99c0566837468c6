// The catalogue reads of the database page: what the connected database holds, read through the
// dialect's select and mapped by position into the records the tools use. Answers are cached per
// connection; a tool that changed the schema calls `invalidate` and the next read asks again. A
// failed read is not cached.
import type { Value as Cell } from '../runtime/binary';
import { ResultRows } from '../runtime/rows';
import { capabilities, sqliteGroup, type SqlKind } from '../dialect/kinds';
import { UnsupportedError, type Entry } from '../dialect/quote';
import type { ColumnInfo, IndexInfo } from '../dialect/statements';
import { isEarly } from '../runtime/earlyCalls';
import { benchSetup, stageMark } from '../runtime/stages';
import { pgTypeName } from './pgtype';
import * as Q from './queries';
import { commonPhrases, dataTypes, functions as builtinFunctions, keywords as builtinKeywords, ownKeywordsOnly } from './words';

export interface Databases { current: string; items: string[] }
export interface Schemas { currentSchema: string; schemas: string[] }
export interface TableItem { name: string; type: 'table' | 'view' }
export type Tables = Record<string, TableItem[]>;
export interface FkTarget { toTable: Entry; toColumn: string }
export type ForeignKeys = Record<string, FkTarget[]>;
export interface SchemaForeignKey { fromTable: string; fromColumn: string; toTable: string; toColumn: string }
export type SchemaIndexes = Record<string, Record<string, { unique: boolean; columns: string[] }>>;
export interface SchemaTable { tableName: string; tableType: string; columns: ColumnInfo[] }
export interface FunctionItem { name: string; args: string; returnType: string; sql: string }
export interface Extension { name: string; defaultVersion: string; installedVersion: string | null; comment: string; schema: string | null }
export interface Trigger { name: string; tableName: string; functionName?: string; timing?: string; action?: string; sql: string; enabledMode?: string }
export type CompletionDetail = 'Schema' | 'Table' | 'View' | 'Index' | 'Column' | 'Keyword' | 'Function' | 'Data Type';
export interface CompletionItem { label: string; detail: CompletionDetail; kind: string }

export type Select = (sql: string) => Promise<Cell[][]>;
// The same read's rows as the answer holds them, for the lists of many rows.
export type SelectRows = (sql: string) => Promise<ResultRows>;

const str = (c: Cell | undefined): string => (c === null || c === undefined ? '' : typeof c === 'string' ? c : String(c));
const opt = (c: Cell | undefined): string | null => (c === null || c === undefined ? null : str(c));
// Flags arrive as booleans, numbers or texts depending on the engine; true when not 0.
const flag = (c: Cell | undefined): boolean => {
  if (typeof c === 'boolean') return c;
  if (typeof c === 'number' || typeof c === 'bigint') return Number(c) !== 0;
  if (typeof c === 'string') return c !== '' && c !== '0' && c.toLowerCase() !== 'false' && c.toLowerCase() !== 'f';
  return false;
};

// PostgreSQL rows carry the type's length and precision after the five cells of a column.
const columnOf = (r: Cell[], at = 0, pgType = false): ColumnInfo => ({
  name: str(r[at]),
  datatype: pgType ? pgTypeName(str(r[at + 1]), pgCell(r[at + 5]), pgCell(r[at + 6]), pgCell(r[at + 7])) : str(r[at + 1]),
  notNull: flag(r[at + 2]), defaultValue: opt(r[at + 3]), primaryKey: flag(r[at + 4]),
});
const pgCell = (c: Cell | undefined) => (typeof c === 'number' || typeof c === 'bigint' || typeof c === 'string' ? c : null);
const readsPgTypes = (k: SqlKind) => k === 'PostgreSQL' || k === 'CockroachDB';

// Workers Analytics Engine's datasets all have the same columns.
export const analyticsColumns: readonly ColumnInfo[] = [
  ['dataset', 'string'], ['timestamp', 'DateTime'], ['_sample_interval', 'integer'], ['index1', 'string'],
  ...Array.from({ length: 20 }, (_, i) => [`blob${i + 1}`, 'string']),
  ...Array.from({ length: 20 }, (_, i) => [`double${i + 1}`, 'double']),
].map(([name, datatype]) => ({ name, datatype, notNull: false, defaultValue: null, primaryKey: false }));

const hiddenD1Table = '_cf_KV'; // Cloudflare's own table, never shown

const unsupported = (): never => { throw new UnsupportedError(); };

// A list's rows, [name, type], as the tree's items: each name made once from its cell, with no
// list of values per row between (a schema of many thousands of tables is read as it opens). The
// columns are read whole: the page's first read of a large schema runs this code for the first
// time, where a call per cell costs several times what the cells themselves do.
export function listOf(rows: ResultRows): TableItem[] {
  const names = rows.textColumn(0), types = rows.textColumn(1);
  const out: TableItem[] = new Array(rows.length);
  for (let r = 0; r < rows.length; r++) out[r] = { name: names[r] ?? str(rows.cell(r, 0)), type: types[r] === 'view' ? 'view' : 'table' };
  return out;
}

// Rows of [schema, table or null, type], ordered by schema, as each schema's items; a schema
// without tables (its table cell null or empty) is there with none. A schema's name is made once
// for its run of rows (textColumn gives the run one string).
function groupedBySchema(rows: ResultRows): Tables {
  const schemas = rows.textColumn(0), names = rows.textColumn(1), types = rows.textColumn(2);
  const out: Tables = {};
  let items: TableItem[] = [];
  let last: string | null = null;
  for (let r = 0; r < rows.length; r++) {
    const schema = schemas[r] ?? str(rows.cell(r, 0));
    if (schema !== last) items = (out[schema] ??= []);
    last = schema;
    const name = names[r] ?? rows.cell(r, 1);
    if (name !== null && name !== '') items.push({ name: str(name), type: types[r] === 'view' ? 'view' : 'table' });
  }
  return out;
}

export class Catalogue {
  private cache = new Map<string, Promise<unknown>>();
  private answered = new Map<string, unknown>(); // the cached answers that have come

  private readonly select: Select;
  private readonly selectRows: SelectRows;

  // Without `selectRows`, the rows form is made from `select`'s answer.
  constructor(private readonly kindOf: () => SqlKind, select: Select, selectRows?: SelectRows) {
    const rows: SelectRows = selectRows ?? (async (sql) => ResultRows.fromValues(await select(sql)));
    // The tree benchmark gives the engine's own client the reads the window made: each is marked
    // (a read sent at the top of the page was marked as it went out).
    const marked = <R>(read: (sql: string) => Promise<R>) => (sql: string): Promise<R> => {
      if (!isEarly('sql_select', { sql })) stageMark('read', JSON.stringify(sql));
      return read(sql);
    };
    this.select = benchSetup()?.tree ? marked(select) : select;
    this.selectRows = benchSetup()?.tree ? marked(rows) : rows;
  }

  get kind(): SqlKind { return this.kindOf(); }

  // Forgets every cached answer (after a change of schema or a new connection).
  invalidate(): void {
    this.cache.clear();
    this.answered.clear();
  }

  private key(key: unknown[]): string { return JSON.stringify([this.kind, ...key]); }

  private cached<T>(key: unknown[], read: () => Promise<T>): Promise<T> {
    const k = this.key(key);
    let p = this.cache.get(k) as Promise<T> | undefined;
    if (!p) {
      const asked = read();
      p = asked;
      this.cache.set(k, asked);
      asked.then(
        (value) => { if (this.cache.get(k) === asked) this.answered.set(k, value); },
        () => { if (this.cache.get(k) === asked) this.cache.delete(k); },
      );
    }
    return p;
  }

  // The tables' cached answer, if it has come: the tree is drawn with it at once, not a frame
  // later.
  tablesNow(): Tables | undefined { return this.answered.get(this.key(['tables'])) as Tables | undefined; }

  databases(): Promise<Databases> {
    return this.cached(['databases'], async () => {
      const sql = Q.databasesSql(this.kind) ?? unsupported();
      const rows = await this.select(sql);
      return { current: str(rows[0]?.[0]), items: rows.map((r) => str(r[1])) };
    });
  }

  schemas(): Promise<Schemas> {
    return this.cached(['schemas'], async () => {
      const k = this.kind;
      if (k === 'R2 SQL') return { currentSchema: 'default', schemas: (await this.select(Q.showNamespacesSql)).map((r) => str(r[0])) };
      if (!capabilities.schemas.has(k)) return { currentSchema: '', schemas: [] };
      const rows = await this.select(Q.schemasSql(k)!);
      return { currentSchema: str(rows[0]?.[0]), schemas: rows.map((r) => str(r[1])).sort(byText) };
    });
  }

  tables(): Promise<Tables> {
    return this.cached(['tables'], async () => {
      const k = this.kind;
      if (sqliteGroup.includes(k)) {
        const items = listOf(await this.selectRows(Q.tablesListSql(k)!));
        return { main: k === 'Cloudflare D1' ? items.filter((t) => t.name !== hiddenD1Table) : items };
      }
      if (k === 'QuestDB') return { main: listOf(await this.selectRows(Q.tablesListSql(k)!)) };
      if (k === 'Workers Analytics Engine' || k === 'Manticore Search') {
        const items = (await this.select(Q.tablesListSql(k)!)).map((r) => ({ name: str(r[0]), type: 'table' as const }));
        return { [k === 'Workers Analytics Engine' ? 'Dataset' : 'Manticore']: items };
      }
      if (k === 'R2 SQL' || k === 'BigQuery') {
        const names = k === 'R2 SQL' ? (await this.schemas()).schemas : (await this.databases()).items;
        const lists = await Promise.all(names.map(async (n) => {
          if (k === 'BigQuery') return listOf(await this.selectRows(Q.bigQueryTablesSql(k, n)));
          return (await this.select(Q.showTablesIn(k, n))).map((r) => ({ name: str(r.at(-1)), type: 'table' as const }));
        }));
        return Object.fromEntries(names.map((n, i) => [n, lists[i]]));
      }
      return groupedBySchema(await this.selectRows(Q.tablesListSql(k)!));
    });
  }

  columns(e: Entry): Promise<ColumnInfo[]> {
    return this.cached(['columns', e.schema, e.table], async () => {
      const k = this.kind;
      if (k === 'Workers Analytics Engine') return analyticsColumns.map((c) => ({ ...c }));
      const rows = await this.select(Q.columnsSql(k)!(k, e));
      if (k === 'R2 SQL') return rows.map((r) => ({ name: str(r[0]), datatype: str(r[1]), notNull: r[2] === 'true', defaultValue: null, primaryKey: false }));
      if (k === 'Manticore Search') return rows.map((r) => ({ name: str(r[0]), datatype: str(r[1]), notNull: false, defaultValue: null, primaryKey: false }));
      return rows.map((r) => columnOf(r, 0, readsPgTypes(k)));
    });
  }

  private fkRows(which: 'of' | 'into', e: Entry): Promise<Cell[][]> | null {
    const q = Q.foreignKeySql(this.kind);
    if (!q || (which === 'into' && this.kind === 'Cloudflare D1')) return null;
    return this.select(q[which](this.kind, e));
  }

  foreignKeys(e: Entry): Promise<ForeignKeys> {
    return this.cached(['fk', e.schema, e.table], async () => {
      const out: ForeignKeys = {};
      for (const r of (await this.fkRows('of', e)) ?? []) {
        (out[str(r[0])] ??= []).push({ toTable: { schema: str(r[1]), table: str(r[2]) }, toColumn: str(r[3]) });
      }
      return out;
    });
  }

  foreignKeysInto(e: Entry): Promise<ForeignKeys> {
    return this.cached(['fkInto', e.schema, e.table], async () => {
      const out: ForeignKeys = {};
      for (const r of (await this.fkRows('into', e)) ?? []) {
        (out[str(r[3])] ??= []).push({ toTable: { schema: str(r[4]), table: str(r[5]) }, toColumn: str(r[0]) });
      }
      return out;
    });
  }

  schemaForeignKeys(schema: string): Promise<SchemaForeignKey[]> {
    return this.cached(['schemaFk', schema], async () => {
      const q = Q.foreignKeySql(this.kind);
      if (!q) return [];
      return (await this.select(q.schema(this.kind, schema))).map((r) => ({ fromTable: str(r[5]), fromColumn: str(r[0]), toTable: str(r[2]), toColumn: str(r[3]) }));
    });
  }

  schemaIndexes(schema: string): Promise<SchemaIndexes> {
    return this.cached(['schemaIdx', schema], async () => {
      const sql = Q.indexSql(this.kind)?.schema(this.kind, schema);
      const out: SchemaIndexes = {};
      if (!sql) return out;
      for (const r of await this.select(sql)) {
        const table = (out[str(r[0])] ??= {});
        const index = (table[str(r[1])] ??= { unique: this.kind !== 'BigQuery' && flag(r[2]), columns: [] });
        index.columns.push(str(r[3]));
      }
      return out;
    });
  }

  indexes(e: Entry): Promise<IndexInfo[]> {
    return this.cached(['idx', e.schema, e.table], async () => {
      const q = Q.indexSql(this.kind);
      if (!q) return [];
      const byName = new Map<string, IndexInfo>();
      for (const r of await this.select(q.table(this.kind, e))) {
        const name = str(r[1]);
        let index = byName.get(name);
        if (!index) byName.set(name, (index = { name, option: { unique: r[2] === 1 || r[2] === true, condition: null }, columns: [] }));
        index.columns.push({ name: str(r[3]) });
      }
      return [...byName.values()];
    });
  }

  schemaTables(schema: string): Promise<SchemaTable[]> {
    return this.cached(['schemaTables', schema], async () => {
      const k = this.kind;
      const sql = Q.schemaTablesSql(k)?.(k, schema);
      if (!sql) {
        // Read table by table: the list of this schema's tables, then each one's columns.
        const tables = (await this.tables())[schema] ?? Object.values(await this.tables())[0] ?? [];
        const columns = await Promise.all(tables.map((t) => this.columns({ schema, table: t.name })));
        return tables.map((t, i) => ({ tableName: t.name, tableType: t.type, columns: columns[i] }));
      }
      const out: SchemaTable[] = [];
      for (const r of await this.select(sql)) {
        const name = str(r[0]);
        let t = out.at(-1);
        if (!t || t.tableName !== name) out.push((t = { tableName: name, tableType: str(r[1]), columns: [] }));
        t.columns.push(columnOf(r, 2, readsPgTypes(k)));
      }
      return out;
    });
  }

  functions(schema: string): Promise<FunctionItem[]> {
    return this.cached(['functions', schema], async () => {
      const q = Q.functionsSql(this.kind) ?? unsupported();
      return (await this.select(q(this.kind, schema))).map((r) => ({ name: str(r[0]), args: str(r[1]), returnType: str(r[2]), sql: str(r[3]) }));
    });
  }

  extensions(): Promise<Extension[]> {
    return this.cached(['extensions'], async () => {
      if (!capabilities.extensions.has(this.kind)) unsupported();
      return (await this.select(Q.extensionsSql)).map((r) => ({
        name: str(r[0]), defaultVersion: str(r[1]), installedVersion: opt(r[2]), comment: str(r[3]), schema: opt(r[4]),
      }));
    });
  }

  triggers(schema: string): Promise<Trigger[]> {
    return this.cached(['triggers', schema], async () => {
      const k = this.kind;
      const q = (capabilities.triggers.has(k) ? Q.triggersSql(k) : undefined) ?? unsupported();
      const rows = await this.select(q(k, schema));
      if (sqliteGroup.includes(k)) return rows.map((r) => ({ name: str(r[0]), tableName: str(r[1]), sql: str(r[2]) }));
      if (k === 'PostgreSQL') {
        return rows.map((r) => ({ name: str(r[0]), tableName: str(r[1]), functionName: str(r[2]), timing: str(r[3]), action: str(r[4]), sql: str(r[5]), enabledMode: str(r[6]) }));
      }
      if (k === 'MSSQL') {
        return rows.map((r) => ({ name: str(r[0]), tableName: str(r[1]), functionName: str(r[2]), timing: str(r[3]), enabledMode: str(r[4]), sql: str(r[5]) }));
      }
      return rows.map((r) => ({ name: str(r[0]), tableName: str(r[1]), timing: str(r[2]), action: str(r[3]), sql: str(r[4]) }));
    });
  }

  // The SQL editor's completion: the database's names, then the kind's keywords, functions and
  // data types; the four reads run side by side.
  completion(): Promise<CompletionItem[]> {
    return this.cached(['completion'], async () => {
      const [names, keywords, functions, types] = await Promise.all([this.completionNames(), this.keywordList(), this.functionList(), this.dataTypeList()]);
      const items: CompletionItem[] = [...names];
      for (const label of keywords) items.push({ label, detail: 'Keyword', kind: 'keyword' });
      for (const label of functions) items.push({ label, detail: 'Function', kind: 'function' });
      for (const label of types) items.push({ label, detail: 'Data Type', kind: 'type' });
      return dedupe(items);
    });
  }

  private async completionNames(): Promise<CompletionItem[]> {
    const k = this.kind;
    const detail: Record<string, CompletionDetail> = { schema: 'Schema', table: 'Table', view: 'View', index: 'Index', column: 'Column' };
    const item = (type: string, label: string): CompletionItem => ({ label, detail: detail[type] ?? 'Table', kind: type });
    const sql = Q.completionNamesSql(k);
    if (sql) return (await this.select(sql)).filter((r) => detail[str(r[0])]).map((r) => item(str(r[0]), str(r[1])));
    // Gathered from the other reads; Cloudflare D1 skips the tables whose column read fails.
    const items: CompletionItem[] = [];
    const schemas = capabilities.schemas.has(k) ? (await this.schemas()).schemas : [];
    for (const s of schemas) items.push(item('schema', s));
    const tables = await this.tables();
    for (const [schema, list] of Object.entries(tables)) {
      for (const t of list) items.push(item(t.type, t.name));
      const columns = await Promise.all(list.map((t) => this.columns({ schema, table: t.name }).catch((e) => {
        if (k === 'Cloudflare D1') return [];
        throw e;
      })));
      for (const cs of columns) for (const c of cs) items.push(item('column', c.name));
    }
    return items;
  }

  private async keywordList(): Promise<readonly string[]> {
    const k = this.kind;
    const sql = Q.keywordsSql(k);
    const own = sql ? (await this.select(sql)).map((r) => str(r[0])) : builtinKeywords(k)!;
    return ownKeywordsOnly.has(k) ? own : [...commonPhrases, ...own];
  }

  private async functionList(): Promise<readonly string[]> {
    const k = this.kind;
    const sql = Q.functionsListSql(k);
    if (sql) return (await this.select(sql)).map((r) => str(r[0]));
    const user = Q.userFunctionsSql(k);
    const builtin = builtinFunctions(k)!;
    return user ? [...builtin, ...(await this.select(user)).map((r) => str(r[0]))] : builtin;
  }

  // The kind's data types (the table designer's suggestions; its first is a new table's "id").
  dataTypes(): Promise<readonly string[]> {
    return this.cached(['dataTypes'], () => this.dataTypeList());
  }

  private async dataTypeList(): Promise<readonly string[]> {
    const sql = Q.dataTypesSql(this.kind);
    return sql ? (await this.select(sql)).map((r) => str(r[0])) : dataTypes(this.kind)!;
  }
}

const byText = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

function dedupe(items: CompletionItem[]): CompletionItem[] {
  const seen = new Set<string>();
  return items.filter((i) => {
    const key = `${i.detail}\u0000${i.label}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}
