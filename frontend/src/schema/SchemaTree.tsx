// The schema tree of an SQL connection's side pane: the database menu, the filter, the selected
// schema with its menu, and its tables and views with their menus. Every statement comes from
// the window's dialect and every action is offered only where the dialect's capabilities say so.
// After a change of schema the catalogue is invalidated and the list read again.
import * as ContextMenu from '@radix-ui/react-context-menu';
import { CircleAlert, LoaderCircle, RefreshCw, Search } from 'lucide-react';
import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { useTranslation } from 'react-i18next';
import type { TableItem, Tables } from '../catalogue/catalogue';
import { status as statusOf } from '../window/connection';
import { useWindow, useWindowStore, type WindowStore } from '../window/store';
import { activeTab } from '../window/tabs';
import { errorText } from '../runtime/ipc';
import { showMessage } from '../ui/dialogs';
import { schemaSignalOf } from '../window/schemaSignal';
import { mayLeave } from '../window/unsaved';
import { askChoice, askStatement, TreeDialogs as TreeDialogsOf } from './dialogs';
import * as M from './model';
import { IconButton } from '../ui/IconButton';
import { DatabaseMenu, SchemaMenu, ShownSchema } from './menus';
import { TableMenu } from './TableMenu';
import { TableList as TableListOf } from './TableList';
import './locales';
import './schema.css';

export const filterDelay = 300; // ms after the last keystroke

// Parts of the tree drawn again only when their own props change: a woken window's connect,
// which changes none of them, then draws only the tree's head.
const TableList = memo(TableListOf);
const TreeDialogs = memo(TreeDialogsOf);

const noItems: readonly TableItem[] = [];
const noTables: Tables = {};
const noSchemas: readonly string[] = [];
// The note of a list being read: one element, which a draw of the tree while it reads leaves as it is.
const readingNote = <div className="tree-note"><LoaderCircle size={16} className="spin" /></div>;

type ListState = { status: 'loading' } | { status: 'failed'; error: string } | { status: 'ready'; tables: Tables };

// A list already loading stays the same state, so that a read begun while it loads (a woken
// window's connect) draws nothing before its answer comes.
const loading = (l: ListState): ListState => (l.status === 'loading' ? l : { status: 'loading' });
// A list read again keeps its tables shown until the new answer comes.
const stillShown = (l: ListState): ListState => (l.status === 'ready' ? l : loading(l));

