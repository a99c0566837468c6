// The tab kinds of a database window, one entry each: how two tabs of the kind are told apart,
// what the tab bar and the window's title call it, its icon, whether its tool is built, and the
// quick search's entry for it where the dialog offers one. The tab model, the tab bar, the
// unsaved-work question, the tool menus and the quick search all read this table. What a tab
// shows is drawn by the frame (database/TabBody.tsx), from a table keyed by the same kinds that
// the compiler keeps complete: this folder imports no tool, so the bodies cannot sit here.
import {
  FileCode, KeyRound, Layers, LayoutDashboard, PencilRuler, Plus, Puzzle, SquareFunction, SquareTerminal, Table2, Zap,
  type LucideIcon,
} from 'lucide-react';
import type { Capability } from '../dialect/kinds';
import type { Tab, TabKind, TabOf } from './tabs';

type Translate = (key: string) => string;

// A quick-search entry opens a tab of its kind with no further data; `needs` is the capability
// of the connection's kind without which the dialog leaves it out.
export interface QuickEntry { text: string; needs?: Capability }

export interface TabKindEntry<K extends TabKind> {
  // The parts that tell two tabs of the kind apart; without it a window has one tab of the kind.
  identity?: (tab: TabOf<K>) => readonly unknown[];
  label: (tab: TabOf<K>, t: Translate) => string; // on the tab bar
  title?: (tab: TabOf<K>, t: Translate) => string; // in the tooltip and the window's title; the label when absent
  icon: LucideIcon;
  built: boolean; // menu entries that would open a kind not built yet are disabled
  quick?: QuickEntry;
}

// A kind whose label is a fixed text of the interface.
const fixed = (key: string) => (_tab: unknown, t: Translate) => t(key);

export const tabKinds = {
  newTable: { label: fixed('db_newTable'), icon: Plus, built: true, quick: { text: 'qs_newTable' } },
  preview: {
    identity: (tab) => [tab.schema, tab.table, tab.tableType],
    label: (tab) => tab.table,
    title: (tab) => `${tab.schema}.${tab.table}`,
    icon: Table2, built: true,
  },
  edit: {
    identity: (tab) => [tab.schema, tab.table],
    label: (tab) => tab.table,
    title: (tab) => `${tab.schema}.${tab.table}`,
    icon: PencilRuler, built: true,
  },
  query: { identity: (tab) => [tab.qid], label: (tab) => tab.name, icon: FileCode, built: true },
  dashboard: { label: fixed('db_dashboard'), icon: LayoutDashboard, built: true, quick: { text: 'qs_dashboard' } },
  schemaManager: { label: fixed('db_schemaManager'), icon: Layers, built: true, quick: { text: 'qs_schemaManager' } },
  functionManager: {
    label: fixed('db_functionManager'), icon: SquareFunction, built: true, quick: { text: 'qs_functionManager', needs: 'functions' },
  },
  triggerManager: { label: fixed('db_triggerManager'), icon: Zap, built: true, quick: { text: 'qs_triggerManager', needs: 'triggers' } },
  extensionManager: {
    label: fixed('db_extensionManager'), icon: Puzzle, built: true, quick: { text: 'qs_extensionManager', needs: 'extensions' },
  },
  keyDetail: {
    identity: (tab) => [tab.namespace.id, tab.key.kind, tab.key.value],
    label: (tab) => tab.key.value,
    title: (tab) => `${tab.namespace.title || tab.namespace.id} -> ${tab.key.value}`,
    icon: KeyRound, built: true,
  },
  console: { label: fixed('db_console'), icon: SquareTerminal, built: true, quick: { text: 'qs_console' } },
} satisfies { [K in TabKind]: TabKindEntry<K> };

// The entry of a tab's kind, as its functions take any tab: each is only ever given a tab of
// its own kind.
type AnyEntry = Omit<TabKindEntry<TabKind>, 'identity' | 'label' | 'title'> & {
  identity?: (tab: Tab) => readonly unknown[];
  label: (tab: Tab, t: Translate) => string;
  title?: (tab: Tab, t: Translate) => string;
};
export const kindOf = (tab: Tab): AnyEntry => tabKinds[tab.kind] as AnyEntry;

// The kinds the quick search can open.
export type QuickTabKind = { [K in TabKind]: (typeof tabKinds)[K] extends { quick: QuickEntry } ? K : never }[TabKind];

export const isQuickTabKind = (kind: string): kind is QuickTabKind =>
  Object.hasOwn(tabKinds, kind) && 'quick' in tabKinds[kind as TabKind];

export const quickEntry = (kind: QuickTabKind): QuickEntry => tabKinds[kind].quick;
