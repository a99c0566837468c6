// The tab kinds of a database window, one entry each: the data its tabs carry (the `Tab` type is
// read from these entries), how two tabs of the kind are told apart, what the tab bar and the
// window's title call it, its icon, and the quick search's entry for it where the dialog offers
// one. The tab model, the tab bar, the unsaved-work question, the tool menus and the quick search
// all read this table. What a tab shows is drawn by the frame
// (database/TabBody.tsx), from a table keyed by the same kinds that the compiler keeps complete:
// this folder imports no tool (the tools read the window's store), so the bodies cannot sit here.
import {
  FileCode, KeyRound, Layers, LayoutDashboard, PencilRuler, Plus, Puzzle, SquareFunction, SquareTerminal, Table2, Zap,
  type LucideIcon,
} from 'lucide-react';
import type { Capability } from '../dialect/kinds';
type Translate = (key: string) => string;

// A quick-search entry opens a tab of its kind with no further data; `needs` is the capability
// of the connection's kind without which the dialog leaves it out.
export interface QuickEntry { text: string; needs?: Capability }

// The entry of a kind whose tabs carry the data F besides their kind.
export interface TabKindEntry<F> {
  // The parts that tell two tabs of the kind apart; without it a window has one tab of the kind.
  identity?: (tab: F) => readonly unknown[];
  label: (tab: F, t: Translate) => string; // on the tab bar
  title?: (tab: F, t: Translate) => string; // in the tooltip and the window's title; the label when absent
  icon: LucideIcon;
  quick?: QuickEntry;
}

// An entry for tabs of the data F; the tab type (`Tab`) is read back from the entries.
const kind = <F extends object = Record<never, never>>() => <E extends TabKindEntry<F>>(entry: E) => entry as E & { readonly form?: F };

// A kind whose label is a fixed text of the interface.
const fixed = (key: string) => (_tab: unknown, t: Translate) => t(key);

// The schema a manager was opened for; not part of its identity.
type ManagerForm = { schema?: string };

export const tabKinds = {
  newTable: kind<{ schema?: string }>()({ // one per window: the schema is where it starts
    label: fixed('db_newTable'), icon: Plus, quick: { text: 'qs_newTable' },
  }),
  preview: kind<{ schema: string; table: string; tableType: 'table' | 'view' }>()({
    identity: (tab) => [tab.schema, tab.table, tab.tableType],
    label: (tab) => tab.table,
    title: (tab) => `${tab.schema}.${tab.table}`,
    icon: Table2,
  }),
  edit: kind<{ schema: string; table: string }>()({
    identity: (tab) => [tab.schema, tab.table],
    label: (tab) => tab.table,
    title: (tab) => `${tab.schema}.${tab.table}`,
    icon: PencilRuler,
  }),
  query: kind<{ qid: string; name: string }>()({ identity: (tab) => [tab.qid], label: (tab) => tab.name, icon: FileCode }),
  dashboard: kind()({ label: fixed('db_dashboard'), icon: LayoutDashboard, quick: { text: 'qs_dashboard' } }),
  schemaManager: kind<ManagerForm>()({ label: fixed('db_schemaManager'), icon: Layers, quick: { text: 'qs_schemaManager' } }),
  functionManager: kind<ManagerForm>()({
    label: fixed('db_functionManager'), icon: SquareFunction, quick: { text: 'qs_functionManager', needs: 'functions' },
  }),
  triggerManager: kind<ManagerForm>()({
    label: fixed('db_triggerManager'), icon: Zap, quick: { text: 'qs_triggerManager', needs: 'triggers' },
  }),
  extensionManager: kind<ManagerForm>()({
    label: fixed('db_extensionManager'), icon: Puzzle, quick: { text: 'qs_extensionManager', needs: 'extensions' },
  }),
  keyDetail: kind<{ namespace: { id: string; title?: string | null }; key: { kind: string; value: string } }>()({
    identity: (tab) => [tab.namespace.id, tab.key.kind, tab.key.value],
    label: (tab) => tab.key.value,
    title: (tab) => `${tab.namespace.title || tab.namespace.id} -> ${tab.key.value}`,
    icon: KeyRound,
  }),
  console: kind()({ label: fixed('db_console'), icon: SquareTerminal, quick: { text: 'qs_console' } }),
};

export type TabKind = keyof typeof tabKinds;

type FormOf<E> = E extends { readonly form?: infer F } ? F : never;

// A tab: its kind and the data its entry names.
export type Tab = { [K in TabKind]: { kind: K } & FormOf<(typeof tabKinds)[K]> }[TabKind];

// The tabs of one kind.
export type TabOf<K extends TabKind> = Extract<Tab, { kind: K }>;

// The entry of a tab's kind, as its functions take any tab: each is only ever given a tab of
// its own kind.
type AnyEntry = Omit<TabKindEntry<Tab>, 'identity' | 'label' | 'title'> & {
  identity?: (tab: Tab) => readonly unknown[];
  label: (tab: Tab, t: Translate) => string;
  title?: (tab: Tab, t: Translate) => string;
};
export const kindOf = (tab: Tab): AnyEntry => tabKinds[tab.kind] as unknown as AnyEntry;

// The kinds the quick search can open.
export type QuickTabKind = { [K in TabKind]: (typeof tabKinds)[K] extends { quick: QuickEntry } ? K : never }[TabKind];

export const isQuickTabKind = (kind: string): kind is QuickTabKind =>
  Object.hasOwn(tabKinds, kind) && 'quick' in tabKinds[kind as TabKind];

export const quickEntry = (kind: QuickTabKind): QuickEntry => tabKinds[kind].quick;
