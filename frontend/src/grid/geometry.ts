// The grid's geometry and drawing as its component uses them: the columns' widths and places, the
// rows' offset on a scroller whose height is capped, what a point of the scroller hits, the scroll
// that brings a cell into view, a column border's drag and fit, and the frame drawn on the canvas.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, type RefObject } from 'react';
import type { QueryColumn } from '../runtime/binary';
import { stageMark } from '../runtime/stages';
import { showValue } from './display';
import { drawGrid, measure, shownEdit, type Fonts, type Frame } from './draw';
import { cellIndex } from './edits';
import {
  cellPadding, columnMin, defaultWidth, fkMarkWidth, headerHeight, layoutColumns, numberColumnWidth, resized, rowHeight,
} from './layout';
import type { Cell } from './selection';
import type { GridViewState, GridViewStore, MenuTarget } from './store';

// Browsers cap the height of an element; taller results scroll a shorter area scaled to them.
const maxScrollHeight = 8_000_000;

export type Hit = MenuTarget & { x: number; y: number; border?: number; mark?: 'out' | 'into' };

export interface GeometryInput {
  columns: readonly QueryColumn[];
  rowCount: number;
  typeLabels: readonly string[];
  fonts: Fonts;
  startNumber: number;
  primaryKeys: ReadonlySet<string>;
  fkColumns: ReadonlySet<string>;
  fkIntoColumns: ReadonlySet<string>;
  state: Pick<GridViewState, 'sizes' | 'viewport' | 'scroll' | 'selection'>;
}

export function useGridGeometry(g: GeometryInput, scrollerRef: RefObject<HTMLDivElement | null>, view: GridViewStore) {
  const { columns, rowCount, typeLabels, fonts, startNumber, primaryKeys, fkColumns, fkIntoColumns } = g;
  const { sizes, viewport, scroll, selection } = g.state;
  const numberWidth = useMemo(() => numberColumnWidth(startNumber + rowCount - 1,
    measure(fonts.mono, '0')), [rowCount, startNumber, fonts]);
  const widths = useMemo(() => columns.map((c, i) => {
    const stored = sizes[c.name];
    if (typeof stored === 'number' && stored >= columnMin) return stored;
    const nw = measure(fonts.name, c.name);
    const tw = measure(fonts.type, typeLabels[i]);
    return defaultWidth(nw, tw, primaryKeys.has(c.name));
  }), [columns, typeLabels, sizes, fonts, primaryKeys]);
  const layout = useMemo(() => layoutColumns(widths, numberWidth), [widths, numberWidth]);

  // Vertical geometry: the scroller's height is capped and scroll positions scaled.
  const contentHeight = headerHeight + rowCount * rowHeight;
  const scrollHeight = Math.min(contentHeight, maxScrollHeight);
  const bodyView = Math.max(0, viewport.height - headerHeight);
  const rowsSpan = Math.max(0, rowCount * rowHeight - bodyView);
  const scrollSpan = Math.max(0, scrollHeight - headerHeight - bodyView);
  const toRowsTop = useCallback((top: number) => (scrollSpan === 0 ? 0 : Math.min(rowsSpan, top * (rowsSpan / scrollSpan))), [rowsSpan, scrollSpan]);
  const toScrollTop = useCallback((rowsTop: number) => (rowsSpan === 0 ? 0 : rowsTop * (scrollSpan / rowsSpan)), [rowsSpan, scrollSpan]);
  // A key move sets the rows' offset exactly; the scroller's position, scaled and rounded to
  // its pixels, is many rows' pixels coarse on huge results and could cut the row moved to.
  // The exact offset holds while the scroller stays where that move put it.
  const exactRef = useRef<{ top: number; rowsTop: number; rowsSpan: number; scrollSpan: number } | null>(null);
  const rowsTopAt = (top: number) => {
    const x = exactRef.current;
    return x && x.top === top && x.rowsSpan === rowsSpan && x.scrollSpan === scrollSpan ? x.rowsTop : toRowsTop(top);
  };
  const rowsTop = rowsTopAt(scroll.top);

  const hit = (clientX: number, clientY: number): Hit | null => {
    const el = scrollerRef.current!;
    const rect = el.getBoundingClientRect();
    // The element's own scroll position: a click may come before the redraw of a scroll.
    const left = el.scrollLeft;
    const top = rowsTopAt(el.scrollTop);
    const x = clientX - rect.left;
    const y = clientY - rect.top;
    if (x > el.clientWidth || y > el.clientHeight) return null; // the scroll bars
    const cx = x + left;
    let col = -1;
    if (x >= numberWidth) {
      for (let c = 0; c < columns.length; c++) {
        if (cx >= layout.lefts[c] && cx < layout.lefts[c] + layout.widths[c]) { col = c; break; }
      }
    }
    if (y < headerHeight) {
      // Within 4 pixels of a column's right edge: its border, for resizing.
      for (let c = 0; c < columns.length; c++) {
        const edge = layout.lefts[c] + layout.widths[c] - left;
        if (edge > numberWidth && Math.abs(x - edge) <= 4) return { kind: 'header', col: c, x, y, border: c };
      }
      return col < 0 ? null : { kind: 'header', col, x, y };
    }
    const row = Math.floor((y - headerHeight + top) / rowHeight);
    if (row < 0 || row >= rowCount) return null;
    if (col < 0) return x < numberWidth && columns.length > 0 ? { kind: 'cell', cell: { row, col: selection.focus?.col ?? 0 }, x, y } : null;
    const name = columns[col].name;
    const right = layout.lefts[col] + layout.widths[col] - 4 - cx;
    const outMark = fkColumns.has(name);
    const intoMark = fkIntoColumns.has(name);
    const marks = (outMark ? fkMarkWidth : 0) + (intoMark ? fkMarkWidth : 0);
    let mark: 'out' | 'into' | undefined;
    if (right >= 0 && right < marks) mark = intoMark && right < fkMarkWidth ? 'into' : outMark ? 'out' : 'into';
    return { kind: 'cell', cell: { row, col }, x, y, mark };
  };

  // Scrolls the cell into view and takes the new position into the state at once, so that the
  // frame after the key already draws it (the scroller's own scroll event comes a frame later).
  const ensureVisible = (cell: Cell) => {
    const el = scrollerRef.current;
    if (!el) return;
    const top = cell.row * rowHeight;
    const nowTop = rowsTopAt(el.scrollTop);
    let nextRowsTop = nowTop;
    if (top < nowTop) nextRowsTop = top;
    else if (top + rowHeight > nowTop + bodyView) nextRowsTop = Math.max(0, top + rowHeight - bodyView);
    if (nextRowsTop !== nowTop) {
      el.scrollTop = toScrollTop(nextRowsTop);
      exactRef.current = { top: el.scrollTop, rowsTop: nextRowsTop, rowsSpan, scrollSpan };
    }
    const left = layout.lefts[cell.col] - numberWidth;
    const right = layout.lefts[cell.col] + layout.widths[cell.col];
    if (left < el.scrollLeft) el.scrollLeft = left;
    else if (right > el.scrollLeft + viewport.width) el.scrollLeft = right - viewport.width;
    view.setScroll(el.scrollLeft, el.scrollTop);
  };

  // Where a cell stands on the canvas, for the viewer drawn over it.
  const cellRect = (cell: Cell) => ({
    left: layout.lefts[cell.col] - scroll.left,
    top: headerHeight + cell.row * rowHeight - rowsTop,
    width: layout.widths[cell.col],
    height: rowHeight,
  });

  return { numberWidth, layout, scrollHeight, bodyView, rowsTop, hit, ensureVisible, cellRect };
}

