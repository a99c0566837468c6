// The detail tab of one key: its value on the left, what the store tells about it on the right,
// and below how long the read took, how old it is and a download of the content. Read-only:
// values change through the console.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Check, Copy, Download, LoaderCircle, RefreshCw, X } from 'lucide-react';
import { bytesSize } from '../grid/display';
import { errorText, listen } from '../runtime/ipc';
import { writeClipboard } from '../runtime/shell';
import { showMessage } from '../ui/dialogs';
import { clamp, useSplitter } from '../ui/splitter';
import { useWindow, useWindowStore } from '../window/store';
import { askSavePath, fileNameOf, saveStored, saveValue, type DownloadProgress } from './files';
import { isAclRefusal, momentText, relativeText, valueText, type GenericValue, type Key, type KvEntry, type KvKind } from './records';
import { IconButton } from '../ui/IconButton';
import { PiecedText } from './PiecedText';
import { visibleText } from '../ui/visibleText';
import { ValueLines } from './valueLines';
import './locales';
import './kv.css';

export const sidePane = { initial: 250, min: 150, max: 360 };

// A Redis collection opens with its first elements and reads the rest a part at a time as its
// lines are scrolled towards their end: a key of a million members shows at once and the page
// holds only the parts read.
export const firstPart = 1000;
export const laterPart = 5000;

type Read = { status: 'reading' } | { status: 'ready'; entry: KvEntry; at: number; took: number } | { status: 'failed'; error: string; at: number; took: number };

