// The side pane of a key-value connection: the namespace choice, a search, and the keys read so
// far, page by page. The list draws only the rows in view, so a listing of a million keys costs
// the page no more to draw or scroll than one of a hundred.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ComponentProps } from 'react';
import { useTranslation } from 'react-i18next';
import * as ContextMenu from '@radix-ui/react-context-menu';
import * as Menu from '@radix-ui/react-dropdown-menu';
import { CircleAlert, LoaderCircle, Menu as MenuIcon, RefreshCw, Search, Square } from 'lucide-react';
import { writeClipboard } from '../runtime/shell';
import { errorText } from '../runtime/ipc';
import { confirm, showMessage } from '../ui/dialogs';
import { useWindow, useWindowStore } from '../window/store';
import { tabKey, type Tab } from '../window/tabs';
import { kvModelOf, type KvModel, type KvState } from './model';
import { isReadOnly, keyPrefixes, namespaceName, namespaceWord, searchFor, type Key, type KvKind } from './records';
import { ContextMenuItem, MenuItem } from '../ui/MenuItem';
import { SubMenu } from '../ui/SubMenu';
import { IconButton } from '../ui/IconButton';
import { visibleText } from '../ui/visibleText';
import { KeyRows } from './KeyRows';
import './locales';
import './kv.css';

export const searchDelay = 1000; // ms after the last keystroke

export function useKv<T>(model: KvModel, select: (s: KvState) => T): T {
  return useSyncExternalStore(model.subscribe, () => select(model.getState()));
}

