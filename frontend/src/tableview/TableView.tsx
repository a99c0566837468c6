// The data view of a table or view: the body of its preview tab. It reads the table page by page
// through the window's dialect, shows the rows in the result grid, and turns the grid's marks
// into one committed transaction. State is plain data (model.ts); the reads, the message channel
// and the commands sit at the edges of this component.
import { LoaderCircle, PencilRuler, Plus, RefreshCw, Sparkles } from 'lucide-react';
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { useWindow, useWindowStore } from '../window/store';
import { ResultGrid, type FkTarget, type FilterType } from '../grid/ResultGrid';
import type { EditValue as GridEdit } from '../grid/edits';
import type { Value } from '../runtime/binary';
import { ResultRows } from '../runtime/rows';
import { errorText } from '../runtime/ipc';
import { readLanguage } from '../runtime/settings';
import { getStorage, setStorage, storageKeys } from '../runtime/storage';
import { showMessage } from '../ui/dialogs';
import { channelOf } from './channel';
import { FilterBox, type FilterBoxHandle } from './FilterBox';
import * as M from './model';
import { isTransactionOpen } from '../window/transaction';
import { TableViewStore, useTableView } from './store';
import { RowEditorPanel } from './RowEditorPanel';
import { DataGeneration } from '../testdata/DataGeneration';
import { duplicateRow, newRow, updateRow, type RowEditor } from './rowEditor';
import { IconButton } from '../ui/IconButton';
import { ColumnChooser, CommitCard, SortMenu, StatementButton } from './parts';
import { ViewFooter } from './ViewFooter';
import * as commands from './commands';
import './locales';
import './tableview.css';

export interface TableViewProps { schema: string; table: string; tableType: 'table' | 'view'; active: boolean }

