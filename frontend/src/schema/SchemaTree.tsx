// The schema tree of an SQL connection's side pane: the database menu, the filter, the selected
// schema with its menu, and its tables and views with their menus. Every statement comes from
// the window's dialect and every action is offered only where the dialect's capabilities say so.
// After a change of schema the catalogue is invalidated and the list read again.
import * as ContextMenu from '@radix-ui/react-context-menu';
import * as Menu from '@radix-ui/react-dropdown-menu';
import { ChevronDown, CircleAlert, Database, Eye, LoaderCircle, Menu as MenuIcon, RefreshCw, Search, Table2 } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type FocusEvent, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import type { Databases, TableItem, Tables } from '../catalogue/catalogue';
import { status as statusOf } from '../window/connection';
import { useWindow, useWindowStore, type WindowStore } from '../window/store';
import { activeTab } from '../window/tabs';
import type { DeleteWay } from '../dialect/kinds';
import * as commands from '../editor/commands';
import { errorText } from '../runtime/ipc';
import { writeClipboard } from '../runtime/shell';
import { showMessage } from '../ui/dialogs';
import { isMenuKey, openMenuAt } from '../ui/keys';
import { channelOf } from '../tableview/channel';
import { schemaSignalOf } from '../window/schemaSignal';
import { mayLeave } from '../window/unsaved';
import { askChoice, askStatement, TreeDialogs } from './dialogs';
import * as M from './model';
import { ContextMenuItem, MenuItem } from '../ui/MenuItem';
import { SubMenu } from '../ui/SubMenu';
import { IconButton } from '../ui/IconButton';
import './locales';
import './schema.css';
import { visibleText } from '../ui/visibleText';

export const rowHeight = 28; // pixels of one table row
export const filterDelay = 300; // ms after the last keystroke
const overscan = 8; // rows drawn beyond each edge of the view

type ListState = { status: 'loading' } | { status: 'failed'; error: string } | { status: 'ready'; tables: Tables };

