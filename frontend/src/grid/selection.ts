// The grid's selection as plain data and the moves that change it. A selection is a set of row
// indexes, the row last selected alone (the anchor) and the focused cell.
export interface Cell { row: number; col: number }
export interface Selection { rows: ReadonlySet<number>; anchor: number | null; focus: Cell | null }

export const emptySelection: Selection = { rows: new Set(), anchor: null, focus: null };

function range(a: number, b: number): Set<number> {
  const s = new Set<number>();
  for (let i = Math.min(a, b); i <= Math.max(a, b); i++) s.add(i);
  return s;
}

export interface Modifiers { shift?: boolean; ctrl?: boolean }

// A click on a cell: alone, Shift extends from the anchor, Ctrl adds or removes the row.
export function click(sel: Selection, cell: Cell, m: Modifiers = {}): Selection {
  if (m.shift && sel.anchor !== null) return { rows: range(sel.anchor, cell.row), anchor: sel.anchor, focus: cell };
  if (m.ctrl) {
    const rows = new Set(sel.rows);
    if (rows.has(cell.row)) rows.delete(cell.row); else rows.add(cell.row);
    return { rows, anchor: cell.row, focus: cell };
  }
  return { rows: new Set([cell.row]), anchor: cell.row, focus: cell };
}

// Home and End go to the row's first and last cell, `top` and `bottom` (Ctrl+Home, Ctrl+End) to
// the grid's first and last cell, and the page moves go `page` rows up or down.
export type Move = 'up' | 'down' | 'left' | 'right' | 'first' | 'last' | 'next' | 'previous'
  | 'home' | 'end' | 'top' | 'bottom' | 'pageUp' | 'pageDown';

// A key move of the focus over a grid of `rowCount` × `colCount` cells. Shift extends the rows
// from the anchor on the vertical moves by a row or a page.
export function move(sel: Selection, how: Move, rowCount: number, colCount: number, shift = false, page = 1): Selection {
  if (rowCount === 0 || colCount === 0) return sel;
  const at = sel.focus ?? { row: 0, col: 0 };
  const alone = (cell: Cell): Selection => ({ rows: new Set([cell.row]), anchor: cell.row, focus: cell });
  const clampRow = (r: number) => Math.max(0, Math.min(rowCount - 1, r));
  const vertical = (by: number): Selection => {
    // Without a focus the first move lands on the first row.
    const row = sel.focus ? clampRow(at.row + by) : 0;
    const cell = { row, col: at.col };
    if (shift) {
      const anchor = sel.anchor ?? at.row;
      return { rows: range(anchor, row), anchor, focus: cell };
    }
    return alone(cell);
  };
  switch (how) {
    case 'up': return vertical(-1);
    case 'down': return vertical(1);
    case 'pageUp': return vertical(-Math.max(1, page));
    case 'pageDown': return vertical(Math.max(1, page));
    case 'first': return alone({ row: 0, col: at.col });
    case 'last': return alone({ row: rowCount - 1, col: at.col });
    case 'top': return alone({ row: 0, col: 0 });
    case 'bottom': return alone({ row: rowCount - 1, col: colCount - 1 });
    case 'left': return { ...sel, focus: { row: at.row, col: Math.max(0, at.col - 1) } };
    case 'right': return { ...sel, focus: { row: at.row, col: Math.min(colCount - 1, at.col + 1) } };
    case 'home': return { ...sel, focus: { row: at.row, col: 0 } };
    case 'end': return { ...sel, focus: { row: at.row, col: colCount - 1 } };
    case 'next':
    case 'previous': {
      // Row by row, wrapping around from the last cell to the first and back.
      const total = rowCount * colCount;
      const index = sel.focus ? at.row * colCount + at.col : how === 'next' ? -1 : 0;
      const next = (index + (how === 'next' ? 1 : -1) + total) % total;
      return alone({ row: Math.floor(next / colCount), col: next % colCount });
    }
  }
}

export function selectAll(sel: Selection, rowCount: number): Selection {
  return { ...sel, rows: rowCount > 0 ? range(0, rowCount - 1) : new Set() };
}

// The selected rows in row order.
export function selectedRows(sel: Selection): number[] {
  return [...sel.rows].sort((a, b) => a - b);
}

// Backspace over the selection: when every selected row is marked already the marks go, else
// they are added.
export function toggleDeletions(deletions: ReadonlySet<number>, sel: Selection): Set<number> {
  const rows = selectedRows(sel);
  const next = new Set(deletions);
  if (rows.length === 0) return next;
  if (rows.every((r) => next.has(r))) rows.forEach((r) => next.delete(r));
  else rows.forEach((r) => next.add(r));
  return next;
}

// The keys that move the focus, as the grid reads them: Home, End and the page keys move it as
// the arrows do (the scroller's own scrolling by these keys never runs: it would leave the focus
// behind, and at a million rows takes many slow frames to get there).
export interface KeyPress { key: string; ctrl: boolean; shift: boolean }
export interface GridSize { rowCount: number; colCount: number; page: number } // page: rows in view

const keyMoves = new Map<string, (sel: Selection, k: KeyPress, g: GridSize) => Selection>([
  ['Home', (s, k, g) => move(s, k.ctrl ? 'top' : 'home', g.rowCount, g.colCount)],
  ['End', (s, k, g) => move(s, k.ctrl ? 'bottom' : 'end', g.rowCount, g.colCount)],
  ['PageUp', (s, k, g) => move(s, 'pageUp', g.rowCount, g.colCount, k.shift, g.page)],
  ['PageDown', (s, k, g) => move(s, 'pageDown', g.rowCount, g.colCount, k.shift, g.page)],
  ['ArrowUp', (s, k, g) => move(s, k.ctrl ? 'first' : 'up', g.rowCount, g.colCount, k.shift && !k.ctrl)],
  ['ArrowDown', (s, k, g) => move(s, k.ctrl ? 'last' : 'down', g.rowCount, g.colCount, k.shift && !k.ctrl)],
  ['ArrowLeft', (s, _k, g) => move(s, 'left', g.rowCount, g.colCount)],
  ['ArrowRight', (s, _k, g) => move(s, 'right', g.rowCount, g.colCount)],
  ['Tab', (s, k, g) => move(s, k.shift ? 'previous' : 'next', g.rowCount, g.colCount)],
]);

// The selection a key moves to, or null for a key that moves nothing.
export function keyMove(sel: Selection, k: KeyPress, g: GridSize): Selection | null {
  const f = keyMoves.get(k.key);
  return f ? f(sel, k, g) : null;
}

// Escape: no row selected, the focus stays.
export const clearRows = (sel: Selection): Selection => ({ ...sel, rows: new Set(), anchor: null });
