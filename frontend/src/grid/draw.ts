// Drawing the grid onto its canvas: only the rows and columns inside the viewport, the header
// and the row-number column frozen at the top and left. Colours come from the theme tokens.
import type { QueryColumn } from '../runtime/binary';
import type { ResultRows } from '../runtime/rows';
import type { TransformType } from '../runtime/storage';
import { showValue, type DisplaySettings, type Shown, type Tone } from './display';
import { cellIndex, type EditValue } from './edits';
import { cellPadding, fkMarkWidth, headerHeight, keyMarkWidth, rowHeight, visibleColumns, visibleRows, type ColumnLayout } from './layout';
import type { Selection } from './selection';
import { visibleText } from '../ui/visibleText';

export interface Palette {
  bg: string; header: string; line: string; text: string; muted: string; number: string; boolean: string;
  identifier: string; code: string; selected: string; focus: string; danger: string; dangerTint: string;
  change: string; changeTint: string; key: string;
}

export function readPalette(el: Element): Palette {
  const css = getComputedStyle(el);
  const v = (name: string) => css.getPropertyValue(name).trim();
  return {
    bg: v('--bg-pane'), header: v('--bg-sunken'), line: v('--border'), text: v('--text'), muted: v('--text-faint'),
    number: v('--grid-number'), boolean: v('--grid-boolean'), identifier: v('--grid-identifier'), code: v('--text-muted'),
    selected: v('--bg-selected'), focus: v('--accent'), danger: v('--danger'), dangerTint: v('--grid-delete-tint'),
    change: v('--warning'), changeTint: v('--grid-change-tint'), key: v('--warning'),
  };
}

export interface Fonts { cell: string; mono: string; name: string; type: string }

// The grid's fonts with the editor font the settings choose for code. A canvas's font takes no
// custom properties, so they name the pages' font families again here (styles/tokens.css).
export function gridFonts(fontFamily: string): Fonts {
  const code = `'${fontFamily}', 'JetBrains Mono', 'DejaVu Sans Mono', monospace`;
  const ui = 'system-ui, sans-serif';
  return { cell: `13px ${ui}`, mono: `13px ${code}`, name: `500 14px ${ui}`, type: `12px ${ui}` };
}

// Draws a line of text in each of the grid's fonts on a canvas of its own: the first text a
// canvas draws in a font finds and prepares that font, which took a new result's first frame
// tens of milliseconds. Done before the rows come (while the statement is written or runs), the
// rows' first frame finds them ready. Each font is prepared in a task of its own: one takes
// 10-45 ms, and the four together held a frame for 90-150 ms at the key press that runs a
// statement. One canvas draws all four: a canvas that has drawn holds memory until it is
// collected, and a canvas per font left the web process 2-3 MB larger. The canvas is in the
// page while it draws (hidden, and gone again after the last font): one outside the page
// prepared its fonts for itself only, and the grid's first frame still took 10-15 ms more on its
// header's text. Answers whether it started (false: they are made ready already, or on their
// way).
const warmed = new Set<string>();
export function warmFonts(fonts: Fonts): boolean {
  const key = fonts.mono; // the one font that follows the settings
  if (warmed.has(key)) return false;
  warmed.add(key);
  const left = [fonts.cell, fonts.mono, fonts.name, fonts.type];
  const canvas = document.createElement('canvas');
  canvas.width = 64;
  canvas.height = 32;
  canvas.setAttribute('aria-hidden', 'true');
  canvas.style.cssText = 'position:fixed;left:0;top:0;visibility:hidden;pointer-events:none';
  const step = () => {
    const font = left.shift();
    if (font === undefined) { canvas.remove(); return; }
    if (!warmFont(canvas, font)) { canvas.remove(); warmed.delete(key); return; } // no canvas here: nothing to prepare
    setTimeout(step, 0);
  };
  setTimeout(step, 0);
  return true;
}

function warmFont(canvas: HTMLCanvasElement, font: string): boolean {
  if (!canvas.isConnected) document.body.append(canvas);
  const ctx = canvas.getContext('2d');
  if (!ctx) return false;
  ctx.font = font;
  ctx.fillText('0123456789 abcxyz ABCXYZ #…', 0, 10);
  asciiAdvances(font);
  return true;
}

