// CSV export pieces of an answer's own rows (column blocks) are written as bytes, the ASCII
// texts copied from the answer: the bytes must be exactly the UTF-8 of the CSV text the text
// form makes of the same rows, for every kind of cell, in a sorted view of the rows too, and at
// every piece size.
import { describe, expect, it } from 'vitest';
import { exportPieces, exportText, type RowsSource } from '../../src/grid/copy';
import { answerValue, readAnswer } from '../../src/runtime/blocks';
import { ResultRows } from '../../src/runtime/rows';

type Bytes = number[];
const le = (v: number | bigint, n: number): Bytes => {
  let x = BigInt.asUintN(n * 8, BigInt(v));
  const out: Bytes = [];
  for (let i = 0; i < n; i++) { out.push(Number(x & 0xffn)); x >>= 8n; }
  return out;
};
const f64 = (v: number): Bytes => { const b = new Uint8Array(8); new DataView(b.buffer).setFloat64(0, v, true); return [...b]; };
const counted = (base: number, n: number): Bytes => (n <= 0xff ? [base, n] : n <= 0xffff ? [base + 1, ...le(n, 2)] : [base + 2, ...le(n, 4)]);
const textBytes = (b: Bytes): Bytes => [...counted(13, b.length), ...b];
const text = (s: string) => textBytes([...new TextEncoder().encode(s)]);
const list = (items: Bytes[]): Bytes => [...counted(19, items.length), ...items.flat()];
const map = (entries: [string, Bytes][]): Bytes => [...counted(22, entries.length), ...entries.flatMap(([k, v]) => [...text(k), ...v])];

// Cells that have broken CSV writers, and the answer's forms of text the page's decoder changes
// (bytes that are no UTF-8, a leading byte-order mark).
const cells: Bytes[] = [
  [0], [1], [2], [7, ...le(-42, 4)], [7, ...le(0, 4)], [10, ...le(2n ** 53n - 1n, 8)], [10, ...le(-(2n ** 53n) + 1n, 8)], [12, ...f64(0.25)], [12, ...f64(5)], [10, ...le(2n ** 60n, 8)],
  text(''), text('plain'), text('a,b'), text('say "hi"'), text('line\nbreak'), text('cr\rhere'), text('"'),
  text('caf\u00e9 \u{1F600}'), text('\u00e9, "x"'), textBytes([0xff, 0x61]), textBytes([0xef, 0xbb, 0xbf, 0x61]),
  text('x'.repeat(300)), text(`${'q"'.repeat(200)},`), [16, 2, 0, 255], list([text('n'), [0]]), map([['k', [7, ...le(1, 4)]]]),
];
const width = 5;
const rowCount = 31;
const answer = list(Array.from({ length: rowCount }, (_, r) => list(Array.from({ length: width }, (_, c) => cells[(r * 3 + c * 7) % cells.length]))));
const blockRows = answerValue(readAnswer(new Uint8Array(answer))) as ResultRows;
const columns = ['id', 'na,me', 'x', '\ufeffbom', ''].map((name) => ({ name, datatype: 'text' }));

const sources: [string, RowsSource][] = [
  ['an answer\'s rows', { kind: 'PostgreSQL', columns, rows: blockRows }],
  ['a sorted view of them', { kind: 'SQLite', columns, rows: blockRows.pick(Array.from({ length: rowCount }, (_, i) => (i * 11) % rowCount)) }],
  ['no rows', { kind: 'MySQL', columns, rows: blockRows.pick([]) }],
];

