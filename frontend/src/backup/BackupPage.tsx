// The backup window: a dump tool's description derived from the window's connection, edited in
// a form, previewed as the exact command line, run with live progress and cancelled.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { useTranslation } from 'react-i18next';
import { FolderOpen } from 'lucide-react';
import { Dialect, databaseSizeSql, type SqlKind } from '../dialect';
import * as commands from './commands';
import * as M from './model';
import { Flags, Progress, TablePicker, TagList } from './parts';
import { BackupStore, type Connection } from './store';
import { IconButton } from '../ui/IconButton';
import { confirm, DialogHost } from '../ui/dialogs';
import './locales';
import '../styles/ui.css';
import './backup.css';

function readConnection(): Connection | null {
  try { return window.__CONNECTION ? (JSON.parse(window.__CONNECTION) as Connection) : null; } catch { return null; }
}

// The size on disk of the database a backup reads, through a connection of this window (which
// it closes again); null when it cannot be told.
async function databaseSize(connection: Connection, config: M.BackupConfig): Promise<number | null> {
  const target = M.sizeConnection(connection.config, config);
  const dialect = new Dialect();
  const sql = target ? databaseSizeSql(target.type as SqlKind) : undefined;
  if (!target || !sql) return null;
  try {
    await dialect.connect(target as never);
    const size = Number((await dialect.select(sql))[0]?.[0]);
    return Number.isFinite(size) && size > 0 ? size : null;
  } catch {
    return null;
  } finally {
    void commands.closeReading().catch(() => undefined); // as for the table list: gone already
  }
}

