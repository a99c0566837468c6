// The tools a tab shows, read when a tab of theirs first opens: the editor, the grid, the table
// designer, the key detail and the managers are most of the window's code, and a window that
// opens on its tree parses and runs none of them before it draws. Once the window has started,
// they are read while it is idle, so that the first tab opens without waiting for them.
import { lazy } from 'react';

const loaders = {
  query: () => import('../editor/QueryTab').then((m) => ({ default: m.QueryTab })),
  table: () => import('../tableview/TableView').then((m) => ({ default: m.TableView })),
  editTable: () => import('../designer/EditTable').then((m) => ({ default: m.EditTable })),
  newTable: () => import('../designer/NewTable').then((m) => ({ default: m.NewTable })),
  keyDetail: () => import('../kv/KeyDetail').then((m) => ({ default: m.KeyDetail })),
  console: () => import('../kv/Console').then((m) => ({ default: m.Console })),
  extensions: () => import('../managers/ExtensionManager').then((m) => ({ default: m.ExtensionManager })),
  functions: () => import('../managers/FunctionManager').then((m) => ({ default: m.FunctionManager })),
  triggers: () => import('../managers/TriggerManager').then((m) => ({ default: m.TriggerManager })),
};

export const QueryTab = lazy(loaders.query);
export const TableView = lazy(loaders.table);
export const EditTable = lazy(loaders.editTable);
export const NewTable = lazy(loaders.newTable);
export const KeyDetail = lazy(loaders.keyDetail);
export const Console = lazy(loaders.console);
export const ExtensionManager = lazy(loaders.extensions);
export const FunctionManager = lazy(loaders.functions);
export const TriggerManager = lazy(loaders.triggers);

// How long after the page starts its tools are read ahead: past the window's first reads and
// the tree's first rows, which they would otherwise hold up.
export const preloadDelay = 1500; // ms

let preloading: Promise<unknown> | null = null;

// Reads every tool ahead (once); a failure is left to the tab that opens the tool to show.
export function preloadTabBodies(): Promise<unknown> {
  preloading ??= Promise.allSettled(Object.values(loaders).map((load) => load()));
  return preloading;
}

// Reads the tools ahead once the page has been idle after `preloadDelay`.
export function preloadWhenIdle(): void {
  setTimeout(() => {
    if (typeof requestIdleCallback === 'function') requestIdleCallback(() => void preloadTabBodies(), { timeout: 2000 });
    else void preloadTabBodies();
  }, preloadDelay);
}
