// The column-block reader of sql_select and sql_query answers against decodeBinary, the
// reference: every cell read through ResultRows must be the value decodeBinary gives for the
// same bytes, and every damaged answer must fail with decodeBinary's message.
import { describe, expect, it, vi } from 'vitest';
import { BinaryError, decodeBinary, maxDepth, type Value } from '../../src/runtime/binary';
import { answerValue, readAnswer, transferables, type Answer } from '../../src/runtime/blocks';
import { PieceReader, withAnswer } from '../../src/runtime/pieces';
import { sqlQuery, sqlSelect, sqlSelectRows } from '../../src/runtime/results';
import { setTransport } from '../../src/runtime/ipc';
import { ResultRows } from '../../src/runtime/rows';

// ---- a small writer of the encoding, for the fixtures ----

type Bytes = number[];
const le = (v: number | bigint, n: number): Bytes => {
  let x = BigInt.asUintN(n * 8, BigInt(v));
  const out: Bytes = [];
  for (let i = 0; i < n; i++) { out.push(Number(x & 0xffn)); x >>= 8n; }
  return out;
};
const f32 = (v: number): Bytes => { const b = new Uint8Array(4); new DataView(b.buffer).setFloat32(0, v, true); return [...b]; };
const f64 = (v: number): Bytes => { const b = new Uint8Array(8); new DataView(b.buffer).setFloat64(0, v, true); return [...b]; };
// A length or count in form 0, 1 or 2 (1, 2 or 4 bytes) after the tag base + form.
const counted = (base: number, n: number, form = n <= 0xff ? 0 : n <= 0xffff ? 1 : 2): Bytes => [base + form, ...le(n, [1, 2, 4][form])];
const utf8 = (s: string) => [...new TextEncoder().encode(s)];

const nul: Bytes = [0];
const yes: Bytes = [1];
const no: Bytes = [2];
const num = {
  i8: (v: number) => [3, ...le(v, 1)], u8: (v: number) => [4, ...le(v, 1)],
  i16: (v: number) => [5, ...le(v, 2)], u16: (v: number) => [6, ...le(v, 2)],
  i32: (v: number) => [7, ...le(v, 4)], u32: (v: number) => [8, ...le(v, 4)],
  f32: (v: number) => [9, ...f32(v)],
  i64: (v: number | bigint) => [10, ...le(v, 8)], u64: (v: number | bigint) => [11, ...le(v, 8)],
  f64: (v: number) => [12, ...f64(v)],
};
const textBytes = (b: Bytes, form?: number): Bytes => [...counted(13, b.length, form), ...b];
const text = (s: string, form?: number) => textBytes(utf8(s), form);
const bin = (b: Bytes, form?: number): Bytes => [...counted(16, b.length, form), ...b];
const list = (items: Bytes[], form?: number): Bytes => [...counted(19, items.length, form), ...items.flat()];
const map = (entries: [string, Bytes][], form?: number): Bytes => [...counted(22, entries.length, form), ...entries.flatMap(([k, v]) => [...text(k), ...v])];

const columns = (n: number) => list(Array.from({ length: n }, (_, i) => map([['name', text(`c${i}`)], ['datatype', text('text')]])));
const queryAnswer = (rows: Bytes, width: number): Bytes =>
  map([['columns', columns(width)], ['rows', rows], ['rows_affected', nul], ['duration', num.u32(3)]]);

// ---- comparing with the reference ----

// The answer as plain values, every cell read through cell() (rows become lists again).
function plain(v: unknown): unknown {
  if (v instanceof ResultRows) return Array.from({ length: v.length }, (_, r) => Array.from({ length: v.width }, (_, c) => plain(v.cell(r, c))));
  // Bytes made by structuredClone belong to the test environment's other realm.
  if (ArrayBuffer.isView(v) && !(v instanceof Uint8Array)) return new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
  if (typeof v === 'object' && v !== null && !(v instanceof Uint8Array) && !Array.isArray(v)) {
    const o = v as Record<string, unknown>;
    return Object.fromEntries(Object.keys(o).map((k) => [k, plain(o[k])]));
  }
  return v;
}

