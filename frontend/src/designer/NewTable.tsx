// The new-table tab: a table designed column by column, with its foreign keys, indexes and
// checks, shown as the statements the dialect builds for it and created with them. A failure
// keeps the design as it was, with the server's text beside it.
import { LoaderCircle } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { hasSchemas } from '../dialect/quote';
import { defaultSchema, schemaList } from '../schema/model';
import type { DesignColumn } from '../dialect/statements';
import { errorText } from '../runtime/ipc';
import { schemaSignalOf } from '../window/schemaSignal';
import { useWindow, useWindowStore } from '../window/store';
import * as M from './model';
import { DeleteButton, DragHandle, Failure, IndexEditor, Section, SqlPreview, Switch } from './parts';
import { ForeignKeyPopover } from './ForeignKeyPopover';
import './locales';
import './designer.css';

export function NewTable({ schema: initialSchema }: { schema?: string }) {
  const store = useWindowStore();
  const { t } = useTranslation();
  const connected = useWindow((s) => s.connection.connected);
  const connection = useWindow((s) => s.connection.connection);
  const readOnly = connection?.config.options.readonly === true;
  const kind = store.dialect.kind;
  const withSchemas = hasSchemas(kind);

  const [schemas, setSchemas] = useState<string[]>([]);
  const [types, setTypes] = useState<readonly string[]>([]);
  const [design, setDesign] = useState<M.NewTableState | null>(null);
  const [tables, setTables] = useState<Record<string, string[]>>({});
  const [failure, setFailure] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const [dragging, setDragging] = useState<number | null>(null);

  // The schema list, the data types and the tables (for foreign keys), once connected.
  useEffect(() => {
    if (connected === null) return;
    let live = true;
    // The type list only suggests (without it a column's type is typed in full): its failure
    // must not keep the schemas and tables from the form.
    void Promise.all([store.catalogue.tables(), store.catalogue.dataTypes().catch(() => [] as readonly string[])]).then(([tbl, dt]) => {
      if (!live) return;
      const names = schemaList(tbl, defaultSchema(kind, connection?.config.options ?? {}));
      setSchemas(names);
      setTables(Object.fromEntries(Object.entries(tbl).map(([s, list]) => [s, list.filter((x) => x.type === 'table').map((x) => x.name)])));
      setTypes(dt);
      setDesign((d) => d ?? M.newDesign(initialSchema && names.includes(initialSchema) ? initialSchema : (names[0] ?? initialSchema ?? ''), dt[0] ?? ''));
    }, (e) => { if (live) setFailure(errorText(e)); });
    return () => { live = false; };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [store, connected, initialSchema]);

  const entry = design ? { schema: design.schema, table: design.table } : null;
  const built = useMemo(() => {
    if (!design || !entry) return { sqls: [] as string[], error: null as string | null };
    try { return { sqls: store.dialect.createTableSql(entry, M.tableDesign(design)), error: null }; } catch (e) { return { sqls: [], error: errorText(e) }; }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [design, store]);

  // The design and statements of the failed create whose text is shown; an edit makes it stale.
  const failed = useRef<{ design: M.NewTableState; sqls: string[] } | null>(null);
  useEffect(() => {
    if (failed.current && failed.current.design !== design) { failed.current = null; setFailure(null); }
  }, [design]);

  if (!design) {
    return <div className="td-view td-wait">{failure ? <Failure title={t('td_error')} text={failure} /> : <LoaderCircle size={18} className="spin" />}</div>;
  }

  const update = (f: (d: M.NewTableState) => M.NewTableState) => setDesign((d) => (d ? f(d) : d));
  const setColumn = (at: number, c: M.Keyed<DesignColumn>) => update((d) => ({ ...d, columns: M.replaceAt(d.columns, at, c) }));
  const choices = M.indexColumnChoices(design.columns);

  const create = async () => {
    if (!entry || built.sqls.length === 0) return;
    setSending(true);
    try {
      if (built.sqls.length === 1) await store.dialect.execute(built.sqls[0]);
      else await store.dialect.transaction(built.sqls);
      setFailure(null);
      schemaSignalOf(store).changed();
      const tab = store.getState().tabs.tabs.find((x) => x.kind === 'newTable');
      const view = { kind: 'preview' as const, schema: entry.schema, table: entry.table, tableType: 'table' as const };
      if (tab) store.replaceTab(tab, view);
      else store.openTab(view);
    } catch (e) {
      // Shown once, above the design, until the next edit; the design stays as it was.
      failed.current = { design, sqls: built.sqls };
      setFailure(errorText(e));
    } finally {
      setSending(false);
    }
  };

  const preview = built.error ?? built.sqls.join('\n');

  return (
    <div className="td-view" data-testid="new-table">
      <div className="td-toolbar">
        {withSchemas && (
          <label className="td-inline"><span>{t('td_schema')}</span>
            <select className="input" value={design.schema} aria-label={t('td_schema')} onChange={(e) => update((d) => ({ ...d, schema: e.target.value }))}>
              {schemas.map((s) => <option key={s} value={s}>{s}</option>)}
            </select>
          </label>
        )}
        <label className="td-inline grow"><span>{t('td_tableName')}</span>
          <input className="input" autoFocus aria-label={t('td_tableName')} value={design.table} spellCheck={false}
            onChange={(e) => update((d) => ({ ...d, table: e.target.value }))} />
        </label>
        <div className="spacer" />
        <SqlPreview text={preview} />
        {!readOnly && (
          <button className="btn primary" disabled={sending || !design.table.trim() || built.sqls.length === 0} onClick={() => void create()}>
            {sending && <LoaderCircle size={14} className="spin" />}{t('td_create')}
          </button>
        )}
      </div>
      <div className="td-body">
        <Failure title={t('td_createFailed')} text={failure} statements={failed.current?.sqls} />
        <datalist id="td-types">{types.map((x) => <option key={x} value={x} />)}</datalist>
        <Section title={t('td_columns')} add={t('td_column')} onAdd={() => update((d) => ({ ...d, columns: [...d.columns, M.emptyColumn()] }))}>
          <div className="td-rows" data-testid="designer-columns">
            {design.columns.map((c, at) => (
              <div key={c.key} className={`td-row td-column${dragging === at ? ' dragging' : ''}`} data-testid="designer-column"
                onDragOver={(e) => { if (dragging !== null) e.preventDefault(); }}
                onDrop={(e) => { e.preventDefault(); if (dragging !== null) update((d) => ({ ...d, columns: M.move(d.columns, dragging, at) })); setDragging(null); }}
                onDragEnd={() => setDragging(null)}>
                <DragHandle onDragStart={() => setDragging(at)} />
                <input className="input td-name" placeholder={t('td_name')} aria-label={t('td_name')} value={c.name} spellCheck={false}
                  onChange={(e) => setColumn(at, { ...c, name: e.target.value })} />
                <input className="input td-type" placeholder={t('td_type')} aria-label={t('td_type')} list="td-types" value={c.datatype} spellCheck={false}
                  onChange={(e) => setColumn(at, { ...c, datatype: e.target.value })} />
                <input className="input td-default" placeholder={t('td_default')} aria-label={t('td_default')} value={c.defaultValue ?? ''} spellCheck={false}
                  onChange={(e) => setColumn(at, { ...c, defaultValue: e.target.value === '' ? null : e.target.value })} />
                <Switch label={t('td_primaryKey')} checked={c.primaryKey} onChange={(v) => setColumn(at, { ...c, primaryKey: v })} />
                <Switch label={t('td_notNull')} checked={c.notNull} onChange={(v) => setColumn(at, { ...c, notNull: v })} />
                <Switch label={t('td_unique')} checked={c.unique} onChange={(v) => setColumn(at, { ...c, unique: v })} />
                <div className="td-chips">
                  {c.foreignKeys.map((fk, i) => (
                    <ForeignKeyPopover key={i} fk={fk} schemas={schemas} withSchemas={withSchemas} tables={tables}
                      onChange={(next) => setColumn(at, { ...c, foreignKeys: next ? M.replaceAt(c.foreignKeys, i, next) : M.removeAt(c.foreignKeys, i) })} />
                  ))}
                  <ForeignKeyPopover fk={null} schemas={schemas} withSchemas={withSchemas} tables={tables} defaultSchema={design.schema}
                    onChange={(next) => { if (next) setColumn(at, { ...c, foreignKeys: [...c.foreignKeys, next] }); }} />
                </div>
                <DeleteButton onClick={() => update((d) => ({ ...d, columns: M.removeAt(d.columns, at) }))} />
              </div>
            ))}
          </div>
        </Section>
        <Section title={t('td_indexes')} add={t('td_index')} onAdd={() => update((d) => ({ ...d, indexes: [...d.indexes, M.emptyIndex()] }))}>
          <div className="td-rows">
            {design.indexes.map((ix, at) => (
              <div key={ix.key} className="td-row td-index" data-testid="designer-index">
                <IndexEditor index={ix} choices={choices} onChange={(next) => update((d) => ({ ...d, indexes: M.replaceAt(d.indexes, at, { ...next, key: ix.key }) }))} />
                <DeleteButton onClick={() => update((d) => ({ ...d, indexes: M.removeAt(d.indexes, at) }))} />
              </div>
            ))}
          </div>
        </Section>
        <Section title={t('td_checks')} add={t('td_check')} onAdd={() => update((d) => ({ ...d, checks: [...d.checks, { key: M.newKey(), name: null, expression: '' }] }))}>
          <div className="td-rows">
            {design.checks.map((ck, at) => (
              <div key={ck.key} className="td-row td-check" data-testid="designer-check">
                <input className="input td-name" placeholder={t('td_automatic')} aria-label={t('td_name')} value={ck.name ?? ''} spellCheck={false}
                  onChange={(e) => update((d) => ({ ...d, checks: M.replaceAt(d.checks, at, { ...ck, name: e.target.value || null }) }))} />
                <input className="input grow" placeholder={t('td_expression')} aria-label={t('td_expression')} value={ck.expression} spellCheck={false}
                  onChange={(e) => update((d) => ({ ...d, checks: M.replaceAt(d.checks, at, { ...ck, expression: e.target.value }) }))} />
                <DeleteButton onClick={() => update((d) => ({ ...d, checks: M.removeAt(d.checks, at) }))} />
              </div>
            ))}
          </div>
        </Section>
      </div>
    </div>
  );
}

