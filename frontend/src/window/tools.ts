// Which tools of a database window are built. An entry that would open a tool not built yet
// (a tab kind, or the AI chat panel) is shown disabled instead of opening an empty placeholder;
// each tool joins this table when it lands.
import type { TabKind } from './tabs';

const builtTabs: ReadonlySet<TabKind> = new Set<TabKind>([
  'preview', 'query', 'newTable', 'edit', 'keyDetail', 'console', 'schemaManager', 'functionManager', 'triggerManager',
  'extensionManager', 'dashboard',
]);

export const tabBuilt = (kind: TabKind): boolean => builtTabs.has(kind);

export const chatPanelBuilt = true;
