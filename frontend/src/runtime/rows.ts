// The rows of a result as the pages read them: `length` rows of `width` cells, read one cell
// at a time. A large answer of sql_select or sql_query arrives as column blocks (blocks.ts):
// typed arrays that the decoding worker filled and handed over without copying, so a cell
// becomes a JS value only when something reads it. Small results made on the page (tests,
// committed edits, local rows) are plain lists of values behind the same interface.
//
// The blocks say where each cell lies in the answer: where its row's first cell starts, and for
// every other cell how far into its row it starts (a byte while every cell starts within 255
// bytes of its row's start, else two, or four where one starts 64 KB or more into it). A cell is
// its item in the answer, its tag and what follows, read when the cell is:
//
// | tag                  | value read as                        | read after the tag                    |
// |----------------------|--------------------------------------|---------------------------------------|
// | 0 1 2                | null, true, false                    | nothing                               |
// | 3 to 9, 12           | number                               | its 1, 2, 4 or 8 bytes                |
// | 10 11                | number, or bigint beyond 2^53        | its 8 bytes                           |
// | 13 14 15             | string, decoded when read (cached)   | its length, then its UTF-8 bytes      |
// | 16 17 18             | Uint8Array, a copy                   | its length, then the bytes            |
// | 19 to 24             | array or object, decoded once        | its count, then its items             |
//
// The worker has checked every item before the blocks exist, so reading a cell checks nothing.
import { BinaryCursor, utf8, type QueryColumn, type Value } from './binary';
import { fromSingle } from './single';

export interface RowBlocks {
  length: number;
  width: number;
  answer: Uint8Array; // the whole answer, which the cells point into
  cellDepth: number; // the nesting at which the answer holds its cells (nested cells are read at it)
  rowStarts: Uint32Array; // per row, where its first cell's tag lies in the answer (empty for rows of no cells)
  cells: CellOffsets; // per column after the first, per row: the cell's tag from its row's start
}

export type CellOffsets = Uint8Array | Uint16Array | Uint32Array;

const noBytes = new Uint8Array(0);
const shortAscii = 32; // texts up to this many bytes are tried as ASCII before the decoder
const cachedTexts = 4096; // slots of the decoded-text cache: a few screenfuls of cells
const minSafeHigh = -0x20_0000; // the high halves of 64-bit integers within ±(2^53 − 1)
const maxSafeHigh = 0x1f_ffff;

export abstract class ResultRows {
  abstract readonly length: number;
  abstract readonly width: number;

  // The value of one cell; null for a cell outside the rows.
  abstract cell(row: number, col: number): Value;

  // One row as a list of its values (a new list each time).
  row(i: number): Value[] {
    if (!(i >= 0 && i < this.length)) throw new RangeError(`row ${i} of ${this.length}`);
    const out: Value[] = new Array(this.width);
    for (let c = 0; c < this.width; c++) out[c] = this.cell(i, c);
    return out;
  }

  // The rows at these indexes, in this order, read through to these rows.
  pick(indexes: readonly number[]): ResultRows {
    return new PickedRows(this, indexes.filter((i) => i >= 0 && i < this.length));
  }

  // Where a cell's item (its tag, then what follows) lies in `answerBytes()`; -1 for a cell
  // outside the rows, and for rows that keep no answer. Writers of many cells (an export) read
  // the items themselves, without making a value of each.
  itemAt(_row: number, _col: number): number { return -1; }
  answerBytes(): Uint8Array { return noBytes; }

  // Every row's cell of column `col` where it is a text, null where it is not (the reader takes
  // such a cell with cell()). Readers of a whole column (the catalogue's lists of thousands of
  // tables) read it in one call rather than a cell at a time.
  textColumn(col: number): (string | null)[] {
    const out: (string | null)[] = new Array(this.length);
    for (let r = 0; r < this.length; r++) {
      const v = this.cell(r, col);
      out[r] = typeof v === 'string' ? v : null;
    }
    return out;
  }