export function KeyBrowser() {
  const { t, i18n } = useTranslation();
  // Made once per language: the count is drawn anew several times a second while a listing is
  // read, and a number format costs far more to make than to use.
  const formatNumber = useMemo(() => {
    const format = new Intl.NumberFormat(i18n.language);
    return (n: number) => format.format(n);
  }, [i18n.language]);
  const store = useWindowStore();
  const model = kvModelOf(store);
  const kind = useWindow((s) => s.connection.connection?.config.type) as KvKind;
  const readOnly = useWindow((s) => isReadOnly(s.connection.connection?.config.options));
  const connectError = useWindow((s) => (s.connection.connected === null ? s.connection.error : null));
  const namespaces = useKv(model, (s) => s.namespaces);
  const namespacesError = useKv(model, (s) => s.namespacesError);
  const selected = useKv(model, (s) => s.selected);
  // The pane draws of the listing only what changes when it begins, fails, ends or is searched:
  // the pages of a long listing redraw its rows and its count alone (ListingRows, KeyCount).
  const search = useKv(model, (s) => s.listing.search);
  const scanning = useKv(model, (s) => s.listing.scanning);
  const scanned = useKv(model, (s) => (s.listing.scanning ? s.listing.scanned : 0));
  const scanTotal = useKv(model, (s) => (s.listing.scanning ? s.listing.total : null));
  const empty = useKv(model, (s) => s.listing.size === 0);
  const emptyError = useKv(model, (s) => (s.listing.size === 0 ? s.listing.error : null));
  const emptyReading = useKv(model, (s) => s.listing.size === 0 && s.listing.reading);
  const emptyDone = useKv(model, (s) => s.listing.size === 0 && s.listing.cursor === null);
  const active = useWindow((s) => s.tabs.active);

  useEffect(() => { if (model.getState().namespaces.length === 0) void model.loadNamespaces(); }, [model]);
  // A connection that was lost (a dropped tunnel) and is connected again, from here or from the
  // header, reads what failed again.
  const connectedAttempt = useWindow((s) => s.connection.connected);
  const lostBefore = useRef(false);
  useEffect(() => {
    if (connectedAttempt === null) { lostBefore.current = true; return; }
    if (!lostBefore.current) return;
    lostBefore.current = false;
    const s = model.getState();
    if (s.namespacesError !== null || s.listing.error !== null) void model.refresh();
  }, [connectedAttempt, model]);

  const namespace = namespaces.find((n) => n.id === selected) ?? null;
  const word = t(namespaceWord[kind] ?? 'kv_namespace');
  // A Redis server that refuses CONFIG: its databases were found by trying SELECT.
  const countedBySelect = kind === 'Redis' && namespaces.some((n) => n.title);

  const tabOf = useCallback((key: Key): Tab | null => namespace && { kind: 'keyDetail', namespace: { id: namespace.id, title: kind === 'Redis' ? null : namespace.title }, key: { kind: key.type, value: key.value } }, [namespace, kind]);
  const open = useCallback((key: Key) => { const tab = tabOf(key); if (tab) store.openTab(tab); }, [store, tabOf]);
  const activeKey = (() => {
    const tab = store.tabs.tabs.find((x) => tabKey(x) === active);
    return tab?.kind === 'keyDetail' && tab.namespace.id === selected ? tab.key : null;
  })();

  const remove = async (key: Key) => {
    if (!namespace) return;
    if (!(await confirm(t('kv_delete'), t('kv_deleteText', { key: visibleText(key.value) }), t('kv_delete'), true))) return;
    try {
      await store.run('kv_delete', { namespace: namespace.id, key });
    } catch (e) {
      await showMessage(t('kv_deleteFailed'), errorText(e));
      return;
    }
    const tab = tabOf(key);
    if (tab) store.closeTabs([tab]);
    await model.reload();
  };

  const [menuFor, setMenuFor] = useState<Key | null>(null);

  return (
    <div className="kv-browser" data-testid="key-browser">
      <div className="kv-bar">
        <span className="kv-bar-word">{word}</span>
        <select className="select kv-namespace" aria-label={word} title={countedBySelect ? `${word}: ${t('kv_countedBySelect')}` : word} value={selected ?? ''} disabled={namespaces.length === 0}
          onChange={(e) => model.select(e.target.value)}>
          {namespaces.map((n) => <option key={n.id} value={n.id}>{namespaceName(n, kind)}</option>)}
        </select>
        <IconButton label={t('kv_refresh')} onClick={() => void model.refresh()}><RefreshCw size={14} /></IconButton>
        <Menu.Root>
          <Menu.Trigger asChild><IconButton label={t('kv_menu')}><MenuIcon size={14} /></IconButton></Menu.Trigger>
          <Menu.Portal>
            <Menu.Content className="menu" align="end" sideOffset={4}>
              <MenuItem onSelect={() => store.openTab({ kind: 'console' })}>{t('kv_console')}</MenuItem>
            </Menu.Content>
          </Menu.Portal>
        </Menu.Root>
      </div>
      <SearchBox applied={search} onApply={(text) => void model.search(text)} label={t('kv_search')} />
      {scanning && (
        <div className="kv-scan" role="status" data-testid="kv-scan">
          <LoaderCircle size={14} className="spin" />
          <span className="kv-grow">{scanTotal === null
            ? t('kv_scanned', { scanned: formatNumber(scanned) })
            : t('kv_scannedOf', { scanned: formatNumber(scanned), total: formatNumber(scanTotal) })}</span>
          <button className="btn ghost" onClick={() => model.stop()} data-testid="kv-scan-stop"><Square size={12} />{t('kv_stop')}</button>
        </div>
      )}
      {connectError !== null ? (
        <div className="kv-note kv-failed" role="alert">
          <strong><CircleAlert size={16} />{connectError}</strong>
          <button className="btn primary" onClick={() => void store.reconnect()} data-testid="kv-reconnect">{t('db_reconnect')}</button>
        </div>
      ) : namespacesError !== null ? (
        <div className="kv-note kv-failed" role="alert">
          <pre>{namespacesError}</pre>
          <div className="kv-note-buttons">
            <button className="btn" onClick={() => void model.refresh()}>{t('kv_retry')}</button>
            <button className="btn" onClick={() => void store.reconnect().then(() => model.refresh())}>{t('db_reconnect')}</button>
          </div>
        </div>
      ) : emptyError !== null ? (
        <div className="kv-note kv-failed" role="alert">
          <pre>{emptyError}</pre>
          {/* A read that failed because the connection went (a dropped tunnel) needs a new one:
              Reconnect stands beside Retry, not only in Quick Search. */}
          <div className="kv-note-buttons">
            <button className="btn" onClick={() => void model.more()}>{t('kv_retry')}</button>
            <button className="btn" onClick={() => void store.reconnect().then(() => model.refresh())} data-testid="kv-reconnect">{t('db_reconnect')}</button>
          </div>
        </div>
      ) : emptyReading ? (
        scanning ? <div className="kv-note" /> : <div className="kv-note"><LoaderCircle size={16} className="spin" /></div>
      ) : emptyDone ? (
        <div className="kv-note" data-testid="kv-no-result">{t('kv_noResult')}</div>
      ) : (
        <ContextMenu.Root onOpenChange={(o) => { if (!o) setMenuFor(null); }}>
          <ContextMenu.Trigger asChild onContextMenu={(e) => { if (!(e.target as HTMLElement).closest('[data-row]')) e.preventDefault(); }}>
            <div className="kv-list-wrap">
              <ListingRows model={model} activeKey={activeKey} menuFor={menuFor} onOpen={open} onMenu={setMenuFor} />
            </div>
          </ContextMenu.Trigger>
          <ContextMenu.Portal>
            {menuFor ? (
              <ContextMenu.Content className="menu" data-testid="key-menu">
                <ContextMenuItem onSelect={() => { writeClipboard(menuFor.value).catch((e) => showMessage(t('kv_error'), errorText(e))); }}>{t('kv_copyKey')}</ContextMenuItem>
                <SubMenu label={t('kv_searchMenu')} testId="key-search-menu">
                  <ContextMenuItem onSelect={() => void model.search(searchFor(menuFor.value, kind, false))}>{t('kv_fullKey')}</ContextMenuItem>
                  {keyPrefixes(menuFor.value, kind).map((g) => (
                    <ContextMenu.Group key={g.separator}>
                      <ContextMenu.Separator className="menu-sep" />
                      <ContextMenu.Label className="menu-label">{t('kv_separator', { separator: g.separator })}</ContextMenu.Label>
                      {g.prefixes.map((p) => (
                        <ContextMenuItem key={p} onSelect={() => void model.search(searchFor(p, kind, true))}>{p}</ContextMenuItem>
                      ))}
                    </ContextMenu.Group>
                  ))}
                </SubMenu>
                <ContextMenu.Separator className="menu-sep" />
                <ContextMenuItem danger disabled={readOnly} onSelect={() => void remove(menuFor)}>{t('kv_delete')}</ContextMenuItem>
              </ContextMenu.Content>
            ) : null}
          </ContextMenu.Portal>
        </ContextMenu.Root>
      )}
      <KeyCount model={model} formatNumber={formatNumber} />
    </div>
  );
}