describe('CSV export pieces as bytes', () => {
  it('read the answer as blocks', () => expect(blockRows.constructor.name).toBe('BlockRows'));

  it.each(sources)('are the UTF-8 of the CSV text for %s, at every piece size', (_what, src) => {
    const whole = exportText('CSV', src);
    // The same rows as plain values: the text form of what the cells read as.
    const values = ResultRows.fromValues(src.rows.toValues());
    expect(exportText('CSV', { ...src, rows: values })).toBe(whole);
    const expected = new TextEncoder().encode(whole);
    for (const size of [1, 2, 3, 10000]) {
      const pieces = exportPieces('CSV', src, size);
      const parts: Uint8Array[] = [];
      let joined = '';
      for (let p = pieces.next(); p; p = pieces.next()) {
        expect(p.bytes).toBeInstanceOf(Uint8Array);
        parts.push(p.bytes!.slice());
        joined += p.text;
      }
      const bytes = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
      parts.reduce((at, p) => { bytes.set(p, at); return at + p.length; }, 0);
      expect([...bytes]).toEqual([...expected]);
      expect(joined).toBe(whole);
    }
  });
});

// Numbers are written from the answer's items without a text of them: each must be exactly what
// String writes, which is what the text form and the grid show. The doubles are the ones a
// shortcut for decimals gets wrong: a last digit off by one, a lost or extra zero, the bounds of
// plain notation, values past the shortcut's reach, and a spread of random ones.
describe('CSV export numbers as bytes', () => {
  const doubles = [
    0.25, -0.25, 1.5, 0.1, 0.2, 0.1 + 0.2, 0.3, 2.675, 1.005, 123456.789, 0.000001, 0.0000015, 0.0000001, 1e-7, 5e-324,
    1.7976931348623157e308, 1e21, 1e21 + 65536, 123e18, 2 ** 53, 2 ** 53 + 2, -(2 ** 60), 9007199254740.5, 1125899906842.5,
    112589990684.25, 0.5, 0.05, 0.005, 99999.99999, 1 / 3, 2 / 3, -1 / 7, Math.PI, Math.E, 100.1, 1000000.000001, -0, 0, 5, -5,
    Number.NaN, Number.POSITIVE_INFINITY, Number.NEGATIVE_INFINITY, 0.1 * 3, 4.35, 0.07, 1.1, 2.2, 3.3, 17.000001, 17.0000001,
  ];
  // A fixed spread: random mantissas at many scales, and decimals of one to seven places.
  let seed = 7;
  const random = () => { seed = (seed * 48271) % 2147483647; return seed / 2147483647; };
  for (let i = 0; i < 3000; i++) {
    const scale = 10 ** Math.floor(random() * 30 - 12);
    doubles.push((random() - 0.5) * scale);
    const places = 10 ** (1 + (i % 7));
    doubles.push(Math.round((random() - 0.5) * 1e9) / places);
  }
  const ints: Bytes[] = [
    [3, ...le(-128, 1)], [3, ...le(127, 1)], [4, 255], [4, 0], [5, ...le(-32768, 2)], [6, ...le(65535, 2)],
    [7, ...le(-(2 ** 31), 4)], [7, ...le(2 ** 31 - 1, 4)], [8, ...le(2 ** 32 - 1, 4)], [8, ...le(10, 4)], [7, ...le(-1, 4)],
  ];
  const numberCells = [...doubles.map((v) => [12, ...f64(v)]), ...ints];
  const numberRows = answerValue(readAnswer(new Uint8Array(list(numberCells.map((c, i) => list([c, text(`r${i}`)])))))) as ResultRows;

  it('are written as String writes them', () => {
    const src: RowsSource = { kind: 'PostgreSQL', columns: [{ name: 'n', datatype: 'float8' }, { name: 't', datatype: 'text' }], rows: numberRows };
    const pieces = exportPieces('CSV', src, 1000);
    let joined = '';
    for (let p = pieces.next(); p; p = pieces.next()) joined += new TextDecoder().decode(p.bytes!);
    const lines = joined.split('\n').slice(1).map((l) => l.split(',')[0]);
    const expected = Array.from({ length: numberRows.length }, (_, r) => String(numberRows.cell(r, 0)));
    expect(lines).toEqual(expected);
    expect(joined).toBe(exportText('CSV', src));
  });
});
