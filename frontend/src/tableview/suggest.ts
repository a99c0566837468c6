// The filter box's suggestions: the word under the caret (the text split at single blanks)
// looked up among the column names and the WHERE keywords, and a chosen suggestion put in its
// place.

export const keywords = [
  'AND', 'OR', 'IN', 'IS', 'NULL', 'LIKE', 'NOT', 'IS NULL', 'IS NOT NULL', 'NOT IN', 'NOT LIKE', 'NOT BETWEEN', 'REGEXP',
  'ALL', 'ANY', 'BETWEEN', 'CASE', 'DISTINCT', 'EXISTS',
] as const;

export interface Suggestion { label: string; detail: string }

export function wordAt(text: string, caret: number): { start: number; end: number; word: string } {
  let start = caret, end = caret;
  while (start > 0 && text[start - 1] !== ' ') start--;
  while (end < text.length && text[end] !== ' ') end++;
  return { start, end, word: text.slice(start, end) };
}

// Columns (described by their data type in lower case) first, then keywords, whose start is the word.
export function suggestions(text: string, caret: number, columns: readonly { name: string; datatype: string }[]): Suggestion[] {
  const { word } = wordAt(text, caret);
  if (word === '') return [];
  const w = word.toLowerCase();
  const out: Suggestion[] = [];
  for (const c of columns) if (c.name.toLowerCase().startsWith(w)) out.push({ label: c.name, detail: c.datatype.toLowerCase() });
  for (const k of keywords) if (k.toLowerCase().startsWith(w)) out.push({ label: k, detail: 'keyword' });
  return out;
}

// Puts the suggestion in place of the word, followed by a blank unless one follows already.
export function applySuggestion(text: string, caret: number, label: string): { text: string; caret: number } {
  const { start, end } = wordAt(text, caret);
  const blank = text[end] === ' ' ? '' : ' ';
  const next = text.slice(0, start) + label + blank + text.slice(end);
  return { text: next, caret: start + label.length + 1 };
}

// Up and Down move through the list, wrapping around at both ends. A list opens with no choice
// (-1): the first Down takes the first suggestion, the first Up the last.
export const noChoice = -1;
export function moveChoice(at: number, by: 1 | -1, n: number): number {
  if (n === 0) return noChoice;
  if (at < 0) return by === 1 ? 0 : n - 1;
  return (at + by + n) % n;
}
