// A table view as plain data: paging, filter, sort, chosen columns and the pending marks, with
// the pure updates the view applies and the statements its commits send. The statements come
// from the SQL dialect; nothing here writes SQL of its own.
import type { ColumnInfo, Sort } from '../dialect/statements';
import { DEFAULT, type Condition, type EditValue as SqlEdit, type Entry, type Value as SqlValue } from '../dialect/quote';
import type { EditValue as GridEdit } from '../grid/edits';
import type { QueryColumn, Value } from '../runtime/binary';
import { ResultRows } from '../runtime/rows';

export const defaultLimit = 100;
export const limitChoices = [10, 50, 100, 500, 1000, 5000, 10000] as const;

export interface ViewState {
  limit: number;
  page: number; // from 1
  filter: string; // the applied WHERE text, empty for none
  sort: Sort | null;
  columns: string[] | null; // the chosen columns, none for all
  deletions: ReadonlySet<number>; // row indexes of the page
  changes: ReadonlyMap<number, GridEdit>; // cell index (row × columns of the page + column)
}

export const initialView = (limit = defaultLimit): ViewState => ({
  limit, page: 1, filter: '', sort: null, columns: null, deletions: new Set(), changes: new Map(),
});

export const offsetOf = (s: Pick<ViewState, 'limit' | 'page'>) => (s.page - 1) * s.limit;

// The builders of the dialect a view needs; the window's dialect has them.
export interface Builders {
  queryTableSql(e: Entry, page: { limit: number; offset: number } | null, whereText?: string, columns?: readonly string[] | null, sort?: Sort | null,
    keys?: readonly string[]): string;
  updateSql(e: Entry, set: readonly { column: string; value: SqlEdit; type?: string }[], c: Condition): string;
  insertSql(e: Entry, set: readonly { column: string; value: SqlEdit; type?: string }[]): string;
  deleteRowsSql(e: Entry, conditions: readonly Condition[]): string;
  where(c: Condition): string;
}

// The page and all-rows statements, in the order of the sort and then of the primary key
// (`keys`), so that each row is on exactly one page however the server plans the read.
export const pageSql = (b: Builders, e: Entry, s: ViewState, keys: readonly string[] = []) =>
  b.queryTableSql(e, { limit: s.limit, offset: offsetOf(s) }, s.filter, s.columns, s.sort, keys);
export const allRowsSql = (b: Builders, e: Entry, s: ViewState, keys: readonly string[] = []) =>
  b.queryTableSql(e, null, s.filter, s.columns, s.sort, keys);
export const keysOf = (columns: readonly ColumnInfo[] | null): string[] => (columns ?? []).filter((c) => c.primaryKey).map((c) => c.name);

// ---- paging ----

// The last page that holds rows; at least 1 so that going there from an empty table stays on page 1.
export const lastPage = (count: number, limit: number) => Math.max(1, Math.ceil(count / limit));

export type PageMove = 'first' | 'previous' | 'next' | 'last';

// "Next" always acts (past the last page the view shows no rows); "Previous" stops at page 1.
export function movePage(s: ViewState, move: PageMove, count: number | null): ViewState {
  let page = s.page;
  if (move === 'first') page = 1;
  else if (move === 'previous') page = Math.max(1, s.page - 1);
  else if (move === 'next') page = s.page + 1;
  else page = lastPage(count ?? 0, s.limit);
  return page === s.page ? s : { ...s, page };
}

// A page typed in the pager's popover: a whole number of at least 1, else 1.
export function typedPage(text: string): number {
  const n = Number(text.trim());
  return Number.isSafeInteger(n) && n >= 1 ? n : 1;
}

// The rows a page shows, first and last as row numbers.
export function pageRange(page: number, limit: number, rowsShown: number | null = null): { first: number; last: number } {
  const offset = (page - 1) * limit;
  const n = rowsShown ?? limit;
  return n === 0 ? { first: offset, last: offset } : { first: offset + 1, last: offset + n };
}

// A new filter starts at page 1 and forgets the pending marks (they belong to the old rows).
export const applyFilter = (s: ViewState, filter: string): ViewState => ({ ...s, filter, page: 1, deletions: new Set(), changes: new Map() });
export const dropMarks = (s: ViewState): ViewState => ({ ...s, deletions: new Set(), changes: new Map() });

// ---- keeping the state sound after a read ----

