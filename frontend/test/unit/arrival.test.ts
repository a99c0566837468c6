// A large answer's pieces on the page's thread, with the decoding worker played by the test: the
// extension writes each piece into its place in the answer's buffer, the page copies it out for
// the worker, at most a few are on their way at once, a refused piece is taken once a buffer
// comes back, and the call gets the answer's buffer itself.
import { afterAll, beforeAll, expect, it, vi } from 'vitest';
import type { Piece } from '../../src/runtime/arrival';

class FakeWorker {
  static made: FakeWorker[] = [];
  posted: unknown[] = [];
  onmessage: ((e: MessageEvent) => void) | null = null;
  constructor() { FakeWorker.made.push(this); }
  postMessage(m: unknown) { this.posted.push(m); }
  answer(data: unknown) { this.onmessage?.({ data } as MessageEvent); }
}

beforeAll(() => {
  vi.stubGlobal('Worker', FakeWorker);
  vi.stubGlobal('MessageChannel', class { port1 = {}; port2 = {}; });
});
afterAll(() => vi.unstubAllGlobals());

it('copies each piece out of the answer for the decoder, holds back while all buffers are out, and hands over the answer itself', async () => {
  const { takePiece, sharedAnswer, takeReadAhead, maxBuffers } = await import('../../src/runtime/arrival');
  const count = maxBuffers + 4;
  const size = count * 4;
  // The extension writes each piece into its place in the answer's buffer before handing it over.
  const answer = new ArrayBuffer(size);
  const give = (i: number) => {
    new Uint8Array(answer, i * 4, 4).fill(i + 1);
    return takePiece(3, answer, i * 4, 4, size);
  };
  const taken = Array.from({ length: maxBuffers + 2 }, (_, i) => give(i));
  // A few buffers at most are on their way; the rest are refused until one comes back.
  expect(taken).toEqual([...new Array(maxBuffers).fill(true), false, false]);
  expect(FakeWorker.made).toHaveLength(1);
  const [decoder] = FakeWorker.made;
  const pieces = () => decoder.posted.filter((m): m is Piece => typeof m === 'object' && m !== null && 'n' in m);
  expect(pieces().map((p) => [p.offset, [...new Uint8Array(p.bytes, 0, p.length)]])).toEqual(
    Array.from({ length: maxBuffers }, (_, i) => [i * 4, new Array(4).fill(i + 1)]));
  decoder.answer({ free: pieces()[0].bytes });
  expect(give(maxBuffers)).toBe(true);
  expect(give(maxBuffers + 1)).toBe(false);
  // Each buffer back takes the next piece, in the one it came back in.
  for (let i = maxBuffers + 1; i < count; i++) {
    decoder.answer({ free: pieces()[i - maxBuffers].bytes });
    expect(give(i)).toBe(true);
  }
  expect(pieces().map((p) => p.offset)).toEqual(Array.from({ length: count }, (_, i) => i * 4));
  expect(new Set(pieces().map((p) => p.bytes)).size).toBe(maxBuffers);
  expect(pieces().at(-1)).toMatchObject({ n: 3, offset: size - 4, length: 4, size });

  // The last piece in, the call has the answer's own buffer, and with it how the decoder read it.
  const bytes = await sharedAnswer(3);
  expect(bytes).toBe(answer);
  expect([...new Uint8Array(bytes)]).toEqual(Array.from({ length: size }, (_, i) => Math.floor(i / 4) + 1));
  const read = { form: 'plain', value: null };
  const ahead = takeReadAhead(bytes);
  decoder.answer({ read: 3, answer: read, busy: 1 });
  expect(await ahead).toBe(read);
  expect(takeReadAhead(bytes)).toBeUndefined();
});

it('an answer lost on its way fails its call, and the decoder lets go of what it has of it', async () => {
  const { takePiece, sharedAnswer, lostAnswer } = await import('../../src/runtime/arrival');
  const [decoder] = FakeWorker.made;
  decoder.answer({ free: new ArrayBuffer(4) }); // the buffers are all out since the test before
  const answer = new ArrayBuffer(8);
  expect(takePiece(4, answer, 0, 4, 8)).toBe(true);
  expect(takePiece(4, answer, 4, -1, 8)).toBe(true);
  await expect(sharedAnswer(4)).rejects.toThrow(lostAnswer);
  expect(decoder.posted.at(-1)).toEqual({ drop: 4 });
  // An answer the web process had no memory for comes as no buffer at all.
  expect(takePiece(5, null, 0, -1, 1 << 30)).toBe(true);
  await expect(sharedAnswer(5)).rejects.toThrow(lostAnswer);
});

// The call can take the answer before the decoding worker has said it read the last piece: the
// call let go of the answer's record, the decoder's word would then go to a new record, and the
// page would wait for ever with the rows read (the spinner never ended).
it('hands over how the decoder read an answer the call took first', async () => {
  const { takePiece, sharedAnswer, takeReadAhead } = await import('../../src/runtime/arrival');
  const [decoder] = FakeWorker.made;
  decoder.answer({ free: new ArrayBuffer(4) });
  const answer = new ArrayBuffer(4);
  expect(takePiece(6, answer, 0, 4, 4)).toBe(true);
  expect(await sharedAnswer(6)).toBe(answer);
  const ahead = takeReadAhead(answer);
  const read = { form: 'plain', value: null };
  decoder.answer({ read: 6, answer: read, busy: 1 });
  expect(await Promise.race([ahead, Promise.resolve('still waiting')])).toBe(read);
});
