// The detail tab of one key: its value on the left, what the store tells about it on the right,
// and below how long the read took, how old it is and a download of the content. Read-only:
// values change through the console.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { LoaderCircle, RefreshCw } from 'lucide-react';
import { errorText } from '../runtime/ipc';
import { clamp, useSplitter } from '../ui/splitter';
import { useWindow, useWindowStore } from '../window/store';
import { isAclRefusal, type Key, type KvEntry, type KvKind } from './records';
import { IconButton } from '../ui/IconButton';
import { visibleText } from '../ui/visibleText';
import { firstPart, PartedValue, ValueView } from './ValueView';
import { Age, EntryFacts } from './EntryFacts';
import { DownloadButton, SaveContentButton } from './Downloads';
import './locales';
import './kv.css';

export const sidePane = { initial: 250, min: 150, max: 360 };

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