// Drops a sort on a vanished column, a column choice that names a vanished column or every
// column, and pending marks that reach past the rows (or columns) just read.
export function keepSound(s: ViewState, columns: readonly ColumnInfo[] | null, rowsRead: number | null, colsRead: number | null): ViewState {
  let next = s;
  if (columns) {
    const names = new Set(columns.map((c) => c.name));
    if (next.sort && !names.has(next.sort.name)) next = { ...next, sort: null };
    if (next.columns && (next.columns.some((c) => !names.has(c)) || names.size === new Set(next.columns).size)) next = { ...next, columns: null };
  }
  if (rowsRead !== null) {
    if ([...next.deletions].some((r) => r >= rowsRead)) next = { ...next, deletions: new Set([...next.deletions].filter((r) => r < rowsRead)) };
    const cols = colsRead ?? 0;
    const past = (i: number) => cols === 0 || Math.floor(i / cols) >= rowsRead;
    if ([...next.changes.keys()].some(past)) next = { ...next, changes: new Map([...next.changes].filter(([i]) => !past(i))) };
  }
  return next;
}

// ---- committing pending marks ----

export const texts = {
  noPrimaryKey: 'Primary key not found',
  hiddenKey: (name: string) => `Do not hide the primary key column '${name}'`,
};

export const primaryKeyOf = (columns: readonly ColumnInfo[]) => columns.filter((c) => c.primaryKey).map((c) => c.name);

// Cells of the page go into SQL as dialect values; nested values (arrays, maps) as their JSON text.
export function sqlValue(v: Value): SqlValue {
  if (v !== null && typeof v === 'object' && !(v instanceof Uint8Array)) return JSON.stringify(v, (_k, x) => (typeof x === 'bigint' ? x.toString() : x));
  return v;
}

export function sqlEdit(e: GridEdit): SqlEdit {
  if (e.kind === 'default') return DEFAULT;
  if (e.kind === 'raw') return { raw: true, value: e.sql };
  return { raw: false, value: sqlValue(e.value) };
}

// The condition that names one row by its primary key, or the error text of why it can't.
export function rowCondition(key: readonly string[], columns: readonly QueryColumn[], row: readonly Value[]): { condition: Condition } | { error: string } {
  if (key.length === 0) return { error: texts.noPrimaryKey };
  const pairs: { column: string; value: SqlValue }[] = [];
  for (const name of key) {
    const at = columns.findIndex((c) => c.name === name);
    if (at < 0) return { error: texts.hiddenKey(name) };
    pairs.push({ column: name, value: sqlValue(row[at] ?? null) });
  }
  return { condition: pairs };
}

export interface CommitPlan { sqls: string[]; deletes: number; updates: number }

// Each column's type as the catalogue names it (the page's columns carry the client's reading).
export const typesOf = (columns: readonly ColumnInfo[] | null): ReadonlyMap<string, string> => new Map((columns ?? []).map((c) => [c.name, c.datatype]));

// One delete of every marked row, then one update per changed row that is not being deleted.
// `types`: the columns' types, which a kind's statement may need to write a value.
export function commitPlan(b: Builders, e: Entry, key: readonly string[], columns: readonly QueryColumn[], rows: ResultRows,
  deletions: ReadonlySet<number>, changes: ReadonlyMap<number, GridEdit>, types: ReadonlyMap<string, string> = new Map()): CommitPlan | { error: string } {
  const n = columns.length;
  const condition = (r: number) => rowCondition(key, columns, r < rows.length ? rows.row(r) : []);
  if (key.length === 0) return { error: texts.noPrimaryKey };
  const sqls: string[] = [];
  const deleted = [...deletions].filter((r) => r < rows.length).sort((a, b) => a - b);
  if (deleted.length) {
    const conditions: Condition[] = [];
    for (const r of deleted) {
      const c = condition(r);
      if ('error' in c) return c;
      conditions.push(c.condition);
    }
    sqls.push(b.deleteRowsSql(e, conditions));
  }
  const byRow = new Map<number, { column: string; value: SqlEdit; type?: string }[]>();
  for (const [index, edit] of [...changes].sort((x, y) => x[0] - y[0])) {
    const r = Math.floor(index / n), col = index % n;
    if (deletions.has(r) || r >= rows.length) continue;
    let set = byRow.get(r);
    if (!set) byRow.set(r, (set = []));
    set.push({ column: columns[col].name, value: sqlEdit(edit), type: types.get(columns[col].name) });
  }
  for (const [r, set] of byRow) {
    const c = condition(r);
    if ('error' in c) return c;
    sqls.push(b.updateSql(e, set, c.condition));
  }
  return { sqls, deletes: deleted.length, updates: byRow.size };
}

// The rows as they stand once a commit succeeded: deleted rows gone, changed cells showing their
// new values (the column default as "DEFAULT", a raw expression as written).
export function committedRows(rows: ResultRows, colCount: number, deletions: ReadonlySet<number>, changes: ReadonlyMap<number, GridEdit>): ResultRows {
  const out: Value[][] = [];
  for (let r = 0; r < rows.length; r++) {
    if (deletions.has(r)) continue;
    out.push(rows.row(r).map((v, c) => {
      const e = changes.get(r * colCount + c);
      if (!e) return v;
      return e.kind === 'default' ? 'DEFAULT' : e.kind === 'raw' ? e.sql : e.value;
    }));
  }
  return ResultRows.fromValues(out);
}
