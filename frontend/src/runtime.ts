// The one way pages reach the native side. Inside an application window the pages are served
// from the tessalune: scheme and every call is a POST to tessalune://localhost/ipc/{command};
// under the page host they are served over HTTP and carry their window label themselves.

declare global {
  interface Window {
    __CONNECTION?: string;
    __DEFAULT_TAB?: string;
    __TESSALUNE_EVENT__?: (name: string, payload: unknown) => void;
  }
}

type Listener = (payload: unknown) => void;
const listeners = new Map<string, Set<Listener>>();

const inWindow = location.protocol === 'tessalune:';
const label = new URLSearchParams(location.search).get('label') ?? '';

export class CommandError extends Error {
  constructor(public readonly value: unknown) {
    super(typeof value === 'string' ? value : JSON.stringify(value));
  }
}

// Calls a native command with its arguments; resolves to the JSON answer, or to the bytes for
// commands that answer bytes, and rejects with the failure's JSON value.
export async function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const base = inWindow ? 'tessalune://localhost' : '';
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (!inWindow) headers['X-Window-Label'] = label;
  const response = await fetch(`${base}/ipc/${encodeURIComponent(command)}`, {
    method: 'POST',
    headers,
    body: JSON.stringify(args),
  });
  const type = response.headers.get('Content-Type') ?? '';
  if (!response.ok) {
    const text = await response.text();
    let value: unknown = text;
    try { value = JSON.parse(text); } catch { /* a plain text failure */ }
    throw new CommandError(value);
  }
  if (type.startsWith('application/octet-stream')) return (await response.arrayBuffer()) as T;
  return (await response.json()) as T;
}

// Under the page host, events arrive as server-sent events named after the event.
const source = !inWindow && label ? new EventSource(`/events?label=${encodeURIComponent(label)}`) : null;

// Subscribes to a native event; answers the function that ends the subscription.
export function listen(name: string, listener: Listener): () => void {
  let set = listeners.get(name);
  if (!set) {
    listeners.set(name, (set = new Set()));
    source?.addEventListener(name, (e) => deliver(name, JSON.parse((e as MessageEvent).data)));
  }
  set.add(listener);
  return () => set!.delete(listener);
}

function deliver(name: string, payload: unknown) {
  for (const l of listeners.get(name) ?? []) l(payload);
}

window.__TESSALUNE_EVENT__ = deliver;

// Windows are built hidden; each page shows its own window once it has drawn.
export async function showWindow(): Promise<void> {
  try { await invoke('plugin:window|show'); } catch { /* the page host has nothing to show */ }
}
