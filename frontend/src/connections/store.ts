// The store of the connection list page: its plain-data state (list.ts), changed only through
// those updates, and the effects at the edge: the native commands and the search's delay.
// Commands that fail reject with their error, which the page shows.
import { useSyncExternalStore } from 'react';
import * as commands from './commands';
import { firstValue } from './firstReads';
import { deepCopy, isUnreadable, type ConnectionItem, type UnreadableItem } from './kinds';
import * as L from './list';
import { Store } from '../ui/store';

export const searchDelay = 200; // ms after the last keystroke before the search is committed

export class ListStore extends Store<L.ListState> {
  private timer: ReturnType<typeof setTimeout> | null = null;

  // The page starts from the first reads where they have come (the first frame was drawn from
  // them), so its first picture is that frame's and not an empty list.
  constructor() {
    super(firstState());
  }

  update(f: (s: L.ListState) => L.ListState): void {
    this.replace(f(this.state));
  }

  // Reads the saved items; a failed first read leaves an empty list.
  async reload(): Promise<void> {
    try {
      const [items, unreadable] = splitEntries(await commands.listConnections());
      this.update((s) => L.listed(s, items, unreadable));
    } catch (e) {
      this.update((s) => (s.items ? s : { ...s, items: [] }));
      throw e;
    }
  }

  // What the page reads once when it opens, besides the items: the stored search and whether
  // an update is available.
  loadSettings(): void {
    commands.getSearch().then((text) => this.update((s) => L.storedSearch(s, text ?? '')), () => this.update((s) => L.storedSearch(s, '')));
    // Unanswered, no update is offered; the settings window's own check tells its failure.
    commands.updateAvailable().then((update) => this.update((s) => ({ ...s, update })), () => {});
  }

  // The search field's text; it is applied (and stored) `searchDelay` ms after the last
  // keystroke, at once when the field is emptied.
  typeSearch(text: string): void {
    this.update((s) => L.typeSearch(s, text));
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    if (text === '') this.commitSearch('');
    else this.timer = setTimeout(() => this.commitSearch(text), searchDelay);
  }

  private commitSearch(text: string): void {
    this.update((s) => L.commitSearch(s, text));
    // The native side only keeps the text to restore it when the window opens again; the list
    // is filtered here either way, so a failed store costs no more than that restoring.
    commands.setSearch(text).catch(() => {});
  }

  dispose(): void {
    if (this.timer) clearTimeout(this.timer);
  }

  select(item: ConnectionItem | null): void { this.update((s) => L.select(s, item)); }

  // Moves the item at `from` to `to` and stores the new order.
  async reorder(from: number, to: number): Promise<void> {
    const before = this.state.items;
    this.update((s) => L.reorder(s, from, to));
    const items = this.state.items;
    if (items && items !== before) await commands.sortConnections(items.map((i) => i.cid));
  }

  // Stores a copy named "{name} Copy" right after the item.
  async duplicate(item: ConnectionItem): Promise<void> {
    const name = `${item.name} Copy`;
    const cid = await commands.createConnection(name, item.config);
    this.update((s) => L.insertCopy(s, item, { cid, name, config: deepCopy(item.config) }));
    await commands.sortConnections((this.state.items ?? []).map((i) => i.cid));
  }

  async remove(item: { cid: string }): Promise<void> {
    await commands.deleteConnection(item.cid);
    this.update((s) => L.deleted(s, item.cid));
  }
}

// The saved items as the list keeps them: the openable ones, and those that do not open.
export function splitEntries(entries: (ConnectionItem | UnreadableItem)[]): [ConnectionItem[], UnreadableItem[]] {
  const items: ConnectionItem[] = [];
  const unreadable: UnreadableItem[] = [];
  for (const e of entries) {
    if (isUnreadable(e)) unreadable.push(e);
    else items.push(e);
  }
  return [items, unreadable];
}

function firstState(): L.ListState {
  const entries = firstValue<(ConnectionItem | UnreadableItem)[]>('connection_list');
  const search = firstValue<string | null>('get_connections_search');
  if (!Array.isArray(entries) || search === undefined) return L.initialList;
  const [items, unreadable] = splitEntries(entries);
  return L.listed(L.storedSearch(L.initialList, search ?? ''), items, unreadable);
}

// The page's state; the page redraws when any of it changes (the list rows are memoised). The
// window's first frame is this page drawn ahead of time, in the state it starts in.
export function useList(store: ListStore): L.ListState {
  return useSyncExternalStore(store.subscribe, store.getState, store.getState);
}
