// Saving a key's content to a file: the value as shown, the stored object streamed with its
// progress and Cancel, or the raw bytes of a value the detail cannot show.
import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Download, LoaderCircle, X } from 'lucide-react';
import { bytesSize } from '../grid/display';
import { errorText, listen } from '../runtime/ipc';
import { showMessage } from '../ui/dialogs';
import { useWindowStore } from '../window/store';
import { askSavePath, fileNameOf, saveStored, saveValue, type DownloadProgress } from './files';
import type { GenericValue, Key, KvEntry } from './records';

// A value the detail cannot show (a Redis string that is not UTF-8) can still be saved: its
// bytes are read as they are and written to the file the user chooses.
export function SaveContentButton({ namespace, entryKey }: { namespace: string; entryKey: Key }) {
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