// Follows a drag of a column's border from `startX`: each move tells the width so far, the
// release the width it ends at.
export function dragBorder(startX: number, startWidth: number, onMove: (width: number) => void, onEnd: (width: number) => void): void {
  let width = startWidth;
  const moveResize = (m: PointerEvent) => {
    width = resized(startWidth, m.clientX - startX);
    onMove(width);
  };
  const up = () => {
    window.removeEventListener('pointermove', moveResize);
    window.removeEventListener('pointerup', up);
    onEnd(width);
  };
  window.addEventListener('pointermove', moveResize);
  window.addEventListener('pointerup', up);
}

// "Resize column to fit" measures at most this many rows, so it answers at once on huge results.
const maxMeasuredRows = 10_000;

// The width that shows a column's name and the widest of its values as shown (edits included).
export function fittedWidth(f: Pick<Frame, 'columns' | 'rows' | 'changes' | 'transforms' | 'settings' | 'fonts' | 'fkColumns' | 'fkIntoColumns'>, col: number): number {
  const { columns, rows, changes, transforms, settings, fonts } = f;
  const c = columns[col];
  let widest = measure(fonts.name, c.name);
  const n = Math.min(rows.length, maxMeasuredRows);
  for (let r = 0; r < n; r++) {
    const edit = changes.get(cellIndex(r, col, columns.length));
    const shown = edit ? shownEdit(edit, c.datatype, transforms[col], settings) : showValue(rows.cell(r, col), c.datatype, transforms[col], settings);
    widest = Math.max(widest, measure(shown.mono ? fonts.mono : fonts.cell, shown.text));
  }
  const marks = (f.fkColumns.has(c.name) ? fkMarkWidth : 0) + (f.fkIntoColumns.has(c.name) ? fkMarkWidth : 0);
  return widest + 2 * cellPadding + marks + 4;
}

// Draws the grid's frame once per animation frame at most, with the latest state; nothing while
// there is no frame to draw (no colours read yet, no width).
export function useGridDraw(canvasRef: RefObject<HTMLCanvasElement | null>, frame: Frame | null): void {
  const frameRef = useRef(0);
  const drawRef = useRef<() => void>(() => {});
  drawRef.current = () => {
    const canvas = canvasRef.current;
    if (!canvas || !frame) return;
    const dpr = window.devicePixelRatio || 1;
    const w = Math.round(frame.width * dpr);
    const h = Math.round(frame.height * dpr);
    if (canvas.width !== w || canvas.height !== h) { canvas.width = w; canvas.height = h; }
    const ctx = canvas.getContext('2d');
    if (!ctx) return;
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    const [first, last] = drawGrid(ctx, frame);
    // What the canvas shows, for those who cannot read its pixels: the rows drawn (from 0) and
    // the focused cell.
    const focus = frame.selection.focus;
    const drawn = `${first} ${last}${focus ? ` ${focus.row} ${focus.col}` : ''}`;
    if (canvas.dataset.drawn !== drawn) { canvas.dataset.drawn = drawn; stageMark('grid', drawn); }
  };
  // Asked with the commit (a layout effect), so that a key's change is drawn in the very next
  // frame; a frame already asked for draws the latest state and is not asked again.
  useLayoutEffect(() => {
    if (frameRef.current) return;
    frameRef.current = requestAnimationFrame(() => { frameRef.current = 0; drawRef.current(); });
  });
  useEffect(() => () => cancelAnimationFrame(frameRef.current), []);
}
