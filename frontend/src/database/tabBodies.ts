// The tools a tab shows, read when a tab of theirs first opens: the editor, the grid, the table
// designer, the key detail and the managers are most of the window's code, and a window that
// opens on its tree parses and runs none of them before it draws. Once the window has started,
// they are read while it is idle, so that the first tab opens without waiting for them.
import { createElement, lazy, type ComponentType } from 'react';

type Module<P> = { default: ComponentType<P> };

// A tool read when first drawn, and drawn at once (in the same frame as its tab, as it was when
// it was part of the page) once it has been read: keys typed into a tab that has just opened
// reach the tool, which takes the keyboard as it is drawn.
function tool<P extends object>(read: () => Promise<Module<P>>): { Tool: ComponentType<P>; load: () => Promise<Module<P>> } {
  let loaded: ComponentType<P> | null = null;
  const load = () => read().then((m) => { loaded = m.default; return m; });
  const Lazy = lazy(load);
  const Tool = (props: P) => createElement((loaded ?? Lazy) as ComponentType<P>, props);
  return { Tool, load };
}

const tools = {
  query: tool(() => import('../editor/QueryTab').then((m) => ({ default: m.QueryTab }))),
  table: tool(() => import('../tableview/TableView').then((m) => ({ default: m.TableView }))),
  editTable: tool(() => import('../designer/EditTable').then((m) => ({ default: m.EditTable }))),
  newTable: tool(() => import('../designer/NewTable').then((m) => ({ default: m.NewTable }))),
  keyDetail: tool(() => import('../kv/KeyDetail').then((m) => ({ default: m.KeyDetail }))),
  console: tool(() => import('../kv/Console').then((m) => ({ default: m.Console }))),
  extensions: tool(() => import('../managers/ExtensionManager').then((m) => ({ default: m.ExtensionManager }))),
  functions: tool(() => import('../managers/FunctionManager').then((m) => ({ default: m.FunctionManager }))),
  triggers: tool(() => import('../managers/TriggerManager').then((m) => ({ default: m.TriggerManager }))),
};

export const QueryTab = tools.query.Tool;
export const TableView = tools.table.Tool;
export const EditTable = tools.editTable.Tool;
export const NewTable = tools.newTable.Tool;
export const KeyDetail = tools.keyDetail.Tool;
export const Console = tools.console.Tool;
export const ExtensionManager = tools.extensions.Tool;
export const FunctionManager = tools.functions.Tool;
export const TriggerManager = tools.triggers.Tool;

// How long after the page starts its tools are read ahead: past the window's first reads and
// the tree's first rows, which they would otherwise hold up.
export const preloadDelay = 1500; // ms

let preloading: Promise<unknown> | null = null;

// Reads every tool ahead (once); a failure is left to the tab that opens the tool to show.
export function preloadTabBodies(): Promise<unknown> {
  preloading ??= Promise.allSettled(Object.values(tools).map((t) => t.load()));
  return preloading;
}

// Reads the tools ahead once the page has been idle after `preloadDelay`.
export function preloadWhenIdle(): void {
  setTimeout(() => {
    if (typeof requestIdleCallback === 'function') requestIdleCallback(() => void preloadTabBodies(), { timeout: 2000 });
    else void preloadTabBodies();
  }, preloadDelay);
}
