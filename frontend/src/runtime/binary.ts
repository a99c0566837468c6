// The reader of the binary result encoding that `sql_select` and `sql_query` answer. One item
// is a tag byte and what the tag says follows; every number is little-endian.
//
// | tag      | item                       | follows                                   | read as          |
// |----------|----------------------------|-------------------------------------------|------------------|
// | 0 1 2    | null, true, false          | nothing                                   | null, boolean    |
// | 3 4      | i8, u8                     | 1 byte                                    | number           |
// | 5 6      | i16, u16                   | 2 bytes                                   | number           |
// | 7 8 9    | i32, u32, f32              | 4 bytes                                   | number (f32: fewest digits, see single.ts) |
// | 10 11 12 | i64, u64, f64              | 8 bytes                                   | number, or bigint beyond 2^53 |
// | 13 14 15 | text short/medium/long     | 1/2/4-byte byte length, the UTF-8 bytes   | string           |
// | 16 17 18 | bytes short/medium/long    | 1/2/4-byte length, the bytes              | Uint8Array       |
// | 19 20 21 | array short/medium/long    | 1/2/4-byte count, the items               | array            |
// | 22 23 24 | map short/medium/long      | 1/2/4-byte count, per entry key text, item| object (a repeated key: the last wins) |
//
// Every length and count is checked against the bytes that are left before anything is made
// of it, so a short or damaged answer fails with a message instead of reading past its end.
import { fromSingle } from './single';

export type Value = null | boolean | number | bigint | string | Uint8Array | Value[] | { [key: string]: Value };

export const maxDepth = 128; // nesting the reader accepts; deeper input is refused

export class BinaryError extends Error {}

// A read past the bytes there are; `end` is the offset the read needed the bytes to reach. An
// answer read as its pieces arrive waits for more on it.
export class Truncated extends BinaryError {
  constructor(message: string, readonly end: number) {
    super(message);
  }
}

// The reader's messages, written once: the column-block reader (blocks.ts) fails with the same
// texts at the same bytes.
export const binaryErrors = {
  truncated: (at: number, n: number) => `truncated result at byte ${at}: ${n} more bytes expected`,
  tooDeep: () => `result nested deeper than ${maxDepth}`,
  mapKey: (at: number, tag: number) => `map key at byte ${at} is not a text (tag ${tag})`,
  unknownTag: (tag: number, at: number) => `unknown tag ${tag} at byte ${at}`,
  trailing: (n: number) => `${n} bytes after the result`,
};

export const utf8 = new TextDecoder('utf-8');

const minSafe = BigInt(Number.MIN_SAFE_INTEGER);
const maxSafe = BigInt(Number.MAX_SAFE_INTEGER);

// A position in an answer and the reading of one item there; decodeBinary reads the whole
// answer with it, the column-block reader the parts of an answer that are not rows.
export class BinaryCursor {
  readonly bytes: Uint8Array;
  readonly view: DataView;
  at = 0;

  constructor(input: ArrayBuffer | Uint8Array) {
    this.bytes = input instanceof Uint8Array ? input : new Uint8Array(input);
    this.view = new DataView(this.bytes.buffer, this.bytes.byteOffset, this.bytes.byteLength);
  }

  need(n: number): void {
    if (n > this.bytes.length - this.at) throw new Truncated(binaryErrors.truncated(this.at, n), this.at + n);
  }

  // A 1, 2 or 4-byte length or count (form 0, 1, 2).
  counted(form: number): number {
    const width = form === 0 ? 1 : form === 1 ? 2 : 4;
    this.need(width);
    const at = this.at;
    const n = width === 1 ? this.view.getUint8(at) : width === 2 ? this.view.getUint16(at, true) : this.view.getUint32(at, true);
    this.at += width;
    return n;
  }

  int64(signed: boolean): number | bigint {
    this.need(8);
    const v = signed ? this.view.getBigInt64(this.at, true) : this.view.getBigUint64(this.at, true);
    this.at += 8;
    return v >= minSafe && v <= maxSafe ? Number(v) : v;
  }

  text(form: number): string {
    const n = this.counted(form);
    this.need(n);
    const s = utf8.decode(this.bytes.subarray(this.at, this.at + n));
    this.at += n;
    return s;
  }

  item(depth: number): Value {
    if (depth > maxDepth) throw new BinaryError(binaryErrors.tooDeep());
    this.need(1);
    const { bytes, view } = this;
    const tag = bytes[this.at++];
    let v: number;
    switch (tag) {
      case 0: return null;
      case 1: return true;
      case 2: return false;
      case 3: this.need(1); v = view.getInt8(this.at); this.at += 1; return v;
      case 4: this.need(1); v = view.getUint8(this.at); this.at += 1; return v;
      case 5: this.need(2); v = view.getInt16(this.at, true); this.at += 2; return v;
      case 6: this.need(2); v = view.getUint16(this.at, true); this.at += 2; return v;
      case 7: this.need(4); v = view.getInt32(this.at, true); this.at += 4; return v;
      case 8: this.need(4); v = view.getUint32(this.at, true); this.at += 4; return v;
      case 9: this.need(4); v = fromSingle(view.getFloat32(this.at, true)); this.at += 4; return v;
      case 10: return this.int64(true);
      case 11: return this.int64(false);
      case 12: this.need(8); v = view.getFloat64(this.at, true); this.at += 8; return v;
      case 13: case 14: case 15: return this.text(tag - 13);
      case 16: case 17: case 18: {
        const n = this.counted(tag - 16);
        this.need(n);
        const b = bytes.slice(this.at, this.at + n);
        this.at += n;
        return b;
      }
      case 19: case 20: case 21: {
        const n = this.counted(tag - 19);
        this.need(n); // every item takes at least its tag byte
        const list: Value[] = new Array(n);
        for (let i = 0; i < n; i++) list[i] = this.item(depth + 1);
        return list;
      }
      case 22: case 23: case 24: {
        const n = this.counted(tag - 22);
        this.need(n * 2); // a key tag and a value tag at least
        const map: { [key: string]: Value } = {};
        for (let i = 0; i < n; i++) {
          this.need(1);
          const keyTag = bytes[this.at++];
          if (keyTag < 13 || keyTag > 15) throw new BinaryError(binaryErrors.mapKey(this.at - 1, keyTag));
          const key = this.text(keyTag - 13);
          Object.defineProperty(map, key, { value: this.item(depth + 1), enumerable: true, writable: true, configurable: true });
        }
        return map;
      }
      default: throw new BinaryError(binaryErrors.unknownTag(tag, this.at - 1));
    }
  }

  // The answer ends with its one item.
  end(): void {
    if (this.at !== this.bytes.length) throw new BinaryError(binaryErrors.trailing(this.bytes.length - this.at));
  }
}

export function decodeBinary(input: ArrayBuffer | Uint8Array): Value {
  const cursor = new BinaryCursor(input);
  const value = cursor.item(0);
  cursor.end();
  return value;
}

export interface QueryColumn { name: string; datatype: string }
