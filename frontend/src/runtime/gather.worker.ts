// The worker that puts a large answer together from the pieces the decoding worker has read
// (arrival.ts), and gives each piece's buffer back to the page to carry the next one. Writing the
// whole answer into new memory is slow enough to be worth a thread of its own: here it goes on
// beside the reading of the next piece, and off the page's thread.
import type { GathererOut, Piece } from './arrival';

const answers = new Map<number, { bytes: Uint8Array<ArrayBuffer>; filled: number; busy: number }>();

function piece(p: Piece): void {
  const t0 = performance.now();
  let a = answers.get(p.n);
  if (!a) answers.set(p.n, (a = { bytes: new Uint8Array(p.size), filled: 0, busy: 0 }));
  a.bytes.set(new Uint8Array(p.bytes, 0, p.length), p.offset);
  a.filled += p.length;
  a.busy += performance.now() - t0;
  self.postMessage({ free: p.bytes } satisfies GathererOut, [p.bytes]);
  if (a.filled < p.size) return;
  answers.delete(p.n);
  self.postMessage({ gathered: p.n, bytes: a.bytes.buffer, busy: a.busy } satisfies GathererOut, [a.bytes.buffer]);
}

self.onmessage = (e: MessageEvent<{ port: MessagePort }>) => {
  e.data.port.onmessage = (m: MessageEvent<Piece | { drop: number }>) => {
    if ('drop' in m.data) answers.delete(m.data.drop);
    else piece(m.data);
  };
};
