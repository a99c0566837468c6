// A large byte answer's way from the web process into the page's workers. In a window the
// program's extension of the web process hands the answer over in pieces read from shared memory
// (answer_extension.cpp), calling __TESSALUNE_ANSWER__ with the call's number, a piece and where
// it goes; the call's response says only the number, and the two arrive in either order.
//
// The page's thread only copies each piece out of the extension's buffer (which cannot move to a
// worker) into one of a few buffers of its own that it uses again and again, and sends it on:
// the decoding worker reads the piece's rows at once (pieces.ts) and passes the piece to the
// gathering worker, which puts it into the whole answer and gives the buffer back. So the page's
// thread never writes the whole answer into new memory (that first write of every memory page is
// what made taking a large answer slow), the answer is read while the rest of it is still
// arriving, and the whole answer and its blocks reach the page without a copy. When all the
// buffers are on their way the page refuses the piece, and the extension hands it over again a
// moment later.
import type { Answer } from './blocks';
import { stageMark } from './stages';

// The buffers the pieces travel in, at most: enough to keep both workers busy.
const maxBuffers = 8;

interface Arrival {
  bytes: Promise<ArrayBuffer>;
  gathered: (bytes: ArrayBuffer) => void;
  lost: (e: Error) => void;
  read: Promise<Answer | 'whole'>;
  done: (a: Answer | 'whole') => void;
  whole?: Uint8Array<ArrayBuffer>; // where no worker can run: the answer put together here
}

const arrivals = new Map<number, Arrival>();
// The reading of each gathered answer, for the decoder (results.ts) to take up.
const readAhead = new WeakMap<ArrayBuffer, Promise<Answer | 'whole'>>();
const free: ArrayBuffer[] = [];
let made = 0;
let busy = 0;

function arrival(n: number): Arrival {
  let a = arrivals.get(n);
  if (!a) {
    let gathered!: (b: ArrayBuffer) => void;
    let lost!: (e: Error) => void;
    let done!: (r: Answer | 'whole') => void;
    const bytes = new Promise<ArrayBuffer>((resolve, reject) => { gathered = resolve; lost = reject; });
    bytes.catch(() => {}); // told to the call, when it comes
    const read = new Promise<Answer | 'whole'>((r) => (done = r));
    arrivals.set(n, (a = { bytes, gathered, lost, read, done }));
  }
  return a;
}

// ---- the workers ----

export type DecoderIn =
  | { id: number; bytes: ArrayBuffer } // a whole answer to read
  | { port: MessagePort } // the way to the gathering worker
  | { drop: number } // an answer lost on its way: what is there of it goes
  | Piece;
// `busy`: the worker's time on the answer's pieces, for the run-to-rows benchmark.
export type DecoderOut = { id: number; answer?: Answer; error?: string } | { read: number; answer?: Answer; busy: number };
export interface Piece { n: number; offset: number; length: number; size: number; bytes: ArrayBuffer }
export type GathererOut = { free: ArrayBuffer } | { gathered: number; bytes: ArrayBuffer; busy: number };

let decoder: Worker | null = null;
let gatherer: Worker | null = null;
let decoderAnswers: ((e: MessageEvent<DecoderOut>) => void) | null = null;

// The decoding worker (and beside it the gathering one); null where no worker can run. The page's
// decoder of whole answers (results.ts) takes the worker's answers to its own requests.
export function decodingWorker(onAnswer?: (e: MessageEvent<DecoderOut>) => void): Worker | null {
  if (onAnswer) decoderAnswers = onAnswer;
  if (decoder || typeof Worker === 'undefined') return decoder;
  decoder = new Worker(new URL('./decoder.worker.ts', import.meta.url), { type: 'module' });
  gatherer = new Worker(new URL('./gather.worker.ts', import.meta.url), { type: 'module' });
  const channel = new MessageChannel();
  decoder.postMessage({ port: channel.port1 } satisfies DecoderIn, [channel.port1]);
  gatherer.postMessage({ port: channel.port2 }, [channel.port2]);
  decoder.onmessage = (e: MessageEvent<DecoderOut>) => {
    if ('read' in e.data) {
      stageMark('read', e.data.busy.toFixed(1));
      arrival(e.data.read).done(e.data.answer ?? 'whole');
    }
    else decoderAnswers?.(e);
  };
  gatherer.onmessage = (e: MessageEvent<GathererOut>) => {
    if ('free' in e.data) {
      free.push(e.data.free);
    } else {
      stageMark('taken', busy.toFixed(1));
      stageMark('gathered', e.data.busy.toFixed(1));
      busy = 0;
      const a = arrival(e.data.gathered);
      readAhead.set(e.data.bytes, a.read);
      a.gathered(e.data.bytes);
    }
  };
  return decoder;
}

// A buffer for a piece of `length` bytes, or null while all of them are on their way.
function pieceBuffer(length: number, capacity: number): ArrayBuffer | null {
  for (;;) {
    const b = free.pop();
    if (!b) break;
    if (b.byteLength >= length) return b;
    made--; // too small for this extension's pieces: let it go
  }
  if (made >= maxBuffers) return null;
  made++;
  return new ArrayBuffer(Math.max(length, capacity));
}

// The text of a call whose answer was lost between the program and the page.
export const lostAnswer = 'the answer was lost on its way to the page';

// A piece of answer `n`; false where the page cannot take it yet (the extension hands it over
// again). A length below 0: the answer is lost.
export function takePiece(n: number, piece: ArrayBuffer | null, offset: number, length: number, size: number): boolean {
  const t0 = performance.now();
  const w = decodingWorker();
  const a = arrival(n);
  if (length < 0 || piece === null) {
    w?.postMessage({ drop: n } satisfies DecoderIn);
    a.whole = undefined;
    a.lost(new Error(lostAnswer));
    a.done('whole');
    busy = 0;
    return true;
  }
  if (!w) {
    // On the page: put together here, and read whole by the caller.
    if (!a.whole) a.whole = new Uint8Array(size);
    a.whole.set(new Uint8Array(piece, 0, length), offset);
    busy += performance.now() - t0;
    if (offset + length >= size) {
      stageMark('taken', busy.toFixed(1));
      busy = 0;
      a.done('whole');
      a.gathered(a.whole.buffer);
      a.whole = undefined;
    }
    return true;
  }
  const buffer = pieceBuffer(length, piece.byteLength);
  if (!buffer) return false;
  new Uint8Array(buffer, 0, length).set(new Uint8Array(piece, 0, length));
  w.postMessage({ n, offset, length, size, bytes: buffer } satisfies Piece, [buffer]);
  busy += performance.now() - t0;
  return true;
}

// The bytes of answer `n`, once all of them are in. The answer's record stays until the
// decoding worker has said how it read them too, which may come after the gathering worker's
// answer: told to a record of its own, that word would never reach the page waiting for it.
export async function sharedAnswer(n: number): Promise<ArrayBuffer> {
  const a = arrival(n);
  try {
    return await a.bytes;
  } finally {
    void a.read.then(() => { if (arrivals.get(n) === a) arrivals.delete(n); });
  }
}

// How the decoding worker read `bytes` as they arrived, once; undefined for bytes that did not
// come in pieces. "whole": they are to be read at once.
export function takeReadAhead(bytes: ArrayBuffer): Promise<Answer | 'whole'> | undefined {
  const r = readAhead.get(bytes);
  readAhead.delete(bytes);
  return r;
}
