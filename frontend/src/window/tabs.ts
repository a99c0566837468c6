// The tab model of a database window, as plain data and pure updates: the ordered tab list, the
// active tab and the focus history (tabs in the order they last became active). Two tabs are the
// same tab when their keys are equal; the key is what the kind's identity rule (tabKinds.ts)
// compares.
import { kindOf, type Tab } from './tabKinds';

export type { Tab, TabKind, TabOf } from './tabKinds';

export interface TabsState {
  tabs: Tab[];
  active: string | null; // key of the active tab
  focus: string[]; // keys, least recently active first
}

export const emptyTabs: TabsState = { tabs: [], active: null, focus: [] };

// JSON of an array keeps the parts apart whatever characters they hold.
export function tabKey(tab: Tab): string {
  return JSON.stringify([tab.kind, ...(kindOf(tab).identity?.(tab) ?? [])]);
}

type Translate = (key: string) => string;

export const tabLabel = (tab: Tab, t: Translate): string => kindOf(tab).label(tab, t);

export function tabTitle(tab: Tab, t: Translate): string {
  const kind = kindOf(tab);
  return (kind.title ?? kind.label)(tab, t);
}

const activate = (s: TabsState, key: string, tabs = s.tabs): TabsState =>
  ({ tabs, active: key, focus: [...s.focus.filter((k) => k !== key), key] });

export type Target = Tab | 'previous' | 'next' | number;

// Makes a tab active: a neighbour in list order (wrapping), the tab at a position from 1 to 9,
// or a given tab, which is inserted right after the active one when it is not open yet.
export function switchTabTo(s: TabsState, target: Target): TabsState {
  if (target === 'previous' || target === 'next') {
    const at = s.tabs.findIndex((t) => tabKey(t) === s.active);
    if (at < 0) return s;
    const n = s.tabs.length;
    return activate(s, tabKey(s.tabs[(at + (target === 'next' ? 1 : n - 1)) % n]));
  }
  if (typeof target === 'number') {
    const tab = s.tabs[target - 1];
    return target >= 1 && target <= 9 && tab ? activate(s, tabKey(tab)) : s;
  }
  const key = tabKey(target);
  if (s.tabs.some((t) => tabKey(t) === key)) return activate(s, key);
  const at = s.tabs.findIndex((t) => tabKey(t) === s.active);
  const tabs = [...s.tabs];
  tabs.splice(at < 0 ? tabs.length : at + 1, 0, target);
  return activate(s, key, tabs);
}

// A tab takes new data in place (after a rename); its activity and focus entry follow it.
export function replaceTab(s: TabsState, old: Tab, next: Tab): TabsState {
  const oldKey = tabKey(old), newKey = tabKey(next);
  if (!s.tabs.some((t) => tabKey(t) === oldKey)) return s;
  return {
    tabs: s.tabs.map((t) => (tabKey(t) === oldKey ? next : t)),
    active: s.active === oldKey ? newKey : s.active,
    focus: s.focus.map((k) => (k === oldKey ? newKey : k)),
  };
}

export function closeTabs(s: TabsState, close: readonly Tab[]): TabsState {
  const keys = new Set(close.map(tabKey));
  const tabs = s.tabs.filter((t) => !keys.has(tabKey(t)));
  if (tabs.length === 0) return emptyTabs;
  const focus = s.focus.filter((k) => !keys.has(k));
  let active = s.active;
  if (active !== null && keys.has(active)) active = focus.at(-1) ?? tabKey(tabs[0]);
  return { tabs, active, focus };
}

export function closeOtherTabs(s: TabsState, keep: Tab): TabsState {
  const key = tabKey(keep);
  const tab = s.tabs.find((t) => tabKey(t) === key);
  return tab ? { tabs: [tab], active: key, focus: [key] } : s;
}

export const closeAllTabs = (): TabsState => emptyTabs;

export const activeTab = (s: TabsState): Tab | null => s.tabs.find((t) => tabKey(t) === s.active) ?? null;

// Moves the tab at `from` to position `to` (dragging on the tab bar).
export function moveTab(s: TabsState, from: number, to: number): TabsState {
  if (from === to || from < 0 || to < 0 || from >= s.tabs.length || to >= s.tabs.length) return s;
  const tabs = [...s.tabs];
  const [t] = tabs.splice(from, 1);
  tabs.splice(to, 0, t);
  return { ...s, tabs };
}
