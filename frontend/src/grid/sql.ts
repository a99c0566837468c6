// The SQL texts the grid writes: the bytes literal of the Text and CSV copy forms and the
// multi-row INSERT of "INSERT SQL" copies and SQL exports. Both come from the page's SQL
// dialect, through `gridSql`, so one module decides how every kind quotes names and values;
// a view may install a writer of its own with `setGridSqlWriter`.
import { bytesForm, hex, insertRowsSql, isSqlKind, type Entry } from '../dialect';
import type { Value } from '../runtime/binary';

export type { Entry };

export interface GridSqlWriter {
  // The SQL literal of bytes for the connected kind (lower-case hex digits in the kind's form).
  bytesLiteral(kind: string, bytes: Uint8Array): string;
  // "INSERT INTO {entry} (cols) VALUES" + a line break + one "(values)" per row joined by "," and
  // a line break, then ";".
  insertRows(kind: string, entry: Entry, columns: readonly string[], rows: readonly (readonly Value[])[]): string;
}

const isNested = (v: Value): v is Value[] | { [k: string]: Value } => typeof v === 'object' && v !== null && !(v instanceof Uint8Array);

// Nested values (arrays and maps some engines answer) go into SQL as their JSON text.
const flat = (v: Value) => (isNested(v) ? JSON.stringify(v, (_k, x) => (typeof x === 'bigint' ? x.toString() : x)) : v);

const dialectWriter: GridSqlWriter = {
  // A key-value view has no SQL kind: its bytes are written in the common X'hex' form.
  bytesLiteral: (kind, bytes) => (isSqlKind(kind) ? bytesForm(kind)! : (h: string) => `X'${h}'`)(hex(bytes)),
  insertRows(kind, entry, columns, rows) {
    if (!isSqlKind(kind)) throw new Error('Unsupported');
    return insertRowsSql(kind, entry, columns, rows.map((r) => r.map(flat)));
  },
};

let writer: GridSqlWriter = dialectWriter;

export const gridSql = (): GridSqlWriter => writer;

export function setGridSqlWriter(w: GridSqlWriter): void {
  writer = w;
}
