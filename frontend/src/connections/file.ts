// The connections file: {"version": 1, "connections": [{"name", "config"}, ...]} with two
// spaces of indentation, in list order. It holds no ids or sort positions, and the
// configurations are in the clear, so the page warns before writing it.
import type { ConnectionConfig, ConnectionItem } from './kinds';

export const fileVersion = 1;
export const unsupportedVersion = 'Unsupported file format version';

export interface FileEntry { name: string; config: ConnectionConfig }

export function writeConnectionsFile(items: ConnectionItem[]): string {
  return JSON.stringify({ version: fileVersion, connections: items.map((i) => ({ name: i.name, config: i.config })) }, null, 2);
}

// The entries of a connections file, or a thrown Error with the failure text. The entries are
// handed to the store as they are: it refuses a configuration it can't read.
export function readConnectionsFile(text: string): FileEntry[] {
  const doc = JSON.parse(text) as { version?: unknown; connections?: unknown };
  if (typeof doc !== 'object' || doc === null || doc.version !== fileVersion) throw new Error(unsupportedVersion);
  if (!Array.isArray(doc.connections)) throw new Error('invalid connections file: "connections" is not a list');
  return doc.connections.map((c) => ({ name: (c as FileEntry).name, config: (c as FileEntry).config }));
}

// What tells two entries apart: the name and the configuration, members in any order.
export function entryKey(entry: { name: string; config: unknown }): string {
  const sorted = (v: unknown): unknown => {
    if (Array.isArray(v)) return v.map(sorted);
    if (typeof v !== 'object' || v === null) return v;
    return Object.fromEntries(Object.keys(v).sort().map((k) => [k, sorted((v as Record<string, unknown>)[k])]));
  };
  return JSON.stringify([entry.name, sorted(entry.config)]);
}

export const exportFileName = (now: number = Date.now()) => `Tessalune-connections-${now}`;
