// A large byte answer's way from the web process into the page's workers. In a window the
// program's extension of the web process hands the answer over in pieces read from shared memory
// (answer_extension.cpp), straight into their places in one buffer of the page's, calling
// __TESSALUNE_ANSWER__ with the call's number, that buffer and where the piece lies in it; the
// call's response says only the number, and the two arrive in either order.
//
// The buffer is the whole answer once the last piece is in: nothing puts it together again. The
// decoding worker reads each piece's rows as it comes (pieces.ts), so that the answer is read
// while the rest of it is still arriving. The extension's buffer cannot move to a worker, so the
// page's thread copies each piece into one of a few buffers of its own that it uses again and
// again (never new memory, whose first write is what made taking a large answer slow) and sends
// it on; the worker gives it back once read. When all the buffers are on their way the page
// refuses the piece, and the extension hands it over again a moment later.
import type { Answer } from './blocks';
import { stageMark } from './stages';

// The buffers the pieces travel in, at most: enough for the worker to go on reading while the
// page's thread is busy for a frame or two before it fills the next, and few, as each is memory
// held beside the answer while it arrives.
export const maxBuffers = 4;

interface Arrival {
  bytes: Promise<ArrayBuffer>;
  gathered: (bytes: ArrayBuffer) => void;
  lost: (e: Error) => void;
  read: Promise<Answer | 'whole'>;
  done: (a: Answer | 'whole') => void;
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
  | { drop: number } // an answer lost on its way: what is there of it goes
  | Piece;
// `busy`: the worker's time on the answer's pieces, for the run-to-rows benchmark. `free`: a
// piece's buffer, read, back for the next piece.
export type DecoderOut =
  | { id: number; answer?: Answer; error?: string }
  | { read: number; answer?: Answer; busy: number }
  | { free: ArrayBuffer };
export interface Piece { n: number; offset: number; length: number; size: number; bytes: ArrayBuffer }

let decoder: Worker | null = null;
let decoderAnswers: ((e: MessageEvent<DecoderOut>) => void) | null = null;

// The decoding worker; null where no worker can run. The page's decoder of whole answers
// (results.ts) takes the worker's answers to its own requests.
export function decodingWorker(onAnswer?: (e: MessageEvent<DecoderOut>) => void): Worker | null {
  if (onAnswer) decoderAnswers = onAnswer;
  if (decoder || typeof Worker === 'undefined') return decoder;
  decoder = new Worker(new URL('./decoder.worker.ts', import.meta.url), { type: 'module' });
  decoder.onmessage = (e: MessageEvent<DecoderOut>) => {
    if ('free' in e.data) {
      free.push(e.data.free);
    } else if ('read' in e.data) {
      stageMark('read', e.data.busy.toFixed(1));
      arrival(e.data.read).done(e.data.answer ?? 'whole');
    }
    else decoderAnswers?.(e);
  };
  return decoder;
}

// The extension's pieces are this long at most.
const pieceSize = 1 << 20;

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

// A piece of answer `n`: `length` bytes at `offset` of `answer`, the buffer the whole answer is
// written into; false where the page cannot take it yet (the extension hands it over again). A
// length below 0, or no buffer: the answer is lost.
export function takePiece(n: number, answer: ArrayBuffer | null, offset: number, length: number, size: number): boolean {
  const t0 = performance.now();
  const w = decodingWorker();
  const a = arrival(n);
  if (length < 0 || answer === null) {
    w?.postMessage({ drop: n } satisfies DecoderIn);
    a.lost(new Error(lostAnswer));
    a.done('whole');
    busy = 0;
    return true;
  }
  if (w) {
    const buffer = pieceBuffer(length, pieceSize);
    if (!buffer) return false;
    new Uint8Array(buffer, 0, length).set(new Uint8Array(answer, offset, length));
    w.postMessage({ n, offset, length, size, bytes: buffer } satisfies Piece, [buffer]);
  }
  busy += performance.now() - t0;
  if (offset + length >= size) {
    stageMark('taken', busy.toFixed(1));
    busy = 0;
    // Where no worker can run, the caller reads the answer whole.
    if (!w) a.done('whole');
    readAhead.set(answer, a.read);
    a.gathered(answer);
  }
  return true;
}

// The bytes of answer `n`, once all of them are in. The answer's record stays until the
// decoding worker has said how it read them too, which comes after the last piece is in: told to
// a record of its own, that word would never reach the page waiting for it.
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
