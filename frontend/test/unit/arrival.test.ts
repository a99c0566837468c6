// A large answer's pieces on the page's thread: the extension writes each piece into its place in
// the answer's buffer and hands it over, the page reads its rows at once, and the call gets the
// answer's buffer itself with how it was read; an answer lost on the way fails its call.
import { expect, it, vi } from 'vitest';
import { lostAnswer, sharedAnswer, takePiece, takeReadAhead } from '../../src/runtime/arrival';
import { answerValue } from '../../src/runtime/blocks';
import { withAnswer } from '../../src/runtime/pieces';
import { ResultRows } from '../../src/runtime/rows';

// A list of rows of the binary encoding, each an unsigned byte and a short text.
function rowsAnswer(rows: [number, string][]): Uint8Array {
  const out = [19, rows.length];
  for (const [n, s] of rows) {
    const t = [...new TextEncoder().encode(s)];
    out.push(19, 2, 4, n, 13, t.length, ...t);
  }
  return new Uint8Array(out);
}

// Hands `bytes` over as answer `n` in pieces ending at `cuts`, each written into the answer's
// buffer just before, as the extension does; what takePiece said of each.
function deliver(n: number, bytes: Uint8Array, cuts: number[]): { buffer: ArrayBuffer; taken: boolean[] } {
  const buffer = new ArrayBuffer(bytes.length);
  const taken: boolean[] = [];
  let at = 0;
  for (const end of [...cuts, bytes.length]) {
    new Uint8Array(buffer).set(bytes.subarray(at, end), at);
    taken.push(takePiece(n, buffer, at, end - at, bytes.length));
    at = end;
  }
  return { buffer, taken };
}

it('reads each piece where it lies as it comes, and hands over the answer with its rows read', async () => {
  const rows: [number, string][] = Array.from({ length: 40 }, (_, i) => [i, `row ${i} ${'é'.repeat(i % 5)}`]);
  const bytes = rowsAnswer(rows);
  // Cuts inside rows, inside a length and inside a two-byte UTF-8 sequence.
  const cuts = [1, 3, 17, Math.floor(bytes.length / 2), bytes.length - 2];
  const { buffer, taken } = deliver(3, bytes, cuts);
  expect(taken.every(Boolean)).toBe(true);
  const answer = await sharedAnswer(3);
  expect(answer).toBe(buffer);
  const read = await takeReadAhead(answer);
  expect(read).not.toBe('whole');
  const value = answerValue(withAnswer(read as Exclude<typeof read, 'whole' | undefined>, answer));
  expect(value).toBeInstanceOf(ResultRows);
  expect((value as ResultRows).toValues()).toEqual(rows);
  // Read once: the same bytes again are not taken for read ahead.
  expect(takeReadAhead(answer)).toBeUndefined();
});

it('leaves an answer that is no list of rows to be read whole', async () => {
  const bytes = new Uint8Array([22, 1, 13, 1, 0x6b, 4, 7]); // {"k": 7}
  const { buffer } = deliver(4, bytes, [3]);
  expect(await sharedAnswer(4)).toBe(buffer);
  expect(await takeReadAhead(buffer)).toBe('whole');
});

it('fails the call of an answer lost on its way, and of one the web process had no memory for', async () => {
  const buffer = new ArrayBuffer(8);
  expect(takePiece(5, buffer, 0, 4, 8)).toBe(true);
  expect(takePiece(5, buffer, 4, -1, 8)).toBe(true);
  await expect(sharedAnswer(5)).rejects.toThrow(lostAnswer);
  expect(takePiece(6, null, 0, -1, 1 << 30)).toBe(true);
  await expect(sharedAnswer(6)).rejects.toThrow(lostAnswer);
  // The answers after them arrive as usual.
  const bytes = rowsAnswer([[1, 'a']]);
  const { buffer: next } = deliver(7, bytes, [2]);
  expect(await sharedAnswer(7)).toBe(next);
});

// The call's response can come before the last piece or after it: either way the call gets the
// answer and its reading (once the call let go of the answer's record before the reading was
// handed over, and the page waited for ever with the rows read).
it('hands over the reading whether the call or the last piece comes first', async () => {
  const bytes = rowsAnswer([[1, 'a'], [2, 'b']]);
  const waiting = sharedAnswer(8);
  const { buffer } = deliver(8, bytes, [5]);
  expect(await waiting).toBe(buffer);
  expect(await takeReadAhead(buffer)).not.toBe('whole');

  const { buffer: second } = deliver(9, bytes, [5]);
  expect(await sharedAnswer(9)).toBe(second);
  expect(await takeReadAhead(second)).not.toBe('whole');
});

// An answer large enough to start the page's garbage collection: 34 MB of rows, each a number
// and a text of a kilobyte.
function largeAnswer(): { bytes: Uint8Array; rows: [number, string][] } {
  const n = 34 * 1024;
  const text = 'é'.repeat(500);
  const t = [...new TextEncoder().encode(text)];
  const row = (i: number) => [19, 2, 4, i % 256, 14, t.length & 0xff, t.length >> 8, ...t];
  const bytes = new Uint8Array(3 + n * row(0).length);
  bytes.set([20, n & 0xff, n >> 8]);
  for (let i = 0; i < n; i++) bytes.set(row(i), 3 + i * row(0).length);
  return { bytes, rows: Array.from({ length: n }, (_, i) => [i % 256, text]) };
}

it('reads a large answer\'s first row only after a frame has come since its columns, and the rows as they are', async () => {
  const { bytes, rows } = largeAnswer();
  const buffer = new ArrayBuffer(bytes.length);
  const piece = (at: number, end: number) => {
    new Uint8Array(buffer).set(bytes.subarray(at, end), at);
    return takePiece(10, buffer, at, end - at, bytes.length);
  };
  let frames = 0;
  const count = () => { frames++; requestAnimationFrame(count); };
  requestAnimationFrame(count);
  expect(piece(0, 4)).toBe(true); // the list's head and a row's first bytes
  const framesAtHead = frames;
  expect(piece(4, 40)).toBe(false);
  expect(piece(4, 40)).toBe(false);
  await vi.waitFor(() => expect(frames).toBeGreaterThan(framesAtHead + 1));
  expect(piece(4, 40)).toBe(true);
  expect(piece(40, 1 << 20)).toBe(true); // no more waits
  expect(piece(1 << 20, bytes.length)).toBe(true);
  const answer = await sharedAnswer(10);
  const read = takeReadAhead(answer);
  expect(read).not.toBe('whole');
  const value = answerValue(withAnswer(read as Exclude<typeof read, 'whole' | undefined>, answer)) as ResultRows;
  expect(value.toValues()).toEqual(rows);
});
