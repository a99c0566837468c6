// The grid's geometry: row height, column widths and which rows and columns a viewport shows.
// Everything is measured in CSS pixels; only the visible cells are ever drawn.
export const rowHeight = 32;
export const headerHeight = 32;
export const numberColumnMin = 56; // the "#" column of row numbers
export const columnMin = 80;
export const columnDefault = 140;
export const keyMarkWidth = 24; // room for the primary-key mark before a key column's name
export const cellPadding = 12; // each side of a cell's text
export const fkMarkWidth = 18;

export interface ColumnLayout { lefts: number[]; widths: number[]; total: number }

// The default width of a column: the larger of 140 and its name (14 px) plus its type (12 px)
// plus 24, with 24 more for a primary-key column.
export function defaultWidth(nameWidth: number, typeWidth: number, primaryKey: boolean): number {
  return Math.max(columnDefault, Math.ceil(nameWidth + typeWidth + 24 + (primaryKey ? keyMarkWidth : 0)));
}

export function numberColumnWidth(lastRowNumber: number, digitWidth: number): number {
  return Math.max(numberColumnMin, Math.ceil(String(lastRowNumber).length * digitWidth + 2 * cellPadding));
}

export function layoutColumns(widths: readonly number[], start: number): ColumnLayout {
  const lefts: number[] = new Array(widths.length);
  let x = start;
  for (let i = 0; i < widths.length; i++) { lefts[i] = x; x += widths[i]; }
  return { lefts, widths: [...widths], total: x };
}

// The first and last (inclusive) index of the items that a window [from, from + size) touches.
export function visibleRows(scrollTop: number, height: number, rowCount: number): [number, number] {
  if (rowCount === 0) return [0, -1];
  const first = Math.max(0, Math.floor(scrollTop / rowHeight));
  const last = Math.min(rowCount - 1, Math.floor((scrollTop + Math.max(0, height - 1)) / rowHeight));
  return [first, last];
}

export function visibleColumns(layout: ColumnLayout, scrollLeft: number, width: number, frozen: number): [number, number] {
  const n = layout.widths.length;
  if (n === 0) return [0, -1];
  const from = scrollLeft + frozen;
  const to = scrollLeft + width;
  let lo = 0;
  let hi = n - 1;
  // Binary search for the first column whose right edge passes the left of the view.
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (layout.lefts[mid] + layout.widths[mid] <= from) lo = mid + 1; else hi = mid;
  }
  let last = lo;
  while (last + 1 < n && layout.lefts[last + 1] < to) last++;
  return [lo, last];
}

// A column's width after dragging its border by `dx`, never below the minimum.
export const resized = (width: number, dx: number) => Math.max(columnMin, Math.round(width + dx));
