// The decoding worker's reader of sql_select and sql_query answers (format table in binary.ts).
// The rows of an answer, a list of lists of one length, are read into blocks (rows.ts) instead
// of one JS value per cell: where each row's first cell lies in the answer and, per column, how
// far into its row each cell starts. The worker hands the blocks and the answer's own bytes back
// to the page without a copy, and the page makes a value of a cell only when it reads it. The
// blocks are all that is made per cell (a byte while every cell starts within 255 bytes of its
// row's start, else two, or four where one starts 64 KB or more into it): every cell's tag and
// contents stay in the answer, and memory held beside the answer for as long as its rows are
// shown costs more than reading a tag byte from bytes that are there already.
//
// | answer                                    | read as                                         |
// |-------------------------------------------|-------------------------------------------------|
// | a list of rows (sql_select)               | "rows": the blocks                              |
// | a map whose "rows" member is a list of rows (sql_query) | "result": the other members as values, the rows as blocks |
// | anything else, or rows of unequal lengths | "plain": the values decodeBinary gives          |
//
// Every check of decodeBinary is made at the same byte in the same order, so a damaged answer
// fails with the same message. Where the shape turns out not to be rows, the reader goes back
// to the list's first byte and reads it as values.
import { BinaryCursor, BinaryError, binaryErrors, maxDepth, Truncated, type Value } from './binary';
import { ResultRows, type CellOffsets, type RowBlocks, type SqlQueryResult } from './rows';

export type Answer =
  | { form: 'plain'; value: Value }
  | { form: 'rows'; blocks: RowBlocks }
  | { form: 'result'; value: { [key: string]: Value }; blocks: RowBlocks }; // value.rows: null, standing for the blocks

// Offsets into the answer are 32-bit; a larger answer is read as values.
const maxBlockAnswer = 0xffff_ffff;

const noCells = new Uint8Array(0); // the blocks before the first row says their width; never transferred
// The bytes after the tag of the items of one size: null, booleans, numbers (tags 0 to 12).
const fixedSize = new Uint8Array([0, 0, 0, 1, 1, 2, 2, 4, 4, 4, 8, 8, 8]);
const isList = (tag: number) => tag >= 19 && tag <= 21;
const isMap = (tag: number) => tag >= 22 && tag <= 24;

export function readAnswer(input: ArrayBuffer | Uint8Array): Answer {
  const cur = new BinaryCursor(input);
  const tag = cur.bytes.length > 0 && cur.bytes.length <= maxBlockAnswer ? cur.bytes[0] : -1;
  let answer: Answer;
  if (isList(tag)) {
    const blocks = readRows(cur, 0);
    answer = blocks ? { form: 'rows', blocks } : { form: 'plain', value: cur.item(0) };
  } else if (isMap(tag)) {
    answer = readResult(cur);
  } else {
    answer = { form: 'plain', value: cur.item(0) };
  }
  cur.end();
  return answer;
}

// The buffers that travel back to the page with the answer.
export function transferables(a: Answer): ArrayBuffer[] {
  if (a.form === 'plain') return [];
  const out = new Set<ArrayBuffer>([a.blocks.answer.buffer as ArrayBuffer]);
  for (const t of [a.blocks.rowStarts, a.blocks.cells]) if (t.byteLength > 0) out.add(t.buffer as ArrayBuffer);
  return [...out];
}

export type Decoded = Value | ResultRows | SqlQueryResult;

// The answer as the page reads it: rows as ResultRows, the rest as values.
export function answerValue(a: Answer): Decoded {
  if (a.form === 'plain') return a.value;
  const rows = ResultRows.fromBlocks(a.blocks);
  if (a.form === 'rows') return rows;
  const v = a.value as unknown as { [key: string]: Value | ResultRows };
  v.rows = rows;
  return v as unknown as SqlQueryResult;
}

// A top-level map, as BinaryCursor.item reads one at depth 0, with a "rows" member read into
// blocks where it is a list of rows. A repeated key: the last wins, the rows too.
function readResult(cur: BinaryCursor): Answer {
  const { bytes } = cur;
  const tag = bytes[cur.at++];
  const n = cur.counted(tag - 22);
  cur.need(n * 2);
  const map: { [key: string]: Value } = {};
  let blocks: RowBlocks | null = null;
  for (let i = 0; i < n; i++) {
    cur.need(1);
    const keyTag = bytes[cur.at++];
    if (keyTag < 13 || keyTag > 15) throw new BinaryError(binaryErrors.mapKey(cur.at - 1, keyTag));
    const key = cur.text(keyTag - 13);
    let value: Value;
    let rows: RowBlocks | null = null;
    if (key === 'rows') {
      cur.need(1);
      if (isList(bytes[cur.at])) rows = readRows(cur, 1);
    }
    if (rows) { value = null; blocks = rows; } else {
      value = cur.item(1);
      if (key === 'rows') blocks = null;
    }
    Object.defineProperty(map, key, { value, enumerable: true, writable: true, configurable: true });
  }
  return blocks ? { form: 'result', value: map, blocks } : { form: 'plain', value: map };
}

