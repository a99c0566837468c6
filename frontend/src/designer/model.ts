// The table designer as plain data: the new-table design and the structure tab's base and edits,
// changed only by the pure updates below. Rows carry a key of their own so that a row keeps its
// place on screen while it is renamed or dragged.
import type { ColumnRow, IndexRow } from '../dialect/designer';
import type { Check, DesignColumn, FkAction, ForeignKey, IndexInfo, TableDesign } from '../dialect/statements';
import type { ColumnInfo } from '../dialect/statements';

export const fkActions: readonly FkAction[] = ['NO ACTION', 'RESTRICT', 'CASCADE', 'SET NULL', 'SET DEFAULT'];

let serial = 0;
export const newKey = () => `k${++serial}`;

export type Keyed<T> = T & { key: string };

// ---- the new-table tab ----

export interface NewTableState {
  schema: string;
  table: string;
  columns: Keyed<DesignColumn>[];
  indexes: Keyed<IndexInfo>[];
  checks: Keyed<Check>[];
}

export const emptyColumn = (): Keyed<DesignColumn> =>
  ({ key: newKey(), name: '', datatype: '', defaultValue: null, primaryKey: false, notNull: false, unique: false, foreignKeys: [] });

// A new design starts with one column "id" of the kind's first data type, the primary key.
export function newDesign(schema: string, firstType: string): NewTableState {
  return {
    schema, table: '',
    columns: [{ ...emptyColumn(), name: 'id', datatype: firstType, primaryKey: true, notNull: true }],
    indexes: [], checks: [],
  };
}

export const emptyForeignKey = (schema: string): ForeignKey =>
  ({ name: null, schema, table: '', column: '', onUpdate: 'NO ACTION', onDelete: 'NO ACTION' });

export const emptyIndex = (): Keyed<IndexInfo> => ({ key: newKey(), name: '', option: { unique: false, condition: null }, columns: [] });

// The design as the dialect takes it: keys dropped, an empty default meaning none.
export function tableDesign(s: NewTableState): TableDesign {
  return {
    columns: s.columns.map(({ key: _k, ...c }) => ({ ...c, defaultValue: c.defaultValue === '' ? null : c.defaultValue })),
    indexs: s.indexes.map(({ key: _k, ...i }) => ({ ...i, name: i.name ?? '' })),
    checks: s.checks.map(({ key: _k, ...c }) => ({ name: c.name || null, expression: c.expression })),
  };
}

// Moves the item at `from` to position `to` (dragging a row by its handle).
export function move<T>(list: readonly T[], from: number, to: number): T[] {
  if (from === to || from < 0 || to < 0 || from >= list.length || to >= list.length) return [...list];
  const out = [...list];
  const [x] = out.splice(from, 1);
  out.splice(to, 0, x);
  return out;
}

export const replaceAt = <T>(list: readonly T[], at: number, item: T): T[] => list.map((x, i) => (i === at ? item : x));
export const removeAt = <T>(list: readonly T[], at: number): T[] => list.filter((_, i) => i !== at);

// The distinct non-empty column names an index can choose from.
export const indexColumnChoices = (columns: readonly { name: string }[]) => [...new Set(columns.map((c) => c.name).filter(Boolean))];

// An index's columns once an "Index Column" popover closes: a column left empty is removed.
export const closeIndexColumns = (columns: readonly { name: string }[]) => columns.filter((c) => c.name !== '');

// The chip of a foreign key: schema.table.column, or table.column for kinds without schemas.
export const foreignKeyChip = (fk: ForeignKey, schemas: boolean) =>
  schemas ? `${fk.schema}.${fk.table}.${fk.column}` : `${fk.table}.${fk.column}`;

// ---- the structure tab ----

export interface StructureState {
  columns: Keyed<ColumnRow>[];
  indexes: Keyed<IndexRow>[];
}

export function structureOf(columns: readonly ColumnInfo[], indexes: readonly IndexInfo[]): StructureState {
  return {
    columns: columns.map((c) => ({ key: newKey(), base: c, edit: { ...c }, dropped: false })),
    indexes: indexes.map((i) => ({ key: newKey(), base: i, edit: { ...i, option: { ...i.option }, columns: i.columns.map((x) => ({ ...x })) }, dropped: false })),
  };
}

export const addedColumn = (): Keyed<ColumnRow> =>
  ({ key: newKey(), base: null, edit: { name: '', datatype: '', defaultValue: null, primaryKey: false, notNull: false, unique: false }, dropped: false });
export const addedIndex = (): Keyed<IndexRow> => {
  const { key, ...edit } = emptyIndex();
  return { key, base: null, edit, dropped: false };
};

// "Delete" on a row: an added row goes at once, a base row is marked (and unmarked again).
export function toggleDrop<R extends { base: unknown; dropped: boolean; key: string }>(rows: readonly R[], key: string): R[] {
  const row = rows.find((r) => r.key === key);
  if (!row) return [...rows];
  if (!row.base) return rows.filter((r) => r.key !== key);
  return rows.map((r) => (r.key === key ? { ...r, dropped: !r.dropped } : r));
}

// Whether anything differs from the base.
export function hasChanges(s: StructureState): boolean {
  return s.columns.some((c) => !c.base || c.dropped || c.edit.name !== c.base.name)
    || s.indexes.some((i) => !i.base || i.dropped || i.edit.name !== i.base.name);
}
