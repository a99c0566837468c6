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
