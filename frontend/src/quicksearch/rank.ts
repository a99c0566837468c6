// The quick search's ranking: a title matches when the search text's characters appear in it in
// order (case ignored, anything between them); uFuzzy finds and ranks those titles, best first.
// A search of punctuation alone has no terms for uFuzzy; it is matched as a plain subsequence.
import uFuzzy from '@leeoniya/ufuzzy';

const matcher = new uFuzzy({
  unicode: true,
  interSplit: "[^\\p{L}\\d']+",
  intraSplit: '\\p{Ll}\\p{Lu}',
  intraBound: '\\p{L}\\d|\\d\\p{L}|\\p{Ll}\\p{Lu}',
  intraContr: "'\\p{L}{1,2}\\b",
  // Any characters may stand between two typed ones, within a term and between terms.
  intraChars: '.',
  intraIns: Infinity,
  interChars: '.',
  interIns: Infinity,
});

function isSubsequence(text: string, title: string): boolean {
  let at = 0;
  for (const c of title) {
    if (at < text.length && c === text[at]) at += 1;
  }
  return at === text.length;
}

// The indexes of the titles that match `search`, best first; all of them, in order, when the
// search is empty.
export function rank(titles: readonly string[], search: string): number[] {
  const text = search.trim();
  if (text === '') return titles.map((_, i) => i);
  const [idxs, info, order] = matcher.search(titles as string[], text);
  if (idxs === null) {
    const lower = text.toLowerCase();
    return titles.flatMap((t, i) => (isSubsequence(lower, t.toLowerCase()) ? [i] : []));
  }
  if (info && order) return order.map((k) => info.idx[k]);
  return idxs;
}
