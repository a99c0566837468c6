// What the grid records of edits, as plain data: pending deletions (row indexes) and pending
// changes (cell index → edit value). Turning them into SQL is the table view's business.
import type { Value } from '../runtime/binary';

export type EditValue =
  | { kind: 'value'; value: Value } // a value, quoted like any value
  | { kind: 'default' } // the column default
  | { kind: 'raw'; sql: string }; // an SQL expression taken as written

export const cellIndex = (row: number, col: number, colCount: number) => row * colCount + col;

// Whether an edit differs from the stored value: null against a value, a plain text against
// the stored value's text; raw SQL, the default marker and chosen bytes always differ.
export function differs(edit: EditValue, stored: Value, storedText: string): boolean {
  if (edit.kind !== 'value') return true;
  const v = edit.value;
  if (v === null || stored === null) return v !== stored;
  if (v instanceof Uint8Array) return true;
  return String(v) !== storedText;
}