export function SchemaTree() {
  const store = useWindowStore();
  const { t } = useTranslation();
  const connected = useWindow((s) => s.connection.connected);
  const connection = useWindow((s) => s.connection.connection);
  // The latest connect attempt's failure: shown in the list's place with the way to try again.
  const connectError = useWindow((s) => (statusOf(s.connection) === 'failed' ? s.connection.error : null));
  const active = useWindow((s) => activeTab(s.tabs));
  const kind = store.dialect.kind;
  const readOnly = connection?.config.options.readonly === true;
  const offers = M.offers((q) => store.dialect.can(q));

  const [list, setList] = useState<ListState>({ status: 'loading' });
  const [selected, setSelected] = useState<string | null>(null);
  const [typed, setTyped] = useState('');
  const [filter, setFilter] = useState('');
  const [menuFor, setMenuFor] = useState<TableItem | null>(null);

  // Reads the tables answer (again after an invalidation); `select` picks a schema once it is there.
  const reload = useCallback(async (select?: string, invalidate = true) => {
    if (invalidate) store.catalogue.invalidate();
    setList((l) => (l.status === 'ready' ? l : { status: 'loading' }));
    try {
      const tables = await store.catalogue.tables();
      setList({ status: 'ready', tables });
      if (select !== undefined) setSelected(select);
    } catch (e) {
      setList({ status: 'failed', error: errorText(e) });
    }
  }, [store]);

  useEffect(() => {
    if (connected === null) return;
    setList({ status: 'loading' });
    setSelected(null);
    void reload(undefined, false);
  }, [connected, reload]);

  // A designer or a query tab that changed the schema: the list is read again by itself.
  useEffect(() => schemaSignalOf(store).subscribe(() => { void reload(undefined, false); }), [store, reload]);

  useEffect(() => {
    const id = setTimeout(() => setFilter(typed), filterDelay);
    return () => clearTimeout(id);
  }, [typed]);

  const tables = list.status === 'ready' ? list.tables : {};
  const schemas = useMemo(() => M.schemaList(tables, M.defaultSchema(kind, connection?.config.options ?? {})), [tables, kind, connection]);
  const schema = M.selectSchema(schemas, selected);
  useEffect(() => { if (list.status === 'ready' && schema !== selected) setSelected(schema); }, [list.status, schema, selected]);
  const shown = useMemo(() => M.visibleTables(tables, schema, filter), [tables, schema, filter]);
  const total = (tables[schema] ?? []).length;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.shiftKey && e.key.toLowerCase() === 'r') { e.preventDefault(); void reload(); }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [reload]);

  const fail = (e: unknown) => showMessage(t('tree_error'), errorText(e));
  const tabs = () => store.getState().tabs.tabs;
  const entryOf = (table: string) => ({ schema, table });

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

  // ---- table actions ----

  const open = (item: TableItem) => store.openTab(M.previewTab(schema, item));

  const newQuery = async (item: TableItem) => {
    if (!connection) return;
    try {
      const qid = await commands.createQuery(connection.cid, item.name, store.dialect.defaultQuerySql(entryOf(item.name)));
      store.openTab({ kind: 'query', qid, name: item.name });
    } catch (e) { await fail(e); }
  };

  const rename = async (item: TableItem) => {
    const e = entryOf(item.name);
    const name = await askStatement({ title: t('tree_rename'), name: item.name, submit: t('tree_rename'), build: (n) => store.dialect.renameTableSql(e, n), run: (sql) => store.dialect.execute(sql) });
    if (name === null || name === item.name) return;
    setList((l) => (l.status === 'ready' ? { status: 'ready', tables: M.renameTable(l.tables, schema, item.name, name) } : l));
    for (const tab of M.tabsOfTable(tabs(), schema, item.name)) store.replaceTab(tab, M.renamedTab(tab, name));
    store.catalogue.invalidate();
  };

  const moveTo = async (item: TableItem, to: string) => {
    try {
      await store.dialect.execute(store.dialect.moveTableSql(schema, item.name, to));
      await reload();
    } catch (e) { await fail(e); }
  };

  const duplicate = async (item: TableItem) => {
    const e = entryOf(item.name);
    const name = await askStatement({
      title: t('tree_duplicateTitle', { table: item.name }), name: `${item.name}_copy`, submit: t('tree_duplicate'),
      extra: { label: t('tree_data'), on: t('tree_include'), off: t('tree_notIncluded'), initial: true },
      build: (n, rows) => store.dialect.duplicateTableSql(e, n, rows), run: (sql) => store.dialect.execute(sql),
    });
    if (name !== null) await reload();
  };

  const remove = async (item: TableItem, way: DeleteWay) => {
    const e = entryOf(item.name);
    const cascade = (way === 'Drop' && store.dialect.can('dropTableCascade')) || (way === 'Truncate' && store.dialect.can('truncateCascade'));
    const label = t(`tree_${way}`);
    const buttons: { label: string; value: string; danger: boolean }[] = [{ label, value: 'plain', danger: true }];
    if (cascade) buttons.unshift({ label: t('tree_cascade', { way: label }), value: 'cascade', danger: true });
    const choice = await askChoice({ title: t('tree_wayTitle', { way: label }), text: t('tree_wayConfirm', { way: label.toLowerCase(), table: item.name }), buttons });
    if (choice === null) return;
    try {
      await store.dialect.execute(store.dialect.deleteTableSql(e, way, choice === 'cascade'));
      if (way === 'Drop') {
        store.closeTabs(M.tabsOfTable(tabs(), schema, item.name));
        await reload();
      } else {
        channelOf(store).send(e, { type: 'Refresh' });
      }
    } catch (err) { await fail(err); }
  };

  const isActive = (item: TableItem) => active?.kind === 'preview' && active.schema === schema && active.table === item.name;

  return (
    <div className="tree" data-testid="schema-tree">
      <TreeDialogs />
      <div className="tree-head">
        <DatabaseMenu store={store} readOnly={readOnly} canSwitch={offers.createDatabase} onNew={() => void newDatabase()} onSwitch={(name) => void switchTo(name)} />
      </div>
      <div className="tree-filter">
        <Search size={14} className="tree-filter-icon" />
        <input className="input" placeholder={t('tree_filter')} aria-label={t('tree_filter')} value={typed} data-testid="tree-filter"
          onChange={(e) => setTyped(e.target.value)} spellCheck={false} />
      </div>
      <div className="tree-schema-bar">
        <div className="tree-schema-name" title={schema}>
          <span className="tree-schema-text">{schema}</span>
          <span className="tree-count" title={t('tree_count', { n: total })}>{total}</span>
          {schemas.length > 1 && (
            <select className="tree-schema-select" aria-label={t('tree_database')} value={schema} onChange={(e) => setSelected(e.target.value)}>
              {schemas.map((s) => <option key={s} value={s}>{s}</option>)}
            </select>
          )}
        </div>
        <IconButton label={t('tree_refresh')} title={`${t('tree_refresh')} (Shift+Ctrl+R)`} onClick={() => void reload()}><RefreshCw size={14} /></IconButton>
        <Menu.Root>
          <Menu.Trigger asChild><IconButton label={t('tree_menu')}><MenuIcon size={14} /></IconButton></Menu.Trigger>
          <Menu.Portal>
            <Menu.Content className="menu" align="end" sideOffset={4}>
              <MenuItem onSelect={() => store.openTab({ kind: 'newTable', schema })}>{t('tree_newTable')}</MenuItem>
              {offers.createSchema && (
                <>
                  <MenuItem disabled={readOnly} onSelect={() => void newSchema()}>{t('tree_newSchema')}</MenuItem>
                  {offers.renameSchema && <MenuItem disabled={readOnly || !schema} onSelect={() => void renameSchema()}>{t('tree_renameSchema')}</MenuItem>}
                  <MenuItem danger disabled={readOnly || !schema} onSelect={() => void dropSchema()}>{t('tree_dropSchema')}</MenuItem>
                </>
              )}
              <Menu.Separator className="menu-sep" />
              <MenuItem onSelect={() => store.openTab({ kind: 'dashboard' })}>{t('tree_dashboard')}</MenuItem>
              <MenuItem onSelect={() => store.openTab({ kind: 'schemaManager', schema })}>{t('tree_schemaManager')}</MenuItem>
              {offers.functions && <MenuItem onSelect={() => store.openTab({ kind: 'functionManager', schema })}>{t('tree_functionManager')}</MenuItem>}
              {offers.triggers && <MenuItem onSelect={() => store.openTab({ kind: 'triggerManager', schema })}>{t('tree_triggerManager')}</MenuItem>}
              {offers.extensions && <MenuItem onSelect={() => store.openTab({ kind: 'extensionManager' })}>{t('tree_extensionManager')}</MenuItem>}
            </Menu.Content>
          </Menu.Portal>
        </Menu.Root>
      </div>
      {connectError !== null && (
        <div className="tree-note tree-failed tree-connect-failed" role="alert" data-testid="tree-connect-failed">
          <strong><CircleAlert size={16} />{t('tree_connectFailed')}</strong>
          <pre>{connectError}</pre>
          <button className="btn primary" onClick={() => void store.reconnect()}>{t('tree_reconnect')}</button>
        </div>
      )}
      {connectError === null && list.status === 'loading' && <div className="tree-note"><LoaderCircle size={16} className="spin" /></div>}
      {connectError === null && list.status === 'failed' && (
        <div className="tree-note tree-failed"><pre>{list.error}</pre><button className="btn" onClick={() => void reload()}>{t('tree_retry')}</button></div>
      )}
      {connectError === null && list.status === 'ready' && shown.length === 0 && <div className="tree-note">{t('tree_noTable')}</div>}
      {connectError === null && list.status === 'ready' && shown.length > 0 && (
        <ContextMenu.Root onOpenChange={(o) => { if (!o) setMenuFor(null); }}>
          <ContextMenu.Trigger asChild>
            <div className="tree-list-wrap">
              <TableList items={shown} isActive={isActive} highlighted={menuFor} onOpen={open} onMenu={setMenuFor} />
            </div>
          </ContextMenu.Trigger>
          <ContextMenu.Portal>
            {menuFor ? (
              <ContextMenu.Content className="menu">
                <ContextMenuItem onSelect={() => void newQuery(menuFor)}>{t('tree_newQuery')}</ContextMenuItem>
                <ContextMenuItem onSelect={() => { writeClipboard(menuFor.name).catch(fail); }}>{t('tree_copyName')}</ContextMenuItem>
                {menuFor.type === 'table' && (
                  <>
                    <ContextMenu.Separator className="menu-sep" />
                    <ContextMenuItem disabled={readOnly} onSelect={() => void rename(menuFor)}>{t('tree_rename')}</ContextMenuItem>
                    <ContextMenuItem onSelect={() => store.openTab({ kind: 'edit', schema, table: menuFor.name })}>{t('tree_editTable')}</ContextMenuItem>
                    {offers.moveTable && (
                      <SubMenu label={t('tree_moveTo')} disabled={readOnly || schemas.length < 2}>
                        {schemas.filter((s) => s !== schema).map((s) => (
                          <ContextMenuItem key={s} onSelect={() => void moveTo(menuFor, s)}>{s}</ContextMenuItem>
                        ))}
                      </SubMenu>
                    )}
                  </>
                )}
                {offers.duplicateTable && <ContextMenuItem disabled={readOnly} onSelect={() => void duplicate(menuFor)}>{t('tree_duplicate')}</ContextMenuItem>}
                {menuFor.type === 'table' && (
                  <SubMenu label={t('tree_delete')} disabled={readOnly} danger>
                    {store.dialect.deleteTableWays().map((way) => (
                      <ContextMenuItem danger key={way} onSelect={() => void remove(menuFor, way)}>{way}</ContextMenuItem>
                    ))}
                  </SubMenu>
                )}
              </ContextMenu.Content>
            ) : null}
          </ContextMenu.Portal>
        </ContextMenu.Root>
      )}
    </div>
  );
}

