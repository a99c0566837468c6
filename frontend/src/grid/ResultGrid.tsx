// The result grid: rows drawn on a canvas, only those in view, so that results of millions of
// rows and hundreds of columns scroll as fast as small ones. A transparent scroller above the
// canvas carries the scroll bars and the pointer; the canvas is redrawn once per frame at most.
import * as ContextMenu from '@radix-ui/react-context-menu';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent as ReactPointerEvent } from 'react';
import { useTranslation } from 'react-i18next';
import type { QueryColumn, Value } from '../runtime/binary';
import { errorText } from '../runtime/ipc';
import type { ResultRows } from '../runtime/rows';
import { readClipboard, writeClipboard } from '../runtime/shell';
import { stageMark } from '../runtime/stages';
import { showMessage } from '../ui/dialogs';
import { CellViewer } from './CellViewer';
import { columnValues, copyForms, copyRows, insertTarget, textOf, type CopyForm } from './copy';
import { columnTransforms, showValue, typeLabel } from './display';
import { drawGrid, gridFonts, measure, readPalette, shownEdit, type Fonts } from './draw';
import { cellIndex, type EditValue } from './edits';
import {
  columnMin, defaultWidth, fkMarkWidth, headerHeight, layoutColumns, numberColumnWidth, resized, rowHeight, cellPadding,
} from './layout';
import { ContextMenuItem } from '../ui/MenuItem';
import './locales';
import { click, move, selectAll, selectedRows, toggleDeletions, type Cell, type Selection } from './selection';
import { useDisplaySettings, useEditorFont, useTransformRules } from './settings';
import { GridViewStore, useGridView, type MenuTarget } from './store';
import type { Entry } from './sql';
import './grid.css';

export interface FkTarget { toTable: { schema: string; table: string }; toColumn: string }
export type SortType = 'Ascending' | 'Descending';
export interface GridSort { name: string; type: SortType }
export type FilterType = 'IsNull' | 'IsNotNull' | 'Equal' | 'NotEqual' | 'GreaterThan' | 'GreaterThanOrEqual' | 'LessThan' | 'LessThanOrEqual';

export interface ResultGridProps {
  columns: readonly QueryColumn[];
  rows: ResultRows;
  kind: string; // the connection's kind: how bytes and INSERT texts are written
  viewName: string; // column widths are kept per view for the session
  entry?: Entry; // the shown table; a statement's result has none
  target?: Entry; // a statement's result: the one table it read, which its INSERT SQL copy names
  startNumber?: number;
  primaryKeys?: readonly string[];
  foreignKeys?: Record<string, FkTarget[]>;
  foreignKeysInto?: Record<string, FkTarget[]>;
  onFollowKey?: (target: FkTarget, row: number, col: number) => void;
  editable?: boolean;
  readOnly?: boolean; // a read-only connection: edits are disabled
  deletions?: ReadonlySet<number>;
  onDeletionsChange?: (next: Set<number>) => void;
  changes?: ReadonlyMap<number, EditValue>;
  onChangesChange?: (next: Map<number, EditValue>) => void;
  onFilter?: (column: string, type: FilterType, value: Value) => void;
  sort?: GridSort | null;
  onSort?: (sort: GridSort | null) => void;
  onRowEditor?: (row: number, mode: 'update' | 'insert') => void;
  onColumnTransform?: () => void;
}

// Browsers cap the height of an element; taller results scroll a shorter area scaled to them.
const maxScrollHeight = 8_000_000;
// "Resize column to fit" measures at most this many rows, so it answers at once on huge results.
const maxMeasuredRows = 10_000;

type Target = MenuTarget;

