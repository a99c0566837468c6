// A large answer's pieces on the page's thread, with the two workers played by the test: each
// piece is copied out of the extension's buffer (which it fills again for the next piece), at
// most a few are on their way at once, and a refused piece is taken once a buffer comes back.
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

it('copies each piece into a buffer of its own, holds back while all are out, and hands over the gathered answer', async () => {
  const { takePiece, sharedAnswer, takeReadAhead } = await import('../../src/runtime/arrival');
  const size = 12 * 4;
  const extension = new ArrayBuffer(4);
  const give = (i: number) => {
    new Uint8Array(extension).fill(i + 1);
    return takePiece(3, extension, i * 4, 4, size);
  };
  const taken = Array.from({ length: 12 }, (_, i) => give(i));
  // Eight buffers at most are on their way; the rest are refused until one comes back.
  expect(taken).toEqual([...new Array(8).fill(true), ...new Array(4).fill(false)]);
  const [decoder, gatherer] = FakeWorker.made;
  const pieces = decoder.posted.filter((m): m is Piece => typeof m === 'object' && m !== null && 'n' in m);
  expect(pieces.map((p) => [p.offset, [...new Uint8Array(p.bytes, 0, p.length)]])).toEqual(
    Array.from({ length: 8 }, (_, i) => [i * 4, new Array(4).fill(i + 1)]));
  gatherer.answer({ free: pieces[0].bytes });
  expect(give(8)).toBe(true);
  expect(give(9)).toBe(false);

  // The gathered answer goes to the call, and with it how the decoder read it.
  const whole = new ArrayBuffer(size);
  const read = { form: 'plain', value: null };
  decoder.answer({ read: 3, answer: read, busy: 1 });
  gatherer.answer({ gathered: 3, bytes: whole, busy: 1 });
  expect(await sharedAnswer(3)).toBe(whole);
  expect(await takeReadAhead(whole)).toBe(read);
  expect(takeReadAhead(whole)).toBeUndefined();
});

it('an answer lost on its way fails its call, and the workers let go of what they have of it', async () => {
  const { takePiece, sharedAnswer, lostAnswer } = await import('../../src/runtime/arrival');
  const [decoder, gatherer] = FakeWorker.made;
  gatherer.answer({ free: new ArrayBuffer(4) }); // the buffers are all out since the test before
  expect(takePiece(4, new ArrayBuffer(4), 0, 4, 8)).toBe(true);
  expect(takePiece(4, new ArrayBuffer(4), 4, -1, 8)).toBe(true);
  await expect(sharedAnswer(4)).rejects.toThrow(lostAnswer);
  expect(decoder.posted.at(-1)).toEqual({ drop: 4 });
});

// The gathering worker can finish before the decoding worker has said it read the last piece:
// the call took its bytes and let go of the answer's record, the decoder's word then went to a
// new record, and the page waited for ever with the rows read (the spinner never ended).
it('hands over how the decoder read an answer whose gathering ended first', async () => {
  const { takePiece, sharedAnswer, takeReadAhead } = await import('../../src/runtime/arrival');
  const [decoder, gatherer] = FakeWorker.made;
  gatherer.answer({ free: new ArrayBuffer(4) });
  expect(takePiece(5, new ArrayBuffer(4), 0, 4, 4)).toBe(true);
  const whole = new ArrayBuffer(4);
  gatherer.answer({ gathered: 5, bytes: whole, busy: 1 });
  expect(await sharedAnswer(5)).toBe(whole);
  const ahead = takeReadAhead(whole);
  const read = { form: 'plain', value: null };
  decoder.answer({ read: 5, answer: read, busy: 1 });
  expect(await Promise.race([ahead, Promise.resolve('still waiting')])).toBe(read);
});