// `onFirstList`: told once, as the tree draws its first list for the window's connection (its
// tables, its note that there are none, or the failure of its read or of the connect).
export function SchemaTree({ onFirstList }: { onFirstList?: () => void } = {}) {
  const store = useWindowStore();
  const { t } = useTranslation();
  const connected = useWindow((s) => s.connection.connected);
  const connection = useWindow((s) => s.connection.connection);
  // The latest connect attempt's failure: shown in the list's place with the way to try again.
  const connectError = useWindow((s) => (statusOf(s.connection) === 'failed' ? s.connection.error : null));
  const active = useWindow((s) => activeTab(s.tabs));
  const kind = store.dialect.kind;
  const readOnly = connection?.config.options.readonly === true;
  const offers = useMemo(() => M.offers((q) => store.dialect.can(q)), [store, kind]);

  // Tables read already (the window's first read, as it connected) are drawn in the tree's first
  // frame; their reading as the tree starts is then skipped once.
  const [list, setList] = useState<ListState>(() => {
    const now = connected !== null ? store.catalogue.tablesNow() : undefined;
    return now ? { status: 'ready', tables: now } : { status: 'loading' };
  });
  const drawnFor = useRef(list.status === 'ready' ? connected : null);
  // The schema to show is picked in the draw that first shows the tables, not in a second one.
  const [selected, setSelected] = useState<string | null>(() =>
    (list.status === 'ready' ? M.selectSchema(M.schemaList(list.tables, M.defaultSchema(kind, connection?.config.options ?? {})), null) : null));
  const [typed, setTyped] = useState('');
  const [filter, setFilter] = useState('');
  // The list and selection as last drawn: setting them to what they are already asks for no draw.
  const tree = useRef({ list, selected });
  tree.current = { list, selected };

  // Reads the tables answer (again after an invalidation); `select` picks a schema once it is there.
  const reload = useCallback(async (select?: string, invalidate = true) => {
    if (invalidate) store.catalogue.invalidate();
    if (stillShown(tree.current.list) !== tree.current.list) setList(stillShown);
    let tables: Tables;
    try {
      tables = await store.catalogue.tables();
    } catch (e) {
      setList({ status: 'failed', error: errorText(e) });
      return;
    }
    const defaultName = M.defaultSchema(store.dialect.kind, store.connection?.config.options ?? {});
    // The tables are drawn in the turn their answer came: left for a later turn, the page's next
    // frame (a woken window's first, with its layout) could come between and keep them off the
    // screen for that frame.
    flushSync(() => {
      setList({ status: 'ready', tables });
      setSelected((current) => M.selectSchema(M.schemaList(tables, defaultName), select ?? current));
    });
  }, [store]);

  useEffect(() => {
    const drawn = drawnFor.current;
    drawnFor.current = null;
    if (connected === null || drawn === connected) return;
    // A woken window's tree waits for its tables as it did in standby: its connect draws nothing
    // more of it, and the tables' answer finds the page free.
    if (tree.current.list.status !== 'loading') setList(loading);
    if (tree.current.selected !== null) setSelected(null);
    void reload(undefined, false);
  }, [connected, reload]);

  // A designer or a query tab that changed the schema: the list is read again by itself.
  useEffect(() => schemaSignalOf(store).subscribe(() => { void reload(undefined, false); }), [store, reload]);

  useEffect(() => {
    const id = setTimeout(() => setFilter(typed), filterDelay);
    return () => clearTimeout(id);
  }, [typed]);

  // Until the tables come, the same empty ones: a draw of the tree while it waits (its window's
  // connect) makes no new schema list or list of rows, so its head and list are not drawn again.
  const tables = list.status === 'ready' ? list.tables : noTables;
  const defaultName = M.defaultSchema(kind, connection?.config.options ?? {});
  const schemas = useMemo(() => {
    const names = M.schemaList(tables, defaultName);
    return names.length === 0 ? noSchemas : names;
  }, [tables, defaultName]);
  const schema = M.selectSchema(schemas, selected);
  useEffect(() => { if (list.status === 'ready' && schema !== selected) setSelected(schema); }, [list.status, schema, selected]);
  const shown = useMemo(() => M.visibleTables(tables, schema, filter), [tables, schema, filter]);
  const total = (tables[schema] ?? []).length;

  // The list and its menu are in the page from the tree's first draw on (in a window's page made
  // ready ahead, before it has a window), laid out and sized while there is nothing to show: the
  // draw that first shows the tables only adds their rows.
  const showList = connectError === null && list.status === 'ready' && shown.length > 0;

  const firstListed = useRef(false);
  const listed = connectError !== null || (connected !== null && list.status !== 'loading');
  useEffect(() => {
    if (!listed || firstListed.current) return;
    firstListed.current = true;
    onFirstList?.();
  }, [listed, onFirstList]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.shiftKey && e.key.toLowerCase() === 'r') { e.preventDefault(); void reload(); }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [reload]);

  const fail = useCallback((e: unknown) => showMessage(t('tree_error'), errorText(e)), [t]);
  const renamed = useCallback((change: (tables: Tables) => Tables) => setList((l) => (l.status === 'ready' ? { status: 'ready', tables: change(l.tables) } : l)), []);
  const tabs = () => store.getState().tabs.tabs;

  // ---- schema actions ----

  const newSchema = async () => {
    const name = await askStatement({ title: t('tree_newSchema'), name: '', submit: t('tree_create'), build: (n) => store.dialect.createSchemaSql(n), run: (sql) => store.dialect.execute(sql) });
    if (name !== null) await reload(name);
  };
  const renameSchema = async () => {
    const name = await askStatement({ title: t('tree_renameSchema'), name: schema, submit: t('tree_rename'), build: (n) => store.dialect.renameSchemaSql(schema, n), run: (sql) => store.dialect.execute(sql) });
    if (name !== null) await reload(name);
  };
  const dropSchema = async () => {
    const buttons = [{ label: t('tree_drop'), value: 'plain', danger: true }];
    if (offers.dropSchemaCascade) buttons.unshift({ label: t('tree_cascade', { way: t('tree_Drop') }), value: 'cascade', danger: true });
    const way = await askChoice({ title: t('tree_dropSchema'), text: t('tree_dropSchemaConfirm', { name: schema }), buttons });
    if (way === null) return;
    try {
      await store.dialect.execute(store.dialect.dropSchemaSql(schema, way === 'cascade'));
      await reload();
    } catch (e) { await fail(e); }
  };

  // ---- database actions ----

  // The tabs of the database left behind would read tables that are not there: their unsaved
  // work is asked about first (Cancel stays on this database), then they close.
  const switchTo = async (name: string) => {
    if (!connection) return;
    const config = M.switchDatabase(connection.config, kind, name);
    if (!config) return;
    const bound = M.databaseTabs(tabs());
    if (!(await mayLeave(store, bound, t, 'session'))) return;
    store.closeTabs(bound);
    void store.connect({ ...connection, config: config as typeof connection.config });
  };
  const newDatabase = async () => {
    const name = await askStatement({ title: t('tree_newDatabase'), name: '', submit: t('tree_create'), build: (n) => store.dialect.createDatabaseSql(n), run: (sql) => store.dialect.execute(sql) });
    if (name !== null) await switchTo(name);
  };


  // The database menu is drawn again only when what it shows changes, not with each draw of the
  // tree (its tables' answer, a filter's key): its actions reach the latest of the tree's own.
  // So are the schema's menu and the list, which a woken window's connect leaves as they were.
  const actions = useRef({ newDatabase, switchTo, newSchema, renameSchema, dropSchema });
  actions.current = { newDatabase, switchTo, newSchema, renameSchema, dropSchema };
  const onNewDatabase = useCallback(() => void actions.current.newDatabase(), []);
  const onSwitchDatabase = useCallback((name: string) => void actions.current.switchTo(name), []);
  const onNewSchema = useCallback(() => void actions.current.newSchema(), []);
  const onRenameSchema = useCallback(() => void actions.current.renameSchema(), []);
  const onDropSchema = useCallback(() => void actions.current.dropSchema(), []);

  const open = useCallback((item: TableItem) => store.openTab(M.previewTab(schema, item)), [store, schema]);

  const isActive = useCallback((item: TableItem) => active?.kind === 'preview' && active.schema === schema && active.table === item.name, [active, schema]);

  return (
    <div className="tree" data-testid="schema-tree">
      <TreeDialogs />
      <TreeHead store={store} readOnly={readOnly} offers={offers} typed={typed} onType={setTyped} schema={schema} schemas={schemas} total={total}
        onSelect={setSelected} reload={reload} onNewDatabase={onNewDatabase} onSwitchDatabase={onSwitchDatabase}
        onNewSchema={onNewSchema} onRenameSchema={onRenameSchema} onDropSchema={onDropSchema} />
      {connectError !== null && (
        <div className="tree-note tree-failed tree-connect-failed" role="alert" data-testid="tree-connect-failed">
          <strong><CircleAlert size={16} />{t('tree_connectFailed')}</strong>
          <pre>{connectError}</pre>
          <button className="btn primary" onClick={() => void store.reconnect()}>{t('tree_reconnect')}</button>
        </div>
      )}
      {connectError === null && list.status === 'loading' && readingNote}
      {connectError === null && list.status === 'failed' && (
        <div className="tree-note tree-failed"><pre>{list.error}</pre><button className="btn" onClick={() => void reload()}>{t('tree_retry')}</button></div>
      )}
      {connectError === null && list.status === 'ready' && shown.length === 0 && <div className="tree-note">{t('tree_noTable')}</div>}
      <TreeList items={showList ? shown : noItems} isActive={isActive} onOpen={open} schema={schema} schemas={schemas} readOnly={readOnly}
        offers={offers} reload={reload} fail={fail} renamed={renamed} />
    </div>
  );
}