const outcome = (f: () => unknown) => {
  try { return { value: f() }; } catch (e) {
    expect(e).toBeInstanceOf(BinaryError);
    return { error: (e as Error).message };
  }
};

function expectSame(bytes: Bytes | Uint8Array): void {
  const input = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const want = outcome(() => decodeBinary(input));
  const got = outcome(() => plain(answerValue(readAnswer(input.slice()))));
  expect(got).toEqual(want);
  if ('value' in want && typeof want.value === 'object' && want.value !== null && !Array.isArray(want.value)) {
    expect(Object.keys((got as { value: object }).value)).toEqual(Object.keys(want.value)); // member order too
  }
}

// One cell of every tag and length form, a NaN and a negative zero among them.
const everyForm: Bytes[] = [
  nul, yes, no, num.i8(-128), num.u8(255), num.i16(-2), num.u16(0xfffe), num.i32(-7), num.u32(0xffff_fffe), num.f32(1.5),
  num.i64(-9), num.u64(9), num.f64(Number.NaN), num.f64(-0), text(''), text('hé'), text('medium', 1), text('long', 2),
  bin([]), bin([0xab]), bin([1, 2], 1), bin([3], 2), list([]), list([nul, text('x')], 1), list([yes], 2),
  map([]), map([['b', no], ['a', nul], ['b', num.u8(7)]], 1), map([['__proto__', yes]], 2),
];

// Rows where a cell starts 64 KB or more into its row, the first of them after a short row, and
// a short row after them: the cells' offsets from their rows' starts outgrow two bytes.
const wideRows = list([
  list([num.u8(1), text('a'), yes, nul]),
  list([num.u8(2), text('x'.repeat(0x1_0000), 2), text('after'), num.f64(0.5)]),
  list([nul, bin(new Array(0xffff - 4).fill(7), 1), text('at 64 KB'), no]),
  list([num.u8(3), text('b'), no, text('end')]),
], 1);

// Rows whose cells start 255 and then 256 bytes into their row, between short rows: the offsets
// outgrow one byte at the second row.
const longerRows = list([
  list([num.u8(1), text('a'), yes]),
  list([text('x'.repeat(253)), yes, text('at 256')]),
  list([nul, text('b'), no]),
], 1);

// A wide table's rows: the first row already has cells 256 bytes and more into it, so the
// offsets outgrow one byte at row 0 and two at row 2, with rows of short cells after each.
const wideFromTheStart = list([
  list([text('x'.repeat(300)), num.u8(1), text('a')]),
  list([num.u8(2), text('b'), yes]),
  list([bin(new Array(0x1_0000).fill(1), 2), text('past 64 KB'), nul]),
  list([num.u8(3), text('c'), no]),
  list([num.u8(4), text('d'), text('end')]),
], 1);

