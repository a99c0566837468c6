// The text forms in which rows leave the grid, for the clipboard and for export files. Each is a
// pure function of the columns, the rows (in row order) and the connected kind.
//
// Each form reads back as the same values in the tool it is meant for: Text as a database's
// tab-separated text import (PostgreSQL's COPY, MySQL's LOAD DATA), CSV as a CSV import, JSON as
// JSON, INSERT SQL on the server.
//
// | form            | values                                          | null  | rows joined by |
// |-----------------|-------------------------------------------------|-------|----------------|
// | Text            | tab-separated; \, tab, LF, CR as \\ \t \n \r     | \N    | line break     |
// | CSV             | comma-separated, quoted when needed, '' as ""   | empty | line break     |
// | CSV with Header | as CSV, the column names first                  | empty | line break     |
// | JSON            | array of objects, indented by two blanks        | null  | -              |
// | INSERT SQL      | the dialect's multi-row INSERT                  | NULL  | -              |
//
// Bytes are written in the kind's own text form of bytes where it has one (PostgreSQL's \x and
// hex digits), else as its SQL literal. A JSON column's values go into the JSON form as JSON.
import type { QueryColumn, Value } from '../runtime/binary';
import type { ResultRows } from '../runtime/rows';
import type { TextPieces } from '../runtime/shell';
import { bytesText, hex, isSqlKind } from '../dialect';
import { gridSql, type Entry } from './sql';

export const copyForms = ['Text', 'CSV', 'CSV with Header', 'JSON', 'INSERT SQL'] as const;
export type CopyForm = (typeof copyForms)[number];

export interface RowsSource {
  kind: string;
  columns: readonly QueryColumn[];
  rows: ResultRows;
  entry?: Entry; // the shown table; a statement's result has none
  target?: Entry; // for a statement's result, the one table it read, where the statement says so
}

// The table an INSERT of the rows names: the shown table, or the one the statement read.
export const insertTarget = (src: Pick<RowsSource, 'entry' | 'target'>): Entry | undefined => src.entry ?? src.target;

// One text per row, each made of the row's cells.
function eachRow(rows: ResultRows, width: number, cellText: (v: Value) => string, sep: string): string[] {
  const out: string[] = new Array(rows.length);
  const cells: string[] = new Array(width);
  for (let r = 0; r < rows.length; r++) {
    for (let c = 0; c < width; c++) cells[c] = cellText(rows.cell(r, c));
    out[r] = cells.join(sep);
  }
  return out;
}

const isNested = (v: Value): v is Value[] | { [k: string]: Value } => typeof v === 'object' && v !== null && !(v instanceof Uint8Array);

// The Text form of one value: what "Copy Cell" puts on the clipboard.
export function textOf(kind: string, v: Value): string {
  if (v === null) return 'null';
  if (v instanceof Uint8Array) return gridSql().bytesLiteral(kind, v);
  if (isNested(v)) return writeJson(v, 0);
  return String(v);
}

// A value as one field of a row: bytes in the kind's text form of bytes where it has one.
function fieldOf(kind: string, v: Value): string {
  if (v instanceof Uint8Array) {
    const form = isSqlKind(kind) ? bytesText(kind) : undefined;
    if (form) return form(hex(v));
  }
  return textOf(kind, v);
}

