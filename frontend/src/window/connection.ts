// The connection state of a database window as plain data: which connection, whether it is a
// key-value kind, and the connect attempts. Each attempt takes the next number; only the latest
// attempt's outcome counts, so a slow old attempt can never overwrite a newer one.
import type { ConnectionItem, Kind } from '../connections/kinds';

export const keyValueKinds: readonly Kind[] = ['Cloudflare Workers KV', 'Redis', 'S3'];

export interface ConnectionState {
  connection: ConnectionItem | null;
  keyValue: boolean;
  attempt: number; // the latest attempt's number, 0 before the first
  connected: number | null; // the attempt that succeeded
  error: string | null; // the latest attempt's failure
}

export const noConnection: ConnectionState = { connection: null, keyValue: false, attempt: 0, connected: null, error: null };

export type Status = 'connecting' | 'connected' | 'failed';

export function status(s: ConnectionState): Status {
  if (s.connected !== null && s.connected === s.attempt) return 'connected';
  if (s.error !== null) return 'failed';
  return 'connecting';
}

export function startAttempt(s: ConnectionState, connection: ConnectionItem): ConnectionState {
  return { connection, keyValue: keyValueKinds.includes(connection.config.type), attempt: s.attempt + 1, connected: null, error: null };
}

export function attemptSucceeded(s: ConnectionState, attempt: number): ConnectionState {
  return attempt === s.attempt ? { ...s, connected: attempt, error: null } : s;
}

export function attemptFailed(s: ConnectionState, attempt: number, error: string): ConnectionState {
  return attempt === s.attempt ? { ...s, connected: null, error } : s;
}

// The SSH tunnel's failures, which every kind shows bare: their texts begin with the tunnel's
// own prefixes.
const tunnelFailurePrefixes = ['SSH proxy error: ', 'Proxy IO error: '];
export const isTunnelFailure = (text: string): boolean => tunnelFailurePrefixes.some((p) => text.startsWith(p));

// The text of a tunnel whose SSH session the server or the network ended.
const tunnelDropped = "The tunnel's SSH connection dropped";

// A connection whose SSH tunnel failed has lost its connection until the window connects again:
// the attempt that stood counts as failed with the tunnel's text, so the header's badge and the
// side pane offer Reconnect instead of showing "connected". A key-value store's every tunnel
// failure is its end; an SQL connection's only the drop of its own session (a tunnel failing to
// open for another session, a batch insert's, leaves the window's connection standing).
export function connectionLost(s: ConnectionState, error: string): ConnectionState {
  if (s.connected === null || !isTunnelFailure(error)) return s;
  if (!s.keyValue && !error.includes(tunnelDropped)) return s;
  return { ...s, connected: null, error };
}

// The connection handed to the window by its initialization script; null when there is none or
// it does not read.
export function readWindowConnection(text: string | undefined = typeof window === 'undefined' ? undefined : window.__CONNECTION): ConnectionItem | null {
  if (!text) return null;
  try {
    const v = JSON.parse(text);
    return v && typeof v === 'object' && v.config && typeof v.config.type === 'string' ? (v as ConnectionItem) : null;
  } catch {
    return null;
  }
}