describe('column blocks read what decodeBinary reads', () => {
  const width = 4;
  // Rows whose columns change kind from row to row: every form in every column.
  const mixed = Array.from({ length: everyForm.length }, (_, r) => list(Array.from({ length: width }, (_, c) => everyForm[(r + c * 5) % everyForm.length])));
  const big = (v: bigint): Bytes[] => [num.i64(v), num.u64(v < 0n ? 0n : v)];

  it.each([
    ['every tag and length form, mixed kinds in each column', list(mixed)],
    ['the rows list and the rows in their medium and long forms', list([list([num.u8(1), text('a')], 1), list([nul, nul], 2)], 2)],
    ['no rows', list([])],
    ['rows of no columns', list([list([]), list([]), list([])])],
    ['cells more than 64 KB into their row, after rows that are not', wideRows],
    ['cells 256 bytes into their row, after rows that are not', longerRows],
    ['cells 256 bytes into the first row, and 64 KB into a later one', wideFromTheStart],
    ['a column of nothing but NULL', list([list([nul, num.u8(1)]), list([nul, text('t')]), list([nul, nul])])],
    ['64-bit integers at and beyond 2^53', list([
      list(big(2n ** 53n + 1n)), list(big(2n ** 53n - 1n)), list(big(2n ** 53n)), list([num.i64(-(2n ** 53n) + 1n), num.i64(-(2n ** 53n))]),
      list([num.i64(-(2n ** 53n) - 1n), num.u64(2n ** 64n - 1n)]), list([num.i64(-(2n ** 63n)), num.i64(2n ** 63n - 1n)]),
      list([num.i64(-(2n ** 32n)), num.u64(2n ** 32n + 5n)]),
    ])],
    ['texts that are not valid UTF-8, a byte-order mark, and texts around the ASCII fast path', list([
      list([textBytes([0xff, 0xfe]), textBytes([0x80])]), list([textBytes([0xe2, 0x82]), textBytes([0xef, 0xbb, 0xbf, 0x61])]),
      list([text('x'.repeat(32)), text('y'.repeat(33))]), list([text(`${'z'.repeat(31)}é`), text('\u0000\u007f')]),
    ])],
    ['rows of unequal lengths (read as values)', list([list([num.u8(1), num.u8(2)]), list([num.u8(3)])])],
    ['a list that is not rows', list([list([nul]), nul, text('x')])],
    ['a list of scalars', list([num.u8(1), text('a')])],
    ['a scalar', text('only')],
  ])('as the sql_select answer: %s', (_name, rows) => {
    expectSame(rows);
  });

  // The offsets take the least size that reaches every cell: a byte for short rows.
  it.each([
    ['short rows', list([list([num.u8(1), text('a')]), list([nul, text('b')])]), 1],
    ['a cell 256 bytes into its row', longerRows, 2],
    ['a cell 64 KB into its row', wideRows, 4],
  ] as const)('in offsets of the least size: %s', (_name, rows, size) => {
    const a = readAnswer(new Uint8Array(rows));
    expect(a.form === 'rows' && a.blocks.cells.BYTES_PER_ELEMENT).toBe(size);
  });

  it.each([
    ['every tag and length form', list(mixed)],
    ['no rows', list([])],
    ['rows of unequal lengths', list([list([nul]), list([])])],
  ])('as the sql_query answer: %s', (_name, rows) => {
    expectSame(queryAnswer(rows, width));
  });

  it.each([
    ['rows: null', map([['columns', columns(1)], ['rows', nul]])],
    ['no rows member', map([['columns', columns(1)], ['duration', num.u8(1)]])],
    ['a repeated "rows": the last (plain) wins', map([['rows', list([list([num.u8(1)])])], ['columns', columns(1)], ['rows', list([nul])]])],
    ['a repeated "rows": the last (rows) wins', map([['rows', nul], ['columns', columns(1)], ['rows', list([list([num.u8(2)])])]])],
    ['a nested map whose key is "rows"', map([['columns', map([['rows', list([list([yes])])]])], ['rows', list([list([no])])]])],
  ])('a result map with %s', (_name, bytes) => {
    expectSame(bytes);
  });

  it('a big integer beyond 2^53 comes back as the exact bigint, a small one as a number', () => {
    const rows = answerValue(readAnswer(new Uint8Array(list([list([num.u64(2n ** 53n + 1n), num.i64(-(2n ** 53n) - 1n), num.i64(2n ** 53n - 1n)])])))) as ResultRows;
    expect(rows.row(0)).toEqual([9007199254740993n, -9007199254740993n, Number.MAX_SAFE_INTEGER]);
  });

  it('reads texts right when more cells are read than the text cache holds, in any order', () => {
    const n = 5000;
    const bytes = new Uint8Array(list(Array.from({ length: n }, (_, r) => list([text(`row ${r}`), text(r % 3 ? `é${r}` : '')]))));
    const rows = answerValue(readAnswer(bytes.slice())) as ResultRows;
    const want = decodeBinary(bytes) as Value[][];
    for (const order of [[...want.keys()], [...want.keys()].reverse(), [...want.keys()].map((i) => (i * 4099) % n)]) {
      for (const r of order) expect([rows.cell(r, 0), rows.cell(r, 1)]).toEqual(want[r]);
    }
  });

  it('hands out a copy of bytes, so a change to one cannot reach the answer', () => {
    const rows = answerValue(readAnswer(new Uint8Array(list([list([bin([1, 2])])])))) as ResultRows;
    (rows.cell(0, 0) as Uint8Array)[0] = 9;
    expect(rows.cell(0, 0)).toEqual(new Uint8Array([1, 2]));
  });
});

