// The object managers as plain data: what their search fields match, the columns the trigger
// list shows, and the extension list after an install or a removal.
import type { Extension, FunctionItem, Trigger } from '../catalogue/catalogue';

const contains = (needle: string) => {
  const n = needle.trim().toLowerCase();
  return (...fields: (string | null | undefined)[]) => n === '' || fields.some((f) => (f ?? '').toLowerCase().includes(n));
};

// Functions match on their name, arguments, return type and body.
export const filterFunctions = (list: readonly FunctionItem[], search: string): FunctionItem[] => {
  const hit = contains(search);
  return list.filter((f) => hit(f.name, f.args, f.returnType, f.sql));
};

// Triggers match on their name, table, function and body.
export const filterTriggers = (list: readonly Trigger[], search: string): Trigger[] => {
  const hit = contains(search);
  return list.filter((t) => hit(t.name, t.tableName, t.functionName, t.sql));
};

// Extensions match on their name and comment.
export const filterExtensions = (list: readonly Extension[], search: string): Extension[] => {
  const hit = contains(search);
  return list.filter((x) => hit(x.name, x.comment));
};

// The optional trigger columns, shown when the first trigger of the answer has them.
export interface TriggerColumns { functionName: boolean; timing: boolean; action: boolean; enabledMode: boolean }
export function triggerColumns(list: readonly Trigger[]): TriggerColumns {
  const first = list[0];
  return {
    functionName: first?.functionName !== undefined,
    timing: first?.timing !== undefined,
    action: first?.action !== undefined,
    enabledMode: first?.enabledMode !== undefined,
  };
}

// An install marks the card installed at its default version in the schema it went to.
export const installed = (list: readonly Extension[], name: string, schema: string | null): Extension[] =>
  list.map((x) => (x.name === name ? { ...x, installedVersion: x.defaultVersion, schema } : x));

export const removed = (list: readonly Extension[], name: string): Extension[] =>
  list.map((x) => (x.name === name ? { ...x, installedVersion: null, schema: null } : x));
