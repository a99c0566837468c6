// The store of one result grid: its geometry (the column widths the user set, the viewport, the
// scroll position), the selection, the open viewer and menus, and what it has read (the theme's
// colours, the clipboard's text for the filter menu) as plain data. The widths the user sets are
// kept for the session per view name. Every change is taken at once, so keys that come faster
// than the grid redraws each start from the latest selection.
import { useSyncExternalStore } from 'react';
import type { Palette } from './draw';
import type { FkTarget } from './types';
import { emptySelection, type Cell, type Selection } from './selection';
import { Store } from '../ui/store';

export type MenuTarget = { kind: 'cell'; cell: Cell } | { kind: 'header'; col: number };
export interface FkMenu { cell: Cell; targets: FkTarget[]; x: number; y: number }

export interface GridViewState {
  selection: Selection;
  sizes: Record<string, number>; // widths the user set, by column name
  viewport: { width: number; height: number };
  scroll: { left: number; top: number };
  menu: MenuTarget | null; // the context menu's target
  viewer: Cell | null; // the cell whose viewer is open
  fkMenu: FkMenu | null; // the choice among several foreign keys of a cell
  palette: Palette | null; // null until the theme's colours are read
  clipboardText: string; // offered as a filter value while the context menu is open
}

const widthsKey = (viewName: string) => `ResizeView-${viewName}`;

// The widths kept for a view this session; anything unreadable reads as none.
export function readWidths(viewName: string): Record<string, number> {
  try {
    const v = JSON.parse(sessionStorage.getItem(widthsKey(viewName)) ?? '{}');
    return typeof v === 'object' && v !== null ? v : {};
  } catch { return {}; }
}

export class GridViewStore extends Store<GridViewState> {
  constructor(private viewName: string) {
    super({
      selection: emptySelection, sizes: readWidths(viewName), viewport: { width: 0, height: 0 }, scroll: { left: 0, top: 0 },
      menu: null, viewer: null, fkMenu: null, palette: null, clipboardText: '',
    });
  }

  // Takes the changed parts; a change that leaves every part as it was redraws nothing.
  private set(patch: Partial<GridViewState>): void {
    const keys = Object.keys(patch) as (keyof GridViewState)[];
    if (keys.every((k) => Object.is(patch[k], this.state[k]))) return;
    this.patch(patch);
  }

  // ---- selection, viewer and menus ----

  select(next: Selection | ((s: Selection) => Selection)): void {
    this.set({ selection: typeof next === 'function' ? next(this.state.selection) : next });
  }

  // A new result starts without a selection and closes what was open on the old one.
  newResult(): void { this.set({ selection: emptySelection, viewer: null, fkMenu: null }); }
  clearSelection(): void { this.set({ selection: emptySelection }); }
  // New foreign keys: a viewer or key choice opened on the old ones closes.
  closeOverlays(): void { this.set({ viewer: null, fkMenu: null }); }

  openViewer(cell: Cell | null): void { this.set({ viewer: cell }); }
  openMenu(menu: MenuTarget | null): void { this.set({ menu }); }
  openFkMenu(fkMenu: FkMenu | null): void { this.set({ fkMenu }); }
  setClipboardText(clipboardText: string): void { this.set({ clipboardText }); }

  // ---- geometry ----

  setPalette(palette: Palette): void { this.set({ palette }); }
  setViewport(width: number, height: number): void {
    const v = this.state.viewport;
    if (v.width !== width || v.height !== height) this.set({ viewport: { width, height } });
  }

  setScroll(left: number, top: number): void {
    const s = this.state.scroll;
    if (s.left !== left || s.top !== top) this.set({ scroll: { left, top } });
  }

  // Another view's widths (the grid shows the result of another view).
  showView(viewName: string): void {
    if (viewName === this.viewName) return;
    this.viewName = viewName;
    this.set({ sizes: readWidths(viewName) });
  }

  // A width while a border is dragged: shown, not kept.
  dragWidth(name: string, width: number): void { this.set({ sizes: { ...this.state.sizes, [name]: width } }); }

  // A width the user set: shown and kept for the session.
  setWidth(name: string, width: number): void {
    const sizes = { ...this.state.sizes, [name]: width };
    this.set({ sizes });
    try { sessionStorage.setItem(widthsKey(this.viewName), JSON.stringify(sizes)); } catch { /* storage full: widths last until the tab closes */ }
  }
}

// The grid's state; the grid redraws on each change.
export const useGridView = (store: GridViewStore): GridViewState => useSyncExternalStore(store.subscribe, store.getState);