export interface Frame {
  width: number; height: number; // the viewport, CSS pixels
  scrollLeft: number; rowsTop: number; // rowsTop: the content offset of the first row's top edge
  columns: readonly QueryColumn[];
  typeLabels?: readonly string[]; // the header's name of each column's type, where it differs from its data type
  rows: ResultRows;
  layout: ColumnLayout; numberWidth: number; startNumber: number;
  transforms: readonly (TransformType | null)[];
  primaryKeys: ReadonlySet<string>;
  fkColumns: ReadonlySet<string>; fkIntoColumns: ReadonlySet<string>;
  selection: Selection; deletions: ReadonlySet<number>; changes: ReadonlyMap<number, EditValue>;
  sort: { name: string; type: 'Ascending' | 'Descending' } | null;
  settings: DisplaySettings; palette: Palette; fonts: Fonts;
}

// Text widths: printable ASCII adds up the advances of its characters, measured once per font
// (a scroll brings hundreds of texts never seen before each frame, and measuring each would
// cost more than the frame); other texts are measured once per font and text, in a cache that
// is dropped when it grows large.
const widths = new Map<string, number>();
const maxCached = 20000;
const advances = new Map<string, Float64Array>();

// Measuring has a context of its own, so it never changes the font a drawing context is using.
let measurer: CanvasRenderingContext2D | null = null;
const measuring = () => (measurer ??= document.createElement('canvas').getContext('2d'));
const guessedAdvance = 8; // where no canvas can measure (tests without one)

function asciiAdvances(font: string): Float64Array {
  let a = advances.get(font);
  if (!a) {
    const ctx = measuring();
    if (ctx) ctx.font = font;
    a = new Float64Array(128);
    for (let c = 32; c < 127; c++) a[c] = ctx ? ctx.measureText(String.fromCharCode(c)).width : guessedAdvance;
    advances.set(font, a);
  }
  return a;
}

export function measure(font: string, text: string): number {
  const a = asciiAdvances(font);
  let sum = 0;
  let i = 0;
  for (; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 32 || c > 126) break;
    sum += a[c];
  }
  if (i === text.length) return sum;
  const key = `${font}\u0000${text}`;
  let w = widths.get(key);
  if (w === undefined) {
    if (widths.size > maxCached) widths.clear();
    const ctx = measuring();
    if (ctx) ctx.font = font;
    w = ctx ? ctx.measureText(text).width : text.length * guessedAdvance;
    widths.set(key, w);
  }
  return w;
}

// The text cut to fit `max` pixels, ending with "…" when cut.
export function fit(font: string, text: string, max: number): string {
  if (measure(font, text) <= max) return text;
  const ellipsis = measure(font, '…');
  let lo = 0;
  let hi = text.length;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (measure(font, text.slice(0, mid)) + ellipsis <= max) lo = mid; else hi = mid - 1;
  }
  return lo === 0 ? '' : `${text.slice(0, lo)}…`;
}

const toneColour = (p: Palette, tone: Tone) =>
  ({ text: p.text, muted: p.muted, number: p.number, boolean: p.boolean, identifier: p.identifier, code: p.code })[tone];

export function shownEdit(edit: EditValue, datatype: string, transform: TransformType | null, s: DisplaySettings): Shown {
  if (edit.kind === 'default') return { text: 'DEFAULT', tone: 'muted', mono: false };
  if (edit.kind === 'raw') return { text: edit.sql, tone: 'code', mono: true };
  return showValue(edit.value, datatype, transform, s);
}

