// The data view of a table or view: the body of its preview tab. It reads the table page by page
// through the window's dialect, shows the rows in the result grid, and turns the grid's marks
// into one committed transaction. State is plain data (model.ts); the reads, the message channel
// and the commands sit at the edges of this component.
import * as Popover from '@radix-ui/react-popover';
import * as Menu from '@radix-ui/react-dropdown-menu';
import {
  ArrowDownUp, ChevronFirst, Sparkles, ChevronLast, ChevronLeft, ChevronRight, CircleAlert, Columns3, FileCode, LoaderCircle, PencilRuler, Plus, RefreshCw,
} from 'lucide-react';
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import type { ColumnInfo } from '../dialect/statements';
import { useWindow, useWindowStore } from '../window/store';
import { ExportPopover } from '../grid/ExportPopover';
import { ResultGrid, type FkTarget, type FilterType } from '../grid/ResultGrid';
import type { EditValue as GridEdit } from '../grid/edits';
import { formatNumber } from '../runtime/i18n';
import type { Value } from '../runtime/binary';
import { ResultRows } from '../runtime/rows';
import { errorText, invoke } from '../runtime/ipc';
import { readLanguage } from '../runtime/settings';
import { getStorage, setStorage, storageKeys } from '../runtime/storage';
import { showMessage } from '../ui/dialogs';
import { channelOf } from './channel';
import { FilterBox, type FilterBoxHandle } from './FilterBox';
import { FormattedSql } from './FormattedSql';
import * as M from './model';
import { isTransactionOpen } from '../window/transaction';
import { TableViewStore, useTableView } from './store';
import { RowEditorPanel } from './RowEditorPanel';
import { DataGeneration } from '../testdata/DataGeneration';
import { duplicateRow, newRow, updateRow, type RowEditor } from './rowEditor';
import { age, duration } from './time';
import { IconButton } from '../ui/IconButton';
import { MenuItem } from '../ui/MenuItem';
import './locales';
import './tableview.css';

export interface TableViewProps { schema: string; table: string; tableType: 'table' | 'view'; active: boolean }

const ageTick = 5000; // the answer's age is refreshed this often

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

  // The answer's age, refreshed while the tab is shown.
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return;
    setNow(Date.now());
    const id = setInterval(() => setNow(Date.now()), ageTick);
    return () => clearInterval(id);
  }, [active, page]);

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
    void invoke('show_settings_window', { tab: 'table' }).catch((e) => showMessage(t('tv_error'), errorText(e)));
  };

  // ---- committing the grid's marks ----

  const plan = view && result && (view.deletions.size > 0 || view.changes.size > 0)
    ? M.commitPlan(store.dialect, entry, key, result.columns, result.rows, view.deletions, view.changes)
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
        <Popover.Root>
          <Popover.Trigger asChild>
            <IconButton label={t('tv_statement')}><FileCode size={14} /></IconButton>
          </Popover.Trigger>
          <Popover.Portal>
            <Popover.Content className="menu tv-sql-popover" align="end" sideOffset={4}>
              <FormattedSql sqls={[statement]} />
            </Popover.Content>
          </Popover.Portal>
        </Popover.Root>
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
      <div className="grid-footer tv-footer">
        <span data-testid="row-count">{count === null ? '' : t('tv_nRows', { n: formatNumber(count, language) })}</span>
        <span>{result ? t('tv_nCols', { n: formatNumber(result.columns.length, language) }) : ''}</span>
        {keyMissing && <span className="tv-no-key" data-testid="no-key" title={t('tv_noKeyNote')}>{t('tv_noKeyNote')}</span>}
        <div className="spacer" />
        <div className="tv-pager" role="group">
          <IconButton label={t('tv_firstPage')} onClick={() => moveTo('first')}><ChevronFirst size={14} /></IconButton>
          <IconButton label={t('tv_previousPage')} disabled={view.page <= 1} onClick={() => moveTo('previous')}><ChevronLeft size={14} /></IconButton>
          <PageRange view={view} range={range} language={language} onChoose={setLimitAndPage} />
          <IconButton label={t('tv_nextPage')} onClick={() => moveTo('next')}><ChevronRight size={14} /></IconButton>
          <IconButton label={t('tv_lastPage')} disabled={!count || Math.ceil(count / view.limit) < 1}
            onClick={() => moveTo('last')}><ChevronLast size={14} /></IconButton>
        </div>
        {page.status !== 'loading' && (
          <>
            {page.status === 'ok' && <span data-testid="duration">{duration(page.result.duration)}</span>}
            <span>{age(now - page.at, language, t('tv_justNow'))}</span>
          </>
        )}
        <ExportPopover source={{
          kind, entry, columns: result?.columns ?? [], rows: result?.rows ?? ResultRows.empty,
          allRows: async () => store.dialect.query(M.allRowsSql(store.dialect, entry, view, M.keysOf(columns))),
        }} />
        {errorList.length > 0 && (
          <Popover.Root>
            <Popover.Trigger asChild>
              <IconButton label={t('tv_errors')} className="tv-error-button"><CircleAlert size={14} /></IconButton>
            </Popover.Trigger>
            <Popover.Portal>
              <Popover.Content className="menu tv-errors" side="top" align="end" sideOffset={4}>
                {errorList.map((e) => (
                  <div key={e.label}><strong>{e.label}</strong><pre>{e.text}</pre></div>
                ))}
              </Popover.Content>
            </Popover.Portal>
          </Popover.Root>
        )}
      </div>
    </div>
  );
}

