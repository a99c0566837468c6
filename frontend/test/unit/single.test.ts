// Single-precision cells show the digits the server wrote: the float nearest 19.9 was shown as
// 19.899999618530273 in the grid, in exports and in the values an edit sends back.
import { describe, expect, it } from 'vitest';
import { fromSingle } from '../../src/runtime/single';
import { decodeBinary } from '../../src/runtime/binary';
import { readAnswer, answerValue } from '../../src/runtime/blocks';
import type { ResultRows } from '../../src/runtime/rows';

const single = (v: number) => Math.fround(v);

describe('a single-precision value as the page shows it', () => {
  it.each([
    [19.9, 19.9], [0.1, 0.1], [45.5, 45.5], [120, 120], [-3.14, -3.14],
    [16777217, 16777216], // beyond 2^24 the float itself is 16777216
    [3.4028234663852886e38, 3.4028235e38], // the largest float
    [1.401298464324817e-45, 1e-45], // the smallest denormal
    [1 / 3, 0.33333334],
  ])('the float nearest %d reads %d', (near, shown) => {
    const v = single(near);
    expect(fromSingle(v)).toBe(shown);
    expect(Math.fround(fromSingle(v))).toBe(v); // and is still that float
  });

  it('keeps what has no digits to trim', () => {
    expect(fromSingle(Number.NaN)).toBeNaN();
    expect(fromSingle(Number.POSITIVE_INFINITY)).toBe(Number.POSITIVE_INFINITY);
    expect(Object.is(fromSingle(-0), -0)).toBe(true);
  });

  it('holds for floats across the range: fewest digits, same float', () => {
    const view = new DataView(new ArrayBuffer(4));
    for (let bits = 0x00000001; bits < 0x7f800000; bits += 0x00fedcb7) {
      view.setUint32(0, bits);
      const v = view.getFloat32(0);
      const shown = fromSingle(v);
      expect(Math.fround(shown)).toBe(v);
      const digits = shown.toPrecision(9).replace(/e.*$/, '').replace(/^-?0\.0*/, '').replace('.', '').replace(/0+$/, '').length;
      if (digits > 1) expect(Math.fround(Number(v.toPrecision(digits - 1)))).not.toBe(v);
    }
  });

  it('is what both readers of a result give for an f32 cell', () => {
    const bytes = new Uint8Array([0x13, 0x01, 0x13, 0x01, 0x09, 0x33, 0x33, 0x9f, 0x41]); // [[f32 19.9]]
    expect(decodeBinary(bytes)).toEqual([[19.9]]);
    const rows = answerValue(readAnswer(bytes.slice())) as ResultRows;
    expect(rows.cell(0, 0)).toBe(19.9);
  });
});