  toValues(): Value[][] {
    const out: Value[][] = new Array(this.length);
    for (let r = 0; r < this.length; r++) out[r] = this.row(r);
    return out;
  }

  static fromValues(rows: readonly (readonly Value[])[]): ResultRows {
    return new ValueRows(rows);
  }

  static fromBlocks(blocks: RowBlocks): ResultRows {
    return new BlockRows(blocks);
  }

  static readonly empty: ResultRows = new (class extends ResultRows {
    readonly length = 0;
    readonly width = 0;
    cell(): Value { return null; }
  })();
}

// A list of rows in memory. A row of another length than the others keeps it in `row()`; the
// width is that of the longest row.
class ValueRows extends ResultRows {
  readonly length: number;
  readonly width: number;

  constructor(private readonly rows: readonly (readonly Value[])[]) {
    super();
    this.length = rows.length;
    let width = 0;
    for (const r of rows) if (Array.isArray(r) && r.length > width) width = r.length;
    this.width = width;
  }

  cell(row: number, col: number): Value {
    const r = this.rows[row];
    return (Array.isArray(r) ? r[col] : undefined) ?? null;
  }

  row(i: number): Value[] {
    if (!(i >= 0 && i < this.length)) throw new RangeError(`row ${i} of ${this.length}`);
    const r = this.rows[i];
    return Array.isArray(r) ? r.slice() : [];
  }
}

class PickedRows extends ResultRows {
  readonly length: number;
  readonly width: number;

  constructor(private readonly from: ResultRows, private readonly indexes: readonly number[]) {
    super();
    this.length = indexes.length;
    this.width = from.width;
  }

  cell(row: number, col: number): Value {
    return row >= 0 && row < this.length ? this.from.cell(this.indexes[row], col) : null;
  }

  row(i: number): Value[] {
    if (!(i >= 0 && i < this.length)) throw new RangeError(`row ${i} of ${this.length}`);
    return this.from.row(this.indexes[i]);
  }

  itemAt(row: number, col: number): number {
    return row >= 0 && row < this.length ? this.from.itemAt(this.indexes[row], col) : -1;
  }

  answerBytes(): Uint8Array { return this.from.answerBytes(); }
}

class BlockRows extends ResultRows {
  readonly length: number;
  readonly width: number;
  private readonly bytes: Uint8Array;
  private readonly view: DataView;
  private readonly rowStarts: Uint32Array;
  private readonly cells: CellOffsets;
  private readonly cellDepth: number;
  // Decoded texts, one slot per cell index modulo the cache's size: the grid redraws the same
  // cells on every change of state, and a slot costs less to look up than a map's entry.
  private textCells = new Float64Array(cachedTexts).fill(-1);
  private texts: string[] = new Array(cachedTexts).fill('');
  // Nested values are decoded once: they are rare, and their objects are handed out as they are.
  private nested = new Map<number, Value>();

  constructor(b: RowBlocks) {
    super();
    this.length = b.length;
    this.width = b.width;
    this.bytes = b.answer;
    this.view = new DataView(b.answer.buffer, b.answer.byteOffset, b.answer.byteLength);
    this.rowStarts = b.rowStarts;
    this.cells = b.cells;
    this.cellDepth = b.cellDepth;
  }

