// The footer's "Export" popover: which rows (all pages, where the view can run its unpaged
// statement, or the current page) and which format; the file is written through a save dialog.
// Changing a choice while an export runs makes that export's outcome be ignored (a file being
// written is then dropped, as with Cancel).
//
// Nothing is encoded before the user chose the file: the text is then made a piece of rows at a
// time and each piece goes to the file at once, so a large result never exists as one text in
// the page. While it is written the popover shows the rows written of all and a Cancel button;
// Cancel, or the view going away, leaves the chosen path as it was.
import * as Popover from '@radix-ui/react-popover';
import { Download, LoaderCircle } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { QueryColumn } from '../runtime/binary';
import type { ResultRows } from '../runtime/rows';
import { errorText } from '../runtime/ipc';
import { showMessage } from '../ui/dialogs';
import { exportExtension, exportFileName, exportFormats, exportPieces, insertTarget, type ExportFormat } from './copy';
import './locales';
import { ExportProgress, type ExportProgressState } from './ExportProgress';
import { saveExportPieces } from './save';
import type { Entry } from './sql';

export interface ExportSource {
  kind: string;
  entry?: Entry;
  target?: Entry; // a statement's result: the one table it read, which an SQL export names
  columns: readonly QueryColumn[];
  rows: ResultRows; // the current page
  allRows?: () => Promise<{ columns: readonly QueryColumn[]; rows: ResultRows }>; // the unpaged statement
}

export function ExportPopover({ source }: { source: ExportSource }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [all, setAll] = useState(true);
  const [format, setFormat] = useState<ExportFormat>('CSV');
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<ExportProgressState | null>(null);
  const serial = useRef(0);
  const writing = useRef<AbortController | null>(null);
  const wantsAll = all && !!source.allRows;

  const stop = () => { writing.current?.abort(); writing.current = null; };
  // A view that goes away takes its export with it.
  useEffect(() => () => { serial.current++; stop(); }, []);

  const choose = (f: () => void) => { serial.current++; stop(); setRunning(false); setProgress(null); f(); };

  const run = async () => {
    const mine = ++serial.current;
    const control = new AbortController();
    writing.current = control;
    setRunning(true);
    try {
      const data = wantsAll ? await source.allRows!() : source;
      if (mine !== serial.current) return;
      // Made now so that a format the kind cannot write fails before the dialog; it encodes
      // nothing until asked for its first piece.
      const pieces = exportPieces(format, { kind: source.kind, entry: source.entry, target: source.target, columns: data.columns, rows: data.rows });
      const ext = exportExtension[format];
      await saveExportPieces(exportFileName(source.entry), pieces, { name: ext.toUpperCase(), extensions: [ext] },
        (done, total) => { if (mine === serial.current) setProgress({ done, total }); }, control.signal);
      if (mine !== serial.current) return;
      setOpen(false);
    } catch (e) {
      if (mine === serial.current) await showMessage(t('q_exportFailed'), errorText(e));
    } finally {
      if (writing.current === control) writing.current = null;
      if (mine === serial.current) { setRunning(false); setProgress(null); }
    }
  };

  return (
    // While a file is written the popover stays: its Cancel is the way to stop.
    <Popover.Root open={open} onOpenChange={(o) => { if (o || !progress) setOpen(o); }}>
      <Popover.Trigger asChild>
        <button className="btn ghost" disabled={source.columns.length === 0}><Download size={14} />{t('q_export')}</button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="menu export-popover" side="top" align="end" sideOffset={4}>
          {source.allRows && (
            <div className="field">
              <label>{t('q_page')}</label>
              <div className="segmented">
                <button aria-pressed={all} onClick={() => choose(() => setAll(true))}>{t('q_allPages')}</button>
                <button aria-pressed={!all} onClick={() => choose(() => setAll(false))}>{t('q_currentPage')}</button>
              </div>
            </div>
          )}
          <div className="field">
            <label>{t('q_format')}</label>
            <div className="segmented">
              {exportFormats.map((f) => (
                <button key={f} aria-pressed={format === f} onClick={() => choose(() => setFormat(f))}
                  disabled={f === 'SQL' && !insertTarget(source)}>{f}</button>
              ))}
            </div>
          </div>
          {progress ? (
            <ExportProgress progress={progress} onCancel={() => { serial.current++; stop(); setRunning(false); setProgress(null); setOpen(false); }} />
          ) : (
            <button className="btn primary" onClick={() => { void run(); }} disabled={running}>
              {running && <LoaderCircle size={14} className="spin" />}{t('q_export')}
            </button>
          )}
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