// Only the rows in view are drawn, so a schema of thousands of tables stays fast.
function TableList({ items, isActive, highlighted, onOpen, onMenu }: {
  items: readonly TableItem[]; isActive: (t: TableItem) => boolean; highlighted: TableItem | null;
  onOpen: (t: TableItem) => void; onMenu: (t: TableItem) => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [top, setTop] = useState(0);
  const [height, setHeight] = useState(600);
  useLayoutEffect(() => {
    const el = ref.current!;
    const update = () => setHeight(el.clientHeight || 600);
    update();
    if (typeof ResizeObserver === 'undefined') return;
    const obs = new ResizeObserver(update);
    obs.observe(el);
    return () => obs.disconnect();
  }, []);
  const from = Math.max(0, Math.floor(top / rowHeight) - overscan);
  const to = Math.min(items.length, Math.ceil((top + height) / rowHeight) + overscan);
  const rowAt = (e: { target: EventTarget }) => {
    const el = (e.target as HTMLElement).closest<HTMLElement>('[data-index]');
    return el ? items[Number(el.dataset.index)] : undefined;
  };

  // The keyboard's row: the list takes the focus (Tab), arrows, Home and End move this row into
  // view, Enter opens it and the context-menu key (or Shift+F10) opens its menu.
  const [cursor, setCursor] = useState<number | null>(null);
  const at = cursor === null ? null : Math.min(cursor, items.length - 1);
  const moveTo = (index: number) => {
    const el = ref.current!;
    const next = Math.max(0, Math.min(items.length - 1, index));
    setCursor(next);
    if (next * rowHeight < el.scrollTop) el.scrollTop = next * rowHeight;
    else if ((next + 1) * rowHeight > el.scrollTop + el.clientHeight) el.scrollTop = (next + 1) * rowHeight - el.clientHeight;
    setTop(el.scrollTop);
  };
  const onKeyDown = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    if (items.length === 0) return;
    const page = Math.max(1, Math.floor(height / rowHeight) - 1);
    const moves: Record<string, number> = { ArrowDown: (at ?? -1) + 1, ArrowUp: (at ?? 1) - 1, Home: 0, End: items.length - 1, PageDown: (at ?? 0) + page, PageUp: (at ?? 0) - page };
    if (e.key in moves) { e.preventDefault(); moveTo(moves[e.key]); }
    else if (e.key === 'Enter' && at !== null) { e.preventDefault(); onOpen(items[at]); }
    else if (isMenuKey(e) && at !== null) {
      e.preventDefault();
      openMenuAt(ref.current?.querySelector<HTMLElement>(`[data-index="${at}"]`));
    }
  };
  const onFocus = (e: FocusEvent<HTMLDivElement>) => {
    if (e.target !== e.currentTarget || at !== null) return;
    const active = items.findIndex(isActive);
    moveTo(active < 0 ? 0 : active);
  };

  return (
    <div ref={ref} className="tree-list" role="list" tabIndex={0} onKeyDown={onKeyDown} onFocus={onFocus}
      onScroll={(e) => setTop(e.currentTarget.scrollTop)}
      onPointerOver={(e) => nameTip(e.target, 'hover')} onPointerDown={(e) => nameTip(e.target, 'press')}
      onPointerOut={(e) => nameTip(e.target, 'leave', e.relatedTarget)}
      onClick={(e) => { const item = rowAt(e); if (item) onOpen(item); }}
      onContextMenu={(e) => { const item = rowAt(e); if (item) onMenu(item); else e.preventDefault(); }}>
      <div style={{ height: items.length * rowHeight, position: 'relative' }}>
        {items.slice(from, to).map((item, i) => {
          const index = from + i;
          const Icon = item.type === 'view' ? Eye : Table2;
          return (
            <div key={`${item.type}:${item.name}`} role="listitem" data-index={index} data-testid="tree-row"
              className={`tree-row${isActive(item) ? ' active' : ''}${highlighted === item ? ' highlighted' : ''}${at === index ? ' cursor' : ''}`}
              style={{ top: index * rowHeight }}>
              <Icon size={14} className="tree-row-icon" /><span className="tree-row-name">{visibleText(item.name)}</span>
            </div>
          );
        })}
      </div>
    </div>
  );
}