describe('damaged answers fail as decodeBinary fails', () => {
  const answer = queryAnswer(list([
    list([num.i64(2n ** 60n), text('é'), bin([1, 2, 3], 1), map([['k', list([yes, num.f64(2)])]])]),
    list([num.u16(5), nul, text('long text', 2), list([text('x')])]),
  ]), 4);

  it('at every length it is cut to', () => {
    for (let n = 0; n < answer.length; n++) expectSame(answer.slice(0, n));
  });

  it('with any byte changed to an unknown tag, a wrong length or a key that is not a text', () => {
    for (let i = 0; i < answer.length; i++) {
      for (const b of [0x19, 0xff, 0x00, 0x13, 0x16]) {
        const damaged = answer.slice();
        damaged[i] = b;
        expectSame(damaged);
      }
    }
  });

  it('with bytes after the result', () => {
    expectSame([...answer, 0]);
    expectSame([...list([list([nul])]), 0, 0]);
  });

  it('with rows that claim more cells than the answer can hold', () => {
    // 200 rows of 200 cells each in a few bytes: refused as truncated, with nothing made for them.
    expectSame([...counted(19, 200), ...counted(19, 200), ...new Array(250).fill(0)]);
    expectSame([0x15, ...le(0xffff_ffff, 4), 0x15, ...le(0xffff_ffff, 4)]);
  });

  it('with a cell nested deeper than the limit', () => {
    const deep = (levels: number): Bytes => (levels === 0 ? nul : list([deep(levels - 1)]));
    // Rows at depth 1 of the result map, cells at depth 3: a cell may nest maxDepth - 3 levels.
    expectSame(queryAnswer(list([list([deep(maxDepth - 3)])]), 1));
    expectSame(queryAnswer(list([list([deep(maxDepth - 2)])]), 1));
    expect(() => readAnswer(new Uint8Array(queryAnswer(list([list([deep(maxDepth - 2)])]), 1)))).toThrow(`result nested deeper than ${maxDepth}`);
  });
});

// ---- reading an answer as its pieces arrive ----

// The answer as the page reads one that comes in pieces cut at `cuts`: what the piece reader
// read, joined to the whole bytes, or readAnswer's reading of the whole where it gave up.
function inPieces(bytes: Uint8Array, cuts: number[]): { answer: Answer; whole: boolean } {
  const reader = new PieceReader(bytes.length);
  const ends = [...new Set(cuts)].filter((c) => c > 0 && c < bytes.length).sort((a, b) => a - b);
  // Each piece read where it lies in the answer's buffer, as it is written there: the bytes
  // after it are not there yet.
  const buffer = new Uint8Array(bytes.length);
  let at = 0;
  for (const end of [...ends, bytes.length]) {
    buffer.set(bytes.subarray(at, end), at);
    reader.feed(buffer.subarray(at, end), at);
    at = end;
  }
  const read = reader.finish();
  if (read === 'whole') return { answer: readAnswer(bytes.slice()), whole: true };
  return { answer: withAnswer(read, buffer.buffer), whole: false };
}

const every = (step: number, length: number) => Array.from({ length: Math.ceil(length / step) }, (_, i) => i * step);
function find(bytes: Uint8Array, what: Bytes): number {
  for (let i = 0; i + what.length <= bytes.length; i++) if (what.every((b, j) => bytes[i + j] === b)) return i;
  throw new Error('not in the fixture');
}

