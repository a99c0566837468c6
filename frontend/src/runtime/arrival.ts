// A large byte answer's way from the web process into the page. In a window the program's
// extension of the web process hands the answer over in pieces read from shared memory
// (answer_extension.cpp), straight into their places in one buffer of the page's, calling
// __TESSALUNE_ANSWER__ with the call's number, that buffer and where the piece lies in it; the
// call's response says only the number, and the two arrive in either order.
//
// The buffer is the whole answer once the last piece is in: nothing puts it together again. Each
// piece's rows are read where it lies as soon as it is there (pieces.ts), on the page's thread, so
// that the answer is read while the rest of it is still arriving. A piece takes a millisecond or
// two to read, and the extension hands over a few per turn of the loop, so the page's frames go on
// meanwhile. (Read in the decoding worker instead, each piece had to be copied out first, as the
// extension's buffer cannot move to a worker: four buffers of a megabyte held beside the answer,
// and the pieces waited for them to come back.)
import type { Answer } from './blocks';
import { PieceReader } from './pieces';
import { stageMark } from './stages';

interface Arrival {
  bytes: Promise<ArrayBuffer>;
  gathered: (bytes: ArrayBuffer) => void;
  lost: (e: Error) => void;
  reader?: PieceReader; // the answer's pieces read so far
  busy: number; // the page's time on them, for the run-to-rows benchmark
  held?: number; // when the pieces began to be refused until a frame has come
  framed: boolean;
}

// A large answer's buffer starts the page's garbage collection at the first large allocation
// after it, which the first row makes: the blocks of all the rows. Under load that collection
// holds the page's thread 10-35 ms, and where the piece that read the answer's columns (a few
// milliseconds more) and the call's own response came in the same frame, that frame took 45-60
// ms. So the rows of such an answer are read from the piece after the one that ends its head,
// and that piece is refused until a frame has come (at most `maxHold`: a page out of sight draws
// no frames).
const collectingAnswer = 32 << 20;
const maxHold = 50; // ms

const arrivals = new Map<number, Arrival>();
// How each gathered answer was read, for the decoder (results.ts) to take up.
const readAhead = new WeakMap<ArrayBuffer, Answer | 'whole'>();

function arrival(n: number): Arrival {
  let a = arrivals.get(n);
  if (!a) {
    let gathered!: (b: ArrayBuffer) => void;
    let lost!: (e: Error) => void;
    const bytes = new Promise<ArrayBuffer>((resolve, reject) => { gathered = resolve; lost = reject; });
    bytes.catch(() => {}); // told to the call, when it comes
    arrivals.set(n, (a = { bytes, gathered, lost, busy: 0, framed: false }));
  }
  return a;
}

// The text of a call whose answer was lost between the program and the page.
export const lostAnswer = 'the answer was lost on its way to the page';

// A piece of answer `n`: `length` bytes at `offset` of `answer`, the buffer the whole answer is
// written into, read at once; true where the page took it, false where it is to be handed over
// again a moment later (the extension does so). A length below 0, or no buffer: the answer is lost.
export function takePiece(n: number, answer: ArrayBuffer | null, offset: number, length: number, size: number): boolean {
  const t0 = performance.now();
  const a = arrival(n);
  if (length < 0 || answer === null) {
    a.reader = undefined;
    a.lost(new Error(lostAnswer));
    return true;
  }
  if (a.held !== undefined) {
    if (!a.framed && t0 - a.held < maxHold) return false;
    a.held = undefined;
  }
  a.reader ??= new PieceReader(size);
  a.reader.feed(new Uint8Array(answer, offset, length), offset);
  if (size >= collectingAnswer && offset + length < size && a.reader.rowsWaiting()) {
    a.held = t0;
    a.framed = false;
    requestAnimationFrame(() => { a.framed = true; });
  }
  const read = offset + length >= size ? a.reader.finish() : null;
  a.busy += performance.now() - t0;
  if (read === null) return true;
  a.reader = undefined;
  stageMark('taken', a.busy.toFixed(1));
  readAhead.set(answer, read);
  a.gathered(answer);
  return true;
}

// The bytes of answer `n`, once all of them are in; the answer's reading is done by then (the
// last piece reads its rows before it hands the bytes over), so its record goes with them.
export async function sharedAnswer(n: number): Promise<ArrayBuffer> {
  const a = arrival(n);
  try {
    return await a.bytes;
  } finally {
    if (arrivals.get(n) === a) arrivals.delete(n);
  }
}

// How `bytes` were read as they arrived, once; undefined for bytes that did not
// come in pieces. "whole": they are to be read at once.
export function takeReadAhead(bytes: ArrayBuffer): Answer | 'whole' | undefined {
  const r = readAhead.get(bytes);
  readAhead.delete(bytes);
  return r;
}