export function KeyDetail({ namespace, keyOf, active }: { namespace: { id: string; title?: string | null }; keyOf: { kind: string; value: string }; active: boolean }) {
  const { t, i18n } = useTranslation();
  const store = useWindowStore();
  const kind = useWindow((s) => s.connection.connection?.config.type) as KvKind;
  const key: Key = { type: keyOf.kind === 'bytes' ? 'bytes' : 'string', value: keyOf.value };
  const [read, setRead] = useState<Read>({ status: 'reading' });
  const serial = useRef(0);
  const side = useSplitter(sidePane);

  const load = useCallback(async () => {
    const n = ++serial.current;
    setRead({ status: 'reading' });
    await store.whenConnected();
    const at = Date.now();
    const t0 = performance.now();
    try {
      const entry = await store.run<KvEntry>('kv_get', { namespace: namespace.id, key: { type: key.type, value: key.value }, ...(kind === 'Redis' ? { count: firstPart } : {}) });
      if (n === serial.current) setRead({ status: 'ready', entry, at, took: performance.now() - t0 });
    } catch (e) {
      if (n === serial.current) setRead({ status: 'failed', error: errorText(e), at, took: performance.now() - t0 });
    }
  }, [store, namespace.id, key.type, key.value, kind]);
  useEffect(() => { void load(); }, [load]);

  return (
    <div className="kv-detail" data-testid="key-detail" data-active={active}>
      <div className="kv-detail-body">
        <section className="kv-detail-main">
          <div className="kv-detail-head">
            <span className="kv-label">{t('kv_key')}</span>
            <IconButton label={t('kv_refresh')} onClick={() => void load()}><RefreshCw size={14} /></IconButton>
          </div>
          <pre className="kv-key-text" data-testid="detail-key">{visibleText(key.value)}</pre>
          {read.status === 'reading' && <div className="kv-note"><LoaderCircle size={16} className="spin" /></div>}
          {read.status === 'failed' && (
            <div className="kv-note kv-failed" role="alert" data-testid="detail-error">
              <pre>{read.error}</pre>
              {!isAclRefusal(read.error) && (
                <div className="kv-note-buttons">
                  <button className="btn" onClick={() => void load()}>{t('kv_retry')}</button>
                  <button className="btn" onClick={() => void store.reconnect().then(load)}>{t('db_reconnect')}</button>
                  {kind === 'Redis' && <SaveContentButton namespace={namespace.id} entryKey={key} />}
                </div>
              )}
            </div>
          )}
          {read.status === 'ready' && (read.entry.redis?.next != null
            ? <PartedValue key={read.at} entry={read.entry} namespace={namespace.id} entryKey={key} />
            : <ValueView entry={read.entry} />)}
        </section>
        {read.status === 'ready' && (
          <>
            <div className="resizer" role="separator" aria-orientation="vertical"
              onPointerDown={side.start((x) => clamp(x, sidePane.min, sidePane.max), -1)} />
            <aside className="kv-detail-side" style={{ width: side.size }} data-testid="detail-side">
              <EntryFacts entry={read.entry} at={read.at} kind={kind} language={i18n.language} />
            </aside>
          </>
        )}
      </div>
      {read.status !== 'reading' && (
        <footer className="kv-footer">
          <span data-testid="detail-took">{t('kv_took', { ms: Math.round(read.took) })}</span>
          <Age at={read.at} language={i18n.language} />
          <span className="kv-grow" />
          {read.status === 'ready' && (read.entry.value !== null || kind === 'S3') && (
            <DownloadButton namespace={namespace.id} entryKey={key} entry={read.entry} />
          )}
        </footer>
      )}
    </div>
  );
}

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
function PartedValue({ entry, namespace, entryKey }: { entry: KvEntry; namespace: string; entryKey: Key }) {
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

function Fact({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div className="kv-fact">
      <div className="kv-label">{label}</div>
      <div className="kv-fact-value">{children}</div>
    </div>
  );
}

// What the store tells about the key, by kind. `at` is when the read began: a time to live
// counts from then.
export function EntryFacts({ entry, at, kind, language }: { entry: KvEntry; at: number; kind: KvKind; language: string }) {
  const { t } = useTranslation();
  const now = Date.now();
  if (entry.redis) {
    const r = entry.redis;
    return (
      <>
        <Fact label={t('kv_type')}>{r.type}</Fact>
        <Fact label={t('kv_memoryUsage')}>{bytesSize(r.memory_usage)}</Fact>
        <Fact label={t('kv_expiration')}>{r.ttl === null ? t('kv_noExpiration') : momentText(at + r.ttl * 1000, now, language)}</Fact>
      </>
    );
  }
  if (entry.cloudflare) {
    const c = entry.cloudflare;
    return (
      <>
        <Fact label={t('kv_expiration')}>{c.expiration === null ? t('kv_noExpiration') : momentText(c.expiration * 1000, now, language)}</Fact>
        <Fact label={t('kv_metadata')}>{c.metadata === null || c.metadata === undefined ? t('kv_none') : <pre>{JSON.stringify(c.metadata, null, 2)}</pre>}</Fact>
      </>
    );
  }
  if (entry.s3) {
    const s = entry.s3;
    const metadata = Object.entries(s.metadata);
    return (
      <>
        <Fact label={t('kv_contentType')}>{s.content_type ?? ''}</Fact>
        <Fact label={t('kv_contentLength')}>{s.content_length === null ? '' : bytesSize(s.content_length)}</Fact>
        <Fact label={t('kv_metadata')}>{metadata.length === 0 ? t('kv_empty') : metadata.map(([k, v]) => <div key={k}>{k}: {v}</div>)}</Fact>
        <Fact label={t('kv_rawResponse')}><pre data-testid="raw-response">{rawLines(s.raw)}</pre></Fact>
      </>
    );
  }
  void kind;
  return null;
}

// The reply's fields as "{name}:{value}", leaving out the many the store did not send.
export const rawLines = (raw: Record<string, string | null>): string =>
  Object.entries(raw).filter(([, v]) => v !== null && v !== '').map(([k, v]) => `${k}:${v}`).join('\n');

// How old the answer is, told again every 5 seconds.
function Age({ at, language }: { at: number; language: string }) {
  const { t } = useTranslation();
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 5000);
    return () => clearInterval(timer);
  }, [at]);
  return <span data-testid="detail-age">{t('kv_age', { age: relativeText(at - now, language) })}</span>;
}