describe('an answer read as its pieces arrive reads as the whole answer', () => {
  const width = 5;
  const medium = 'M'.repeat(300);
  // Rows whose cells are every form, a text past 255 bytes, texts of two, three and four-byte
  // UTF-8 sequences, and a row longer than a small piece.
  const rowList: Bytes[] = [
    ...Array.from({ length: everyForm.length }, (_, r) => list(Array.from({ length: width }, (_, c) => everyForm[(r + c * 3) % everyForm.length]))),
    list([num.u8(1), text('näme €'), text(medium), text('😀 end'), text('LONGTEXT', 2)]),
    list([num.i64(2n ** 60n), nul, text('x'.repeat(900)), list([text('é'), map([['k', num.f64(0.5)]])]), bin([1, 2, 3], 1)]),
    list([nul, nul, nul, nul, nul]),
  ];
  const rowsBytes = list(rowList, 2);
  const query = new Uint8Array(queryAnswer(rowsBytes, width));
  const rowsAt = find(query, rowsBytes) + 5; // past the list's tag and 4-byte count
  const rowStarts = rowList.reduce<number[]>((starts, row) => [...starts, starts[starts.length - 1] + row.length], [rowsAt]);
  const euro = find(query, utf8('€'));
  const smile = find(query, utf8('😀'));
  const mediumText = find(query, utf8(medium));
  const longText = find(query, utf8('LONGTEXT'));

  it.each([
    ['one piece', []],
    ['pieces of 1 byte', every(1, query.length)],
    ['pieces of 7 bytes', every(7, query.length)],
    ['pieces of 64 bytes, a row longer than several', every(64, query.length)],
    ['cuts inside UTF-8 sequences', [euro + 1, euro + 2, smile + 1, smile + 2, smile + 3, find(query, utf8('ä')) + 1]],
    ['cuts inside length prefixes', [mediumText - 2, mediumText - 1, longText - 3, longText - 2, longText - 1, rowsAt - 3, rowsAt - 1]],
    ['cuts at row boundaries', rowStarts],
    ['cuts one byte after each row begins', rowStarts.map((s) => s + 1)],
    ['cuts in the columns before the rows, and in the members after them', [3, 10, 20, rowStarts[rowStarts.length - 1] + 3, query.length - 2]],
  ])('as the sql_query answer, %s', (_name, cuts) => {
    const want = readAnswer(query.slice());
    const got = inPieces(query, cuts as number[]);
    expect(got.whole).toBe(false);
    expect(plain(answerValue(got.answer))).toEqual(plain(answerValue(want)));
    // The blocks themselves, so that what the grid is handed is the same.
    const blocks = (a: Answer) => (a.form === 'plain' ? null : { ...a.blocks, answer: null });
    expect(blocks(got.answer)).toEqual(blocks(want));
    expect(Object.keys(got.answer.form === 'result' ? got.answer.value : {})).toEqual(['columns', 'rows', 'rows_affected', 'duration']);
  });

  it.each([
    ['more than 64 KB', 1000, wideRows], ['more than 64 KB', 0x1_0000, wideRows], ['256 bytes', 100, longerRows],
    ['256 bytes into the first row, and 64 KB into a later one,', 1000, wideFromTheStart],
  ] as const)('with cells %s into their row, in pieces of %d bytes', (_name, step, rowList) => {
    const bytes = new Uint8Array(queryAnswer(rowList, rowList === wideRows ? 4 : 3));
    const got = inPieces(bytes, every(step, bytes.length));
    const want = readAnswer(bytes.slice());
    expect(got.whole).toBe(false);
    expect(plain(answerValue(got.answer))).toEqual(plain(answerValue(want)));
    expect(got.answer.form !== 'plain' && { ...got.answer.blocks, answer: null }).toEqual(want.form !== 'plain' && { ...want.blocks, answer: null });
  });

  it.each([1, 7, 1000])('as the sql_select answer, in pieces of %d bytes', (step) => {
    const bytes = new Uint8Array(rowsBytes);
    const got = inPieces(bytes, every(step, bytes.length));
    expect(got.whole).toBe(false);
    expect(plain(answerValue(got.answer))).toEqual(plain(answerValue(readAnswer(bytes.slice()))));
  });

  it.each([
    ['no rows', queryAnswer(list([]), 2)],
    ['rows of no columns', list([list([]), list([])])],
  ])('with %s', (_name, bytes) => {
    const input = new Uint8Array(bytes);
    const got = inPieces(input, every(1, input.length));
    expect(got.whole).toBe(false);
    expect(plain(answerValue(got.answer))).toEqual(plain(answerValue(readAnswer(input.slice()))));
  });

  // Whatever the reader cannot read as rows is read whole, with the value or the failure that
  // decodeBinary gives.
  const damaged = queryAnswer(list([
    list([num.i64(2n ** 60n), text('é'), bin([1, 2, 3], 1), map([['k', list([yes, num.f64(2)])]])]),
    list([num.u16(5), nul, text('long text', 2), list([text('x')])]),
  ]), 4);
  const decodedAs = (bytes: Bytes | Uint8Array, cuts: number[]) => {
    const input = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
    expect(outcome(() => plain(answerValue(inPieces(input, cuts).answer)))).toEqual(outcome(() => decodeBinary(input)));
  };

  it.each([
    ['rows of unequal lengths', queryAnswer(list([list([nul]), list([])]), 1)],
    ['a repeated "rows", the last plain', map([['rows', list([list([num.u8(1)])])], ['columns', columns(1)], ['rows', list([nul])]])],
    ['a repeated "rows", the last rows', map([['rows', nul], ['columns', columns(1)], ['rows', list([list([num.u8(2)])])]])],
    ['no rows member', map([['columns', columns(1)], ['duration', num.u8(1)]])],
    ['a list that is not rows', list([list([nul]), nul])],
    ['a scalar', text('only')],
    ['bytes after the result', [...damaged, 0]],
    ['rows that claim more cells than the answer can hold', [...counted(19, 200), ...counted(19, 200), ...new Array(250).fill(0)]],
  ])('an answer with %s reads as the whole does', (_name, bytes) => {
    for (const step of [1, 3, 1000]) decodedAs(bytes, every(step, bytes.length));
  });

  it('a damaged answer fails as the whole does, at every length it is cut to and with any byte changed', () => {
    for (let n = 0; n < damaged.length; n++) decodedAs(damaged.slice(0, n), every(5, n));
    for (let i = 0; i < damaged.length; i++) {
      for (const b of [0x19, 0xff, 0x00, 0x13, 0x16]) {
        const changed = damaged.slice();
        changed[i] = b;
        decodedAs(changed, every(3, changed.length));
      }
    }
  });
});

