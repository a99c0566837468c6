// The background worker that reads the byte answers of sql_select and sql_query, so a large
// result does not hold up the page while it is read. Rows come back as column blocks: their
// buffers and the answer's own bytes move to the page without being copied.
//
// A large answer comes in pieces as it arrives (arrival.ts): each is read here at once and its
// buffer given back to the page for the next piece; the blocks go to the page when the last
// piece is read, without the answer's bytes, which the page has whole and joins to them.
import { readAnswer, transferables } from './blocks';
import type { DecoderIn, DecoderOut, Piece } from './arrival';
import { PieceReader } from './pieces';

const readers = new Map<number, { reader: PieceReader; busy: number }>();

function piece(p: Piece): void {
  const t0 = performance.now();
  let r = readers.get(p.n);
  if (!r) readers.set(p.n, (r = { reader: new PieceReader(p.size), busy: 0 }));
  r.reader.feed(new Uint8Array(p.bytes, 0, p.length), p.offset);
  self.postMessage({ free: p.bytes } satisfies DecoderOut, [p.bytes]);
  r.busy += performance.now() - t0;
  if (p.offset + p.length < p.size) return;
  readers.delete(p.n);
  const read = r.reader.finish();
  const busy = r.busy + performance.now() - t0;
  if (read === 'whole') self.postMessage({ read: p.n, busy } satisfies DecoderOut);
  else self.postMessage({ read: p.n, answer: read, busy } satisfies DecoderOut, { transfer: transferables(read) });
}

self.onmessage = (e: MessageEvent<DecoderIn>) => {
  const m = e.data;
  if ('n' in m) {
    piece(m);
    return;
  }
  if ('drop' in m) {
    readers.delete(m.drop);
    return;
  }
  const { id, bytes } = m;
  try {
    const answer = readAnswer(bytes);
    self.postMessage({ id, answer } satisfies DecoderOut, { transfer: transferables(answer) });
  } catch (err) {
    self.postMessage({ id, error: err instanceof Error ? err.message : String(err) } satisfies DecoderOut);
  }
};
