// The side pane of a key-value connection: the namespace choice, a search, and the keys read so
// far, page by page. The list draws only the rows in view, so a listing of a million keys costs
// the page no more to draw or scroll than one of a hundred.
import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import * as ContextMenu from '@radix-ui/react-context-menu';
import * as Menu from '@radix-ui/react-dropdown-menu';
import { ChevronDown, CircleAlert, LoaderCircle, Menu as MenuIcon, RefreshCw, Search, Square } from 'lucide-react';
import { writeClipboard } from '../runtime/shell';
import { errorText } from '../runtime/ipc';
import { confirm, showMessage } from '../ui/dialogs';
import { useWindow, useWindowStore } from '../window/store';
import { tabKey, type Tab } from '../window/tabs';
import { kvModelOf, type KeyList, type KvModel, type KvState } from './model';
import { isReadOnly, keyPrefixes, namespaceName, namespaceWord, searchFor, type Key, type KvKind } from './records';
import { ContextMenuItem, MenuItem } from '../ui/MenuItem';
import { SubMenu } from '../ui/SubMenu';
import { IconButton } from '../ui/IconButton';
import { visibleText } from '../ui/visibleText';
import './locales';
import './kv.css';

export const rowHeight = 28;
const overscan = 4;
export const searchDelay = 1000; // ms after the last keystroke

export function useKv<T>(model: KvModel, select: (s: KvState) => T): T {
  return useSyncExternalStore(model.subscribe, () => select(model.getState()));
}