describe('the way back from the worker', () => {
  it('moves the answer and the blocks without a copy, and reads the same afterwards', () => {
    const bytes = new Uint8Array(queryAnswer(list([list([text('a'), num.f64(0.5), nul]), list([bin([7]), num.u64(2n ** 63n), yes])]), 3));
    const want = decodeBinary(bytes);
    const answer = readAnswer(bytes.slice());
    const moved = structuredClone(answer, { transfer: transferables(answer) });
    expect(answer.form === 'result' && answer.blocks.answer.byteLength).toBe(0); // handed over, not copied
    expect(plain(answerValue(moved))).toEqual(want);
  });

  it('sends no buffer for a plain answer', () => {
    expect(transferables(readAnswer(new Uint8Array(text('x'))))).toEqual([]);
  });
});

describe('ResultRows of values made on the page', () => {
  const rows = ResultRows.fromValues([[1, 'a'], [2n, null, true], []]);

  it('reads cells, with null outside the rows and past a short row', () => {
    expect([rows.length, rows.width]).toEqual([3, 3]);
    expect([rows.cell(0, 1), rows.cell(1, 0), rows.cell(1, 2), rows.cell(0, 2), rows.cell(2, 0), rows.cell(3, 0), rows.cell(-1, 0)])
      .toEqual(['a', 2n, true, null, null, null, null]);
  });

  it('gives rows as new lists, picks rows in the order asked, and refuses a row outside', () => {
    const first = rows.row(0);
    first[0] = 99;
    expect(rows.row(0)).toEqual([1, 'a']);
    const picked = rows.pick([1, 0, 7]);
    expect(picked.toValues()).toEqual([[2n, null, true], [1, 'a']]);
    expect(picked.cell(1, 1)).toBe('a');
    expect(() => rows.row(3)).toThrow(RangeError);
    expect(ResultRows.empty.length).toBe(0);
  });
});

