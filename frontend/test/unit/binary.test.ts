// The page's reader of the binary result encoding, against the byte vectors of the native
// encoder's own tests.
import { describe, expect, it } from 'vitest';
import { BinaryError, decodeBinary, maxDepth } from '../../src/runtime/binary';

const hex = (text: string) => new Uint8Array(text.trim().split(/\s+/).filter(Boolean).map((b) => Number.parseInt(b, 16)));
const ascii = (s: string) => [...new TextEncoder().encode(s)].map((b) => b.toString(16).padStart(2, '0')).join(' ');

describe('binary results', () => {
  it.each([
    ['00', null], ['01', true], ['02', false],
    ['03 FF', -1], ['04 C8', 200], ['05 FE FF', -2], ['06 34 12', 0x1234],
    ['07 FE FF FF FF', -2], ['08 05 00 00 00', 5], ['09 00 00 C0 3F', 1.5],
    ['0A FE FF FF FF FF FF FF FF', -2], ['0B 01 00 00 00 00 00 00 00', 1], ['0C 00 00 00 00 00 00 F8 3F', 1.5],
    ['0D 00', ''], ['0D 03 68 C3 A9', 'hé'],
    ['10 00', new Uint8Array([])], ['10 01 AB', new Uint8Array([0xab])],
    ['13 00', []], ['13 02 00 01', [null, true]], ['16 00', {}],
    ['16 03 0D 01 62 01 0D 01 61 00 0D 01 62 02', { b: false, a: null }],
  ])('%s reads as %j', (bytes, value) => {
    expect(decodeBinary(hex(bytes))).toEqual(value);
  });

  it('64-bit integers beyond 2^53 stay exact as bigint', () => {
    expect(decodeBinary(hex('0B FF FF FF FF FF FF FF FF'))).toBe(18446744073709551615n);
    expect(decodeBinary(hex('0A 00 00 00 00 00 00 00 80'))).toBe(-9223372036854775808n);
    expect(decodeBinary(hex('0A FF FF FF FF FF FF 1F 00'))).toBe(Number.MAX_SAFE_INTEGER);
  });

  it('reads the medium and long forms', () => {
    const wide = decodeBinary(new Uint8Array([0x13, 0x01, 0x14, 0x2c, 0x01, ...new Array(300).fill(0)])) as unknown[][];
    expect(wide[0]).toHaveLength(300);
    expect(decodeBinary(hex('0F 02 00 00 00 6F 6B'))).toBe('ok');
    expect(decodeBinary(hex('11 01 00 07'))).toEqual(new Uint8Array([7]));
  });

  it('reads the sql_query answer layout', () => {
    const bytes = hex(`16 04 0D 07 ${ascii('columns')} 13 01 16 02 0D 04 ${ascii('name')} 0D 02 ${ascii('id')} 0D 08 ${ascii('datatype')} 0D 04 ${ascii('int4')}
      0D 04 ${ascii('rows')} 13 01 13 01 08 05 00 00 00 0D 0D ${ascii('rows_affected')} 00 0D 08 ${ascii('duration')} 08 05 00 00 00`);
    expect(decodeBinary(bytes)).toEqual({ columns: [{ name: 'id', datatype: 'int4' }], rows: [[5]], rows_affected: null, duration: 5 });
  });

  it('a key named __proto__ is an ordinary member', () => {
    const v = decodeBinary(hex(`16 01 0D 09 ${ascii('__proto__')} 01`)) as Record<string, unknown>;
    expect(Object.keys(v)).toEqual(['__proto__']);
    expect(Object.getPrototypeOf(v)).toBe(Object.prototype);
  });

  it.each([
    ['', 'truncated'], ['08 05 00', 'truncated'], ['0D 05 61', 'truncated'], ['15 FF FF FF FF', 'truncated'],
    ['13 02 00', 'truncated'], ['16 01 01 00', 'not a text'], ['19', 'unknown tag 25'], ['00 00', '1 bytes after'],
  ])('refuses %j', (bytes, message) => {
    expect(() => decodeBinary(hex(bytes))).toThrow(BinaryError);
    expect(() => decodeBinary(hex(bytes))).toThrow(message);
  });

  it('refuses nesting beyond the limit', () => {
    const deep = new Uint8Array([...new Array(maxDepth + 1).fill([0x13, 0x01]).flat(), 0x00]);
    expect(() => decodeBinary(deep)).toThrow('nested deeper');
    const ok = new Uint8Array([...new Array(maxDepth).fill([0x13, 0x01]).flat(), 0x00]);
    expect(() => decodeBinary(ok)).not.toThrow();
  });
});
