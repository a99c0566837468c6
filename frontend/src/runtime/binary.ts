// The reader of the binary result encoding that `sql_select` and `sql_query` answer. One item
// is a tag byte and what the tag says follows; every number is little-endian.
//
// | tag      | item                       | follows                                   | read as          |
// |----------|----------------------------|-------------------------------------------|------------------|
// | 0 1 2    | null, true, false          | nothing                                   | null, boolean    |
// | 3 4      | i8, u8                     | 1 byte                                    | number           |
// | 5 6      | i16, u16                   | 2 bytes                                   | number           |
// | 7 8 9    | i32, u32, f32              | 4 bytes                                   | number           |
// | 10 11 12 | i64, u64, f64              | 8 bytes                                   | number, or bigint beyond 2^53 |
// | 13 14 15 | text short/medium/long     | 1/2/4-byte byte length, the UTF-8 bytes   | string           |
// | 16 17 18 | bytes short/medium/long    | 1/2/4-byte length, the bytes              | Uint8Array       |
// | 19 20 21 | array short/medium/long    | 1/2/4-byte count, the items               | array            |
// | 22 23 24 | map short/medium/long      | 1/2/4-byte count, per entry key text, item| object (a repeated key: the last wins) |
//
// Every length and count is checked against the bytes that are left before anything is made
// of it, so a short or damaged answer fails with a message instead of reading past its end.

export type Value = null | boolean | number | bigint | string | Uint8Array | Value[] | { [key: string]: Value };

export const maxDepth = 128; // nesting the reader accepts; deeper input is refused

export class BinaryError extends Error {}

const utf8 = new TextDecoder('utf-8');

export function decodeBinary(input: ArrayBuffer | Uint8Array): Value {
  const bytes = input instanceof Uint8Array ? input : new Uint8Array(input);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let at = 0;

  const need = (n: number) => {
    if (n > bytes.length - at) throw new BinaryError(`truncated result at byte ${at}: ${n} more bytes expected`);
  };
  const counted = (form: number): number => {
    const width = form === 0 ? 1 : form === 1 ? 2 : 4;
    need(width);
    const n = width === 1 ? view.getUint8(at) : width === 2 ? view.getUint16(at, true) : view.getUint32(at, true);
    at += width;
    return n;
  };
  const int64 = (signed: boolean): number | bigint => {
    need(8);
    const v = signed ? view.getBigInt64(at, true) : view.getBigUint64(at, true);
    at += 8;
    return v >= BigInt(Number.MIN_SAFE_INTEGER) && v <= BigInt(Number.MAX_SAFE_INTEGER) ? Number(v) : v;
  };
  const text = (form: number): string => {
    const n = counted(form);
    need(n);
    const s = utf8.decode(bytes.subarray(at, at + n));
    at += n;
    return s;
  };

  const item = (depth: number): Value => {
    if (depth > maxDepth) throw new BinaryError(`result nested deeper than ${maxDepth}`);
    need(1);
    const tag = bytes[at++];
    let v: number;
    switch (tag) {
      case 0: return null;
      case 1: return true;
      case 2: return false;
      case 3: need(1); v = view.getInt8(at); at += 1; return v;
      case 4: need(1); v = view.getUint8(at); at += 1; return v;
      case 5: need(2); v = view.getInt16(at, true); at += 2; return v;
      case 6: need(2); v = view.getUint16(at, true); at += 2; return v;
      case 7: need(4); v = view.getInt32(at, true); at += 4; return v;
      case 8: need(4); v = view.getUint32(at, true); at += 4; return v;
      case 9: need(4); v = view.getFloat32(at, true); at += 4; return v;
      case 10: return int64(true);
      case 11: return int64(false);
      case 12: need(8); v = view.getFloat64(at, true); at += 8; return v;
      case 13: case 14: case 15: return text(tag - 13);
      case 16: case 17: case 18: {
        const n = counted(tag - 16);
        need(n);
        const b = bytes.slice(at, at + n);
        at += n;
        return b;
      }
      case 19: case 20: case 21: {
        const n = counted(tag - 19);
        need(n); // every item takes at least its tag byte
        const list: Value[] = new Array(n);
        for (let i = 0; i < n; i++) list[i] = item(depth + 1);
        return list;
      }
      case 22: case 23: case 24: {
        const n = counted(tag - 22);
        need(n * 2); // a key tag and a value tag at least
        const map: { [key: string]: Value } = {};
        for (let i = 0; i < n; i++) {
          need(1);
          const keyTag = bytes[at++];
          if (keyTag < 13 || keyTag > 15) throw new BinaryError(`map key at byte ${at - 1} is not a text (tag ${keyTag})`);
          const key = text(keyTag - 13);
          Object.defineProperty(map, key, { value: item(depth + 1), enumerable: true, writable: true, configurable: true });
        }
        return map;
      }
      default: throw new BinaryError(`unknown tag ${tag} at byte ${at - 1}`);
    }
  };

  const value = item(0);
  if (at !== bytes.length) throw new BinaryError(`${bytes.length - at} bytes after the result`);
  return value;
}

export interface QueryColumn { name: string; datatype: string }
export interface SqlQueryResult { columns: QueryColumn[]; rows: Value[][]; rows_affected: number | bigint | null; duration: number }