export function TableView({ schema, table, tableType, active }: TableViewProps) {
  const store = useWindowStore();
  const { t } = useTranslation();
  const connected = useWindow((s) => s.connection.connected);
  const connection = useWindow((s) => s.connection.connection);
  const cid = connection?.cid ?? '';
  const readOnly = connection?.config.options.readonly === true;
  const kind = store.dialect.kind;
  const entry = useMemo(() => ({ schema, table }), [schema, table]);
  const channel = channelOf(store);

  const viewStore = useMemo(() => new TableViewStore(store, entry), [store, entry]);
  const { view, page, columns, fks, fksInto, count, errors, committing } = useTableView(viewStore);
  const [editor, setEditor] = useState<RowEditor | null>(null);
  const [generating, setGenerating] = useState(false);
  const filterRef = useRef<FilterBoxHandle>(null);

  // 1. The limit first: the view is shown once it is known.
  useEffect(() => {
    let live = true;
    void getStorage(cid, storageKeys.limit(schema, table).key, storageKeys.limit(schema, table).form)
      .then((limit) => { if (live) viewStore.start(limit ?? M.defaultLimit); });
    return () => { live = false; };
  }, [cid, schema, table, viewStore]);

  // 2. Every read once the connection stands, and again after each reconnect; later changes of
  // the view read what they touch (the store decides).
  const ready = view !== null && connected !== null;
  useEffect(() => {
    if (!ready) return;
    viewStore.readAll();
    return () => viewStore.stop();
  }, [ready, connected, viewStore]);

  // The message channel: announce this view, take refreshes and searches.
  useEffect(() => {
    if (!ready) return;
    const member = channel.listen(entry, (m) => {
      if (m.type === 'Refresh') viewStore.refresh();
      else if (m.type === 'SetSearch') viewStore.applyFilter(m.filter);
    });
    return member.close;
  }, [ready, channel, entry, viewStore]);

  const result = page.status === 'ok' ? page.result : null;
  const key = useMemo(() => M.primaryKeyOf(columns ?? []), [columns]);
  // Rows are changed and deleted by their primary key: a table without one takes no edits in
  // the grid (they could never be committed), and says so; its rows can still be inserted.
  const keyKnown = key.length > 0;
  const keyMissing = tableType === 'table' && columns !== null && !keyKnown;

  // ---- state changes ----

  const update = (f: (s: M.ViewState) => M.ViewState) => viewStore.update(f);
  const storeLimit = (limit: number) => {
    const k = storageKeys.limit(schema, table).key;
    void setStorage(cid, k, limit, M.defaultLimit).catch((e) => showMessage(t('tv_error'), errorText(e)));
  };
  const moveTo = (move: M.PageMove) => {
    update((s) => M.movePage(s, move, count));
    if (view) storeLimit(view.limit);
  };
  const setLimitAndPage = (limit: number, pageNo: number) => {
    update((s) => ({ ...s, limit, page: pageNo }));
    storeLimit(limit);
  };
  const refresh = () => viewStore.refresh();
  const applyFilter = (filter: string) => viewStore.applyFilter(filter);

  const onGridFilter = (column: string, type: FilterType, value: Value) => {
    try {
      applyFilter(store.dialect.filter(column, { type, value: M.sqlValue(value) }));
    } catch (e) { void showMessage(t('tv_error'), errorText(e)); }
  };

  // Following a foreign key: the referenced table's preview tab, filtered to the referenced row.
  const followKey = (target: FkTarget, row: number, col: number) => {
    if (!result) return;
    const to = target.toTable;
    const filter = store.dialect.where([{ column: target.toColumn, value: M.sqlValue(result.rows.cell(row, col)) }]);
    const search = { type: 'SetSearch' as const, filter };
    if (channel.has(to)) channel.send(to, search);
    else {
      const stop = channel.watch(to, (m) => { if (m.type === 'Listen') { stop(); channel.send(to, search); } });
    }
    store.openTab({ kind: 'preview', schema: to.schema, table: to.table, tableType: 'table' });
  };

  const openEditor = (row: number, mode: 'update' | 'insert') => {
    if (!result || readOnly) return;
    if (!(row >= 0 && row < result.rows.length)) return;
    const r = result.rows.row(row);
    if (mode === 'insert') { setEditor(duplicateRow(result.columns, r)); return; }
    const e = updateRow(key, result.columns, r);
    if ('error' in e) void showMessage(t('tv_error'), e.error);
    else setEditor(e);
  };

  // The settings window's Table tab, where the column transforms are set.
  const openTransforms = () => {
    void commands.showTableSettings().catch((e) => showMessage(t('tv_error'), errorText(e)));
  };

  // ---- committing the grid's marks ----

  const plan = view && result && (view.deletions.size > 0 || view.changes.size > 0)
    ? M.commitPlan(store.dialect, entry, key, result.columns, result.rows, view.deletions, view.changes, M.typesOf(columns))
    : null;

  // Whether the marks were committed; a failure is shown and keeps them.
  const commit = async (): Promise<boolean> => {
    if (!plan || !view || !result) return true;
    if ('error' in plan) { await showMessage(t('tv_error'), plan.error); return false; }
    try {
      await viewStore.commit(plan.sqls);
      return true;
    } catch (e) {
      // Refused while the user's own transaction is open: the marks stay for after it ends.
      const text = errorText(e);
      await showMessage(t('tv_error'), isTransactionOpen(text) ? t('tv_transactionOpen') : text);
      return false;
    }
  };

  // Closing the tab with marks pending asks first; Save commits them.
  const latestCommit = useRef({ plan, commit });
  latestCommit.current = { plan, commit };
  useEffect(() => store.guardTab({ kind: 'preview', schema, table, tableType }, {
    unsaved: () => latestCommit.current.plan !== null,
    save: () => latestCommit.current.commit(),
  }), [store, schema, table, tableType]);

  // ---- keys of the view ----

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const ctrl = e.ctrlKey || e.metaKey;
    if (!ctrl) return;
    const k = e.key.toLowerCase();
    if (e.key === 'ArrowLeft') { e.preventDefault(); moveTo(e.shiftKey ? 'first' : 'previous'); }
    else if (e.key === 'ArrowRight') { e.preventDefault(); moveTo(e.shiftKey ? 'last' : 'next'); }
    else if (k === 'f' && !e.shiftKey) { e.preventDefault(); filterRef.current?.focus(); }
    else if (k === 'i' && !e.shiftKey) { e.preventDefault(); toggleEditor(); }
    // Ctrl+S commits the pending changes, as the commit card's button does.
    else if (k === 's' && !e.shiftKey) { e.preventDefault(); if (plan && !('error' in plan) && !committing) void commit(); }
  };
  const toggleEditor = () => { if (!readOnly) setEditor((x) => (x ? null : newRow())); };

  if (!view) return <div className="tv-view tv-wait"><LoaderCircle size={18} className="spin" /></div>;

  const shownRows = result?.rows.length ?? 0;
  const range = M.pageRange(view.page, view.limit, result ? shownRows : null);
  const errorList = ([['columns', 'tv_columns'], ['fk', 'tv_foreignKeys'], ['count', 'tv_rowsCount']] as const)
    .filter(([k]) => errors[k]).map(([k, label]) => ({ label: t(label), text: errors[k]! }));
  const language = readLanguage();
  const statement = M.pageSql(store.dialect, entry, view, M.keysOf(columns));

  return (
    <div className="tv-view" data-testid="table-view" onKeyDown={onKeyDown}>
      <div className="tv-toolbar">
        <FilterBox ref={filterRef} applied={view.filter} columns={columns ?? []} onApply={applyFilter} />
        <IconButton label={t('tv_refresh')} onClick={refresh}><RefreshCw size={14} /></IconButton>
        <SortMenu columns={columns ?? []} sort={view.sort} onSort={(sort) => update((s) => ({ ...s, sort }))} />
        <ColumnChooser columns={columns ?? []} chosen={view.columns}
          onChange={(chosen) => update((s) => ({ ...s, columns: chosen && columns && chosen.length === columns.length ? null : chosen, deletions: new Set(), changes: new Map() }))} />
        {tableType === 'table' && (
          <IconButton label={t('tv_editTable')}
            onClick={() => store.openTab({ kind: 'edit', schema, table })}><PencilRuler size={14} /></IconButton>
        )}
        <button className={`btn ghost${editor ? ' on' : ''}`} disabled={readOnly} onClick={toggleEditor} title={`${editor?.mode === 'Update' ? t('tv_updateRow') : t('tv_insertRow')} (Ctrl+I)`}>
          <Plus size={14} />{editor?.mode === 'Update' ? t('tv_updateRow') : t('tv_insertRow')}
        </button>
        {tableType === 'table' && (
          <IconButton label={t('tv_dataGeneration')} disabled={!columns}
            onClick={() => setGenerating(true)}><Sparkles size={14} /></IconButton>
        )}
        {generating && columns && (
          <DataGeneration entry={entry} columns={columns} readOnly={readOnly} onClose={() => setGenerating(false)} onDone={refresh} />
        )}
        <div className="spacer" />
        <StatementButton statement={statement} />
      </div>
      <div className="tv-main">
        <div className="tv-grid">
          {page.status === 'failed' && <pre className="tv-page-error" data-testid="page-error">{page.error}</pre>}
          {page.status !== 'failed' && result && (
            <ResultGrid columns={result.columns} rows={result.rows} kind={kind} viewName={`${schema}.${table}`} entry={entry}
              startNumber={M.offsetOf(view) + 1} primaryKeys={key} foreignKeys={fks} foreignKeysInto={fksInto} onFollowKey={followKey}
              editable={tableType === 'table' && keyKnown} readOnly={readOnly}
              deletions={view.deletions} onDeletionsChange={(d) => update((s) => ({ ...s, deletions: d }))}
              changes={view.changes} onChangesChange={(c: Map<number, GridEdit>) => update((s) => ({ ...s, changes: c }))}
              onFilter={onGridFilter} sort={view.sort} onSort={(sort) => update((s) => ({ ...s, sort }))}
              onRowEditor={openEditor} onColumnTransform={openTransforms} />
          )}
          {page.status === 'loading' && !result && <div className="tv-wait"><LoaderCircle size={18} className="spin" /></div>}
          {plan && (
            <CommitCard plan={plan} committing={committing} onDiscard={() => update(M.dropMarks)} onCommit={() => void commit()} />
          )}
        </div>
        {editor && columns && (
          <RowEditorPanel editor={editor} columns={columns} kind={kind} readOnly={readOnly} onChange={setEditor} onClose={() => setEditor(null)}
            build={store.dialect} entry={entry}
            run={async (sql) => { await store.dialect.execute(sql); setEditor(null); refresh(); }} />
        )}
      </div>
      <ViewFooter page={page} active={active} view={view} count={count} columnCount={result ? result.columns.length : null} keyMissing={keyMissing}
        range={range} language={language} onMove={moveTo} onChoose={setLimitAndPage} errors={errorList}
        exportSource={{
          kind, entry, columns: result?.columns ?? [], rows: result?.rows ?? ResultRows.empty,
          allRows: async () => store.dialect.query(M.allRowsSql(store.dialect, entry, view, M.keysOf(columns))),
        }} />
    </div>
  );
}