// Answers the first and last row drawn (inclusive; last < first when none is).
export function drawGrid(ctx: CanvasRenderingContext2D, f: Frame): [number, number] {
  const p = f.palette;
  const colCount = f.columns.length;
  ctx.fillStyle = p.bg;
  ctx.fillRect(0, 0, f.width, f.height);
  ctx.textBaseline = 'middle';

  const bodyHeight = f.height - headerHeight;
  const [first, last] = visibleRows(f.rowsTop, bodyHeight, f.rows.length);
  const [c0, c1] = visibleColumns(f.layout, f.scrollLeft, f.width, f.numberWidth);
  const yOf = (row: number) => headerHeight + row * rowHeight - f.rowsTop;
  const xOf = (col: number) => f.layout.lefts[col] - f.scrollLeft;

  // Body cells.
  let curFont = '';
  let curFill = '';
  for (let r = first; r <= last; r++) {
    const y = yOf(r);
    const selected = f.selection.rows.has(r);
    if (selected) { ctx.fillStyle = curFill = p.selected; ctx.fillRect(f.numberWidth, y, f.width, rowHeight); }
    for (let c = c0; c <= c1; c++) {
      const x = xOf(c);
      const w = f.layout.widths[c];
      const col = f.columns[c];
      const edit = f.changes.get(cellIndex(r, c, colCount));
      if (edit) {
        ctx.fillStyle = curFill = p.changeTint;
        ctx.fillRect(x, y, w, rowHeight);
        ctx.strokeStyle = p.change;
        ctx.strokeRect(x + 0.5, y + 0.5, w - 1, rowHeight - 1);
      }
      const shown = edit ? shownEdit(edit, col.datatype, f.transforms[c], f.settings) : showValue(f.rows.cell(r, c), col.datatype, f.transforms[c], f.settings);
      const marks = (f.fkColumns.has(col.name) ? fkMarkWidth : 0) + (f.fkIntoColumns.has(col.name) ? fkMarkWidth : 0);
      const font = shown.mono ? f.fonts.mono : f.fonts.cell;
      const text = fit(font, shown.text, w - 2 * cellPadding - marks);
      // Font and colour are set only when they change: setting either is not free.
      if (font !== curFont) { ctx.font = font; curFont = font; }
      const colour = edit ? p.change : toneColour(p, shown.tone);
      if (colour !== curFill) { ctx.fillStyle = colour; curFill = colour; }
      ctx.fillText(text, x + cellPadding, y + rowHeight / 2);
      if (marks > 0) drawKeyMarks(ctx, p, x + w - marks - 4, y, f.fkColumns.has(col.name), f.fkIntoColumns.has(col.name));
    }
    if (f.deletions.has(r)) {
      ctx.fillStyle = curFill = p.dangerTint;
      ctx.fillRect(f.numberWidth, y, f.width - f.numberWidth, rowHeight);
      ctx.strokeStyle = p.danger;
      ctx.strokeRect(f.numberWidth + 0.5, y + 0.5, Math.min(f.width, f.layout.total - f.scrollLeft) - f.numberWidth - 1, rowHeight - 1);
    }
  }

  // Grid lines.
  ctx.strokeStyle = p.line;
  ctx.lineWidth = 1;
  ctx.beginPath();
  for (let r = first; r <= last + 1; r++) {
    const y = Math.round(yOf(r)) + 0.5;
    ctx.moveTo(0, y); ctx.lineTo(Math.min(f.width, f.layout.total - f.scrollLeft), y);
  }
  for (let c = c0; c <= c1; c++) {
    const x = Math.round(xOf(c) + f.layout.widths[c]) - 0.5;
    ctx.moveTo(x, headerHeight); ctx.lineTo(x, Math.min(f.height, yOf(last + 1)));
  }
  ctx.stroke();

  // The focused cell.
  const focus = f.selection.focus;
  if (focus && focus.row >= first && focus.row <= last && focus.col >= c0 && focus.col <= c1) {
    ctx.strokeStyle = p.focus;
    ctx.lineWidth = 2;
    ctx.strokeRect(xOf(focus.col) + 1, yOf(focus.row) + 1, f.layout.widths[focus.col] - 2, rowHeight - 2);
    ctx.lineWidth = 1;
  }

  // Header.
  ctx.fillStyle = p.header;
  ctx.fillRect(0, 0, f.width, headerHeight);
  for (let c = c0; c <= c1; c++) {
    const x = xOf(c);
    const w = f.layout.widths[c];
    const col = f.columns[c];
    let tx = x + cellPadding;
    if (f.primaryKeys.has(col.name)) { drawPrimaryKey(ctx, p, tx, headerHeight / 2); tx += keyMarkWidth; }
    const sortMark = f.sort?.name === col.name ? 14 : 0;
    const room = x + w - cellPadding - sortMark - tx;
    // A name's hidden characters are written out (see visibleText).
    const shown = visibleText(col.name);
    const name = fit(f.fonts.name, shown, room);
    ctx.font = f.fonts.name;
    ctx.fillStyle = p.text;
    ctx.fillText(name, tx, headerHeight / 2);
    const nameWidth = measure(f.fonts.name, name);
    const label = f.typeLabels?.[c] ?? col.datatype;
    if (label && name === shown) {
      const type = fit(f.fonts.type, label, room - nameWidth - 6);
      ctx.font = f.fonts.type;
      ctx.fillStyle = p.muted;
      ctx.fillText(type, tx + nameWidth + 6, headerHeight / 2 + 1);
    }
    if (sortMark) drawSortMark(ctx, p, x + w - cellPadding - 8, headerHeight / 2, f.sort!.type === 'Ascending');
  }
  ctx.strokeStyle = p.line;
  ctx.beginPath();
  ctx.moveTo(0, headerHeight - 0.5); ctx.lineTo(f.width, headerHeight - 0.5);
  for (let c = c0; c <= c1; c++) {
    const x = Math.round(xOf(c) + f.layout.widths[c]) - 0.5;
    ctx.moveTo(x, 0); ctx.lineTo(x, headerHeight);
  }
  ctx.stroke();

  // Row numbers, frozen at the left.
  ctx.fillStyle = p.header;
  ctx.fillRect(0, 0, f.numberWidth, f.height);
  ctx.font = f.fonts.mono;
  ctx.textAlign = 'right';
  for (let r = first; r <= last; r++) {
    const y = yOf(r);
    if (f.selection.rows.has(r)) { ctx.fillStyle = p.selected; ctx.fillRect(0, y, f.numberWidth, rowHeight); }
    ctx.fillStyle = f.deletions.has(r) ? p.danger : p.muted;
    ctx.fillText(String(f.startNumber + r), f.numberWidth - cellPadding, y + rowHeight / 2);
  }
  ctx.textAlign = 'left';
  ctx.fillStyle = p.muted;
  ctx.font = f.fonts.name;
  ctx.fillText('#', cellPadding, headerHeight / 2);
  ctx.strokeStyle = p.line;
  ctx.beginPath();
  ctx.moveTo(f.numberWidth - 0.5, 0); ctx.lineTo(f.numberWidth - 0.5, f.height);
  ctx.moveTo(0, headerHeight - 0.5); ctx.lineTo(f.numberWidth, headerHeight - 0.5);
  ctx.stroke();
  return [first, last];
}

