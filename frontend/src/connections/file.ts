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

export const exportFileName = (now: number = Date.now()) => `Tessalune-connections-${now}`;