// A value the detail cannot show (a Redis string that is not UTF-8) can still be saved: its
// bytes are read as they are and written to the file the user chooses.
function SaveContentButton({ namespace, entryKey }: { namespace: string; entryKey: Key }) {
  const { t } = useTranslation();
  const store = useWindowStore();
  const [saved, setSaved] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const save = async () => {
    setBusy(true);
    try {
      const content = await store.run<GenericValue>('kv_get_content', { namespace, key: entryKey });
      const path = await saveValue(entryKey, content);
      if (path) setSaved(path);
    } catch (e) {
      await showMessage(t('kv_exportFailed'), errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <>
      <button className="btn" disabled={busy} onClick={() => void save()} data-testid="kv-save-content"><Download size={14} />{t('kv_saveValue')}</button>
      {saved && <span className="kv-outcome" data-testid="kv-download-outcome">{t('kv_savedTo', { path: saved })}</span>}
    </>
  );
}

// A download in flight: how much has come (of how much), and its speed over the last events.
interface Transfer { path: string | null; received: number; total: number | null; rate: number | null }

// The transfer's line: "42% · 12.5 MiB of 30 MiB · 8.2 MiB/s", without the parts not known.
export function transferText(t: Transfer, of: (done: string, total: string) => string, perSecond: (rate: string) => string): string {
  const parts: string[] = [];
  if (t.total !== null && t.total > 0) parts.push(`${Math.floor((t.received / t.total) * 100)}%`);
  parts.push(t.total === null ? bytesSize(t.received) : of(bytesSize(t.received), bytesSize(t.total)));
  if (t.rate !== null) parts.push(perSecond(bytesSize(Math.round(t.rate))));
  return parts.join(' · ');
}

export function DownloadButton({ namespace, entryKey, entry }: { namespace: string; entryKey: Key; entry: KvEntry }) {
  const { t } = useTranslation();
  const store = useWindowStore();
  const [transfer, setTransfer] = useState<Transfer | null>(null);
  const [outcome, setOutcome] = useState<{ saved: string } | { cancelled: true } | null>(null);
  const cancelled = useRef(false);
  const save = async () => {
    setOutcome(null);
    cancelled.current = false;
    setTransfer({ path: null, received: 0, total: null, rate: null });
    let off = () => {};
    try {
      if (entry.value !== null) {
        // A collection shown in parts is saved whole: read again whole.
        const whole = entry.redis?.next != null ? await store.run<KvEntry>('kv_get', { namespace, key: entryKey }) : entry;
        const path = await saveValue(entryKey, whole.value!, whole.redis?.escaped === true);
        if (path) setOutcome({ saved: path });
        return;
      }
      const path = await askSavePath(fileNameOf(entryKey));
      if (path === null) return;
      if (path !== undefined) {
        let last: { at: number; received: number } | null = null;
        off = listen('kv-download-progress', (payload) => {
          const p = payload as DownloadProgress;
          if (p.path !== path) return;
          const now = performance.now();
          const rate = last && now > last.at ? ((p.received - last.received) * 1000) / (now - last.at) : null;
          last = { at: now, received: p.received };
          setTransfer({ path, received: p.received, total: p.total, rate });
        });
        setTransfer({ path, received: 0, total: entry.s3?.content_length ?? null, rate: null });
      }
      await saveStored(entryKey, (c, a) => store.run(c, a), namespace, path);
      if (path !== undefined) setOutcome({ saved: path });
    } catch (e) {
      if (cancelled.current) setOutcome({ cancelled: true });
      else await showMessage(t('kv_exportFailed'), errorText(e));
    } finally {
      off();
      setTransfer(null);
    }
  };
  const cancel = () => {
    if (!transfer?.path) return;
    cancelled.current = true;
    // A cancel that fails leaves the download to run on: its own ending then tells how it went.
    void store.run('kv_cancel_download', { path: transfer.path }).catch(() => { cancelled.current = false; });
  };
  return (
    <>
      {transfer?.path && (
        <span className="kv-transfer" data-testid="kv-transfer">
          <progress max={transfer.total ?? undefined} value={transfer.total === null ? undefined : transfer.received} />
          <span>{transferText(transfer, (done, total) => t('kv_sizeOf', { done, total }), (rate) => t('kv_perSecond', { rate }))}</span>
          <button className="btn ghost" onClick={cancel} data-testid="kv-cancel-download"><X size={14} />{t('kv_cancel')}</button>
        </span>
      )}
      {outcome && !transfer && (
        <span className="kv-outcome" data-testid="kv-download-outcome" title={'saved' in outcome ? outcome.saved : undefined}>
          {'saved' in outcome ? t('kv_savedTo', { path: outcome.saved }) : t('kv_downloadCancelled')}
        </span>
      )}
      <button className="btn ghost" disabled={transfer !== null} onClick={() => void save()} title={t('kv_download')} data-testid="kv-download">
        {transfer !== null ? <LoaderCircle size={14} className="spin" /> : <Download size={14} />}{t('kv_download')}
      </button>
    </>
  );
}
