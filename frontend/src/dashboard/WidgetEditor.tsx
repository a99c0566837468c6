// The widget editor: step 1/2 writes the SQL that feeds the widget and runs it; step 2/2 shows
// the widget drawn from that result beside its settings, kept in line with the result's columns.
import * as Dialog from '@radix-ui/react-dialog';
import type { KeyBinding } from '@codemirror/view';
import { ArrowLeft, LoaderCircle, Play, X } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { SqlEditor, type CompletionItem } from '../editor/SqlEditor';
import { ResultGrid } from '../grid/ResultGrid';
import { errorText } from '../runtime/ipc';
import { sqlQuery } from '../runtime/results';
import type { SqlQueryResult } from '../runtime/rows';
import { WidgetView } from './charts';
import { fitToColumns, intervals, type WidgetConfig } from './model';
import { IconButton } from '../ui/IconButton';
import { ComposedSettings, PieSettings } from './ChartSettings';

export interface WidgetEditorProps {
  title: string;
  initial: WidgetConfig;
  kind: string;
  completion: readonly CompletionItem[];
  onSave: (config: WidgetConfig) => Promise<boolean>;
  onClose: () => void;
}

const previewSize = { width: 440, height: 260 };

export function WidgetEditor({ title, initial, kind, completion, onSave, onClose }: WidgetEditorProps) {
  const { t } = useTranslation();
  const [config, setConfig] = useState(initial);
  const [result, setResult] = useState<SqlQueryResult | null>(null);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);

  // Whenever a result is there, the settings follow its columns.
  useEffect(() => {
    if (!result) return;
    const fitted = fitToColumns(config.options, result.columns, result.rows);
    if (fitted !== config.options) setConfig((c) => ({ ...c, options: fitted }));
  }, [result, config.options]);

  const run = async () => {
    if (config.source.trim() === '' || running) return;
    setRunning(true);
    setError(null);
    try {
      setResult(await sqlQuery(config.source));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setRunning(false);
    }
  };
  const keys: KeyBinding[] = useMemo(() => [{ key: 'Mod-Enter', run: () => { void run(); return true; } }], []); // eslint-disable-line react-hooks/exhaustive-deps

  const save = async () => {
    setSaving(true);
    const ok = await onSave(config);
    setSaving(false);
    if (ok) onClose();
  };

  return (
    <Dialog.Root open onOpenChange={(o) => { if (!o) onClose(); }}>
      <Dialog.Portal>
        <Dialog.Overlay className="overlay" />
        <Dialog.Content className="dialog dash-editor" aria-describedby={undefined} onEscapeKeyDown={(e) => e.preventDefault()}
          onPointerDownOutside={(e) => e.preventDefault()}>
          <header className="dash-editor-head">
            {result && <IconButton label={t('dash_back')} onClick={() => setResult(null)}><ArrowLeft size={16} /></IconButton>}
            <Dialog.Title asChild><h2>{title}</h2></Dialog.Title>
            <span className="hint">{result ? '2/2' : '1/2'}</span>
            <span className="spacer" />
            <IconButton label={t('dash_cancel')} onClick={onClose}><X size={16} /></IconButton>
          </header>
          {!result ? (
            <div className="dash-step1">
              <div className="hint">{t('dash_sourceMessage')}</div>
              <div className="dash-source"><SqlEditor kind={kind} value={config.source} completion={completion} keys={keys}
                onChange={(source) => setConfig((c) => ({ ...c, source }))} /></div>
              {error !== null && <div className="dash-editor-error" role="alert"><strong>{t('dash_error')}</strong><pre>{error}</pre></div>}
              <div className="actions">
                <button className="btn primary" disabled={config.source.trim() === '' || running} onClick={() => void run()}>
                  {running ? <LoaderCircle size={14} className="spin" /> : <Play size={14} />}{t('dash_run')}
                </button>
              </div>
            </div>
          ) : (
            <div className="dash-step2">
              <div className="dash-preview">
                <div className="dash-preview-widget" style={previewSize}>
                  <WidgetView wid="editor-preview" options={config.options} result={result} kind={kind} size={previewSize} />
                </div>
                {config.options.type !== 'table' && (
                  <div className="dash-preview-grid"><ResultGrid columns={result.columns} rows={result.rows} kind={kind} viewName="widget-editor" readOnly /></div>
                )}
              </div>
              <div className="dash-settings">
                <div className="field"><label htmlFor="dash-name">{t('dash_name')}</label>
                  <input id="dash-name" className="input" value={config.name} onChange={(e) => setConfig((c) => ({ ...c, name: e.target.value }))} /></div>
                <div className="field"><label htmlFor="dash-interval">{t('dash_autoRefresh')}</label>
                  <select id="dash-interval" className="select" value={config.interval} onChange={(e) => setConfig((c) => ({ ...c, interval: Number(e.target.value) }))}>
                    {intervals.map((i) => <option key={i} value={i}>{i === 0 ? t('dash_off') : `${i}s`}</option>)}
                    {!(intervals as readonly number[]).includes(config.interval) && <option value={config.interval}>{`${config.interval}s`}</option>}
                  </select></div>
                {config.options.type === 'composed' && (
                  <ComposedSettings config={config.options.config} columns={result.columns.map((c) => c.name)}
                    onChange={(cc) => setConfig((c) => ({ ...c, options: { type: 'composed', config: cc } }))} />
                )}
                {config.options.type === 'pie' && (
                  <PieSettings config={config.options.config} columns={result.columns.map((c) => c.name)}
                    onChange={(pc) => setConfig((c) => ({ ...c, options: { type: 'pie', config: pc } }))} />
                )}
              </div>
            </div>
          )}
          <div className="actions">
            <button className="btn" onClick={onClose}>{t('dash_cancel')}</button>
            <button className="btn primary" disabled={saving} onClick={() => void save()}>{t('dash_save')}</button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

