// Commands that answer the binary result encoding, decoded in the page's background worker.
import { decodeBinary, type SqlQueryResult, type Value } from './binary';
import { invoke } from './ipc';

let worker: Worker | null = null;
let nextId = 1;
const waiting = new Map<number, { resolve: (v: Value) => void; reject: (e: Error) => void }>();

function decoder(): Worker | null {
  if (worker || typeof Worker === 'undefined') return worker;
  worker = new Worker(new URL('./decoder.worker.ts', import.meta.url), { type: 'module' });
  worker.onmessage = (e: MessageEvent<{ id: number; value?: Value; error?: string }>) => {
    const w = waiting.get(e.data.id);
    waiting.delete(e.data.id);
    if (!w) return;
    if (e.data.error !== undefined) w.reject(new Error(e.data.error));
    else w.resolve(e.data.value as Value);
  };
  return worker;
}

// Decodes a byte answer off the page's thread (on it where no worker can run).
export function decodeInWorker(bytes: ArrayBuffer): Promise<Value> {
  const w = decoder();
  if (!w) return Promise.resolve().then(() => decodeBinary(bytes));
  const id = nextId++;
  return new Promise((resolve, reject) => {
    waiting.set(id, { resolve, reject });
    w.postMessage({ id, bytes }, [bytes]);
  });
}

export async function sqlSelect(sql: string): Promise<Value[][]> {
  return (await decodeInWorker(await invoke<ArrayBuffer>('sql_select', { sql }))) as Value[][];
}

export async function sqlQuery(sql: string): Promise<SqlQueryResult> {
  return (await decodeInWorker(await invoke<ArrayBuffer>('sql_query', { sql }))) as unknown as SqlQueryResult;
}