// The listing's rows, drawn anew as its pages are read.
function ListingRows({ model, ...rows }: { model: KvModel } & Pick<ComponentProps<typeof KeyRows>, 'activeKey' | 'menuFor' | 'onOpen' | 'onMenu'>) {
  const keys = useKv(model, (s) => s.listing.keys);
  const size = useKv(model, (s) => s.listing.size);
  const more = useKv(model, (s) => s.listing.cursor !== null);
  const reading = useKv(model, (s) => s.listing.reading);
  const error = useKv(model, (s) => s.listing.error);
  const onMore = useCallback(() => model.more(), [model]);
  return <KeyRows keys={keys} size={size} more={more} reading={reading} error={error} onMore={onMore} {...rows} />;
}

// "n of N keys read", drawn anew as the listing's pages are read.
function KeyCount({ model, formatNumber }: { model: KvModel; formatNumber: (n: number) => string }) {
  const { t } = useTranslation();
  const size = useKv(model, (s) => s.listing.size);
  const search = useKv(model, (s) => s.listing.search);
  const total = useKv(model, (s) => s.listing.total);
  return (
    <div className="kv-count" aria-live="polite" data-testid="kv-count">{size === 0 ? ''
      : search === '' && total !== null
        ? t('kv_keysCountOf', { count: size, shown: formatNumber(size), total: formatNumber(total) })
        : t('kv_keysCount', { count: size, shown: formatNumber(size) })}</div>
  );
}

// The search field keeps what is typed to itself, so a keystroke redraws only the field; the
// text is applied `searchDelay` ms after the last one. A search applied from elsewhere (a
// prefix from the key menu) shows in the field.
function SearchBox({ applied, onApply, label }: { applied: string; onApply: (text: string) => void; label: string }) {
  const [typed, setTyped] = useState(applied);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef(onApply);
  latest.current = onApply;
  useEffect(() => { setTyped(applied); }, [applied]);
  useEffect(() => () => { if (timer.current) clearTimeout(timer.current); }, []);
  return (
    <div className="kv-search">
      <Search size={14} className="kv-search-icon" />
      <input className="input" type="search" placeholder={label} aria-label={label} value={typed} spellCheck={false} data-testid="kv-search"
        onChange={(e) => {
          const text = e.target.value;
          setTyped(text);
          if (timer.current) clearTimeout(timer.current);
          timer.current = setTimeout(() => { timer.current = null; if (text !== applied) latest.current(text); }, searchDelay);
        }} />
    </div>
  );
}

