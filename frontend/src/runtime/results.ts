// Commands that answer the binary result encoding, read in the page's background worker.
import type { Value } from './binary';
import { takeReadAhead } from './arrival';
import { answerValue, readAnswer, type Answer, type Decoded } from './blocks';
import { invoke } from './ipc';
import { withAnswer } from './pieces';
import { ResultRows, type SqlQueryResult } from './rows';
import { stageMark } from './stages';

// What goes to the decoding worker (decoder.worker.ts) and comes back.
export type DecoderIn = { id: number; bytes: ArrayBuffer };
export type DecoderOut = { id: number; answer?: Answer; error?: string };

// The schema tree's tables, up to this size, are read on the page's thread, in a millisecond or
// two: the way to the worker and back takes longer, and a worker only just started (as a window's
// page starts) loads its script through the page's thread, so that the tables of a window that
// was being drawn waited for the drawing to end and then for the worker. Every other answer is
// read in the worker: the catalogue's other reads and a query's rows come while the user types
// and runs statements, and their reading never holds the page's keys.
export const readHereBytes = 128 << 10;

let nextId = 1;
const waiting = new Map<number, { resolve: (v: Decoded) => void; reject: (e: Error) => void }>();
let worker: Worker | null = null;

// The decoding worker; null where no worker can run. Started ahead of an answer (startDecoder),
// it is ready to read it when it comes rather than only then loaded.
function decoder(): Worker | null {
  if (worker || typeof Worker === 'undefined') return worker;
  worker = new Worker(new URL('./decoder.worker.ts', import.meta.url), { type: 'module' });
  worker.onmessage = (e: MessageEvent<DecoderOut>) => {
    const w = waiting.get(e.data.id);
    waiting.delete(e.data.id);
    if (!w) return;
    if (e.data.error !== undefined) w.reject(new Error(e.data.error));
    else w.resolve(answerValue(e.data.answer!));
  };
  return worker;
}

export function startDecoder(): void { decoder(); }

// Reads a byte answer off the page's thread (on it where no worker can run, and where `here` and
// the answer is small): rows as ResultRows, everything else as values. An answer that came in
// pieces has mostly been read while it arrived.
export async function decodeInWorker(bytes: ArrayBuffer, here = false): Promise<Decoded> {
  const ahead = takeReadAhead(bytes);
  if (ahead && ahead !== 'whole') {
    stageMark('ahead');
    return answerValue(withAnswer(ahead, bytes));
  }
  const w = here && bytes.byteLength <= readHereBytes ? null : decoder();
  if (!w) return answerValue(readAnswer(bytes));
  const id = nextId++;
  return new Promise((resolve, reject) => {
    waiting.set(id, { resolve, reject });
    // Bytes that came in pieces lie in the web process's own buffer, which cannot move: they are
    // copied to the worker.
    w.postMessage({ id, bytes } satisfies DecoderIn, ahead ? [] : [bytes]);
  });
}

// Rows however the answer held them: a list whose items are not all lists of one length comes
// as values (an item that is not a list is a row of no cells); an answer without rows, no rows.
function rowsOf(v: Decoded | undefined): ResultRows {
  if (v instanceof ResultRows) return v;
  return Array.isArray(v) ? ResultRows.fromValues(v as Value[][]) : ResultRows.empty;
}

async function selected(sql: string, here: boolean): Promise<ResultRows> {
  // The worker starts while the engine runs, as for a query.
  decoder();
  const bytes = await invoke<ArrayBuffer>('sql_select', { sql });
  return rowsOf(await decodeInWorker(bytes, here));
}

// A select's rows as the answer holds them: the reader of many rows (the schema tree's tables)
// makes its own items from the cells, with no list of values per row between.
export const sqlSelectRows = (sql: string): Promise<ResultRows> => selected(sql, true);

// The other catalogue reads take their (small) answers as lists of values.
export async function sqlSelect(sql: string): Promise<Value[][]> {
  return (await selected(sql, false)).toValues();
}

export async function sqlQuery(sql: string): Promise<SqlQueryResult> {
  // The worker starts while the engine runs: an answer that comes whole is read there.
  decoder();
  const bytes = await invoke<ArrayBuffer>('sql_query', { sql });
  stageMark('arrived', String(bytes.byteLength));
  const r = (await decodeInWorker(bytes)) as unknown as SqlQueryResult;
  stageMark('decoded');
  return { ...r, rows: rowsOf(r.rows) };
}

// What sql_cancel did: asked the server to cancel, found nothing running, or cannot cancel on
// this connection's server.
export type CancelAnswer = 'sent' | 'idle' | 'unsupported';

// Asks the server to cancel the window's running statement.
export async function sqlCancel(): Promise<CancelAnswer> {
  return invoke<CancelAnswer>('sql_cancel', {});
}
