// A text of any length, drawn in bounded pieces: the first piece at once, each further one when
// asked. The page lays a text out as a whole, and a value of megabytes in one element held the
// window for tens of seconds; a piece is laid out in moments, and the pieces drawn before it are
// not laid out again. The key detail (Redis values, hash fields inside them, S3 objects) and the
// console's replies show their texts through it.
import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import './locales';

// Characters of one piece.
export const pieceChars = 100_000;
// A piece ends after a line break within its last quarter where there is one, so the pieces
// meet where the text itself breaks its lines.
const lineSearch = pieceChars / 4;

// Where the piece that starts at `from` ends: `size` characters on, or just after the last line
// break in its last quarter, never between the two halves of a surrogate pair.
export function pieceEnd(text: string, from: number, size = pieceChars): number {
  let end = from + size;
  if (end >= text.length) return text.length;
  const newline = text.lastIndexOf('\n', end - 1);
  if (newline >= end - Math.min(lineSearch, size / 4)) return newline + 1;
  const unit = text.charCodeAt(end - 1);
  if (unit >= 0xd800 && unit <= 0xdbff) end -= 1;
  return end;
}

// The ends of the first `count` pieces.
export function pieceEnds(text: string, count: number, size = pieceChars): number[] {
  const ends: number[] = [];
  for (let from = 0; ends.length < count && from < text.length;) {
    from = pieceEnd(text, from, size);
    ends.push(from);
  }
  return ends;
}

export function PiecedText({ text, className, testId }: { text: string; className?: string; testId?: string }) {
  const { t, i18n } = useTranslation();
  const [count, setCount] = useState(1);
  useEffect(() => setCount(1), [text]);
  const ends = useMemo(() => pieceEnds(text, count), [text, count]);
  const shown = ends.length === 0 ? 0 : ends[ends.length - 1];
  const n = new Intl.NumberFormat(i18n.language);
  const next = Math.min(pieceChars, text.length - shown);
  // The note and its button follow the text's box rather than its end, so they are in sight
  // while the text's box scrolls.
  return (
    <>
      <div className={className} data-testid={testId}>
        {text.length === 0 ? <pre /> : ends.map((end, i) => <pre key={i}>{text.slice(i === 0 ? 0 : ends[i - 1], end)}</pre>)}
      </div>
      {shown < text.length && (
        <div className="kv-reply-cut" data-testid="text-cut">
          <span className="kv-muted">{t('kv_replyCut', { shown: n.format(shown), total: n.format(text.length) })}</span>
          <button className="btn ghost" onClick={() => setCount((c) => c + 1)} data-testid="text-more">
            {t('kv_showMore', { count: next, shown: n.format(next) })}
          </button>
        </div>
      )}
    </>
  );
}
