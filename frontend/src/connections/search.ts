// The list search: an item is shown when the characters of the search text occur in its name
// in order (case folded). Closer matches come first: fewer gaps, then an earlier start.

export function fuzzyScore(name: string, search: string): number | null {
  const n = name.toLowerCase();
  const s = search.toLowerCase();
  let pos = -1;
  let first = -1;
  let gaps = 0;
  for (const ch of s) {
    const at = n.indexOf(ch, pos + 1);
    if (at < 0) return null;
    if (first < 0) first = at;
    else if (at !== pos + 1) gaps += 1;
    pos = at;
  }
  return gaps * 1000 + Math.max(first, 0);
}

export function filterItems<T extends { name: string }>(items: T[], search: string): T[] {
  if (search === '') return items;
  const scored: { item: T; score: number; index: number }[] = [];
  items.forEach((item, index) => {
    const score = fuzzyScore(item.name, search);
    if (score !== null) scored.push({ item, score, index });
  });
  scored.sort((a, b) => a.score - b.score || a.index - b.index);
  return scored.map((s) => s.item);
}

// Moves the item at `from` to `to`, answering the new list.
export function moveItem<T>(items: T[], from: number, to: number): T[] {
  const next = items.slice();
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return next;
}
