// Statements of the editor's text as the native statement analysis reports them, turned into
// offsets of the text. The analysis counts lines and columns from 1, one column per Unicode
// scalar value, and ends a statement at the position just after its last character; the
// editor counts UTF-16 code units from 0.
import type { StatementPosition } from './commands';

export interface Span { from: number; to: number }

// The offset of each line's start (lines split at LF only, as the analysis does).
function lineStarts(text: string): number[] {
  const starts = [0];
  for (let i = 0; i < text.length; i++) if (text.charCodeAt(i) === 10) starts.push(i + 1);
  return starts;
}

function offsetOf(text: string, starts: number[], line: number, column: number): number {
  if (line < 1) return 0;
  if (line > starts.length) return text.length;
  const start = starts[line - 1];
  const end = line < starts.length ? starts[line] - 1 : text.length;
  let at = start;
  for (let c = 1; c < column && at < end; c++) {
    const code = text.charCodeAt(at);
    at += code >= 0xd800 && code <= 0xdbff && at + 1 < end ? 2 : 1;
  }
  return at;
}

export function spansOf(text: string, positions: readonly StatementPosition[]): Span[] {
  const starts = lineStarts(text);
  return positions.map((p) => ({
    from: offsetOf(text, starts, Number(p.startLine), Number(p.startColumn)),
    to: offsetOf(text, starts, Number(p.endLine), Number(p.endColumn)),
  }));
}

// The caret's line: where it starts in the text, and its text.
export interface CaretLine { from: number; text: string }

// The statement at the caret: the one that holds it, or one on the caret's line with nothing but
// blanks between it and the caret. A caret on a comment or a blank line is in no statement, so
// that running "the current statement" there runs nothing rather than a statement nearby.
export function statementAt(spans: readonly Span[], caret: number, line: CaretLine): Span | null {
  const inside = spans.find((s) => caret >= s.from && caret <= s.to);
  if (inside) return inside;
  const lineEnd = line.from + line.text.length;
  const blank = (from: number, to: number) => line.text.slice(from - line.from, to - line.from).trim() === '';
  return spans.find((s) => s.to >= line.from && s.to < caret && blank(s.to, caret))
    ?? spans.find((s) => s.from > caret && s.from <= lineEnd && blank(caret, s.from))
    ?? null;
}

export const maxShortName = 12;

// A statement's short name: its first run of ASCII letters in upper case, or "Unknown".
export function shortName(sql: string): string {
  const word = /[A-Za-z]+/.exec(sql.trim())?.[0]?.toUpperCase();
  if (!word) return 'Unknown';
  return word.length > maxShortName ? `${word.slice(0, maxShortName)}...` : word;
}