// A row's name as its tooltip, only where the row cuts the name short. A press on the row takes
// the tooltip away until the pointer has left the row, so that it does not stay over the tree
// once the table is opening.
function nameTip(target: EventTarget, how: 'hover' | 'press' | 'leave', to: EventTarget | null = null): void {
  const row = target instanceof Element ? target.closest<HTMLElement>('.tree-row') : null;
  if (!row) return;
  if (how === 'leave') {
    if (!(to instanceof Node && row.contains(to))) delete row.dataset.pressed;
    return;
  }
  if (how === 'press') row.dataset.pressed = '';
  const name = row.querySelector<HTMLElement>('.tree-row-name');
  if (how === 'hover' && row.dataset.pressed === undefined && name && name.scrollWidth > name.clientWidth) row.title = name.textContent ?? '';
  else row.removeAttribute('title');
}

function DatabaseMenu({ store, readOnly, canSwitch, onNew, onSwitch }: {
  store: WindowStore; readOnly: boolean; canSwitch: boolean; onNew: () => void; onSwitch: (name: string) => void;
}) {
  const { t } = useTranslation();
  const [dbs, setDbs] = useState<{ status: 'loading' } | { status: 'failed'; error: string } | { status: 'ready'; dbs: Databases }>({ status: 'loading' });
  const load = () => {
    setDbs({ status: 'loading' });
    store.catalogue.databases().then((d) => setDbs({ status: 'ready', dbs: d }), (e) => setDbs({ status: 'failed', error: errorText(e) }));
  };
  const editable = canSwitch && !readOnly;
  // The database the window is on, named on the button once each connect has succeeded.
  const connected = useWindow((s) => s.connection.connected);
  const [current, setCurrent] = useState('');
  useEffect(() => {
    if (connected === null || !canSwitch) return;
    let live = true;
    // Only the button's name: unread, it says "Database", and opening the menu reads the list
    // again and tells its failure there.
    store.catalogue.databases().then((d) => { if (live) setCurrent(d.current); }, () => {});
    return () => { live = false; };
  }, [connected, canSwitch, store]);
  return (
    <Menu.Root onOpenChange={(o) => { if (o && editable) load(); }}>
      <Menu.Trigger asChild>
        <button className="btn ghost tree-db-button" data-testid="tree-database" title={current ? `${t('tree_database')}: ${current}` : t('tree_database')}>
          <Database size={14} /><span className="tree-db-name">{current || t('tree_database')}</span><ChevronDown size={12} />
        </button>
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content className="menu tree-db-menu" align="start" sideOffset={4}>
          <MenuItem onSelect={() => { void store.run('show_backup_window', { connection: store.connection }).catch((e) => showMessage(t('tree_error'), errorText(e))); }}>
            {t('tree_backupDatabase')}
          </MenuItem>
          {editable && (
            <>
              <MenuItem onSelect={onNew}>{t('tree_newDatabase')}</MenuItem>
              <Menu.Separator className="menu-sep" />
              <Menu.Label className="menu-label">{t('tree_database')}</Menu.Label>
              {dbs.status === 'loading' && <div className="tree-note"><LoaderCircle size={14} className="spin" /></div>}
              {dbs.status === 'failed' && <div className="tree-note tree-failed"><pre>{dbs.error}</pre></div>}
              {dbs.status === 'ready' && dbs.dbs.items.map((name) => (
                <MenuItem key={name} className="tree-db-item" onSelect={() => { if (name !== dbs.dbs.current) onSwitch(name); }}>
                  <span className={`tree-dot${name === dbs.dbs.current ? ' current' : ''}`} />{name}
                </MenuItem>
              ))}
            </>
          )}
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}