// The range on the pager, which opens the limit and page chooser.
function PageRange({ view, range, language, onChoose }: {
  view: M.ViewState; range: { first: number; last: number }; language: string; onChoose: (limit: number, page: number) => void;
}) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [limit, setLimit] = useState(view.limit);
  const [pageText, setPageText] = useState(String(view.page));
  useEffect(() => { if (open) { setLimit(view.limit); setPageText(String(view.page)); } }, [open, view.limit, view.page]);
  const n = (x: number) => formatNumber(x, language as never);
  const preview = M.pageRange(M.typedPage(pageText), limit);
  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Popover.Trigger asChild>
        <button className="btn ghost tv-range" data-testid="page-range">{t('tv_range', { first: n(range.first), last: n(range.last) })}</button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="menu tv-page-popover" side="top" sideOffset={4}>
          <label className="field"><span>{t('tv_limit')}</span>
            <select className="input" value={limit} onChange={(e) => setLimit(Number(e.target.value))}>
              {M.limitChoices.map((c) => <option key={c} value={c}>{t('tv_nRows', { n: n(c) })}</option>)}
            </select>
          </label>
          <label className="field"><span>{t('tv_page')}</span>
            <input className="input" inputMode="numeric" value={pageText} onChange={(e) => setPageText(e.target.value)}
              onKeyDown={(e) => { if (e.key === 'Enter') { onChoose(limit, M.typedPage(pageText)); setOpen(false); } }} />
          </label>
          <div className="field"><span>{t('tv_rows')}</span><span>{t('tv_range', { first: n(preview.first), last: n(preview.last) })}</span></div>
          <button className="btn primary" onClick={() => { onChoose(limit, M.typedPage(pageText)); setOpen(false); }}>{t('tv_ok')}</button>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