// The tree's head: the database menu, the filter, and the schema with its count and menu. Drawn
// again only when what it shows changes, not with the tree's connect or its list.
const TreeHead = memo(function TreeHead({ store, readOnly, offers, typed, onType, schema, schemas, total, onSelect, reload, onNewDatabase, onSwitchDatabase, onNewSchema, onRenameSchema, onDropSchema }: {
  store: WindowStore; readOnly: boolean; offers: M.Offers; typed: string; onType: (typed: string) => void;
  schema: string; schemas: readonly string[]; total: number; onSelect: (schema: string) => void; reload: () => Promise<void>;
  onNewDatabase: () => void; onSwitchDatabase: (name: string) => void; onNewSchema: () => void; onRenameSchema: () => void; onDropSchema: () => void;
}) {
  const { t } = useTranslation();
  // The filter and the refresh button are drawn again only with what they show: the head's draw
  // for the schema's tables (their schema and count) leaves them as they are.
  const filterRow = useMemo(() => (
    <div className="tree-filter">
      <Search size={14} className="tree-filter-icon" />
      <input className="input" placeholder={t('tree_filter')} aria-label={t('tree_filter')} value={typed} data-testid="tree-filter"
        onChange={(e) => onType(e.target.value)} spellCheck={false} />
    </div>
  ), [t, typed, onType]);
  const refresh = useMemo(() => (
    <IconButton label={t('tree_refresh')} title={`${t('tree_refresh')} (Shift+Ctrl+R)`} onClick={() => void reload()}><RefreshCw size={14} /></IconButton>
  ), [t, reload]);
  return (
    <>
      <div className="tree-head">
        <DatabaseMenu store={store} readOnly={readOnly} canSwitch={offers.createDatabase} onNew={onNewDatabase} onSwitch={onSwitchDatabase} />
      </div>
      {filterRow}
      <div className="tree-schema-bar">
        <div className="tree-schema-name" title={schema}>
          <span className="tree-schema-text">{schema}</span>
          <span className="tree-count" title={t('tree_count', { n: total })}>{total}</span>
          {schemas.length > 1 && (
            <select className="tree-schema-select" aria-label={t('tree_database')} value={schema} onChange={(e) => onSelect(e.target.value)}>
              {schemas.map((s) => <option key={s} value={s}>{s}</option>)}
            </select>
          )}
        </div>
        {refresh}
        <ShownSchema.Provider value={schema}>
          <SchemaMenu store={store} readOnly={readOnly} offers={offers} onNew={onNewSchema} onRename={onRenameSchema} onDrop={onDropSchema} />
        </ShownSchema.Provider>
      </div>
    </>
  );
});