export function ResultGrid(props: ResultGridProps) {
  const { columns, rows, kind, viewName, entry, target } = props;
  const { t } = useTranslation();
  const settings = useDisplaySettings();
  const rules = useTransformRules();
  const fontFamily = useEditorFont();
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const scrollerRef = useRef<HTMLDivElement>(null);
  // Keys can come faster than the grid redraws: the store takes each change at once, so every
  // change starts from the latest selection (`view.getState().selection`).
  const [view] = useState(() => new GridViewStore(viewName));
  const { selection, sizes, viewport, scroll, menu, viewer, fkMenu, palette, clipboardText } = useGridView(view);
  const deletions = props.deletions ?? emptySet;
  const changes = props.changes ?? emptyMap;
  const editable = !!props.editable;
  const canEdit = editable && !props.readOnly;

  const fonts: Fonts = useMemo(() => gridFonts(fontFamily), [fontFamily]);

  // A new result closes open viewers and menus and starts without a selection. These run with
  // the commit, so no click in between can be undone by them.
  useLayoutEffect(() => { view.newResult(); }, [columns, rows, view]);
  useLayoutEffect(() => { view.clearSelection(); }, [props.deletions, view]);
  useEffect(() => { view.closeOverlays(); }, [props.foreignKeys, props.foreignKeysInto, view]);
  useEffect(() => { view.showView(viewName); }, [viewName, view]);

  // Theme colours, read again when the theme changes; read with the first commit, so that the
  // first frame after it already draws the rows.
  useLayoutEffect(() => {
    const el = scrollerRef.current!;
    view.setPalette(readPalette(el));
    const obs = new MutationObserver(() => view.setPalette(readPalette(el)));
    obs.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
    return () => obs.disconnect();
  }, [view]);

  useLayoutEffect(() => {
    const el = scrollerRef.current!;
    const update = () => view.setViewport(el.clientWidth, el.clientHeight);
    update();
    const obs = new ResizeObserver(update);
    obs.observe(el);
    return () => obs.disconnect();
  }, [view]);

  const primaryKeys = useMemo(() => new Set(props.primaryKeys ?? []), [props.primaryKeys]);
  const fkColumns = useMemo(() => new Set(Object.keys(props.foreignKeys ?? {}).filter((k) => props.foreignKeys![k].length > 0)), [props.foreignKeys]);
  const fkIntoColumns = useMemo(() => new Set(Object.keys(props.foreignKeysInto ?? {}).filter((k) => props.foreignKeysInto![k].length > 0)), [props.foreignKeysInto]);
  const transforms = useMemo(() => columnTransforms(rules, columns.map((c) => c.name), entry ? entry.table : null), [rules, columns, entry]);
  const startNumber = props.startNumber ?? 1;

  const numberWidth = useMemo(() => numberColumnWidth(startNumber + rows.length - 1,
    measure(fonts.mono, '0')), [rows.length, startNumber, fonts]);
  const typeLabels = useMemo(() => columns.map((c) => typeLabel(kind, c.datatype)), [columns, kind]);
  const widths = useMemo(() => columns.map((c, i) => {
    const stored = sizes[c.name];
    if (typeof stored === 'number' && stored >= columnMin) return stored;
    const nw = measure(fonts.name, c.name);
    const tw = measure(fonts.type, typeLabels[i]);
    return defaultWidth(nw, tw, primaryKeys.has(c.name));
  }), [columns, typeLabels, sizes, fonts, primaryKeys]);
  const layout = useMemo(() => layoutColumns(widths, numberWidth), [widths, numberWidth]);

  // Vertical geometry: the scroller's height is capped and scroll positions scaled.
  const contentHeight = headerHeight + rows.length * rowHeight;
  const scrollHeight = Math.min(contentHeight, maxScrollHeight);
  const bodyView = Math.max(0, viewport.height - headerHeight);
  const rowsSpan = Math.max(0, rows.length * rowHeight - bodyView);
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

  // One draw per animation frame, with the latest state.
  const frameRef = useRef(0);
  const drawRef = useRef<() => void>(() => {});
  drawRef.current = () => {
    const canvas = canvasRef.current;
    if (!canvas || !palette || viewport.width === 0) return;
    const dpr = window.devicePixelRatio || 1;
    const w = Math.round(viewport.width * dpr);
    const h = Math.round(viewport.height * dpr);
    if (canvas.width !== w || canvas.height !== h) { canvas.width = w; canvas.height = h; }
    const ctx = canvas.getContext('2d');
    if (!ctx) return;
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    const [first, last] = drawGrid(ctx, {
      width: viewport.width, height: viewport.height, scrollLeft: scroll.left, rowsTop,
      columns, typeLabels, rows, layout, numberWidth, startNumber, transforms, primaryKeys, fkColumns, fkIntoColumns,
      selection, deletions, changes, sort: props.sort ?? null, settings, palette, fonts,
    });
    // What the canvas shows, for those who cannot read its pixels: the rows drawn (from 0) and
    // the focused cell.
    const focus = selection.focus;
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

  const onScroll = () => {
    const el = scrollerRef.current!;
    // A key move has set this position already: no second render for its scroll event.
    view.setScroll(el.scrollLeft, el.scrollTop);
  };

  // ---- hit testing ----

  const hit = (clientX: number, clientY: number): (Target & { x: number; y: number; border?: number; mark?: 'out' | 'into' }) | null => {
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
    if (row < 0 || row >= rows.length) return null;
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

  // ---- copying ----

  const source = (rowIndexes: number[]) => ({ kind, columns, entry, target, rows: rows.pick(rowIndexes) });
  const copy = (text: string) => { writeClipboard(text).catch((e) => showMessage(t('q_error'), errorText(e))); };
  const copyCell = (cell: Cell) => copy(textOf(kind, rows.cell(cell.row, cell.col)));
  const copySelected = (form: CopyForm) => copy(copyRows(form, source(selectedRows(view.getState().selection))));

  // ---- column sizes ----

  const setWidth = (col: number, width: number) => view.setWidth(columns[col].name, Math.max(columnMin, Math.round(width)));

  const fitColumn = (col: number) => {
    const c = columns[col];
    let widest = measure(fonts.name, c.name);
    const n = Math.min(rows.length, maxMeasuredRows);
    for (let r = 0; r < n; r++) {
      const edit = changes.get(cellIndex(r, col, columns.length));
      const shown = edit ? shownEdit(edit, c.datatype, transforms[col], settings) : showValue(rows.cell(r, col), c.datatype, transforms[col], settings);
      widest = Math.max(widest, measure(shown.mono ? fonts.mono : fonts.cell, shown.text));
    }
    const marks = (fkColumns.has(c.name) ? fkMarkWidth : 0) + (fkIntoColumns.has(c.name) ? fkMarkWidth : 0);
    setWidth(col, widest + 2 * cellPadding + marks + 4);
  };

  // ---- pointer ----

  const dragRef = useRef<{ col: number; startX: number; startWidth: number; width: number } | null>(null);
  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    const h = hit(e.clientX, e.clientY);
    if (!h) return;
    if (h.kind === 'header') {
      if (h.border !== undefined) {
        e.preventDefault();
        const col = h.border;
        dragRef.current = { col, startX: e.clientX, startWidth: layout.widths[col], width: layout.widths[col] };
        const moveResize = (m: PointerEvent) => {
          const d = dragRef.current!;
          d.width = resized(d.startWidth, m.clientX - d.startX);
          view.dragWidth(columns[col].name, d.width);
        };
        const up = () => {
          window.removeEventListener('pointermove', moveResize);
          window.removeEventListener('pointerup', up);
          const d = dragRef.current!;
          dragRef.current = null;
          setWidth(d.col, d.width);
        };
        window.addEventListener('pointermove', moveResize);
        window.addEventListener('pointerup', up);
        return;
      }
      if (props.onSort) {
        const name = columns[h.col].name;
        const cur = props.sort;
        props.onSort(cur?.name !== name ? { name, type: 'Ascending' } : cur.type === 'Ascending' ? { name, type: 'Descending' } : null);
      }
      return;
    }
    if (h.mark && props.onFollowKey) {
      const name = columns[h.cell.col].name;
      const targets = (h.mark === 'out' ? props.foreignKeys : props.foreignKeysInto)?.[name] ?? [];
      if (targets.length === 1) props.onFollowKey(targets[0], h.cell.row, h.cell.col);
      else if (targets.length > 1) view.openFkMenu({ cell: h.cell, targets, x: h.x, y: h.y });
      return;
    }
    view.select((s) => click(s, h.cell, { shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey }));
  };

  const onDoubleClick = (e: React.MouseEvent) => {
    const h = hit(e.clientX, e.clientY);
    if (h?.kind === 'cell' && !h.mark) view.openViewer(h.cell);
  };

  const onContextMenu = (e: React.MouseEvent) => {
    const h = hit(e.clientX, e.clientY);
    if (!h) { e.preventDefault(); e.stopPropagation(); view.openMenu(null); return; }
    if (h.kind === 'cell') {
      // The row becomes the selection unless it is selected already.
      view.select((s) => (s.rows.has(h.cell.row) ? { ...s, focus: h.cell } : click(s, h.cell)));
    }
    view.openMenu(h.kind === 'cell' ? { kind: 'cell', cell: h.cell } : { kind: 'header', col: h.col });
  };

  // ---- keys ----

  const markDeletions = () => {
    if (!canEdit || !props.onDeletionsChange) return;
    props.onDeletionsChange(toggleDeletions(deletions, view.getState().selection));
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const selection = view.getState().selection;
    const ctrl = e.ctrlKey || e.metaKey;
    const key = e.key;
    const go = (next: Selection) => { e.preventDefault(); view.select(next); if (next.focus) ensureVisible(next.focus); };
    const n = rows.length;
    const m = columns.length;
    const page = Math.max(1, Math.floor(bodyView / rowHeight));
    // Home, End and the page keys move the focus as the arrows do: the scroller's own scrolling
    // by these keys never runs (it would leave the focus behind, and at a million rows takes
    // many slow frames to get there).
    if (key === 'Home') return go(move(selection, ctrl ? 'top' : 'home', n, m));
    if (key === 'End') return go(move(selection, ctrl ? 'bottom' : 'end', n, m));
    if (key === 'PageUp') return go(move(selection, 'pageUp', n, m, e.shiftKey, page));
    if (key === 'PageDown') return go(move(selection, 'pageDown', n, m, e.shiftKey, page));
    if (key === 'ArrowUp') return go(move(selection, ctrl ? 'first' : 'up', n, m, e.shiftKey && !ctrl));
    if (key === 'ArrowDown') return go(move(selection, ctrl ? 'last' : 'down', n, m, e.shiftKey && !ctrl));
    if (key === 'ArrowLeft') return go(move(selection, 'left', n, m));
    if (key === 'ArrowRight') return go(move(selection, 'right', n, m));
    if (key === 'Tab') return go(move(selection, e.shiftKey ? 'previous' : 'next', n, m));
    if (key === 'Escape') { e.preventDefault(); view.select((s) => ({ ...s, rows: new Set(), anchor: null })); return; }
    if (ctrl && key.toLowerCase() === 'a') { e.preventDefault(); view.select((s) => selectAll(s, n)); return; }
    if (ctrl && key.toLowerCase() === 'c') {
      e.preventDefault();
      if (e.shiftKey) copySelected('Text');
      else if (selection.focus) copyCell(selection.focus);
      return;
    }
    if (ctrl && key.toLowerCase() === 'e' && selection.focus) {
      e.preventDefault();
      if (e.shiftKey) setWidth(selection.focus.col, columnMin); else fitColumn(selection.focus.col);
      return;
    }
    if (key === 'Enter' && selection.focus) {
      e.preventDefault();
      if (e.shiftKey) props.onRowEditor?.(selection.focus.row, 'update'); else view.openViewer(selection.focus);
      return;
    }
    if (key === 'Backspace') { e.preventDefault(); markDeletions(); }
  };

  // ---- edits ----

  const setChange = (cell: Cell, edit: EditValue | null) => {
    if (!props.onChangesChange) return;
    const next = new Map(changes);
    const index = cellIndex(cell.row, cell.col, columns.length);
    if (edit) next.set(index, edit); else next.delete(index);
    props.onChangesChange(next);
  };

  const cellRect = (cell: Cell) => ({
    left: layout.lefts[cell.col] - scroll.left,
    top: headerHeight + cell.row * rowHeight - rowsTop,
    width: layout.widths[cell.col],
    height: rowHeight,
  });

  const menuCell = menu?.kind === 'cell' ? menu.cell : null;
  const menuValue = menuCell ? rows.cell(menuCell.row, menuCell.col) : null;
  const filters: [string, FilterType][] = [['=', 'Equal'], ['!=', 'NotEqual'], ['>', 'GreaterThan'], ['>=', 'GreaterThanOrEqual'], ['<', 'LessThan'], ['<=', 'LessThanOrEqual']];

  return (
    <div className="result-grid" data-testid="result-grid">
      <canvas ref={canvasRef} className="grid-canvas" style={{ width: viewport.width, height: viewport.height }} />
      <ContextMenu.Root onOpenChange={(o) => {
        // A clipboard that cannot be read offers no "from clipboard" filter; nothing else needs it.
        if (o && props.onFilter) readClipboard().then((text) => view.setClipboardText(text), () => view.setClipboardText(''));
        if (!o) scrollerRef.current?.focus();
      }}>
        <ContextMenu.Trigger asChild>
          <div ref={scrollerRef} className="grid-scroller" tabIndex={0} role="grid" aria-rowcount={rows.length} aria-colcount={columns.length}
            onScroll={onScroll} onPointerDown={onPointerDown} onDoubleClick={onDoubleClick} onKeyDown={onKeyDown}
            onContextMenu={onContextMenu} onPointerMove={(e) => {
              const h = e.buttons === 0 ? hit(e.clientX, e.clientY) : null;
              const cursor = h?.kind === 'header' && h.border !== undefined ? 'col-resize' : h?.kind === 'cell' && h.mark ? 'pointer' : '';
              if (e.currentTarget.style.cursor !== cursor) e.currentTarget.style.cursor = cursor;
            }}>
            <div style={{ width: layout.total, height: scrollHeight }} />
          </div>
        </ContextMenu.Trigger>
        <ContextMenu.Portal>
          {menu?.kind === 'cell' && menuCell ? (
            <ContextMenu.Content className="menu">
              <ContextMenuItem onSelect={() => copyCell(menuCell)}>{t('q_copyCell')}</ContextMenuItem>
              <ContextMenu.Sub>
                <ContextMenu.SubTrigger className="menu-item">{t('q_copyRowsAs')}</ContextMenu.SubTrigger>
                <ContextMenu.Portal>
                  <ContextMenu.SubContent className="menu">
                    {copyForms.map((form) => (
                      <ContextMenuItem key={form} onSelect={() => copySelected(form)}
                        disabled={form === 'INSERT SQL' && !insertTarget({ entry, target })}>{form}</ContextMenuItem>
                    ))}
                  </ContextMenu.SubContent>
                </ContextMenu.Portal>
              </ContextMenu.Sub>
              <ContextMenuItem onSelect={() => copy(columnValues(kind, rows.pick(selectedRows(selection)), menuCell.col))}>{t('q_copyColumnValues')}</ContextMenuItem>
              {props.onFilter && (
                <ContextMenu.Sub>
                  <ContextMenu.SubTrigger className="menu-item">{t('q_filter')}</ContextMenu.SubTrigger>
                  <ContextMenu.Portal>
                    <ContextMenu.SubContent className="menu">
                      {clipboardText !== '' && (
                        <ContextMenuItem onSelect={() => props.onFilter!(columns[menuCell.col].name, 'Equal', clipboardText)}>{t('q_fromClipboard')}</ContextMenuItem>
                      )}
                      <ContextMenuItem onSelect={() => props.onFilter!(columns[menuCell.col].name, 'IsNull', null)}>IS NULL</ContextMenuItem>
                      <ContextMenuItem onSelect={() => props.onFilter!(columns[menuCell.col].name, 'IsNotNull', null)}>IS NOT NULL</ContextMenuItem>
                      {filters.map(([op, type]) => (
                        <ContextMenuItem key={type} onSelect={() => props.onFilter!(columns[menuCell.col].name, type, menuValue)}>
                          {op} {textOf(kind, menuValue)}
                        </ContextMenuItem>
                      ))}
                    </ContextMenu.SubContent>
                  </ContextMenu.Portal>
                </ContextMenu.Sub>
              )}
              {editable && (
                <>
                  <ContextMenu.Separator className="menu-sep" />
                  <ContextMenu.Sub>
                    <ContextMenu.SubTrigger className="menu-item" disabled={!canEdit}>{t('q_updateCellAs')}</ContextMenu.SubTrigger>
                    <ContextMenu.Portal>
                      <ContextMenu.SubContent className="menu">
                        <ContextMenuItem onSelect={() => setChange(menuCell, { kind: 'value', value: null })}>{t('q_null')}</ContextMenuItem>
                        <ContextMenuItem onSelect={() => setChange(menuCell, { kind: 'default' })}>{t('q_default')}</ContextMenuItem>
                        <ContextMenuItem onSelect={() => setChange(menuCell, { kind: 'value', value: '' })}>{t('q_empty')}</ContextMenuItem>
                      </ContextMenu.SubContent>
                    </ContextMenu.Portal>
                  </ContextMenu.Sub>
                  <ContextMenuItem disabled={!canEdit} onSelect={() => props.onRowEditor?.(menuCell.row, 'update')}>{t('q_editRow')}</ContextMenuItem>
                  <ContextMenuItem disabled={!canEdit} onSelect={() => props.onRowEditor?.(menuCell.row, 'insert')}>{t('q_duplicateRow')}</ContextMenuItem>
                  <ContextMenuItem danger disabled={!canEdit} onSelect={markDeletions}>
                    {selection.rows.size > 1 ? t('q_deleteRows') : t('q_deleteRow')}
                  </ContextMenuItem>
                </>
              )}
            </ContextMenu.Content>
          ) : menu?.kind === 'header' ? (
            <ContextMenu.Content className="menu">
              <ContextMenuItem onSelect={() => copy(columns[menu.col].name)}>{t('q_copyName')}</ContextMenuItem>
              <ContextMenuItem disabled={columns[menu.col].datatype === ''} onSelect={() => copy(typeLabels[menu.col])}>{t('q_copyDataType')}</ContextMenuItem>
              <ContextMenu.Separator className="menu-sep" />
              <ContextMenuItem onSelect={() => props.onColumnTransform?.()}>{t('q_columnTransform')}</ContextMenuItem>
              <ContextMenuItem onSelect={() => fitColumn(menu.col)}>{t('q_resizeFit')}</ContextMenuItem>
              <ContextMenuItem onSelect={() => setWidth(menu.col, columnMin)}>{t('q_resizeMin')}</ContextMenuItem>
              {props.onSort && (() => {
                const name = columns[menu.col].name;
                const cur = props.sort?.name === name ? props.sort.type : null;
                return (
                  <>
                    <ContextMenu.Separator className="menu-sep" />
                    <ContextMenuItem disabled={cur === null} onSelect={() => props.onSort!(null)}>{t('q_unsorted')}</ContextMenuItem>
                    <ContextMenuItem disabled={cur === 'Ascending'} onSelect={() => props.onSort!({ name, type: 'Ascending' })}>{t('q_sortAsc')}</ContextMenuItem>
                    <ContextMenuItem disabled={cur === 'Descending'} onSelect={() => props.onSort!({ name, type: 'Descending' })}>{t('q_sortDesc')}</ContextMenuItem>
                  </>
                );
              })()}
            </ContextMenu.Content>
          ) : null}
        </ContextMenu.Portal>
      </ContextMenu.Root>
      {viewer && viewer.row < rows.length && (
        <CellViewer key={`${viewer.row}:${viewer.col}`} rect={cellRect(viewer)} kind={kind} column={columns[viewer.col]}
          value={rows.cell(viewer.row, viewer.col)} change={changes.get(cellIndex(viewer.row, viewer.col, columns.length)) ?? null}
          editable={canEdit} storageKey={`${viewName}:${columns[viewer.col].name}`}
          onApply={(edit) => { setChange(viewer, edit); view.openViewer(null); scrollerRef.current?.focus(); }}
          onClose={() => { view.openViewer(null); scrollerRef.current?.focus(); }} />
      )}
      {fkMenu && (
        <div className="menu fk-menu" style={{ left: fkMenu.x, top: fkMenu.y }} role="menu" onPointerLeave={() => view.openFkMenu(null)}>
          {fkMenu.targets.map((target) => (
            <div key={`${target.toTable.schema}.${target.toTable.table}.${target.toColumn}`} className="menu-item" role="menuitem"
              onClick={() => { props.onFollowKey?.(target, fkMenu.cell.row, fkMenu.cell.col); view.openFkMenu(null); }}>
              {target.toTable.table}.{target.toColumn}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

const emptySet: ReadonlySet<number> = new Set();
const emptyMap: ReadonlyMap<number, EditValue> = new Map();
