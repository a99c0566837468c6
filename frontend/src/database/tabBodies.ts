// The tools a tab shows: the editor, the grid, the table designer, the key detail, the console
// and the managers. They are part of the window's page, so that a tab's tool is drawn in the
// frame its tab opens in: keys typed right after a tab opens (the console after Ctrl+P, a new
// query) reach the tool, where a tool still being read would have let them go nowhere.
export { QueryTab } from '../editor/QueryTab';
export { TableView } from '../tableview/TableView';
export { EditTable } from '../designer/EditTable';
export { NewTable } from '../designer/NewTable';
export { KeyDetail } from '../kv/KeyDetail';
export { Console } from '../kv/Console';
export { ExtensionManager } from '../managers/ExtensionManager';
export { FunctionManager } from '../managers/FunctionManager';
export { TriggerManager } from '../managers/TriggerManager';

