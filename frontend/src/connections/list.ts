// The connection list page's state as plain data and pure updates: the saved items, the
// selection being edited, the search (the text in the field and the text applied), the
// keyboard highlight, the item whose menu is open, the row being dragged and the dialogs.
import { deepCopy, type ConnectionItem, type UnreadableItem } from './kinds';
import { filterItems, moveItem } from './search';

// The edited copy of an item and the item as it was selected (or last saved); a new serial
// remounts the editor with a fresh form.
export interface Selection { item: ConnectionItem; base: ConnectionItem; serial: number }

// Whether the form holds edits that leaving it would lose.
export const isDirty = (s: Selection | null): boolean => s !== null && JSON.stringify(s.item) !== JSON.stringify(s.base);

export interface ListState {
  items: ConnectionItem[] | null; // null until the first read answers
  unreadable: UnreadableItem[]; // saved connections whose configuration does not open, in list order
  broken: UnreadableItem | null; // the unreadable connection shown in the editor pane
  selection: Selection | null;
  serial: number; // the latest selection's serial
  highlight: string | null; // cid the arrow keys or the context menu point at
  field: string; // the search field's text
  committed: string | null; // the applied search; null until the stored one is read
  update: boolean; // an update of the program is available
  importOpen: boolean; // the "Import from URL" dialog
  dragging: number | null; // index in `items` of the row being dragged
  menuItem: ConnectionItem | null; // the item whose context menu is open
}

export const initialList: ListState = {
  items: null, unreadable: [], broken: null, selection: null, serial: 0, highlight: null, field: '', committed: null, update: false,
  importOpen: false, dragging: null, menuItem: null,
};

// The items the search lets through, in list order; null while either is not known yet.
export const shownItems = (s: ListState): ConnectionItem[] | null =>
  (s.items && s.committed !== null ? filterItems(s.items, s.committed) : null);

export function select(s: ListState, item: ConnectionItem | null): ListState {
  if (!item) return { ...s, selection: null, broken: null };
  const serial = s.serial + 1;
  return { ...s, serial, broken: null, selection: { item: deepCopy(item), base: deepCopy(item), serial } };
}

// The saved connections as the store answered them. A shown unreadable connection that now
// opens, or is gone, leaves the editor pane.
export function listed(s: ListState, items: ConnectionItem[], unreadable: UnreadableItem[]): ListState {
  const broken = s.broken ? unreadable.find((u) => u.cid === s.broken!.cid) ?? null : null;
  return { ...s, items, unreadable, broken };
}

// Shows an unreadable connection in the editor pane: what failed, and how to go on.
export const showBroken = (s: ListState, broken: UnreadableItem): ListState => ({ ...s, selection: null, broken });

// The unreadable connections whose names the search lets through.
export const shownUnreadable = (s: ListState): UnreadableItem[] => filterItems(s.unreadable, s.committed ?? '');

// A name of blanks only is no name: such an item is not saved.
export const nameMissing = (item: ConnectionItem): boolean => item.name.trim() === '';

// The form changed the selected item; the editor keeps its serial.
export const editSelection = (s: ListState, item: ConnectionItem): ListState =>
  (s.selection ? { ...s, selection: { ...s.selection, item } } : s);

// The selected item was saved as `item` (a new one now has its id): nothing is left unsaved.
export const savedSelection = (s: ListState, item: ConnectionItem): ListState =>
  (s.selection ? { ...s, selection: { ...s.selection, item, base: deepCopy(item) } } : s);

export const typeSearch = (s: ListState, field: string): ListState => ({ ...s, field });

export const commitSearch = (s: ListState, text: string): ListState => ({ ...s, committed: text, highlight: null });

// The stored search, read when the page opens.
export const storedSearch = (s: ListState, text: string): ListState => ({ ...s, field: text, committed: text });

// Down and Up move the highlight among the shown items, stopping at both ends.
export function moveHighlight(s: ListState, direction: 'up' | 'down'): ListState {
  const shown = shownItems(s);
  if (!shown || shown.length === 0) return s;
  const at = shown.findIndex((i) => i.cid === s.highlight);
  if (direction === 'down') return { ...s, highlight: shown[Math.min(at + 1, shown.length - 1)].cid };
  return at > 0 ? { ...s, highlight: shown[at - 1].cid } : s;
}

// The search field lets go of the highlight as it loses the focus, which it also does whenever
// another window takes it (a database window opening over the list): with nothing highlighted,
// the state stays the same and the list is not drawn again.
export const setHighlight = (s: ListState, highlight: string | null): ListState => (s.highlight === highlight ? s : { ...s, highlight });

export const reorder = (s: ListState, from: number, to: number): ListState =>
  (s.items && from !== to ? { ...s, items: moveItem(s.items, from, to) } : s);

// A copy of `of` stored under `cid`, placed right after it.
export function insertCopy(s: ListState, of: ConnectionItem, copy: ConnectionItem): ListState {
  const list = s.items ?? [];
  const items = [...list];
  items.splice(list.findIndex((i) => i.cid === of.cid) + 1, 0, copy);
  return { ...s, items };
}

// After a deletion: the editor closes when it showed the deleted item or nothing is left.
export function deleted(s: ListState, cid: string): ListState {
  const remaining = (s.items ?? []).filter((i) => i.cid !== cid);
  return s.selection && (s.selection.item.cid === cid || remaining.length === 0) ? { ...s, selection: null } : s;
}
