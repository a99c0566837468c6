// The statements of the table designer's structure tab: what turns the table as read (the base)
// into the table as edited. Each statement is one of the dialect's data-definition builders, so a
// kind that lacks an operation fails with "Unsupported" before anything is sent.
import { capabilities, type SqlKind } from './kinds';
import type { Entry } from './quote';
import {
  addColumnSql, addIndexSql, dropColumnSql, dropIndexSql, renameColumnSql, renameIndexSql,
  type ColumnInfo, type IndexInfo, type NewColumn,
} from './statements';

// A column of the structure tab: a base column (only its name can change, or it is marked for
// dropping) or an added one (base null), edited fully.
export interface ColumnRow { base: ColumnInfo | null; edit: NewColumn; dropped: boolean }
// An index of the structure tab, in the same way.
export interface IndexRow { base: IndexInfo | null; edit: IndexInfo; dropped: boolean }

export type RowMark = 'Added' | 'Deleted' | 'Changed' | null;

export const canRenameIndex = (kind: SqlKind) => capabilities.renameIndex.has(kind);

export function columnMark(row: ColumnRow): RowMark {
  if (!row.base) return 'Added';
  if (row.dropped) return 'Deleted';
  return row.edit.name !== row.base.name ? 'Changed' : null;
}

export function indexMark(row: IndexRow): RowMark {
  if (!row.base) return 'Added';
  if (row.dropped) return 'Deleted';
  return (row.edit.name ?? '') !== row.base.name ? 'Changed' : null;
}

// The statements of a save, in list order within each group. Marked indexes are dropped before
// any column changes: a column that an index covers cannot be dropped on some kinds while the
// index stands, and on others dropping the column takes the index with it, so a later drop of
// that index would fail. Renamed and added indexes come after the columns they may name.
export function alterTableSql(kind: SqlKind, e: Entry, columns: readonly ColumnRow[], indexes: readonly IndexRow[]): string[] {
  const out: string[] = [];
  for (const i of indexes) if (i.base && i.dropped) out.push(dropIndexSql(kind, e, i.base.name));
  for (const c of columns) {
    if (!c.base) out.push(addColumnSql(kind, e, c.edit));
    else if (c.dropped) out.push(dropColumnSql(kind, e, c.base.name));
    else if (c.edit.name !== c.base.name) out.push(renameColumnSql(kind, e, c.base.name, c.edit.name));
  }
  for (const i of indexes) {
    if (!i.base) out.push(addIndexSql(kind, e, i.edit));
    else if (!i.dropped && i.edit.name !== i.base.name) out.push(renameIndexSql(kind, e.schema, i.base.name, i.edit.name));
  }
  return out;
}