// A list of lists of one length at `depth`, into column blocks; null (the cursor back at the
// list's tag) when it is not one.
function readRows(cur: BinaryCursor, depth: number): RowBlocks | null {
  const { bytes } = cur;
  const len = bytes.length;
  const start = cur.at;
  // The list, as BinaryCursor.item checks one. The rows and cells lie two levels deeper at most,
  // far within the nesting limit.
  if (depth > maxDepth) throw new BinaryError(binaryErrors.tooDeep());
  const listTag = bytes[cur.at++];
  const n = cur.counted(listTag - 19);
  cur.need(n);
  const rows = rowsUnderWay(n, depth);
  let at = cur.at;
  const plain = { at: 0 };
  for (let r = 0; r < n; r++) {
    const read = readPlainRows(bytes, at, r, rows, 0, plain);
    at = plain.at;
    r += read;
    if (r === n) break;
    at = readRowAt(cur, at, r, rows, len, 0);
    if (at < 0) { cur.at = start; return null; }
  }
  cur.at = at;
  return rowBlocks(rows, bytes);
}

// The blocks of a list of `length` rows at `depth` while its rows are read: `cells` grows from
// a byte a cell to two at the first row with a cell 256 bytes or more into it, and to four at
// the first with one 64 KB or more into it.
export interface RowsUnderWay {
  length: number;
  width: number;
  cellDepth: number;
  rowStarts: Uint32Array;
  cells: CellOffsets;
  made: boolean;
}

export function rowsUnderWay(length: number, depth: number): RowsUnderWay {
  return { length, width: 0, cellDepth: depth + 2, rowStarts: new Uint32Array(0), cells: noCells, made: false };
}

// The blocks of rows read, joined to the answer they point into.
export function rowBlocks(rows: RowsUnderWay, answer: Uint8Array): RowBlocks {
  return { length: rows.length, width: rows.width, answer, cellDepth: rows.cellDepth, rowStarts: rows.rowStarts, cells: rows.cells };
}

export const isRowList = isList;

// Row `r` at `at` of the cursor's bytes into the blocks; answers where it ends, or -1 where it is
// not a list of the first row's length (the answer is then read as values). `size` is the whole
// answer's length and `base` where the cursor's bytes lie in it: an answer read as its pieces
// arrive reads each row from the piece it lies in, and a row cut by the end of the bytes there
// are fails as Truncated, to be read again from its start once more bytes are there.
export function readRowAt(cur: BinaryCursor, at: number, r: number, rows: RowsUnderWay, size: number, base: number): number {
  const { bytes, view } = cur;
  const len = bytes.length;
  // The row: a list, of the first row's length.
  if (at >= len) truncated(at, 1);
  const rowTag = bytes[at];
  if (!isList(rowTag)) return -1;
  at++;
  const lw = rowTag === 19 ? 1 : rowTag === 20 ? 2 : 4;
  if (lw > len - at) truncated(at, lw);
  const w = lw === 1 ? bytes[at] : lw === 2 ? view.getUint16(at, true) : view.getUint32(at, true);
  at += lw;
  if (w > len - at) truncated(at, w);
  if (r === 0) {
    // Every cell takes a byte at least: rows that can't all be there are left to the plain
    // reader, which fails where decodeBinary does, before anything is made for them.
    if (rows.length * w > size) return -1;
    if (!rows.made) {
      rows.width = w;
      // A row of no cells needs no start.
      if (w > 0) rows.rowStarts = new Uint32Array(rows.length);
      if (w > 1) rows.cells = new Uint8Array(rows.length * (w - 1));
      rows.made = true;
    }
  } else if (w !== rows.width) {
    return -1;
  }
  if (w === 0) return at;
  rows.rowStarts[r] = base + at;
  let end = readRow(cur, at, r, rows.length, w, rows.cells, rows.cellDepth);
  while (end < 0) {
    // A cell lies further into its row than the cells' offsets reach: they take the next size
    // from now on, and the row is read again (four bytes reach every cell of an answer).
    // Only the rows read so far are copied, column by column: at an early row (a wide table's
    // first) the rest is not there yet, and copying it froze the page's frame for as long as
    // the whole answer's offsets take to convert.
    const narrow = rows.cells;
    const wider = narrow.BYTES_PER_ELEMENT === 1 ? new Uint16Array(narrow.length) : new Uint32Array(narrow.length);
    const n = rows.length;
    if (r > 0) for (let c = 0; c < w - 1; c++) wider.set(narrow.subarray(c * n, c * n + r), c * n);
    rows.cells = wider;
    end = readRow(cur, at, r, rows.length, w, wider, rows.cellDepth);
  }
  return end;
}

