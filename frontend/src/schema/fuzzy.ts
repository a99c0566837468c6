// The tree's fuzzy matcher: a name matches when the search's characters appear in it in order
// (case ignored); matches are ranked so that what the user most likely meant comes first. The
// pattern is prepared once per keystroke and each name is scanned once, so a schema of many
// thousands of tables filters within a frame.

export interface Pattern { text: string; lower: string }

export const pattern = (text: string): Pattern => ({ text, lower: text.toLowerCase() });

// Bonuses of one matched character: after a separator or at a lower-to-upper change (the start
// of a word), and right after the previous matched character.
const wordStart = 8;
const consecutive = 5;
const firstChar = 10;
// Every character skipped between two matches costs a little, so tighter matches rank higher.
const gapCost = 1;

const isSeparator = (c: string) => c === '_' || c === '-' || c === '.' || c === ' ' || c === '$' || c === '/';

// The score of `name` for the pattern, or null when it does not match; higher is better.
export function score(p: Pattern, name: string, lower = name.toLowerCase()): number | null {
  const q = p.lower;
  if (q === '') return 0;
  // Quick refusal: every character of the pattern must appear, in order.
  let at = -1;
  for (let i = 0; i < q.length; i++) {
    at = lower.indexOf(q[i], at + 1);
    if (at < 0) return null;
  }
  // A contiguous occurrence ranks above any scattered one.
  const contiguous = lower.indexOf(q);
  if (contiguous >= 0) {
    let s = 100 + q.length * consecutive - contiguous;
    if (contiguous === 0) s += 50 + firstChar;
    else if (isSeparator(name[contiguous - 1])) s += wordStart;
    if (lower.length === q.length) s += 100;
    return s;
  }
  // Greedy scan preferring word starts: good enough for ranking names, and linear.
  let s = 0;
  let prev = -2;
  let j = 0;
  for (let i = 0; i < lower.length && j < q.length; i++) {
    if (lower[i] !== q[j]) continue;
    const start = i === 0 || isSeparator(name[i - 1]) || (name[i - 1] === name[i - 1].toLowerCase() && name[i] !== name[i].toLowerCase());
    if (i === 0) s += firstChar;
    if (start) s += wordStart;
    if (prev === i - 1) s += consecutive;
    else if (prev >= 0) s -= Math.min(gapCost * (i - prev - 1), 10);
    prev = i;
    j++;
  }
  return s;
}

// The lower-case names of a list, made once per list rather than once per keystroke.
const lowered = new WeakMap<readonly unknown[], string[]>();
function lowerNames<T>(items: readonly T[], nameOf: (item: T) => string): string[] {
  let names = lowered.get(items);
  if (!names) lowered.set(items, (names = items.map((i) => nameOf(i).toLowerCase())));
  return names;
}

// The items whose names match, best first; equal scores keep the items' own order.
export function fuzzyFilter<T>(items: readonly T[], search: string, nameOf: (item: T) => string): T[] {
  const p = pattern(search.trim());
  if (p.lower === '') return [...items];
  const lower = lowerNames(items, nameOf);
  const hits: { item: T; s: number; i: number }[] = [];
  for (let i = 0; i < items.length; i++) {
    const s = score(p, nameOf(items[i]), lower[i]);
    if (s !== null) hits.push({ item: items[i], s, i });
  }
  hits.sort((a, b) => b.s - a.s || a.i - b.i);
  return hits.map((h) => h.item);
}