describe('the SQL commands', () => {
  const answering = (bytes: Bytes) => setTransport({
    call: async () => new Response(new Uint8Array(bytes), { status: 200, headers: { 'Content-Type': 'application/octet-stream' } }),
  });

  it('sql_query answers its rows as ResultRows beside the small members as values', async () => {
    answering(queryAnswer(list([list([num.u8(1), text('x')]), list([nul, text('y')])]), 2));
    const r = await sqlQuery('select');
    expect(r.rows).toBeInstanceOf(ResultRows);
    expect(r.rows.toValues()).toEqual([[1, 'x'], [null, 'y']]);
    expect(r.columns).toEqual([{ name: 'c0', datatype: 'text' }, { name: 'c1', datatype: 'text' }]);
    expect([r.rows_affected, r.duration]).toEqual([null, 3]);
  });

  it('sql_query without rows answers no rows; sql_select answers lists of values', async () => {
    answering(map([['columns', list([])], ['rows', nul], ['rows_affected', num.u8(4)], ['duration', num.u8(1)]]));
    expect((await sqlQuery('update')).rows.length).toBe(0);
    answering(list([list([text('public'), num.u64(2n ** 60n)])]));
    expect(await sqlSelect('select')).toEqual([['public', 2n ** 60n]]);
  });

  it('sql_select\'s rows form holds the answer\'s cells as they came: texts, bytes, NULLs, numbers; an empty answer has no rows', async () => {
    answering(list([
      list([text('public'), text('orders'), bin([0, 0xff, 0x80])]),
      list([text('public'), nul, bin([])]),
      list([text('sales', 1), text('größe'), num.u64(2n ** 60n)]),
    ]));
    const rows = await sqlSelectRows('select');
    expect(rows).toBeInstanceOf(ResultRows);
    expect([rows.length, rows.width]).toEqual([3, 3]);
    expect(plain(rows)).toEqual([
      ['public', 'orders', new Uint8Array([0, 0xff, 0x80])],
      ['public', null, new Uint8Array([])],
      ['sales', 'größe', 2n ** 60n],
    ]);
    for (const empty of [list([]), nul]) {
      answering(empty);
      const none = await sqlSelectRows('select');
      expect([none.length, none.cell(0, 0)]).toEqual([0, null]);
    }
  });
});