export function BackupPage() {
  const { t } = useTranslation();
  const connection = useMemo(readConnection, []);
  const [store] = useState(() => (connection ? new BackupStore(connection, (config) => databaseSize(connection, config)) : null));
  const empty = useCallback(() => () => {}, []);
  const state = useSyncExternalStore(store?.subscribe ?? empty, () => store?.getState() ?? null);
  const run = state?.run ?? idle;
  const logRef = useRef<HTMLOListElement | null>(null);
  // The newest line stays in sight.
  useEffect(() => { if (logRef.current) logRef.current.scrollTop = logRef.current.scrollHeight; }, [run.log]);

  const kind = connection?.config?.type ?? '';
  useEffect(() => {
    if (!connection) return;
    document.title = t('backup_title', { name: connection.name });
  }, [connection, t]);

  useEffect(() => {
    if (!store) return;
    void store.load();
    return () => store.dispose();
  }, [store]);

  if (!connection || !store || !state) return <main className="backup-page"><div className="backup-unsupported">{t('backup_loading')}</div></main>;
  const header = <header className="backup-head"><h1>{t('backup_title', { name: connection.name })}</h1></header>;
  const { config, ready, outputPath, preview, starting } = state;
  if (ready && !config) {
    return <main className="backup-page">{header}<div className="backup-unsupported" role="status">{t('backup_unsupported', { type: kind })}</div></main>;
  }
  if (!config) return <main className="backup-page">{header}</main>;

  const o = config.options;
  const set = (key: string, value: unknown) => store.setOption(key, value);
  const toolKey = M.toolKeys[config.type];
  const start = () => store.start(t, (path) => confirm(t('backup_replaceTitle'), t('backup_replaceText', { path }), t('backup_replace'), true));

  const log = run.log.length > 0 ? run.log : null;
  return (
    <main className="backup-page">
      {header}
      <div className="backup-body">
        <div className="field">
          <label htmlFor="backup-tool">{t('backup_command')}</label>
          <input id="backup-tool" className="input" placeholder={M.toolPlaceholders[config.type]} value={o[toolKey]}
            onChange={(e) => store.changeTool(e.target.value)} />
        </div>
        {(config.type === 'SQLite' || config.type === 'DuckDB') && (
          <TablePicker connection={connection} kind={config.type} selected={o.tables} onChange={(v) => set('tables', v)} />
        )}
        {config.type === 'PostgreSQL' && (
          <>
            <div className="field">
              <label htmlFor="backup-database">{t('backup_database')}</label>
              <input id="backup-database" className="input" value={o.database} onChange={(e) => set('database', e.target.value)} />
            </div>
            <div className="row">
              <div className="field">
                <label htmlFor="backup-format">{t('backup_format')}</label>
                <select id="backup-format" className="select" value={o.format} onChange={(e) => set('format', e.target.value)}>
                  {M.pgFormats.map((f) => <option key={f} value={f}>{f}</option>)}
                </select>
              </div>
              <div className="field">
                <label htmlFor="backup-statement">{t('backup_statement')}</label>
                <select id="backup-statement" className="select" value={o.statement} onChange={(e) => set('statement', e.target.value)}>
                  {M.pgStatements.map((f) => <option key={f} value={f}>{f}</option>)}
                </select>
              </div>
            </div>
            <TagList label={t('backup_schema')} items={o.schemas} onChange={(v) => set('schemas', v)} />
            <TagList label={t('backup_excludeSchema')} items={o.exclude_schemas} onChange={(v) => set('exclude_schemas', v)} />
            <TagList label={t('backup_table')} items={o.tables} onChange={(v) => set('tables', v)} />
            <TagList label={t('backup_excludeTable')} items={o.exclude_tables} onChange={(v) => set('exclude_tables', v)} />
            <Flags label={t('backup_option')} flags={M.pgFlags} selected={o.flags} onChange={(v) => set('flags', v)}
              placeholder="--large-objects --filter=..." custom={o.custom} onCustom={(v) => set('custom', v)} />
          </>
        )}
        {config.type === 'MySQL' && (
          <>
            <TagList label={t('backup_database')} items={o.databases} onChange={(v) => set('databases', v)} />
            <TagList label={t('backup_table')} items={o.tables} onChange={(v) => set('tables', v)} />
            <TagList label={t('backup_ignoreTable')} items={o.ignore_tables} onChange={(v) => set('ignore_tables', v)} />
            <Flags label={t('backup_option')} flags={M.mysqlFlags} selected={o.flags} onChange={(v) => set('flags', v)}
              placeholder="--lock-all-tables --ignore-error" custom={o.custom} onCustom={(v) => set('custom', v)} />
          </>
        )}
        <div className="field">
          <label htmlFor="backup-path">{t('backup_output')}</label>
          <div className="backup-output">
            <input id="backup-path" className="input" placeholder={M.defaultPath(config.type)} value={outputPath}
              onChange={(e) => store.changePath(e.target.value)} />
            <IconButton label={t('backup_selectFile')} look="plain" type="button"
              onClick={() => void store.chooseFolder()}><FolderOpen size={16} /></IconButton>
          </div>
        </div>
      </div>
      <section className="backup-status">
        <div className="backup-preview" data-testid="backup-preview" aria-label={t('backup_preview')}>{preview ?? t('backup_loading')}</div>
        <ol className="backup-log" data-testid="backup-log" aria-label={t('backup_log')} aria-live="polite" ref={logRef}>
            {log
              ? log.map((l, i) => (
                <li key={i} className={l.kind}><span className="num">{i + 1}</span><span>{`${l.time} - ${l.message}`}</span></li>
              ))
              : <li><span className="num">1</span><span>{t('backup_ready')}</span></li>}
        </ol>
      </section>
      <footer className="backup-actions">
        {run.running && <Progress run={run} />}
        {run.running && <button type="button" className="btn" onClick={() => store.cancel()}>{t('backup_cancel')}</button>}
        <span className="spacer" />
        <button type="button" className="btn primary" disabled={starting || run.running} onClick={() => void start()}>{t('backup_start')}</button>
      </footer>
      <DialogHost />
    </main>
  );
}

const idle: M.RunState = { running: false, bytes: null, log: [] };
