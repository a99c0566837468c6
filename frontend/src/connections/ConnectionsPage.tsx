// The connections window: the list of saved connections on the left (search, reorder, context
// menu, import and export), the editor of the selection on the right.
import * as ContextMenu from '@radix-ui/react-context-menu';
import { Search, Database, FileWarning } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText, listen } from '../runtime/ipc';
import { DialogHost, showMessage } from '../ui/dialogs';
import { isMenuKey, openMenuAt } from '../ui/keys';
import { clamp, useSplitter } from '../ui/splitter';
import { ContextMenuItem } from '../ui/MenuItem';
import '../styles/ui.css';
import './connections.css';
import './locales';
import { useConnectionActions } from './actions';
import * as commands from './commands';
import { ConnectionEditor } from './ConnectionEditor';
import { exportConnections } from './importExport';
import { ImportDialog } from './ImportDialog';
import { listPane } from './firstFrame';
import { createConnectionConfig } from './kinds';
import { ListItem, type ItemActions } from './ListItem';
import { ListMenu, NewConnectionMenu } from './listMenus';
import * as L from './list';
import { shownItems, shownUnreadable } from './list';
import { filterItems } from './search';
import { ListStore, useList } from './store';
import { UnreadablePanel } from './UnreadablePanel';

export { searchDelay } from './store';

