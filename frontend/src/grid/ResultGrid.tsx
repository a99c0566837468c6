// The result grid: rows drawn on a canvas, only those in view, so that results of millions of
// rows and hundreds of columns scroll as fast as small ones. A transparent scroller above the
// canvas carries the scroll bars and the pointer; the canvas is redrawn once per frame at most.
import * as ContextMenu from '@radix-ui/react-context-menu';
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent as ReactPointerEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText } from '../runtime/ipc';
import { readClipboard, writeClipboard } from '../runtime/shell';
import { showMessage } from '../ui/dialogs';
import { CellViewer } from './CellViewer';
import { copyRows, textOf, type CopyForm } from './copy';
import { columnTransforms, typeLabel } from './display';
import { gridFonts, readPalette, type Fonts } from './draw';
import { cellIndex, type EditValue } from './edits';
import { dragBorder, fittedWidth, useGridDraw, useGridGeometry } from './geometry';
import { CellMenu, FkMenu, HeaderMenu, type GridActions } from './GridMenus';
import { columnMin, rowHeight } from './layout';
import './locales';
import { clearRows, click, keyMove, selectAll, selectedRows, toggleDeletions, type Cell, type Selection } from './selection';
import { useDisplaySettings, useEditorFont, useTransformRules } from './settings';
import { GridViewStore, useGridView } from './store';
import type { ResultGridProps } from './types';
import './grid.css';

export type { FilterType, FkTarget, GridSort, ResultGridProps, SortType } from './types';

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

  const typeLabels = useMemo(() => columns.map((c) => typeLabel(kind, c.datatype)), [columns, kind]);
  const { numberWidth, layout, scrollHeight, bodyView, rowsTop, hit, ensureVisible, cellRect } = useGridGeometry({
    columns, rowCount: rows.length, typeLabels, fonts, startNumber, primaryKeys, fkColumns, fkIntoColumns,
    state: { sizes, viewport, scroll, selection },
  }, scrollerRef, view);

  const frame = palette && viewport.width > 0 ? {
    width: viewport.width, height: viewport.height, scrollLeft: scroll.left, rowsTop,
    columns, typeLabels, rows, layout, numberWidth, startNumber, transforms, primaryKeys, fkColumns, fkIntoColumns,
    selection, deletions, changes, sort: props.sort ?? null, settings, palette, fonts,
  } : null;
  useGridDraw(canvasRef, frame);

  const onScroll = () => {
    const el = scrollerRef.current!;
    // A key move has set this position already: no second render for its scroll event.
    view.setScroll(el.scrollLeft, el.scrollTop);
  };

  // ---- copying ----

  const source = (rowIndexes: number[]) => ({ kind, columns, entry, target, rows: rows.pick(rowIndexes) });
  const copy = (text: string) => { writeClipboard(text).catch((e) => showMessage(t('q_error'), errorText(e))); };
  const copyCell = (cell: Cell) => copy(textOf(kind, rows.cell(cell.row, cell.col)));
  const copySelected = (form: CopyForm) => copy(copyRows(form, source(selectedRows(view.getState().selection))));

  // ---- column sizes ----

  const setWidth = (col: number, width: number) => view.setWidth(columns[col].name, Math.max(columnMin, Math.round(width)));

  const fitColumn = (col: number) => setWidth(col, fittedWidth({ columns, rows, changes, transforms, settings, fonts, fkColumns, fkIntoColumns }, col));

  // ---- pointer ----

  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    const h = hit(e.clientX, e.clientY);
    if (!h) return;
    if (h.kind === 'header') {
      if (h.border !== undefined) {
        e.preventDefault();
        const col = h.border;
        dragBorder(e.clientX, layout.widths[col], (width) => view.dragWidth(columns[col].name, width), (width) => setWidth(col, width));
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
    const page = Math.max(1, Math.floor(bodyView / rowHeight));
    const moved = keyMove(selection, { key, ctrl, shift: e.shiftKey }, { rowCount: n, colCount: columns.length, page });
    if (moved) { go(moved); return; }
    if (key === 'Escape') { e.preventDefault(); view.select(clearRows); return; }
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

  const act: GridActions = { copy, copyCell, copySelected, setChange, markDeletions, fitColumn, setWidth };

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
          {menu?.kind === 'cell' ? <CellMenu grid={props} cell={menu.cell} selection={selection} clipboardText={clipboardText} act={act} />
            : menu?.kind === 'header' ? <HeaderMenu grid={props} col={menu.col} typeLabel={typeLabels[menu.col]} act={act} />
              : null}
        </ContextMenu.Portal>
      </ContextMenu.Root>
      {viewer && viewer.row < rows.length && (
        <CellViewer key={`${viewer.row}:${viewer.col}`} rect={cellRect(viewer)} kind={kind} column={columns[viewer.col]}
          value={rows.cell(viewer.row, viewer.col)} change={changes.get(cellIndex(viewer.row, viewer.col, columns.length)) ?? null}
          editable={canEdit} storageKey={`${viewName}:${columns[viewer.col].name}`}
          onApply={(edit) => { setChange(viewer, edit); view.openViewer(null); scrollerRef.current?.focus(); }}
          onClose={() => { view.openViewer(null); scrollerRef.current?.focus(); }} />
      )}
      {fkMenu && <FkMenu menu={fkMenu} onFollow={props.onFollowKey} onClose={() => view.openFkMenu(null)} />}
    </div>
  );
}

const emptySet: ReadonlySet<number> = new Set();
const emptyMap: ReadonlyMap<number, EditValue> = new Map();