// The schema tree's tables, when they are few, are read on the page as they come; more of them,
// and every other read's answer however small, go to the decoding worker, so that reading them
// never holds the page. Either way the rows are the same.
describe('where a select\'s answer is read', () => {
  it('reads the tables\' answer up to the limit on the page, and a larger one or another read\'s in the worker, to the same rows', async () => {
    const posted: number[] = [];
    vi.stubGlobal('Worker', class {
      onmessage: ((e: { data: unknown }) => void) | null = null;
      postMessage(m: { id: number; bytes: ArrayBuffer }) {
        posted.push(m.bytes.byteLength);
        const answer = readAnswer(m.bytes);
        queueMicrotask(() => this.onmessage?.({ data: { id: m.id, answer } }));
      }
    });
    try {
      vi.resetModules();
      const results = await import('../../src/runtime/results');
      const ipc = await import('../../src/runtime/ipc');
      const rowsOf = (n: number, width: number) => list(Array.from({ length: n }, (_, i) => list([text(`t${i}`.padEnd(width, '.')), text('table')])));
      // The widest names that keep an answer of 2,000 rows within the limit (past the longest
      // name, each character more is 2,000 bytes more).
      const width = 6 + Math.floor((results.readHereBytes - rowsOf(2000, 6).length) / 2000);
      const cases: [string, Bytes, boolean, 'tables' | 'other'][] = [
        ['a small answer', rowsOf(3, 8), false, 'tables'],
        ['an answer within 2,000 bytes of the limit', rowsOf(2000, width), false, 'tables'],
        ['an answer just over the limit', rowsOf(2000, width + 1), true, 'tables'],
        ['another read\'s small answer', rowsOf(3, 8), true, 'other'],
      ];
      expect(cases[1][1].length).toBeLessThanOrEqual(results.readHereBytes);
      expect(cases[2][1].length).toBeGreaterThan(results.readHereBytes);
      for (const [name, bytes, inWorker, read] of cases) {
        posted.length = 0;
        ipc.setTransport({ call: async () => new Response(new Uint8Array(bytes), { status: 200, headers: { 'Content-Type': 'application/octet-stream' } }) });
        const values = read === 'tables' ? (await results.sqlSelectRows('select')).toValues() : await results.sqlSelect('select');
        expect(posted, name).toEqual(inWorker ? [bytes.length] : []);
        expect(values, name).toEqual(decodeBinary(new Uint8Array(bytes)));
      }
    } finally {
      vi.unstubAllGlobals();
      vi.resetModules();
    }
  });
});

describe('reading a column\'s texts', () => {
  // One column of cells against the same column in rows made from values: both forms answer alike.
  const cells: [string, Bytes, Value][] = [
    ['a text', text('view'), 'view'],
    ['the same text, its length in two bytes', text('view', 1), 'view'],
    ['the same text, its length in four bytes', text('view', 2), 'view'],
    ['a longer text', text('views'), 'views'],
    ['a shorter text', text('vie'), 'vie'],
    ['an empty text', text(''), ''],
    ['a text of other case', text('VIEW'), 'VIEW'],
    ['a non-ASCII text', text('vïew'), 'vïew'],
    ['the bytes of the text', bin(utf8('view')), new Uint8Array(utf8('view'))],
    ['NULL', nul, null],
    ['a number', num.u8(4), 4],
    ['a list holding the text', list([text('view')]), ['view']],
  ];
  const blockRows = (rows: Bytes[]) => {
    const a = readAnswer(new Uint8Array(list(rows)));
    if (a.form !== 'rows') throw new Error(`read as ${a.form}`);
    return ResultRows.fromBlocks(a.blocks);
  };
  const blocks = blockRows(cells.map(([, b]) => list([num.u8(0), b])));
  const values = ResultRows.fromValues(cells.map(([, , v]) => [0, v]));

  it('textColumn gives each text cell\'s text and null for every other cell, as cell() reads them', () => {
    for (const rows of [blocks, values]) {
      expect(rows.textColumn(1)).toEqual(cells.map(([, , v]) => (typeof v === 'string' ? v : null)));
      expect(rows.textColumn(0)).toEqual(cells.map(() => null));
      expect([rows.textColumn(2), rows.textColumn(-1)]).toEqual([cells.map(() => null), cells.map(() => null)]);
    }
    expect(blockRows([]).textColumn(0)).toEqual([]);
  });

  it('textColumn reads a run of one text, and each text that differs from the one before it, right', () => {
    const run: [Bytes, string | null][] = [
      [text('main'), 'main'], [text('main'), 'main'],
      [text('main', 1), 'main'], // the same text, its length in another form
      [text('maim'), 'maim'], // as long, its last byte another
      [text('mainx'), 'mainx'], [text('main'), 'main'],
      [nul, null], [text('main'), 'main'], [num.u8(4), null], [text('main'), 'main'],
      [text(''), ''], [text(''), ''], [text('größe'), 'größe'], [text('größe'), 'größe'], [text('grösse'), 'grösse'],
    ];
    expect(blockRows(run.map(([b]) => list([b]))).textColumn(0)).toEqual(run.map(([, v]) => v));
  });
});
