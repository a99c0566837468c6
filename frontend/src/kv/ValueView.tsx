// A key's value as the detail and the console show it: a text drawn piece by piece, or a Redis
// collection read a part at a time as its lines are scrolled.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Check, Copy, LoaderCircle } from 'lucide-react';
import { errorText } from '../runtime/ipc';
import { writeClipboard } from '../runtime/shell';
import { showMessage } from '../ui/dialogs';
import { useWindowStore } from '../window/store';
import { valueText, type Key, type KvEntry } from './records';
import { IconButton } from '../ui/IconButton';
import { PiecedText } from './PiecedText';
import { ValueLines } from './valueLines';

// A Redis collection opens with its first elements and reads the rest a part at a time as its
// lines are scrolled towards their end: a key of a million members shows at once and the page
// holds only the parts read.
export const firstPart = 1000;
export const laterPart = 5000;

// The value in its views; only Text is offered. A long text is drawn piece by piece, and Copy
// takes the whole text however much of it is drawn.
export function ValueView({ entry, compact = false }: { entry: KvEntry; compact?: boolean }) {
  const { t } = useTranslation();
  const escaped = entry.redis?.escaped === true;
  const text = useMemo(() => valueText(entry.value, escaped), [entry.value, escaped]);
  const [copied, setCopied] = useState(false);
  const copy = () => {
    if (text !== null) writeClipboard(text).then(() => setCopied(true), (e) => showMessage(t('kv_error'), errorText(e)));
  };
  return (
    <div className={`kv-value${compact ? ' compact' : ''}`}>
      {!compact && <ValueHead copied={copied} onCopy={text !== null ? copy : null} />}
      {escaped && <p className="kv-muted kv-escaped-note" data-testid="value-escaped">{t('kv_escaped')}</p>}
      {text === null
        ? <p className="note" data-testid="too-large">{t('kv_tooLarge')}</p>
        : <PiecedText className="kv-value-text" testId="value-text" text={text} />}
    </div>
  );
}

// Pixels of one line of a collection's text.
export const lineHeight = 18;
const lineOverscan = 20;

type Part = { type: 'list' | 'set'; value: string[] } | { type: 'zset'; value: { key: string; score: string }[] } | { type: 'hash'; value: { key: string; value: string }[] } | { type: 'stream'; value: { id: string; fields: { key: string; value: string }[] }[] };
// The value's head: its label, Copy (where there is a text to copy) and the views of the value.
function ValueHead({ copied, onCopy }: { copied: boolean; onCopy: (() => void) | null }) {
  const { t } = useTranslation();
  return (
    <div className="kv-value-head">
      <span className="kv-label">{t('kv_value')}</span>
      <span className="kv-grow" />
      {onCopy && (
        <IconButton label={t('kv_copyValue')} title={copied ? t('kv_copied') : t('kv_copyValue')} onClick={onCopy}>
          {copied ? <Check size={14} /> : <Copy size={14} />}
        </IconButton>
      )}
      <div className="segmented kv-views" role="group">
        <button aria-pressed="true">{t('kv_viewText')}</button>
        <button disabled>{t('kv_viewJson')}</button>
        <button disabled>{t('kv_viewBytes')}</button>
        <button disabled>{t('kv_viewImages')}</button>
      </div>
    </div>
  );
}

const partOf = (entry: KvEntry): Part => (entry.value as { type: 'redis'; value: Part }).value;

// A collection read in parts: the lines of its JSON in view (and a few beyond), placed in a
// spacer as tall as every line read; the next part is read once the view comes within two
// screens of the last line read. Copy and Download read the whole value when asked.
export function PartedValue({ entry, namespace, entryKey }: { entry: KvEntry; namespace: string; entryKey: Key }) {
  const { t, i18n } = useTranslation();
  const store = useWindowStore();
  const first = entry.redis!;
  const lines = useMemo(() => {
    const v = new ValueLines(first.type);
    v.append(partOf(entry).value, first.escaped === true, first.next == null);
    return v;
  }, [entry, first]);
  const [, setDrawn] = useState(0); // bumped when a part was added to `lines`
  const [next, setNext] = useState<string | null>(first.next ?? null);
  const [escaped, setEscaped] = useState(first.escaped === true);
  const [reading, setReading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const scroller = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 400 });
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const onScroll = () => setView((v) => (v.top === el.scrollTop && v.height === el.clientHeight ? v : { top: el.scrollTop, height: el.clientHeight }));
    onScroll();
    el.addEventListener('scroll', onScroll, { passive: true });
    const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(onScroll);
    ro?.observe(el);
    return () => { el.removeEventListener('scroll', onScroll); ro?.disconnect(); };
  }, []);
  const count = lines.lines.length;
  const nearEnd = view.top + 3 * view.height >= count * lineHeight;
  const live = useRef(true);
  useEffect(() => () => { live.current = false; }, []);
  useEffect(() => {
    if (!nearEnd || next === null || reading || error !== null) return;
    setReading(true);
    store.run<KvEntry>('kv_get', { namespace, key: entryKey, from: next, count: laterPart }).then((part) => {
      if (!live.current) return;
      const r = part.redis;
      const more = r?.next ?? null;
      lines.append(partOf(part).value ?? [], r?.escaped === true, more === null);
      if (r?.escaped) setEscaped(true);
      setNext(more);
      setDrawn((n) => n + 1);
    }, (e) => { if (live.current) setError(errorText(e)); }).finally(() => { if (live.current) setReading(false); });
  }, [nearEnd, next, reading, error, store, namespace, entryKey, lines]);

  // The whole value, for Copy: read again whole, as a value that fits one part is shown.
  const copy = async () => {
    try {
      const whole = await store.run<KvEntry>('kv_get', { namespace, key: entryKey });
      await writeClipboard(valueText(whole.value, whole.redis?.escaped === true) ?? '');
      setCopied(true);
    } catch (e) {
      await showMessage(t('kv_error'), errorText(e));
    }
  };
  const from = Math.max(0, Math.floor(view.top / lineHeight) - lineOverscan);
  const to = Math.min(count, Math.ceil((view.top + view.height) / lineHeight) + lineOverscan);
  const rows = [];
  for (let i = from; i < to; i++) rows.push(<div key={i} className="kv-text-line" style={{ top: i * lineHeight }}>{lines.lines[i]}</div>);
  const n = new Intl.NumberFormat(i18n.language);
  const length = first.length ?? null;
  return (
    <div className="kv-value">
      <ValueHead copied={copied} onCopy={() => void copy()} />
      {escaped && <p className="kv-muted kv-escaped-note" data-testid="value-escaped">{t('kv_escaped')}</p>}
      <div className="kv-value-text kv-lines" ref={scroller} data-testid="value-lines">
        <div className="kv-lines-spacer" style={{ height: count * lineHeight }}>{rows}</div>
      </div>
      <div className="kv-reply-cut" data-testid="value-parts" role="status">
        {error !== null
          ? <><span className="kv-failed">{error}</span><button className="btn ghost" onClick={() => setError(null)}>{t('kv_retry')}</button></>
          : <span className="kv-muted">{next === null
            ? t('kv_elementsAll', { count: lines.elements, shown: n.format(lines.elements) })
            : t('kv_elementsRead', { count: lines.elements, shown: n.format(lines.elements), total: n.format(length ?? lines.elements) })}</span>}
        {reading && <LoaderCircle size={14} className="spin" />}
      </div>
    </div>
  );
}