export function KeyBrowser() {
  const { t, i18n } = useTranslation();
  const formatNumber = (n: number) => new Intl.NumberFormat(i18n.language).format(n);
  const store = useWindowStore();
  const model = kvModelOf(store);
  const kind = useWindow((s) => s.connection.connection?.config.type) as KvKind;
  const readOnly = useWindow((s) => isReadOnly(s.connection.connection?.config.options));
  const connectError = useWindow((s) => (s.connection.connected === null ? s.connection.error : null));
  const namespaces = useKv(model, (s) => s.namespaces);
  const namespacesError = useKv(model, (s) => s.namespacesError);
  const selected = useKv(model, (s) => s.selected);
  const listing = useKv(model, (s) => s.listing);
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
      <SearchBox applied={listing.search} onApply={(text) => void model.search(text)} label={t('kv_search')} />
      {listing.scanning && (
        <div className="kv-scan" role="status" data-testid="kv-scan">
          <LoaderCircle size={14} className="spin" />
          <span className="kv-grow">{listing.total === null
            ? t('kv_scanned', { scanned: formatNumber(listing.scanned) })
            : t('kv_scannedOf', { scanned: formatNumber(listing.scanned), total: formatNumber(listing.total) })}</span>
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
      ) : listing.size === 0 && listing.error !== null ? (
        <div className="kv-note kv-failed" role="alert">
          <pre>{listing.error}</pre>
          {/* A read that failed because the connection went (a dropped tunnel) needs a new one:
              Reconnect stands beside Retry, not only in Quick Search. */}
          <div className="kv-note-buttons">
            <button className="btn" onClick={() => void model.more()}>{t('kv_retry')}</button>
            <button className="btn" onClick={() => void store.reconnect().then(() => model.refresh())} data-testid="kv-reconnect">{t('db_reconnect')}</button>
          </div>
        </div>
      ) : listing.size === 0 && listing.reading ? (
        listing.scanning ? <div className="kv-note" /> : <div className="kv-note"><LoaderCircle size={16} className="spin" /></div>
      ) : listing.size === 0 && listing.cursor === null ? (
        <div className="kv-note" data-testid="kv-no-result">{t('kv_noResult')}</div>
      ) : (
        <ContextMenu.Root onOpenChange={(o) => { if (!o) setMenuFor(null); }}>
          <ContextMenu.Trigger asChild onContextMenu={(e) => { if (!(e.target as HTMLElement).closest('[data-row]')) e.preventDefault(); }}>
            <div className="kv-list-wrap">
              <KeyRows keys={listing.keys} size={listing.size} more={listing.cursor !== null} reading={listing.reading} error={listing.error}
                activeKey={activeKey} menuFor={menuFor} onOpen={open} onMenu={setMenuFor} onMore={() => model.more()} />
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
      <div className="kv-count" aria-live="polite" data-testid="kv-count">{listing.size === 0 ? ''
        : listing.search === '' && listing.total !== null
          ? t('kv_keysCountOf', { count: listing.size, shown: formatNumber(listing.size), total: formatNumber(listing.total) })
          : t('kv_keysCount', { count: listing.size, shown: formatNumber(listing.size) })}</div>
    </div>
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

interface RowsProps {
  keys: KeyList;
  size: number;
  more: boolean;
  reading: boolean;
  error: string | null;
  activeKey: { kind: string; value: string } | null;
  menuFor: Key | null;
  onOpen: (key: Key) => void;
  onMenu: (key: Key) => void;
  onMore: () => Promise<void>; // resolves once the page asked for is listed
}

// The rows in view (and a few beyond), placed in a spacer as tall as every row read; after the
// last key, while the listing goes on, a button reads the next page, as scrolling near it does.
export const KeyRows = memo(function KeyRows({ keys, size, more, reading, error, activeKey, menuFor, onOpen, onMenu, onMore }: RowsProps) {
  const { t } = useTranslation();
  const scroller = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 600 });
  // The row the keyboard is on: Up and Down move it, Home and End jump, Enter opens its key;
  // Down on the last key reads the next page.
  const [focus, setFocus] = useState<number | null>(null);
  const at = focus === null ? null : Math.min(focus, size - 1);
  const bringIntoView = (i: number) => {
    const el = scroller.current;
    if (!el) return;
    if (i * rowHeight < el.scrollTop) el.scrollTop = i * rowHeight;
    else if ((i + 1) * rowHeight > el.scrollTop + el.clientHeight) el.scrollTop = (i + 1) * rowHeight - el.clientHeight;
  };
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (size === 0) return;
    const page = Math.max(1, Math.floor((scroller.current?.clientHeight ?? rowHeight) / rowHeight) - 1);
    const from = at ?? -1;
    let next: number | null = null;
    switch (e.key) {
      case 'ArrowDown':
        if (from === size - 1 && more && !reading) onMore();
        next = Math.min(size - 1, from + 1);
        break;
      case 'ArrowUp': next = Math.max(0, from - 1); break;
      case 'PageDown': next = Math.min(size - 1, from + page); break;
      case 'PageUp': next = Math.max(0, from - page); break;
      case 'Home': next = 0; break;
      case 'End': next = size - 1; break;
      case 'Enter':
      case ' ':
        if (at !== null) { e.preventDefault(); onOpen(keys.at(at)); }
        return;
      default: return;
    }
    e.preventDefault();
    setFocus(next);
    bringIntoView(next);
  };
  // The list fills as it is scrolled: a scroll that comes within a screenful of the last key read
  // asks for the next page, so the end of a long listing is reached by scrolling alone. Only a
  // scroll does: a search the user stopped stays stopped.
  const listing = useRef({ size, more, reading, error, onMore });
  listing.current = { size, more, reading, error, onMore };
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    // Read at the scroll event itself: the rows then change in the frame that scrolled, with no
    // frame drawn blank in between.
    const read = () => setView((v) => (v.top === el.scrollTop && v.height === el.clientHeight ? v : { top: el.scrollTop, height: el.clientHeight }));
    const scrolled = () => {
      read();
      const l = listing.current;
      if (l.more && !l.reading && l.error === null && l.size > 0 && el.scrollTop + 2 * el.clientHeight >= l.size * rowHeight) l.onMore();
    };
    read();
    el.addEventListener('scroll', scrolled, { passive: true });
    const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(read);
    ro?.observe(el);
    return () => { el.removeEventListener('scroll', scrolled); ro?.disconnect(); };
  }, []);

  const tail = more || error !== null ? 1 : 0;
  const total = size + tail;
  const first = Math.max(0, Math.floor(view.top / rowHeight) - overscan);
  const last = Math.min(total, Math.ceil((view.top + view.height) / rowHeight) + overscan);
  const slots = Math.ceil(view.height / rowHeight) + 2 * overscan + 2;
  const rows = [];
  for (let i = first; i < last; i++) {
    const style = { transform: `translateY(${i * rowHeight}px)` };
    if (i === size) {
      rows.push(error !== null ? (
        <div key="tail" className="kv-row kv-tail kv-failed" style={style} role="alert">
          <span className="kv-row-name" title={error}>{error}</span>
          <button className="btn ghost" onClick={onMore}>{t('kv_retry')}</button>
        </div>
      ) : (
        <div key="tail" className="kv-row kv-tail" style={style}>
          <button className="btn ghost kv-more" aria-label={t('kv_more')} title={t('kv_more')} disabled={reading} onClick={onMore} data-testid="kv-more">
            {reading ? <LoaderCircle size={14} className="spin" /> : <ChevronDown size={14} />}
          </button>
        </div>
      ));
      continue;
    }
    const key = keys.at(i);
    const isActive = activeKey !== null && activeKey.kind === key.type && activeKey.value === key.value;
    const marked = menuFor !== null && menuFor.type === key.type && menuFor.value === key.value;
    const focused = i === at;
    // Rows are keyed by their slot in the view, not by position: a far jump then changes the
    // texts of the rows already drawn instead of building new ones.
    rows.push(
      <div key={i % slots} id={`kv-row-${i}`} data-row={i} role="option" aria-selected={isActive} title={visibleText(key.value)} style={style}
        className={`kv-row${isActive ? ' active' : ''}${marked ? ' highlighted' : ''}${focused ? ' focused' : ''}${key.type === 'bytes' ? ' bytes' : ''}`}
        onClick={() => { setFocus(i); onOpen(key); }} onContextMenu={() => { setFocus(i); onMenu(key); }}>
        <span className="kv-row-name">{visibleText(key.value)}</span>
      </div>,
    );
  }
  return (
    <div className="kv-list" ref={scroller} role="listbox" data-testid="key-list" data-more={more} tabIndex={0}
      aria-label={t('kv_keys')} aria-activedescendant={at === null ? undefined : `kv-row-${at}`} onKeyDown={onKeyDown}
      onFocus={(e) => { if (e.target === e.currentTarget && focus === null && size > 0) setFocus(0); }}>
      <div className="kv-spacer" style={{ height: total * rowHeight }}>{rows}</div>
    </div>
  );
});
