// The quick search as plain data: the items a window offers, in their fixed order (tools, saved
// connections, tables, saved queries), and how the selection moves over what the search leaves.
import type { ConnectionItem } from '../connections/kinds';
import type { Tables } from '../catalogue/catalogue';
import type { QueryItem } from '../editor/commands';
import { isQuickTabKind, quickEntry, type QuickTabKind } from '../window/tabKinds';

// The tools that open a tab of their kind with no further data (their entries are in
// window/tabKinds.ts), and those that do something else.
export type OwnTool = 'newQuery' | 'aiAssistant' | 'manageConnections' | 'reconnect' | 'backupDatabase';
export type Tool = OwnTool | QuickTabKind;

export type Item =
  | { kind: 'tool'; title: string; tool: Tool }
  | { kind: 'connection'; title: string; connection: ConnectionItem }
  | { kind: 'table'; title: string; schema: string; table: string; tableType: 'table' | 'view' }
  | { kind: 'query'; title: string; query: QueryItem };

// The tools in the order the dialog lists them; the managers only where the kind has them.
const sqlTools = ['newQuery', 'newTable', 'aiAssistant', 'manageConnections', 'reconnect', 'dashboard',
  'schemaManager', 'functionManager', 'triggerManager', 'extensionManager', 'backupDatabase'] as const satisfies readonly Tool[];
const keyValueTools = ['console', 'aiAssistant', 'manageConnections', 'reconnect', 'backupDatabase'] as const satisfies readonly Tool[];
// Every tool has its place in a list: a tab kind given a quick-search entry fails to compile here
// until it is placed.
type Unlisted = Exclude<Tool, (typeof sqlTools)[number] | (typeof keyValueTools)[number]>;
export const everyToolListed: [Unlisted] extends [never] ? true : never = true;

const ownToolText: Record<OwnTool, string> = {
  newQuery: 'qs_newQuery', aiAssistant: 'qs_aiAssistant', manageConnections: 'qs_manageConnections', reconnect: 'qs_reconnect',
  backupDatabase: 'qs_backupDatabase',
};

// Whether a tool opens a tab of its kind.
export const opensTab = (tool: Tool): tool is QuickTabKind => isQuickTabKind(tool);

export const toolText = (tool: Tool): string => (opensTab(tool) ? quickEntry(tool).text : ownToolText[tool]);

export interface Sources {
  keyValue: boolean;
  // Whether the window offers a tool: the kind has it and it is built.
  offers: (tool: Tool) => boolean;
  connections: readonly ConnectionItem[];
  tables: Tables;
  queries: readonly QueryItem[];
  t: (key: string, options?: Record<string, unknown>) => string;
}

export function buildItems(s: Sources): Item[] {
  const items: Item[] = [];
  for (const tool of (s.keyValue ? keyValueTools : sqlTools) as readonly Tool[]) {
    if (s.offers(tool)) items.push({ kind: 'tool', title: s.t(toolText(tool)), tool });
  }
  for (const connection of s.connections) items.push({ kind: 'connection', title: s.t('qs_connectTo', { name: connection.name }), connection });
  if (s.keyValue) return items;
  for (const [schema, list] of Object.entries(s.tables)) {
    for (const t of list) items.push({ kind: 'table', title: `${schema}.${t.name}`, schema, table: t.name, tableType: t.type });
  }
  for (const query of s.queries) items.push({ kind: 'query', title: query.name, query });
  return items;
}

// The selection over a list of `count` items: an index, or null for none.
export type Selection = number | null;

// What is selected once the list is shown: the first item whenever nothing is (or the old
// selection fell off the end).
export const settle = (selected: Selection, count: number): Selection =>
  count === 0 ? null : selected === null || selected >= count ? 0 : selected;

// Up: the previous item, the last one when nothing is selected, staying on the first.
// Down: the next item, the first one when nothing is selected, staying on the last.
export function step(selected: Selection, count: number, key: 'up' | 'down'): Selection {
  if (count === 0) return null;
  if (selected === null) return key === 'up' ? count - 1 : 0;
  return key === 'up' ? Math.max(0, selected - 1) : Math.min(count - 1, selected + 1);
}

// A stable key of an item in the list.
export function itemKey(item: Item): string {
  switch (item.kind) {
    case 'tool': return `tool:${item.tool}`;
    case 'connection': return `connection:${item.connection.cid}`;
    case 'table': return JSON.stringify(['table', item.schema, item.table, item.tableType]);
    case 'query': return `query:${item.query.qid}`;
  }
}

// The rows a list of `count` rows of `rowHeight` pixels draws when scrolled to `top` in a view
// `height` pixels tall: those in view and `spare` more on either side, as [first, end).
export function rowsInView(top: number, height: number, count: number, rowHeight: number, spare: number): [number, number] {
  const first = Math.max(0, Math.floor(top / rowHeight) - spare);
  const end = Math.min(count, Math.ceil((top + height) / rowHeight) + spare);
  return [Math.min(first, end), end];
}