// The list with its tables' menu, drawn again only when its own props change (its rows, the
// schema, the open tab): the tree's head and notes are drawn without it, and a menu opened or
// closed draws only the list.
export const TreeList = memo(function TreeList({ items, isActive, onOpen, schema, schemas, readOnly, offers, reload, fail, renamed }: {
  items: readonly TableItem[]; isActive: (t: TableItem) => boolean; onOpen: (t: TableItem) => void;
  schema: string; schemas: readonly string[]; readOnly: boolean; offers: M.Offers;
  reload: () => Promise<void>; fail: (e: unknown) => Promise<void>; renamed: (change: (tables: Tables) => Tables) => void;
}) {
  const [menuFor, setMenuFor] = useState<TableItem | null>(null);
  return (
    <ContextMenu.Root onOpenChange={(o) => { if (!o) setMenuFor(null); }}>
      <ContextMenu.Trigger asChild disabled={items.length === 0}>
        <div className="tree-list-wrap">
          <TableList items={items} isActive={isActive} highlighted={menuFor} onOpen={onOpen} onMenu={setMenuFor} />
        </div>
      </ContextMenu.Trigger>
      <ContextMenu.Portal>
        {menuFor ? (
          <TableMenu menuFor={menuFor} schema={schema} schemas={schemas} readOnly={readOnly} offers={offers} reload={reload} fail={fail}
            renamed={renamed} />
        ) : null}
      </ContextMenu.Portal>
    </ContextMenu.Root>
  );
});

export { rowHeight } from './TableList';
