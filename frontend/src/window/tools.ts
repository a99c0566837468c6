// Which tools of a database window are built. An entry that would open a tool not built yet
// (a tab kind, or the AI chat panel) is shown disabled instead of opening an empty placeholder;
// a tab kind says whether it is built in its entry of tabKinds.ts.
import { tabKinds } from './tabKinds';
import type { TabKind } from './tabs';

export const tabBuilt = (kind: TabKind): boolean => tabKinds[kind].built;

export const chatPanelBuilt = true;
