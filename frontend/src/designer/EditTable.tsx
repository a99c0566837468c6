// The structure tab of a table: its columns and indexes as read, renamed, added and marked for
// dropping here, shown as the statements the dialect builds and saved as one transaction. After
// a save the table's open data views read again; a failed save keeps the edits as they were,
// with the server's text beside them.
import { LoaderCircle, RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { alterTableSql, canRenameIndex, columnMark, indexMark, type ColumnRow } from '../dialect/designer';
import { errorText } from '../runtime/ipc';
import { channelOf } from '../tableview/channel';
import { confirm } from '../ui/dialogs';
import { schemaSignalOf } from '../window/schemaSignal';
import { useWindow, useWindowStore } from '../window/store';
import * as M from './model';
import { DeleteButton, Failure, IndexEditor, Mark, Section, SqlPreview, Switch } from './parts';
import { IconButton } from '../ui/IconButton';
import './locales';
import './designer.css';

type Read = { status: 'loading' } | { status: 'failed'; error: string } | { status: 'ready' };

export function EditTable({ schema, table }: { schema: string; table: string }) {
  const store = useWindowStore();
  const { t } = useTranslation();
  const connected = useWindow((s) => s.connection.connected);
  const connection = useWindow((s) => s.connection.connection);
  const readOnly = connection?.config.options.readonly === true;
  const kind = store.dialect.kind;
  const entry = useMemo(() => ({ schema, table }), [schema, table]);

  const [read, setRead] = useState<Read>({ status: 'loading' });
  const [state, setState] = useState<M.StructureState>({ columns: [], indexes: [] });
  const [types, setTypes] = useState<readonly string[]>([]);
  const [failure, setFailure] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);

  const load = useCallback(async () => {
    setRead({ status: 'loading' });
    store.catalogue.invalidate();
    try {
      const [columns, indexes] = await Promise.all([store.catalogue.columns(entry), store.catalogue.indexes(entry)]);
      setState(M.structureOf(columns, indexes));
      setRead({ status: 'ready' });
    } catch (e) {
      setRead({ status: 'failed', error: errorText(e) });
    }
  }, [store, entry]);

  useEffect(() => {
    if (connected === null) return;
    void load();
    // The type list only suggests: without it a column's type is typed in full.
    store.catalogue.dataTypes().then(setTypes, () => {});
  }, [connected, load, store]);

  const built = useMemo(() => {
    try { return { sqls: alterTableSql(kind, entry, state.columns, state.indexes), error: null as string | null }; } catch (e) { return { sqls: [] as string[], error: errorText(e) }; }
  }, [kind, entry, state]);
  const changed = M.hasChanges(state);

  // The design and statements of the failed save whose text is shown; an edit makes it stale.
  const failed = useRef<{ state: typeof state; sqls: string[] } | null>(null);
  useEffect(() => {
    if (failed.current && failed.current.state !== state) { failed.current = null; setFailure(null); }
  }, [state]);

  // Closing the tab with edits not saved asks first; Save saves them.
  const latest = useRef({ changed, save: async () => false });
  const save = async (): Promise<boolean> => {
    if (built.sqls.length === 0) return true;
    setSaving(true);
    try {
      await store.dialect.transaction(built.sqls);
      setFailure(null);
      channelOf(store).send(entry, { type: 'Refresh' });
      schemaSignalOf(store).changed();
      await load();
      return true;
    } catch (e) {
      // Shown once, above the design, until the next edit; the design stays as it was.
      failed.current = { state, sqls: built.sqls };
      setFailure(errorText(e));
      return false;
    } finally {
      setSaving(false);
    }
  };
  latest.current = { changed, save };
  useEffect(() => store.guardTab({ kind: 'edit', schema, table }, {
    unsaved: () => latest.current.changed && !readOnly,
    save: () => latest.current.save(),
  }), [store, schema, table, readOnly]);

  const refresh = async () => {
    if (changed && !readOnly) {
      if (!(await confirm(t('td_discardTitle'), t('td_discardText'), t('td_discard'), true))) return;
    }
    setFailure(null);
    await load();
  };

  const setColumns = (f: (rows: M.Keyed<ColumnRow>[]) => M.Keyed<ColumnRow>[]) => setState((s) => ({ ...s, columns: f(s.columns) }));
  const setColumn = (key: string, edit: ColumnRow['edit']) => setColumns((rows) => rows.map((r) => (r.key === key ? { ...r, edit } : r)));
  const renameIndexes = canRenameIndex(kind);
  const choices = M.indexColumnChoices(state.columns.filter((c) => !c.dropped).map((c) => c.edit));
  const preview = built.error ?? (built.sqls.length ? built.sqls.join('\n') : t('td_noChanges'));

  return (
    <div className="td-view" data-testid="edit-table">
      <div className="td-toolbar">
        <strong className="td-title">{schema ? `${schema}.${table}` : table}</strong>
        <IconButton label={t('td_refresh')} onClick={() => void refresh()}><RefreshCw size={14} /></IconButton>
        <div className="spacer" />
        <SqlPreview text={preview} />
        {!readOnly && (
          <button className="btn primary" disabled={saving || built.sqls.length === 0} onClick={() => void save()}>
            {saving && <LoaderCircle size={14} className="spin" />}{t('td_save')}
          </button>
        )}
      </div>
      {read.status === 'loading' && state.columns.length === 0 && <div className="td-wait"><LoaderCircle size={18} className="spin" /></div>}
      {read.status === 'failed' && <div className="td-body"><Failure title={t('td_error')} text={read.error} /></div>}
      {read.status !== 'failed' && (state.columns.length > 0 || read.status === 'ready') && (
        <div className="td-body">
          <Failure title={t('td_saveFailed')} text={failure} statements={failed.current?.sqls} />
          <datalist id="td-edit-types">{types.map((x) => <option key={x} value={x} />)}</datalist>
          <Section title={t('td_columns')} add={t('td_column')} onAdd={() => setColumns((rows) => [...rows, M.addedColumn()])}>
            <div className="td-rows" data-testid="designer-columns">
              {state.columns.map((row) => {
                const c = row.edit;
                const base = row.base !== null;
                return (
                  <div key={row.key} className={`td-row td-column${row.dropped ? ' dropped' : ''}`} data-testid="designer-column">
                    <Mark mark={columnMark(row)} />
                    <input className="input td-name" placeholder={t('td_name')} aria-label={t('td_name')} value={c.name} disabled={row.dropped} spellCheck={false}
                      onChange={(e) => setColumn(row.key, { ...c, name: e.target.value })} />
                    <input className="input td-type" placeholder={t('td_type')} aria-label={t('td_type')} list="td-edit-types" value={c.datatype} disabled={base} spellCheck={false}
                      onChange={(e) => setColumn(row.key, { ...c, datatype: e.target.value })} />
                    <input className="input td-default" placeholder={t('td_default')} aria-label={t('td_default')} value={c.defaultValue ?? ''} disabled={base} spellCheck={false}
                      onChange={(e) => setColumn(row.key, { ...c, defaultValue: e.target.value === '' ? null : e.target.value })} />
                    <Switch label={t('td_primaryKey')} checked={!!c.primaryKey} disabled={base} onChange={(v) => setColumn(row.key, { ...c, primaryKey: v })} />
                    <Switch label={t('td_notNull')} checked={!!c.notNull} disabled={base} onChange={(v) => setColumn(row.key, { ...c, notNull: v })} />
                    <Switch label={t('td_unique')} checked={!!c.unique} disabled={base} onChange={(v) => setColumn(row.key, { ...c, unique: v })} />
                    <DeleteButton dropped={row.dropped} onClick={() => setColumns((rows) => M.toggleDrop(rows, row.key))} />
                  </div>
                );
              })}
            </div>
          </Section>
          <Section title={t('td_indexes')} add={t('td_index')} onAdd={() => setState((s) => ({ ...s, indexes: [...s.indexes, M.addedIndex()] }))}>
            <div className="td-rows">
              {state.indexes.map((row) => (
                <div key={row.key} className={`td-row td-index${row.dropped ? ' dropped' : ''}`} data-testid="designer-index">
                  <Mark mark={indexMark(row)} />
                  <IndexEditor index={row.edit} choices={choices} locked={row.base !== null} nameLocked={row.dropped || (row.base !== null && !renameIndexes)}
                    onChange={(edit) => setState((s) => ({ ...s, indexes: s.indexes.map((r) => (r.key === row.key ? { ...r, edit } : r)) }))} />
                  <DeleteButton dropped={row.dropped} onClick={() => setState((s) => ({ ...s, indexes: M.toggleDrop(s.indexes, row.key) }))} />
                </div>
              ))}
            </div>
          </Section>
        </div>
      )}
    </div>
  );
}