// Only a field holding a comma, a quote or a line break is quoted, and the empty text, which
// would otherwise read back as NULL.
function csvField(text: string): string {
  return text === '' || /[",\r\n]/.test(text) ? `"${text.replaceAll('"', '""')}"` : text;
}

function csvOf(kind: string, v: Value): string {
  if (v === null) return '';
  return csvField(fieldOf(kind, v));
}

const textEscapes: Record<string, string> = { '\\': '\\\\', '\t': '\\t', '\n': '\\n', '\r': '\\r' };

// One field of the Text form: NULL as \N, and a backslash, tab or line break inside a value
// escaped, so that neither ends the field or row early.
function textField(kind: string, v: Value): string {
  if (v === null) return '\\N';
  return fieldOf(kind, v).replace(/[\\\t\n\r]/g, (c) => textEscapes[c]);
}

export function toText(src: RowsSource): string {
  return eachRow(src.rows, src.rows.width, (v) => textField(src.kind, v), '\t').join('\n');
}

export function toCsv(src: RowsSource, header: boolean): string {
  const lines = eachRow(src.rows, src.rows.width, (v) => csvOf(src.kind, v), ',');
  if (header) lines.unshift(src.columns.map((c) => csvField(c.name)).join(','));
  return lines.join('\n');
}

// Member names for the JSON form: a column whose name an earlier column already has is written
// under "{name}_{n}" with the first n from 2 that no column uses, so no column's values are lost
// when a join brings two columns of the same name.
export function jsonMemberNames(columns: readonly QueryColumn[]): string[] {
  const taken = new Set(columns.map((c) => c.name));
  const seen = new Set<string>();
  return columns.map(({ name }) => {
    if (!seen.has(name)) { seen.add(name); return name; }
    let n = 2;
    while (taken.has(`${name}_${n}`)) n++;
    const unique = `${name}_${n}`;
    taken.add(unique);
    seen.add(unique);
    return unique;
  });
}

// JSON text of a value. Big integers are written as their exact digits (JSON numbers have no
// size limit; the page's own JSON writer would refuse them), bytes as the list of byte values,
// numbers that JSON can't hold (NaN, infinities) as null.
export function writeJson(v: Value, depth: number, indent = '  '): string {
  if (v === null) return 'null';
  if (typeof v === 'bigint') return v.toString();
  if (typeof v === 'number') return Number.isFinite(v) ? String(v) : 'null';
  if (typeof v === 'boolean' || typeof v === 'string') return JSON.stringify(v);
  if (v instanceof Uint8Array) return `[${Array.from(v).join(',')}]`;
  const pad = indent.repeat(depth + 1);
  const end = indent.repeat(depth);
  if (Array.isArray(v)) {
    if (v.length === 0) return '[]';
    return `[\n${v.map((x) => pad + writeJson(x, depth + 1, indent)).join(',\n')}\n${end}]`;
  }
  const keys = Object.keys(v);
  if (keys.length === 0) return '{}';
  return `{\n${keys.map((k) => `${pad}${JSON.stringify(k)}: ${writeJson(v[k], depth + 1, indent)}`).join(',\n')}\n${end}}`;
}

// A JSON column's value (the server's JSON text) goes into the JSON form as that JSON, unchanged
// (its numbers keep every digit); a text that is no JSON stays a string.
const jsonType = /^jsonb?$/i;
function cellJson(columns: readonly QueryColumn[], col: number, v: Value): string {
  if (typeof v === 'string' && jsonType.test(columns[col]?.datatype ?? '')) {
    try { JSON.parse(v); return v.trim(); } catch { /* not JSON after all */ }
  }
  return writeJson(v, 2);
}

export function toJson(src: RowsSource): string {
  const names = jsonMemberNames(src.columns);
  const pad = '    ';
  const objects: string[] = new Array(src.rows.length);
  for (let r = 0; r < src.rows.length; r++) {
    const members = names.map((n, i) => `${pad}${JSON.stringify(n)}: ${cellJson(src.columns, i, src.rows.cell(r, i))}`);
    objects[r] = names.length === 0 ? '  {}' : `  {\n${members.join(',\n')}\n  }`;
  }
  return objects.length === 0 ? '[]' : `[\n${objects.join(',\n')}\n]`;
}

// Rows whose table is not known have no INSERT: one into no table would never run.
export class NoTableError extends Error {
  constructor() { super('No table to insert into'); }
}

function targetOrFail(src: RowsSource): Entry {
  const target = insertTarget(src);
  if (!target) throw new NoTableError();
  return target;
}

export function toInsertSql(src: RowsSource): string {
  return gridSql().insertRows(src.kind, targetOrFail(src), src.columns.map((c) => c.name), src.rows.toValues());
}

export function copyRows(form: CopyForm, src: RowsSource): string {
  switch (form) {
    case 'Text': return toText(src);
    case 'CSV': return toCsv(src, false);
    case 'CSV with Header': return toCsv(src, true);
    case 'JSON': return toJson(src);
    case 'INSERT SQL': return toInsertSql(src);
  }
}

// "Copy Column Values": one column of the rows, one Text value per line.
export function columnValues(kind: string, rows: ResultRows, col: number): string {
  const out: string[] = new Array(rows.length);
  for (let r = 0; r < rows.length; r++) out[r] = textOf(kind, rows.cell(r, col));
  return out.join('\n');
}

// Export files: CSV always carries its header.
export const exportFormats = ['CSV', 'JSON', 'SQL'] as const;
export type ExportFormat = (typeof exportFormats)[number];

export function exportText(format: ExportFormat, src: RowsSource): string {
  if (format === 'CSV') return toCsv(src, true);
  if (format === 'JSON') return toJson(src);
  return toInsertSql(src);
}

export const exportExtension: Record<ExportFormat, string> = { CSV: 'csv', JSON: 'json', SQL: 'sql' };

// The save dialog's default name: "{schema}.{table}", "unknow" standing for a missing part.
export function exportFileName(entry?: Entry): string {
  return `${entry?.schema || 'unknow'}.${entry?.table || 'unknow'}`;
}

// The rows an export file holds are written a piece at a time, so that no whole text of a
// large result is ever built in the page. The pieces, joined, are exactly exportText's text;
// each counts the rows that have gone into the pieces so far.
export const exportPieceRows = 10000;

// Rows from..to of `rows`, as a view.
function slice(rows: ResultRows, from: number, to: number): ResultRows {
  return rows.pick(Array.from({ length: to - from }, (_, i) => from + i));
}

// What a piece holds between the prefix and the suffix: one text per row of the slice.
type RowTexts = (rows: ResultRows) => string[];

function piecesOf(total: number, rows: ResultRows, size: number, prefix: string, lead: string[], sep: string,
  rowTexts: RowTexts, suffix: string): TextPieces {
  let at = 0;
  let any = false; // whether an item went out, so the next one needs the separator
  let done = false;
  const items = (texts: string[]) => {
    if (texts.length === 0) return '';
    const text = (any ? sep : '') + texts.join(sep);
    any = true;
    return text;
  };
  return {
    total,
    next() {
      if (done) return null;
      let text = at === 0 ? prefix + items(lead) : '';
      const to = Math.min(total, at + size);
      if (to > at) text += items(rowTexts(slice(rows, at, to)));
      at = to;
      if (at >= total) { text += suffix; done = true; }
      return { text, done: at };
    },
  };
}

// A piece's UTF-8 bytes, made into the one buffer of its export: valid until the next piece is
// asked for, and its text only made when something asks for it (a transport without bytes).
const pieceText = new TextDecoder('utf-8', { ignoreBOM: true });

const powersOfTen = [1, 10, 100, 1e3, 1e4, 1e5, 1e6];
const exactScaled = 2 ** 50;

// The digits of a non-negative integer.
function digitCount(v: number): number {
  let n = 1;
  for (; v >= 10; v = Math.floor(v / 10)) n++;
  return n;
}

class ByteWriter {
  bytes = new Uint8Array(1 << 20);
  length = 0;
  private readonly encoder = new TextEncoder();

  room(n: number): void {
    if (this.length + n <= this.bytes.length) return;
    let size = this.bytes.length * 2;
    while (size < this.length + n) size *= 2;
    const grown = new Uint8Array(size);
    grown.set(this.bytes.subarray(0, this.length));
    this.bytes = grown;
  }

  byte(b: number): void {
    this.room(1);
    this.bytes[this.length++] = b;
  }

  // A text of ASCII characters only.
  ascii(s: string): void {
    this.room(s.length);
    const out = this.bytes;
    const n = this.length;
    for (let i = 0; i < s.length; i++) out[n + i] = s.charCodeAt(i);
    this.length = n + s.length;
  }

  // A safe integer's digits, as String writes them: its sign and its digits (-0 as 0).
  integer(v: number): void {
    this.room(17);
    const out = this.bytes;
    let n = this.length;
    if (v < 0) { out[n++] = 0x2d; v = -v; }
    let k = n + digitCount(v);
    this.length = k;
    do { out[--k] = 0x30 + (v % 10); v = Math.floor(v / 10); } while (v > 0);
  }

  // A number as String writes it, without making the text where it is a safe integer or has at
  // most six digits after the point.
  number(v: number): void {
    if (Number.isSafeInteger(v)) this.integer(v);
    else if (!this.decimal(v)) this.ascii(String(v));
  }

  // A number that is not whole, in the fewest digits after the point (one to six) whose decimal
  // reads back as that very number; false where there are none. That decimal is what String
  // writes: the fewest digits that read back, in plain notation between 1e-6 and 1e21. Dividing
  // the integer by the power of ten rounds as reading the decimal does, and below 2^50 the
  // scaled number is within an eighth of the integer, so the first fit is the fewest digits.
  decimal(v: number): boolean {
    for (let d = 1; d < powersOfTen.length; d++) {
      const p = powersOfTen[d];
      const scaled = v * p;
      if (!(Math.abs(scaled) < exactScaled)) return false;
      const m = Math.round(scaled);
      if (m / p !== v) continue;
      this.room(24);
      const out = this.bytes;
      let n = this.length;
      let x = m;
      if (x < 0) { out[n++] = 0x2d; x = -x; }
      // At least one digit before the point: 0.25, not .25.
      let k = n + Math.max(digitCount(x), d + 1) + 1;
      this.length = k;
      for (let i = 0; i < d; i++) { out[--k] = 0x30 + (x % 10); x = Math.floor(x / 10); }
      out[--k] = 0x2e;
      do { out[--k] = 0x30 + (x % 10); x = Math.floor(x / 10); } while (k > n);
      return true;
    }
    return false;
  }

  // A text as UTF-8, as the page's encoder makes it.
  text(s: string): void {
    this.room(s.length * 3);
    const out = this.bytes;
    let n = this.length;
    for (let i = 0; i < s.length; i++) {
      const c = s.charCodeAt(i);
      if (c >= 0x80) {
        this.length = n + this.encoder.encodeInto(s.slice(i), out.subarray(n)).written;
        return;
      }
      out[n++] = c;
    }
    this.length = n;
  }
}

const comma = 0x2c, quote = 0x22, lf = 0x0a, cr = 0x0d;

// CSV pieces written as bytes, read from the answer's own items where the rows keep them: a
// text whose bytes are all ASCII is copied (quoted as csvField quotes it), a number's digits
// written as String writes them, NULL left empty; every other cell goes through csvOf. The
// bytes are exactly those of toCsv's text: a non-ASCII text is decoded and encoded again, as
// the text form does, so that what the page's decoder makes of it (a byte-order mark, bytes
// that are no UTF-8) is what the file holds.
function csvPieces(src: RowsSource, size: number): TextPieces {
  const { rows } = src;
  const total = rows.length;
  const width = rows.width;
  const out = new ByteWriter();
  const answer = rows.answerBytes();
  const view = new DataView(answer.buffer, answer.byteOffset, answer.byteLength);
  let at = 0;
  let done = false;
  // A text of the answer whose bytes are all ASCII, copied in one pass (and quoted in a second
  // one when it holds a character that is quoted); false for any other text.
  const asciiText = (start: number, n: number): boolean => {
    out.room(2 * n + 2);
    const to = out.bytes;
    const first = out.length;
    let k = first;
    let special = n === 0;
    for (let i = start, end = start + n; i < end; i++) {
      const b = answer[i];
      if (b >= 0x80) return false;
      if (b === comma || b === quote || b === lf || b === cr) special = true;
      to[k++] = b;
    }
    if (special) {
      k = first;
      to[k++] = quote;
      for (let i = start, end = start + n; i < end; i++) {
        const b = answer[i];
        to[k++] = b;
        if (b === quote) to[k++] = quote;
      }
      to[k++] = quote;
    }
    out.length = k;
    return true;
  };
  // The cell from its item (the tags of rows.ts); false where it takes the value's text form.
  const item = (r: number, c: number): boolean => {
    const i = rows.itemAt(r, c);
    if (i < 0) return false;
    const tag = answer[i];
    switch (tag) {
      case 0: return true; // NULL: an empty field
      case 3: out.integer(view.getInt8(i + 1)); return true;
      case 4: out.integer(answer[i + 1]); return true;
      case 5: out.integer(view.getInt16(i + 1, true)); return true;
      case 6: out.integer(view.getUint16(i + 1, true)); return true;
      case 7: out.integer(view.getInt32(i + 1, true)); return true;
      case 8: out.integer(view.getUint32(i + 1, true)); return true;
      case 12: out.number(view.getFloat64(i + 1, true)); return true;
      case 13: return asciiText(i + 2, answer[i + 1]);
      case 14: return asciiText(i + 3, view.getUint16(i + 1, true));
      case 15: return asciiText(i + 5, view.getUint32(i + 1, true));
      default: return false;
    }
  };
  const cell = (r: number, c: number) => {
    if (item(r, c)) return;
    const v = rows.cell(r, c);
    // A number's text holds none of the characters that are quoted.
    if (typeof v === 'number') out.number(v);
    else out.text(csvOf(src.kind, v));
  };
  return {
    total,
    next() {
      if (done) return null;
      out.length = 0;
      if (at === 0) out.text(src.columns.map((c) => csvField(c.name)).join(','));
      const to = Math.min(total, at + size);
      for (let r = at; r < to; r++) {
        out.byte(lf);
        cell(r, 0);
        for (let c = 1; c < width; c++) {
          out.byte(comma);
          cell(r, c);
        }
      }
      at = to;
      done = at >= total;
      const bytes = out.bytes.subarray(0, out.length);
      return { bytes, done: at, get text() { return pieceText.decode(bytes); } };
    },
  };
}

export function exportPieces(format: ExportFormat, src: RowsSource, size = exportPieceRows): TextPieces {
  const { rows } = src;
  const total = rows.length;
  if (format === 'CSV') return csvPieces(src, size);
  if (format === 'JSON') {
    if (total === 0) return piecesOf(0, rows, size, '[]', [], '', () => [], '');
    const names = jsonMemberNames(src.columns);
    const pad = '    ';
    const objects: RowTexts = (part) => {
      const out: string[] = new Array(part.length);
      for (let r = 0; r < part.length; r++) {
        const members = names.map((n, i) => `${pad}${JSON.stringify(n)}: ${cellJson(src.columns, i, part.cell(r, i))}`);
        out[r] = names.length === 0 ? '  {}' : `  {\n${members.join(',\n')}\n  }`;
      }
      return out;
    };
    return piecesOf(total, rows, size, '[\n', [], ',\n', objects, '\n]');
  }
  // The dialect writes the statement as its head, a line break, the row tuples joined by "," and
  // a line break, then ";": the head is what it writes for no rows, less "\n;", and a slice's
  // tuples are what it writes for the slice between the head and the ";".
  const names = src.columns.map((c) => c.name);
  const entry = targetOrFail(src);
  const empty = gridSql().insertRows(src.kind, entry, names, []);
  const head = empty.slice(0, -2);
  const tuples: RowTexts = (part) => {
    const text = gridSql().insertRows(src.kind, entry, names, part.toValues());
    return [text.slice(head.length + 1, -1)];
  };
  return piecesOf(total, rows, size, `${head}\n`, [], ',\n', tuples, ';');
}
