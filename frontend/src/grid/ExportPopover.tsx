// The footer's "Export" popover: which rows (all pages, where the view can run its unpaged
// statement, or the current page) and which format; the file is written through a save dialog.
// Changing a choice while an export runs makes that export's outcome be ignored.
import * as Popover from '@radix-ui/react-popover';
import { Download, LoaderCircle } from 'lucide-react';
import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { QueryColumn } from '../runtime/binary';
import type { ResultRows } from '../runtime/rows';
import { errorText } from '../runtime/ipc';
import { showMessage } from '../ui/dialogs';
import { exportExtension, exportFileName, exportFormats, exportText, type ExportFormat } from './copy';
import './locales';
import { saveExport } from './save';
import type { Entry } from './sql';

export interface ExportSource {
  kind: string;
  entry?: Entry;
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
  const serial = useRef(0);
  const wantsAll = all && !!source.allRows;

  const choose = (f: () => void) => { serial.current++; setRunning(false); f(); };

  const run = async () => {
    const mine = ++serial.current;
    setRunning(true);
    try {
      const data = wantsAll ? await source.allRows!() : source;
      if (mine !== serial.current) return;
      const text = exportText(format, { kind: source.kind, entry: source.entry, columns: data.columns, rows: data.rows });
      const ext = exportExtension[format];
      await saveExport(exportFileName(source.entry), text, { name: ext.toUpperCase(), extensions: [ext] });
      if (mine !== serial.current) return;
      setOpen(false);
    } catch (e) {
      if (mine === serial.current) await showMessage(t('q_exportFailed'), errorText(e));
    } finally {
      if (mine === serial.current) setRunning(false);
    }
  };

  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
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
                <button key={f} aria-pressed={format === f} onClick={() => choose(() => setFormat(f))}>{f}</button>
              ))}
            </div>
          </div>
          <button className="btn primary" onClick={() => { void run(); }} disabled={running}>
            {running && <LoaderCircle size={14} className="spin" />}{t('q_export')}
          </button>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
