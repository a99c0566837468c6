// The backup form's parts: a list of names added one at a time, the dump tool's flags with a
// text of its own options, the table picker of a database file, and the run's progress.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Loader2, X } from 'lucide-react';
import { errorText } from '../runtime/ipc';
import { Catalogue } from '../catalogue';
import { Dialect } from '../dialect';
import { IconButton } from '../ui/IconButton';
import * as commands from './commands';
import * as M from './model';
import type { Connection } from './store';

const searchDelay = 200;

export function TagList({ label, items, onChange }: { label: string; items: string[]; onChange: (items: string[]) => void }) {
  const { t } = useTranslation();
  const [text, setText] = useState('');
  const add = () => { onChange(M.addTags(items, text)); setText(''); };
  return (
    <div className="field">
      <label>{label}</label>
      <div className="backup-adder">
        <input className="input" aria-label={label} value={text} onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => { if (e.key === 'Enter' && text !== '') add(); }} />
        <button type="button" className="btn" disabled={text === ''} onClick={add}>{t('backup_add')}</button>
      </div>
      {items.length > 0 && (
        <div className="backup-tags">
          {items.map((item) => (
            <span key={item} className="backup-tag">
              {item}
              <IconButton label={t('backup_remove', { name: item })} type="button"
                onClick={() => onChange(items.filter((i) => i !== item))}><X size={12} /></IconButton>
            </span>
          ))}
        </div>
      )}
    </div>
  );
}

export function Flags({ label, flags, selected, onChange, placeholder, custom, onCustom }: {
  label: string; flags: string[]; selected: string[]; onChange: (f: string[]) => void;
  placeholder: string; custom: string; onCustom: (text: string) => void;
}) {
  return (
    <div className="field">
      <label>{label}</label>
      <div className="backup-flags">
        {flags.map((f) => (
          <label key={f}>
            <input type="checkbox" checked={selected.includes(f)} onChange={(e) => onChange(M.toggleFlag(selected, f, e.target.checked))} />
            {f}
          </label>
        ))}
      </div>
      <input className="input" aria-label={`${label} text`} placeholder={placeholder} value={custom} onChange={(e) => onCustom(e.target.value)} />
    </div>
  );
}

// SQLite and DuckDB: the tables of the file, read through a connection of this window.
export function TablePicker({ connection, kind, selected, onChange }: {
  connection: Connection; kind: 'SQLite' | 'DuckDB'; selected: string[]; onChange: (tables: string[]) => void;
}) {
  const { t } = useTranslation();
  const [tables, setTables] = useState<string[] | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState('');
  const load = useCallback(async () => {
    setTables(null);
    setFailure(null);
    try {
      const dialect = new Dialect();
      await dialect.connect(connection.config as never);
      const all = await new Catalogue(() => dialect.kind, (sql) => dialect.select(sql)).tables();
      setTables((kind === 'DuckDB' ? all.main ?? [] : Object.values(all).flat()).filter((i) => i.type === 'table').map((i) => i.name));
    } catch (e) {
      setFailure(errorText(e));
    } finally {
      // The window's own reading connection, opened just for the table list: one that fails to
      // close is gone already.
      void commands.closeReading().catch(() => undefined);
    }
  }, [connection, kind]);
  useEffect(() => { void load(); }, [load]);
  useEffect(() => { const id = setTimeout(() => setFilter(search), searchDelay); return () => clearTimeout(id); }, [search]);
  const shown = useMemo(() => (tables ?? []).filter((n) => n.toLowerCase().includes(filter.toLowerCase())), [tables, filter]);
  return (
    <div className="field">
      <label>{t('backup_table')}</label>
      {kind === 'DuckDB' && <div className="hint">{t('backup_duckdbNote')}</div>}
      {tables === null && !failure && <Loader2 size={16} className="spin" aria-label={t('backup_loading')} />}
      {failure && (
        <div className="row">
          <span className="field-error" role="alert">{failure}</span>
          <button type="button" className="btn" onClick={() => void load()}>{t('backup_refresh')}</button>
        </div>
      )}
      {tables && tables.length === 0 && <div className="hint">{t('backup_noTable')}</div>}
      {tables && tables.length > 0 && (
        <>
          <input className="input" placeholder={t('backup_search')} aria-label={t('backup_search')} value={search} onChange={(e) => setSearch(e.target.value)} />
          <div className="backup-tables">
            {filter === '' && (
              <label>
                <input type="checkbox" checked={selected.length === 0}
                  disabled={selected.length === 0} onChange={() => onChange([])} />
                {t('backup_selectAll')}
              </label>
            )}
            {shown.map((name) => (
              <label key={name}>
                <input type="checkbox" checked={selected.length === 0 || selected.includes(name)}
                  onChange={() => onChange(M.clickTable(selected, tables, name))} />
                {name}
              </label>
            ))}
          </div>
        </>
      )}
    </div>
  );
}

// The bytes written so far, against the database's size where it is known, and how fast they come.
export function Progress({ run }: { run: M.RunState }) {
  const { t } = useTranslation();
  const samples = useRef<[number, number][]>([]);
  const bytes = run.bytes;
  if (bytes !== null && samples.current.at(-1)?.[1] !== bytes) samples.current = [...samples.current.slice(-50), [performance.now(), bytes]];
  const rate = M.rateOf(samples.current);
  const text = M.progressText(run, t);
  return (
    <span className="backup-progress" data-testid="backup-progress"><Loader2 size={14} className="spin" />
      {rate === null || bytes === null ? text : `${text} · ${M.formatBytes(Math.round(rate))}/s`}
    </span>
  );
}
