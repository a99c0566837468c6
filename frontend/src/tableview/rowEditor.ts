// The row editor as plain data: an insert of a new row (empty or prefilled from a row) or an
// update of one row, each field holding an edit value or left out (cleared). What it sends is
// the insert of the fields that are set, or the update of the changed fields only.
import type { ColumnInfo } from '../dialect/statements';
import type { Condition, EditValue, Value as SqlValue } from '../dialect/quote';
import type { QueryColumn, Value } from '../runtime/binary';
import { rowCondition, sqlValue, type Builders } from './model';

export type Fields = Readonly<Record<string, EditValue | undefined>>;

export type RowEditor =
  | { mode: 'Insert'; values: Fields }
  | { mode: 'Update'; condition: Condition; before: Fields; values: Fields };

// A row's value as the editor starts it: null and bytes stay, texts stay plain texts, numbers,
// big integers and booleans become their text.
export function prefill(v: Value): EditValue {
  if (v === null || v instanceof Uint8Array) return v;
  if (typeof v === 'string') return { raw: false, value: v };
  if (typeof v === 'number' || typeof v === 'bigint' || typeof v === 'boolean') return { raw: false, value: String(v) };
  return { raw: false, value: sqlValue(v) as SqlValue };
}

function rowFields(columns: readonly QueryColumn[], row: readonly Value[]): Record<string, EditValue> {
  const out: Record<string, EditValue> = {};
  columns.forEach((c, i) => { out[c.name] = prefill(row[i] ?? null); });
  return out;
}

export const newRow = (): RowEditor => ({ mode: 'Insert', values: {} });
export const duplicateRow = (columns: readonly QueryColumn[], row: readonly Value[]): RowEditor => ({ mode: 'Insert', values: rowFields(columns, row) });

// An update of a row, named by its primary key; the error text when the key can't name it.
export function updateRow(key: readonly string[], columns: readonly QueryColumn[], row: readonly Value[]): RowEditor | { error: string } {
  const c = rowCondition(key, columns, row);
  if ('error' in c && key.length > 0) return c;
  const before = rowFields(columns, row);
  return { mode: 'Update', condition: 'error' in c ? [] : c.condition, before, values: before };
}

export const setField = (e: RowEditor, name: string, value: EditValue | undefined): RowEditor => ({ ...e, values: { ...e.values, [name]: value } });

function same(a: EditValue | undefined, b: EditValue | undefined): boolean {
  if (a === b) return true;
  if (a === undefined || b === undefined || a === null || b === null) return false;
  if (a instanceof Uint8Array && b instanceof Uint8Array) return a.length === b.length && a.every((x, i) => x === b[i]);
  if (typeof a === 'object' && typeof b === 'object' && !(a instanceof Uint8Array) && !(b instanceof Uint8Array)) {
    return a.raw === b.raw && same(a.value as EditValue, b.value as EditValue);
  }
  return false;
}

// A field is changed when it is set in an insert, or differs from the row's value in an update.
export const changed = (e: RowEditor, name: string): boolean =>
  e.mode === 'Insert' ? e.values[name] !== undefined : !same(e.values[name], e.before[name]);

export const updateFailed = { title: 'Update failed', text: 'Primary key not found' };

// The statement the editor runs, or the reason there is none.
export function editorSql(b: Builders, entry: { schema: string; table: string }, columns: readonly ColumnInfo[], e: RowEditor): { sql: string } | { error: string } {
  const set: { column: string; value: EditValue; type: string }[] = columns.filter((c) => e.values[c.name] !== undefined && changed(e, c.name))
    .map((c) => ({ column: c.name, value: e.values[c.name]!, type: c.datatype }));
  if (e.mode === 'Insert') return { sql: b.insertSql(entry, set) };
  if (e.condition.length === 0) return { error: updateFailed.text };
  if (set.length === 0) return { error: '' };
  return { sql: b.updateSql(entry, set, e.condition) };
}

// A raw value must say something: an empty expression would leave the statement broken.
export const emptyRaw = (v: EditValue | undefined) => typeof v === 'object' && v !== null && !(v instanceof Uint8Array) && v.raw && String(v.value) === '';