export function ConnectionsPage() {
  const { t } = useTranslation();
  const store = useMemo(() => new ListStore(), []);
  const state = useList(store);
  const { items, unreadable, broken, selection, highlight, field, committed, update, importOpen, dragging, menuItem } = state;
  const pane = useSplitter(listPane);
  const listRef = useRef<HTMLUListElement>(null);

  const fail = useCallback((title: string) => (e: unknown) => showMessage(title, errorText(e)), []);
  // Once the store made its sealing key in a file, the user learns it after the next read.
  const telling = useRef(false);
  const tellKeyFile = useCallback(async () => {
    if (telling.current) return;
    telling.current = true;
    try {
      const path = await commands.takeKeyFileNotice();
      if (path !== null) await showMessage(t('cl_keyFileTitle'), t('cl_keyFileText', { path }));
    } finally {
      telling.current = false;
    }
  }, [t]);
  const reload = useCallback(() => store.reload().then(tellKeyFile).catch(fail(t('error'))), [store, fail, t, tellKeyFile]);

  useEffect(() => {
    void reload();
    const off = listen('refresh-connections', () => { void reload(); });
    store.loadSettings();
    return () => { off(); store.dispose(); };
  }, [store, reload]);

  // A new search starts at the top of the list.
  useEffect(() => { listRef.current?.scrollTo?.({ top: 0 }); }, [committed]);

  const shown = useMemo(() => shownItems(state), [items, committed]); // the rest of the state does not change what shows
  const canDrag = committed === '';
  const indexOf = useMemo(() => new Map((items ?? []).map((item, k) => [item.cid, k])), [items]);
  const shownBroken = useMemo(() => shownUnreadable(state), [unreadable, committed]);
  // An unreadable connection saved anew from the form replaces its stored row.
  const savedIds = useMemo(() => new Set([...(items ?? []), ...unreadable].map((i) => i.cid)), [items, unreadable]);

  useEffect(() => {
    const id = highlight ?? selection?.item.cid;
    if (!id) return;
    listRef.current?.querySelector(`[data-cid="${CSS.escape(id)}"]`)?.scrollIntoView({ block: 'nearest' });
  }, [highlight, selection?.item.cid]);

  const { open, choose, duplicate, copyUrl, remove, showBroken, importFile } = useConnectionActions(store, t, reload, fail);

  const onSearchKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (!shown || shown.length === 0) return;
    if (e.key === 'ArrowDown') { e.preventDefault(); store.update((s) => L.moveHighlight(s, 'down')); }
    else if (e.key === 'ArrowUp') { e.preventDefault(); store.update((s) => L.moveHighlight(s, 'up')); }
    else if (e.key === 'Enter') {
      // Enter opens the highlighted connection, or else the best match of the text typed (even
      // before the search's pause has shown it): a search is typed to be opened.
      const matches = field === committed || !items ? shown : filterItems(items, field);
      const item = shown.find((i) => i.cid === highlight) ?? (field.trim() !== '' ? matches[0] : undefined);
      if (item) { e.preventDefault(); open(item, !e.ctrlKey); }
    }
  };

  // The list itself takes the focus (Tab): arrows move the highlight, Enter opens the highlighted
  // connection (Ctrl+Enter keeps this window), Space shows it in the form, and the context-menu
  // key (or Shift+F10) opens its menu.
  const onListFocus = () => {
    if (highlight !== null || !shown || shown.length === 0) return;
    const at = shown.findIndex((i) => i.cid === selection?.item.cid);
    store.update((s) => L.setHighlight(s, shown[Math.max(0, at)].cid));
  };
  const onListKey = (e: KeyboardEvent<HTMLUListElement>) => {
    if (!shown || shown.length === 0) return;
    const item = shown.find((i) => i.cid === highlight);
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') { e.preventDefault(); store.update((s) => L.moveHighlight(s, e.key === 'ArrowDown' ? 'down' : 'up')); }
    else if (e.key === 'Home' || e.key === 'End') { e.preventDefault(); store.update((s) => L.setHighlight(s, shown[e.key === 'Home' ? 0 : shown.length - 1].cid)); }
    else if (e.key === 'Enter' && item) { e.preventDefault(); open(item, !e.ctrlKey); }
    else if (e.key === ' ' && item) { e.preventDefault(); void choose(item); }
    else if (isMenuKey(e) && item) {
      e.preventDefault();
      openMenuAt(listRef.current?.querySelector<HTMLElement>(`[data-cid="${CSS.escape(item.cid)}"]`));
    }
  };

  const exportFile = () => exportConnections(items ?? [], t);

  // The list rows get one stable object that reads the store, so typing in the search field
  // does not redraw every row.
  const actions = useMemo<ItemActions>(() => {
    const setDragging = (dragging: number | null) => store.update((s) => ({ ...s, dragging }));
    return {
      click: (item, ctrl) => { if (ctrl) open(item, false); else void choose(item); },
      doubleClick: (item) => open(item, true),
      dragStart: (index) => setDragging(index),
      drop: (index) => {
        const from = store.getState().dragging;
        setDragging(null);
        if (from !== null) store.reorder(from, index).catch(fail(t('error')));
      },
      dragEnd: () => setDragging(null),
      isDragging: () => store.getState().dragging !== null,
    };
  }, [store, open, choose, fail, t]);

  return (
    <div className="connections-page">
      <aside className="list-pane" style={{ width: pane.size }} aria-label={t('listPane')}>
        <div className="list-bar">
          <NewConnectionMenu onImportUrl={() => store.update((s) => ({ ...s, importOpen: true }))} onNew={(kind) => void choose(createConnectionConfig(kind))} />
          <ListMenu canExport={!!items && items.length > 0} onSettings={() => { commands.showSettings().catch(fail(t('error'))); }}
            onImport={() => { void importFile(); }} onExport={() => { void exportFile(); }} />
        </div>
        <div className="search">
          <Search size={14} />
          <input className="input" type="search" placeholder={t('search')} aria-label={t('search')} value={field}
            onChange={(e) => store.typeSearch(e.target.value)} onKeyDown={onSearchKey} onBlur={() => store.update((s) => L.setHighlight(s, null))} />
        </div>
        <ContextMenu.Root onOpenChange={(o) => { if (!o) store.update((s) => L.setHighlight(s, null)); }}>
          <ContextMenu.Trigger asChild>
            <ul className="list" ref={listRef} role="listbox" aria-label={t('listPane')} tabIndex={0}
              aria-activedescendant={highlight ? `connection-${highlight}` : undefined}
              onFocus={(e) => { if (e.target === e.currentTarget) onListFocus(); }} onKeyDown={onListKey}
              onContextMenu={(e) => {
                const cid = (e.target as HTMLElement).closest('[data-cid]')?.getAttribute('data-cid');
                const item = cid ? items?.find((i) => i.cid === cid) : undefined;
                if (!item) { e.preventDefault(); e.stopPropagation(); store.update((s) => ({ ...s, menuItem: null })); return; }
                store.update((s) => L.setHighlight({ ...s, menuItem: item }, item.cid));
              }}>
              {shown && shown.length === 0 && shownBroken.length === 0 && <li className="list-empty">{t('noConnection')}</li>}
              {shown?.map((item) => (
                <ListItem key={item.cid} item={item} index={indexOf.get(item.cid)!} canDrag={canDrag}
                  selected={selection?.item.cid === item.cid} highlighted={highlight === item.cid}
                  dragging={dragging === indexOf.get(item.cid)} actions={actions} />
              ))}
              {shown && shownBroken.map((item) => (
                <li key={item.cid} role="option" id={`connection-${item.cid}`} data-unreadable={item.cid} title={item.unreadable}
                  aria-selected={broken?.cid === item.cid} className={`list-item unreadable${broken?.cid === item.cid ? ' selected' : ''}`}
                  onClick={() => { void showBroken(item); }}>
                  <FileWarning size={18} className="unreadable-icon" aria-label={t('cl_unreadableMark')} />
                  <span className="list-name">{item.name}</span>
                </li>
              ))}
            </ul>
          </ContextMenu.Trigger>
          <ContextMenu.Portal>
            {menuItem && (
              <ContextMenu.Content className="menu">
                <ContextMenuItem onSelect={() => open(menuItem, false)}>{t('connectInNewWindow')}</ContextMenuItem>
                <ContextMenu.Separator className="menu-sep" />
                <ContextMenuItem onSelect={() => { void duplicate(menuItem); }}>{t('duplicate')}</ContextMenuItem>
                <ContextMenuItem onSelect={() => { void copyUrl(menuItem); }}>{t('copyAsUrl')}</ContextMenuItem>
                <ContextMenu.Separator className="menu-sep" />
                <ContextMenuItem onSelect={() => { commands.showBackup(menuItem).catch((e) => showMessage(t('error'), errorText(e))); }}>{t('backup')}</ContextMenuItem>
                <ContextMenu.Separator className="menu-sep" />
                <ContextMenuItem danger onSelect={() => { void remove(menuItem); }}>{t('delete')}</ContextMenuItem>
              </ContextMenu.Content>
            )}
          </ContextMenu.Portal>
        </ContextMenu.Root>
        {update && (
          <footer className="list-footer">
            <button className="btn ghost update" onClick={() => { commands.showSettings('general').catch(fail(t('error'))); }}>
              <span className="pulse" />{t('installUpdate')}
            </button>
          </footer>
        )}
      </aside>
      <div className="resizer" onPointerDown={pane.start((x) => clamp(x, listPane.min, listPane.max))} role="separator" aria-orientation="vertical" />
      <main className="editor-pane">
        {broken && !selection ? (
          <UnreadablePanel item={broken} onDelete={() => { void remove(broken); }}
            onSaveAnew={(kind) => { const fresh = createConnectionConfig(kind); store.select({ ...fresh, cid: broken.cid, name: broken.name }); }} />
        ) : selection ? (
          <ConnectionEditor key={selection.serial} item={selection.item} saved={savedIds.has(selection.item.cid)}
            onChange={(item) => store.update((s) => L.editSelection(s, item))}
            onSaved={(item) => { store.update((s) => L.savedSelection(s, item)); void reload(); }} />
        ) : (
          <div className="placeholder"><Database size={40} strokeWidth={1.2} /><span>{t('emptyEditor')}</span></div>
        )}
      </main>
      {importOpen && <ImportDialog onClose={() => store.update((s) => ({ ...s, importOpen: false }))}
        onImported={(item) => { store.update((s) => ({ ...s, importOpen: false })); void choose(item); }} />}
      <DialogHost />
    </div>
  );
}