function drawPrimaryKey(ctx: CanvasRenderingContext2D, p: Palette, x: number, y: number): void {
  ctx.strokeStyle = p.key;
  ctx.lineWidth = 1.5;
  ctx.beginPath();
  ctx.arc(x + 4, y, 3.5, 0, Math.PI * 2);
  ctx.moveTo(x + 7.5, y); ctx.lineTo(x + 15, y);
  ctx.moveTo(x + 12, y); ctx.lineTo(x + 12, y + 3);
  ctx.moveTo(x + 15, y); ctx.lineTo(x + 15, y + 3);
  ctx.stroke();
  ctx.lineWidth = 1;
}

function drawSortMark(ctx: CanvasRenderingContext2D, p: Palette, x: number, y: number, up: boolean): void {
  ctx.fillStyle = p.focus;
  ctx.beginPath();
  if (up) { ctx.moveTo(x - 4, y + 2); ctx.lineTo(x + 4, y + 2); ctx.lineTo(x, y - 3); }
  else { ctx.moveTo(x - 4, y - 2); ctx.lineTo(x + 4, y - 2); ctx.lineTo(x, y + 3); }
  ctx.fill();
}

// An arrow to the right for a foreign key of the column, to the left for one into the table.
function drawKeyMarks(ctx: CanvasRenderingContext2D, p: Palette, x: number, y: number, out: boolean, into: boolean): void {
  ctx.strokeStyle = p.focus;
  ctx.lineWidth = 1.5;
  const mid = y + rowHeight / 2;
  let at = x;
  const arrow = (right: boolean) => {
    ctx.beginPath();
    ctx.moveTo(at + 3, mid); ctx.lineTo(at + 13, mid);
    if (right) { ctx.moveTo(at + 9, mid - 4); ctx.lineTo(at + 13, mid); ctx.lineTo(at + 9, mid + 4); }
    else { ctx.moveTo(at + 7, mid - 4); ctx.lineTo(at + 3, mid); ctx.lineTo(at + 7, mid + 4); }
    ctx.stroke();
    at += fkMarkWidth;
  };
  if (out) arrow(true);
  if (into) arrow(false);
  ctx.lineWidth = 1;
}