  cell(row: number, col: number): Value {
    if (!(row >= 0 && row < this.length && col >= 0 && col < this.width)) return null;
    const item = this.rowStarts[row] + (col === 0 ? 0 : this.cells[(col - 1) * this.length + row]);
    const tag = this.bytes[item];
    if (tag <= 2) return tag === 0 ? null : tag === 1;
    const at = item + 1;
    const view = this.view;
    switch (tag) {
      case 3: return view.getInt8(at);
      case 4: return this.bytes[at];
      case 5: return view.getInt16(at, true);
      case 6: return view.getUint16(at, true);
      case 7: return view.getInt32(at, true);
      case 8: return view.getUint32(at, true);
      case 9: return fromSingle(view.getFloat32(at, true));
      case 10: case 11: {
        const lo = view.getUint32(at, true);
        const hi = tag === 10 ? view.getInt32(at + 4, true) : view.getUint32(at + 4, true);
        if (hi <= maxSafeHigh && (hi > minSafeHigh || (hi === minSafeHigh && lo !== 0))) return hi * 0x1_0000_0000 + lo;
        return tag === 10 ? view.getBigInt64(at, true) : view.getBigUint64(at, true);
      }
      case 12: return view.getFloat64(at, true);
      case 13: case 14: case 15: case 16: case 17: case 18: {
        const form = tag <= 15 ? tag - 13 : tag - 16;
        const n = form === 0 ? this.bytes[at] : form === 1 ? view.getUint16(at, true) : view.getUint32(at, true);
        const from = at + (form === 0 ? 1 : form === 1 ? 2 : 4);
        return tag <= 15 ? this.text(row * this.width + col, from, n) : this.bytes.slice(from, from + n);
      }
      default: {
        const index = row * this.width + col;
        let v = this.nested.get(index);
        if (v === undefined) {
          const cursor = new BinaryCursor(this.bytes);
          cursor.at = at - 1;
          v = cursor.item(this.cellDepth);
          this.nested.set(index, v);
        }
        return v;
      }
    }
  }

  itemAt(row: number, col: number): number {
    if (!(row >= 0 && row < this.length && col >= 0 && col < this.width)) return -1;
    return this.rowStarts[row] + (col === 0 ? 0 : this.cells[(col - 1) * this.length + row]);
  }

  answerBytes(): Uint8Array { return this.bytes; }

  textColumn(col: number): (string | null)[] {
    const out: (string | null)[] = new Array(this.length);
    if (!(col >= 0 && col < this.width)) return out.fill(null);
    const { bytes, view, rowStarts, cells, length } = this;
    const offsets = (col - 1) * length;
    // A text of the same bytes as the last text before it is that text's string: a column that
    // repeats one name over a run of rows (a schema's, a kind's) makes it once.
    let lastFrom = -1, lastN = -1;
    let last: string | null = null;
    for (let r = 0; r < length; r++) {
      const item = rowStarts[r] + (col === 0 ? 0 : cells[offsets + r]);
      const tag = bytes[item];
      if (tag < 13 || tag > 15) {
        out[r] = null;
        continue;
      }
      const at = item + 1;
      const n = tag === 13 ? bytes[at] : tag === 14 ? view.getUint16(at, true) : view.getUint32(at, true);
      const from = at + (tag === 13 ? 1 : tag === 14 ? 2 : 4);
      let same = n === lastN;
      for (let i = 0; same && i < n; i++) same = bytes[from + i] === bytes[lastFrom + i];
      if (!same) last = textAt(bytes, from, n);
      out[r] = last;
      lastFrom = from;
      lastN = n;
    }
    return out;
  }

  private text(index: number, from: number, n: number): string {
    const slot = index % cachedTexts;
    if (this.textCells[slot] === index) return this.texts[slot];
    const s = textAt(this.bytes, from, n);
    this.textCells[slot] = index;
    this.texts[slot] = s;
    return s;
  }
}

// Most cells are short ASCII texts, which are made from their bytes directly, faster than the
// decoder makes them (no byte-order mark is ASCII, so the decoder's dropping of a leading one
// still applies wherever it would). One list of char codes per length serves every such text.
const asciiCodes: number[][] = Array.from({ length: shortAscii + 1 }, (_, n) => new Array<number>(n).fill(0));

function textAt(bytes: Uint8Array, start: number, n: number): string {
  if (n <= shortAscii) {
    const codes = asciiCodes[n];
    for (let i = 0; i < n; i++) {
      const c = bytes[start + i];
      if (c >= 0x80) return utf8.decode(bytes.subarray(start, start + n));
      codes[i] = c;
    }
    return String.fromCharCode.apply(null, codes);
  }
  return utf8.decode(bytes.subarray(start, start + n));
}

export interface SqlQueryResult { columns: QueryColumn[]; rows: ResultRows; rows_affected: number | bigint | null; duration: number }
