// A byte answer read as its pieces arrive (arrival.ts), so that when the last piece
// is in only that piece is left to read. The pieces come in order, each cut anywhere: inside a
// row, a cell, a length or a UTF-8 sequence. The reader keeps only what it must between them:
// a row cut by a piece's end is carried over and read again from its start once the bytes it
// needs are there; the blocks point into the whole answer, which is put together elsewhere and
// joined to them at the end (withAnswer).
//
// Only the two forms of a result are read this way: a list of rows (sql_select) and a map whose
// "rows" member is one (sql_query), the rows read as readAnswer reads them. Anything else, and
// any fault, makes the reader give up: finish() then says "whole", and the answer is read at
// once by readAnswer, which gives its value or its exact failure.
import { BinaryCursor, Truncated, type Value } from './binary';
import { readPlainRows, readRowAt, rowBlocks, rowsUnderWay, isRowList, type Answer, type RowsUnderWay } from './blocks';

// Offsets into the answer are 32-bit, as in readAnswer.
const maxBlockAnswer = 0xffff_ffff;
// The most bytes the reader holds before the rows (the columns) or for one cut row before it
// gives up: beyond it an answer is read whole.
const maxCarry = 16 << 20;

const isMap = (tag: number) => tag >= 22 && tag <= 24;

// A growing buffer of carried bytes.
class Carry {
  bytes = new Uint8Array(256);
  length = 0;
  base = 0; // where bytes[0] lies in the answer

  add(b: Uint8Array): void {
    if (this.length + b.length > this.bytes.length) {
      const grown = new Uint8Array(Math.max(this.bytes.length * 2, this.length + b.length));
      grown.set(this.bytes.subarray(0, this.length));
      this.bytes = grown;
    }
    this.bytes.set(b, this.length);
    this.length += b.length;
  }

  view(): Uint8Array { return this.bytes.subarray(0, this.length); }

  reset(base: number): void {
    this.length = 0;
    this.base = base;
  }
}

class GiveUp extends Error {}

export class PieceReader {
  private phase: 'head' | 'rows' | 'tail' | 'whole' = 'head';
  private received = 0;
  private readonly carry = new Carry();
  private needEnd = 0; // the offset the carried bytes must reach before they are read again
  private form: 'rows' | 'result' = 'rows';
  private rows: RowsUnderWay = rowsUnderWay(0, 0);
  private r = 0;
  private map: { [key: string]: Value } = {};
  private membersLeft = 0; // the map's members after the rows
  private readonly plain = { at: 0 }; // where readPlainRows stopped
  // The rest of the piece the head ended in, its rows read with the next piece (or at the end):
  // reading the first row makes the blocks for all the rows, and a large answer's page lets a
  // frame come between the two (arrival.ts).
  private pending: { bytes: Uint8Array; base: number } | null = null;

  constructor(readonly size: number) {
    if (size === 0 || size > maxBlockAnswer) this.phase = 'whole';
  }

  // The next piece, which starts at `offset` of the answer.
  feed(piece: Uint8Array, offset: number): void {
    if (this.phase === 'whole' || piece.length === 0) return;
    if (offset !== this.received || piece.length > this.size - offset) {
      this.phase = 'whole';
      return;
    }
    this.received += piece.length;
    try {
      if (this.phase === 'head') {
        this.head(piece);
        return;
      }
      this.readPending();
      if (this.phase === 'rows') this.rowsFrom(piece, offset);
      else if (this.phase === 'tail') this.carry.add(piece);
    } catch {
      // A fault, or a form read whole: readAnswer says what it is.
      this.phase = 'whole';
    }
  }

  // The answer once every piece is in, its blocks still without the answer's bytes; "whole"
  // where it is to be read at once.
  finish(): Answer | 'whole' {
    try {
      this.readPending();
    } catch {
      return 'whole';
    }
    if (this.phase !== 'tail' || this.received !== this.size) return 'whole';
    const blocks = rowBlocks(this.rows, new Uint8Array(0));
    try {
      const cur = new BinaryCursor(this.carry.view());
      if (this.form === 'result') {
        for (let i = 0; i < this.membersLeft; i++) if (this.member(cur, false)) return 'whole';
      }
      cur.end();
    } catch {
      return 'whole';
    }
    return this.form === 'rows' ? { form: 'rows', blocks } : { form: 'result', value: this.map, blocks };
  }