function SortMenu({ columns, sort, onSort }: { columns: readonly ColumnInfo[]; sort: M.ViewState['sort']; onSort: (s: M.ViewState['sort']) => void }) {
  const { t } = useTranslation();
  return (
    <Menu.Root>
      <Menu.Trigger asChild>
        <IconButton label={t('tv_sort')} className={sort ? 'on' : undefined}><ArrowDownUp size={14} /></IconButton>
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content className="menu tv-sort-menu" align="start" sideOffset={4}>
          <MenuItem disabled={!sort} onSelect={() => onSort(null)}>{t('tv_unsorted')}</MenuItem>
          <Menu.Separator className="menu-sep" />
          {columns.map((c) => (
            <div key={c.name} className="tv-sort-row">
              <span className="tv-sort-name">{c.name}</span>
              {(['Ascending', 'Descending'] as const).map((type) => (
                <MenuItem key={type} className={sort?.name === c.name && sort.type === type ? 'on' : undefined}
                  onSelect={() => onSort({ name: c.name, type })}>{type === 'Ascending' ? t('tv_ascending') : t('tv_descending')}</MenuItem>
              ))}
            </div>
          ))}
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}

function ColumnChooser({ columns, chosen, onChange }: { columns: readonly ColumnInfo[]; chosen: string[] | null; onChange: (c: string[] | null) => void }) {
  const { t } = useTranslation();
  const [search, setSearch] = useState('');
  const [picked, setPicked] = useState<Set<string>>(new Set());
  const names = columns.map((c) => c.name);
  const shown = names.filter((n) => n.toLowerCase().includes(search.toLowerCase()));
  return (
    <Popover.Root onOpenChange={(o) => { if (o) { setPicked(new Set(chosen ?? names)); setSearch(''); } }}>
      <Popover.Trigger asChild>
        <button className={`btn ghost icon${chosen ? ' on' : ''}`} title={t('tv_selectColumn')} aria-label={t('tv_selectColumn')}><Columns3 size={14} /></button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="menu tv-columns" align="start" sideOffset={4}>
          <input className="input" placeholder={t('tv_searchColumns')} value={search} onChange={(e) => setSearch(e.target.value)} />
          <div className="tv-columns-list">
            {shown.map((n) => (
              <label key={n} className="tv-check">
                <input type="checkbox" checked={picked.has(n)} onChange={(e) => {
                  const next = new Set(picked);
                  if (e.target.checked) next.add(n); else next.delete(n);
                  setPicked(next);
                  // Column order stays the table's; choosing none shows every column.
                  const list = names.filter((x) => next.has(x));
                  onChange(list.length === 0 || list.length === names.length ? null : list);
                }} />{n}
              </label>
            ))}
          </div>
          <div className="tv-columns-bar">
            <button className="btn ghost" onClick={() => { setPicked(new Set(names)); onChange(null); }}>{t('tv_selectAll')}</button>
            <button className="btn ghost" onClick={() => { setPicked(new Set()); onChange(null); }}>{t('tv_deselectAll')}</button>
          </div>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

function CommitCard({ plan, committing, onDiscard, onCommit }: {
  plan: M.CommitPlan | { error: string }; committing: boolean; onDiscard: () => void; onCommit: () => void;
}) {
  const { t } = useTranslation();
  const failed = 'error' in plan;
  const tip = failed ? plan.error : [plan.deletes ? t('tv_deleteRows', { count: plan.deletes }) : '', plan.updates ? t('tv_updateRows', { count: plan.updates }) : ''].filter(Boolean).join('\n');
  return (
    <div className="tv-commit" data-testid="commit-card" title={tip}>
      {failed ? <span className="tv-commit-error">{plan.error}</span> : <span>{tip.replace('\n', ' · ')}</span>}
      <Popover.Root>
        <Popover.Trigger asChild><button className="btn ghost">{t('tv_viewSql')}</button></Popover.Trigger>
        <Popover.Portal>
          <Popover.Content className="menu tv-sql-popover" side="top" sideOffset={4}>
            {failed ? <pre className="tv-sql tv-commit-error">{plan.error}</pre> : <FormattedSql sqls={plan.sqls} />}
          </Popover.Content>
        </Popover.Portal>
      </Popover.Root>
      <button className="btn ghost" onClick={onDiscard}>{t('tv_discard')}</button>
      <button className="btn primary" disabled={failed || committing} onClick={onCommit} title="Ctrl+S">
        {committing && <LoaderCircle size={14} className="spin" />}{t('tv_commit')}
      </button>
    </div>
  );
}