// The rows from row `r` at `at` of `bytes` that are in their plainest form, read as readRowAt
// reads them, without its checks: a short list of `rows.width` cells, each a null, a boolean, a
// number, or a short text or bytes, every cell as near its row's start as the cells' offsets
// reach (one or two bytes of them), and the whole row within `bytes`. Most rows of most answers are so, and their loop is the answer's reading.
// Answers how many rows were read (`plain.at` then where the last one ended); the first row
// that is not so is left to readRowAt, which reads it, or fails or widens the cells' offsets
// where it must. Row 0 is always left to readRowAt, which makes the blocks.
export function readPlainRows(bytes: Uint8Array, at: number, r: number, rows: RowsUnderWay, base: number, plain: { at: number }): number {
  plain.at = at;
  const { cells, rowStarts, width: w, length: n } = rows;
  if (r === 0 || !rows.made || w === 0 || w > 255 || cells.BYTES_PER_ELEMENT === 4) return 0;
  const most = cells.BYTES_PER_ELEMENT === 1 ? 0xff : 0xffff;
  const len = bytes.length;
  const from = r;
  for (; r < n; r++) {
    if (at + 2 > len || bytes[at] !== 19 || bytes[at + 1] !== w) break;
    const rowStart = at + 2;
    let p = rowStart;
    let c = 0;
    for (; c < w; c++) {
      if (c > 0) {
        const off = p - rowStart;
        if (off > most) break;
        cells[(c - 1) * n + r] = off;
      }
      if (p >= len) break;
      const tag = bytes[p++];
      if (tag <= 12) p += fixedSize[tag];
      else if (tag === 13 || tag === 16) {
        if (p >= len) break;
        p += 1 + bytes[p];
      } else break;
    }
    if (c < w || p > len) break;
    rowStarts[r] = base + rowStart;
    at = p;
  }
  plain.at = at;
  return r - from;
}

function truncated(at: number, n: number): never {
  throw new Truncated(binaryErrors.truncated(at, n), at + n);
}

// The cells of row `r` from `at` into the blocks: where each cell after the first starts, from
// the row's start; answers where the row ends, or -1 where an offset does not fit `cells`. One
// function per row, small, so that the engine compiles it early in a large answer.
function readRow(cur: BinaryCursor, at: number, r: number, n: number, width: number, cells: CellOffsets, cellDepth: number): number {
  const { bytes, view } = cur;
  const len = bytes.length;
  const rowStart = at;
  const most = cells.BYTES_PER_ELEMENT === 1 ? 0xff : cells.BYTES_PER_ELEMENT === 2 ? 0xffff : 0xffff_ffff;
  for (let c = 0; c < width; c++) {
    if (c > 0) {
      const off = at - rowStart;
      if (off > most) return -1;
      cells[(c - 1) * n + r] = off;
    }
    if (at >= len) truncated(at, 1);
    const tag = bytes[at++];
    if (tag <= 2) continue; // null, true, false: the tag only
    if (tag <= 12) {
      // A number: its bytes.
      const size = fixedSize[tag];
      if (size > len - at) truncated(at, size);
      at += size;
    } else if (tag <= 18) {
      // A text or bytes: its length, then its contents.
      const form = tag <= 15 ? tag - 13 : tag - 16;
      const cw = form === 0 ? 1 : form === 1 ? 2 : 4;
      if (cw > len - at) truncated(at, cw);
      const m = cw === 1 ? bytes[at] : cw === 2 ? view.getUint16(at, true) : view.getUint32(at, true);
      at += cw;
      if (m > len - at) truncated(at, m);
      at += m;
    } else if (tag <= 24) {
      // An array or map in a cell: checked here as values, decoded again when read.
      cur.at = at - 1;
      cur.item(cellDepth);
      at = cur.at;
    } else {
      throw new BinaryError(binaryErrors.unknownTag(tag, at - 1));
    }
  }
  return at;
}