  // Up to the first row: the list's header, or the map's members before its rows and the rows'
  // header, read again from the start as bytes come until they are all there.
  private head(piece: Uint8Array): void {
    this.carry.add(piece);
    if (this.received < this.needEnd) return;
    const cur = new BinaryCursor(this.carry.view());
    try {
      const tag = cur.bytes[0];
      if (isRowList(tag)) {
        this.form = 'rows';
        this.rowsHeader(cur, 0);
      } else if (isMap(tag)) {
        this.form = 'result';
        this.map = {};
        cur.at = 1;
        const n = cur.counted(tag - 22);
        if (n * 2 > this.size - cur.at) throw new GiveUp();
        for (let i = 0; ; i++) {
          if (i === n) throw new GiveUp(); // no rows
          if (this.member(cur, true)) {
            this.membersLeft = n - i - 1;
            break;
          }
        }
      } else {
        throw new GiveUp();
      }
    } catch (e) {
      if (!(e instanceof Truncated)) throw e;
      if (this.carry.length > maxCarry) throw new GiveUp();
      this.needEnd = e.end;
      return;
    }
    this.pending = { bytes: this.carry.bytes.slice(cur.at, this.carry.length), base: cur.at };
    this.carry.reset(0);
    this.phase = 'rows';
  }

  // Whether the head has been read and the first rows wait for the next piece.
  rowsWaiting(): boolean { return this.pending !== null; }

  private readPending(): void {
    const p = this.pending;
    if (p === null) return;
    this.pending = null;
    this.rowsFrom(p.bytes, p.base);
  }

  // A member of the map; true where it is the rows, whose list's header has been read (only
  // where `rowsHere`: rows anywhere else are read whole).
  private member(cur: BinaryCursor, rowsHere: boolean): boolean {
    cur.need(1);
    const keyTag = cur.bytes[cur.at++];
    if (keyTag < 13 || keyTag > 15) throw new GiveUp();
    const key = cur.text(keyTag - 13);
    if (key === 'rows') {
      cur.need(1);
      if (!rowsHere || !isRowList(cur.bytes[cur.at])) throw new GiveUp();
      this.rowsHeader(cur, 1);
      Object.defineProperty(this.map, key, { value: null, enumerable: true, writable: true, configurable: true });
      return true;
    }
    const value = cur.item(1);
    Object.defineProperty(this.map, key, { value, enumerable: true, writable: true, configurable: true });
    return false;
  }

  private rowsHeader(cur: BinaryCursor, depth: number): void {
    const tag = cur.bytes[cur.at++];
    const n = cur.counted(tag - 19);
    if (n > this.size - cur.at) throw new GiveUp();
    this.rows = rowsUnderWay(n, depth);
    this.r = 0;
  }

  // The rows in `bytes`, which start at `base` of the answer, after the row carried over.
  private rowsFrom(bytes: Uint8Array, base: number): void {
    let at = 0;
    const carry = this.carry;
    if (carry.length > 0) {
      const end = base + bytes.length;
      if (end < this.needEnd) {
        carry.add(bytes);
        if (carry.length > maxCarry) throw new GiveUp();
        return;
      }
      at = this.finishCarried(bytes, base);
      if (at < 0) return;
    }
    const cur = new BinaryCursor(bytes);
    const { rows, size } = this;
    let r = this.r;
    const plain = this.plain;
    try {
      while (r < rows.length) {
        r += readPlainRows(bytes, at, r, rows, base, plain);
        at = plain.at;
        if (r === rows.length) break;
        const next = readRowAt(cur, at, r, rows, size, base);
        if (next < 0) throw new GiveUp();
        at = next;
        r++;
      }
    } catch (e) {
      if (!(e instanceof Truncated)) throw e;
      this.r = r;
      carry.reset(base + at);
      carry.add(bytes.subarray(at));
      this.needEnd = base + e.end;
      return;
    }
    this.r = r;
    this.toTail(bytes.subarray(at), base + at);
  }

  // The carried row, completed from the start of `bytes`: answers where the rows go on in
  // `bytes`, or -1 where the row needs more than `bytes` has (it is carried on).
  private finishCarried(bytes: Uint8Array, base: number): number {
    const carry = this.carry;
    const carried = carry.length;
    let take = Math.min(bytes.length, Math.max(this.needEnd - base, 64));
    for (;;) {
      carry.length = carried;
      carry.add(bytes.subarray(0, take));
      try {
        const end = readRowAt(new BinaryCursor(carry.view()), 0, this.r, this.rows, this.size, carry.base);
        if (end < 0) throw new GiveUp();
        this.r++;
        carry.reset(0);
        return end - carried;
      } catch (e) {
        if (!(e instanceof Truncated)) throw e;
        this.needEnd = carry.base + e.end;
        if (take === bytes.length || this.needEnd > base + bytes.length) {
          carry.length = carried;
          carry.add(bytes);
          if (carry.length > maxCarry) throw new GiveUp();
          return -1;
        }
        take = Math.min(bytes.length, Math.max(this.needEnd - base, take * 2));
      }
    }
  }

  private toTail(rest: Uint8Array, base: number): void {
    this.phase = 'tail';
    this.carry.reset(base);
    this.carry.add(rest);
  }
}

// The answer a PieceReader read, joined to the whole answer's bytes.
export function withAnswer(a: Answer, bytes: ArrayBuffer): Answer {
  if (a.form !== 'plain') a.blocks.answer = new Uint8Array(bytes);
  return a;
}
