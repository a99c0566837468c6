// The connections window: the list of saved connections on the left (search, reorder, context
// menu, import and export), the editor of the selection on the right.
import * as ContextMenu from '@radix-ui/react-context-menu';
import * as Dialog from '@radix-ui/react-dialog';
import * as Menu from '@radix-ui/react-dropdown-menu';
import { Ellipsis, Plus, Search, Database } from 'lucide-react';
import { memo, useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { emit, errorText, listen } from '../runtime/ipc';
import { pickFile, readClipboard, saveTextFile, writeClipboard } from '../runtime/shell';
import { confirm, DialogHost, showMessage } from '../ui/dialogs';
import { clamp, useSplitter } from '../ui/splitter';
import '../styles/ui.css';
import './connections.css';
import * as commands from './commands';
import { ConnectionEditor } from './ConnectionEditor';
import { exportFileName, readConnectionsFile, writeConnectionsFile } from './file';
import { createConnectionConfig, deepCopy, menuOrder, type ConnectionItem } from './kinds';
import { KindIcon } from './KindIcon';
import { filterItems, moveItem } from './search';
import { clipboardCandidate, parseConnectionURL, toConnectionURL } from './url';

export const searchDelay = 200; // ms after the last keystroke before the search is committed
// The list pane's width; it was kept under "pane:connections" before every pane used one scheme.
export const listPane = { name: 'connections', initial: 240, min: 220, max: 480, olderKeys: ['pane:connections'] };

interface Selection { item: ConnectionItem; serial: number }

export function ConnectionsPage() {
  const { t } = useTranslation();
  const [items, setItems] = useState<ConnectionItem[] | null>(null);
  const [selection, setSelection] = useState<Selection | null>(null);
  const [highlight, setHighlight] = useState<string | null>(null);
  const [field, setField] = useState('');
  const [committed, setCommitted] = useState<string | null>(null); // null until the stored search is applied
  const [update, setUpdate] = useState(false);
  const [importOpen, setImportOpen] = useState(false);
  const pane = useSplitter(listPane);
  const [dragging, setDragging] = useState<number | null>(null);
  const [menuItem, setMenuItem] = useState<ConnectionItem | null>(null);
  const listRef = useRef<HTMLUListElement>(null);
  const serial = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const reload = useCallback(async () => {
    try {
      setItems(await commands.listConnections());
    } catch (e) {
      setItems((old) => old ?? []);
      await showMessage(t('error'), errorText(e));
    }
  }, [t]);

  const select = (item: ConnectionItem | null) => {
    setSelection(item ? { item: deepCopy(item), serial: ++serial.current } : null);
  };

  useEffect(() => {
    void reload();
    const off = listen('refresh-connections', () => { void reload(); });
    commands.getSearch().then((s) => { setField(s ?? ''); setCommitted(s ?? ''); }).catch(() => setCommitted(''));
    commands.updateAvailable().then(setUpdate).catch(() => {});
    return off;
  }, [reload]);

  const commit = (text: string) => {
    setCommitted(text);
    setHighlight(null);
    listRef.current?.scrollTo({ top: 0 });
    commands.setSearch(text).catch(() => {});
  };

  const onSearch = (text: string) => {
    setField(text);
    if (timer.current) clearTimeout(timer.current);
    if (text === '') commit('');
    else timer.current = setTimeout(() => commit(text), searchDelay);
  };

  const shown = useMemo(() => (items && committed !== null ? filterItems(items, committed) : null), [items, committed]);
  const canDrag = committed === '';
  const indexOf = useMemo(() => new Map((items ?? []).map((item, k) => [item.cid, k])), [items]);
  const savedIds = useMemo(() => new Set((items ?? []).map((i) => i.cid)), [items]);

  useEffect(() => {
    const id = highlight ?? selection?.item.cid;
    if (!id) return;
    listRef.current?.querySelector(`[data-cid="${CSS.escape(id)}"]`)?.scrollIntoView({ block: 'nearest' });
  }, [highlight, selection?.item.cid]);

  const open = (item: ConnectionItem, close: boolean) => {
    commands.openItem(item, close, true).catch((e) => showMessage(t('error'), errorText(e)));
  };

  const onSearchKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (!shown || shown.length === 0) return;
    const at = shown.findIndex((i) => i.cid === highlight);
    if (e.key === 'ArrowDown') { e.preventDefault(); setHighlight(shown[Math.min(at + 1, shown.length - 1)].cid); }
    else if (e.key === 'ArrowUp') { e.preventDefault(); if (at > 0) setHighlight(shown[at - 1].cid); }
    else if (e.key === 'Enter') {
      const item = shown.find((i) => i.cid === highlight);
      if (item) open(item, !e.ctrlKey);
    }
  };

  const reorder = (from: number, to: number) => {
    if (!items || from === to) return;
    const next = moveItem(items, from, to);
    setItems(next);
    commands.sortConnections(next.map((i) => i.cid)).catch((e) => showMessage(t('error'), errorText(e)));
  };

  const duplicate = async (item: ConnectionItem) => {
    try {
      const cid = await commands.createConnection(`${item.name} Copy`, item.config);
      const list = items ?? [];
      const at = list.findIndex((i) => i.cid === item.cid);
      const next = [...list];
      next.splice(at + 1, 0, { cid, name: `${item.name} Copy`, config: deepCopy(item.config) });
      setItems(next);
      await commands.sortConnections(next.map((i) => i.cid));
    } catch (e) {
      await showMessage(t('error'), errorText(e));
    }
    await reload();
  };

  const copyUrl = async (item: ConnectionItem) => {
    try {
      await writeClipboard(await toConnectionURL(item));
    } catch (e) {
      await showMessage(t('error'), errorText(e));
    }
  };

  const remove = async (item: ConnectionItem) => {
    const ok = await confirm(t('deleteConnection'), t('deleteConfirm', { name: item.name }), t('delete'), true);
    if (!ok) return;
    try {
      await commands.deleteConnection(item.cid);
    } catch (e) {
      await showMessage(t('deleteFailed'), errorText(e));
      return;
    }
    const remaining = (items ?? []).filter((i) => i.cid !== item.cid);
    setSelection((s) => (s && (s.item.cid === item.cid || remaining.length === 0) ? null : s));
    await emit('refresh-connections');
  };

  const importFile = async () => {
    let text: string;
    try {
      const file = await pickFile([{ name: 'JSON', extensions: ['json'] }]);
      if (!file) return;
      text = await file.text();
    } catch (e) {
      await showMessage(t('readFileFailed'), errorText(e));
      return;
    }
    try {
      for (const entry of readConnectionsFile(text)) await commands.createConnection(entry.name, entry.config);
    } catch (e) {
      await showMessage(t('error'), errorText(e));
    }
    await reload();
  };

  const exportFile = async () => {
    const ok = await confirm(t('export'), t('exportWarning'), t('export'));
    if (!ok) return;
    try {
      await saveTextFile(exportFileName(), writeConnectionsFile(items ?? []), [{ name: 'JSON', extensions: ['json'] }]);
    } catch (e) {
      await showMessage(t('writeFileFailed'), errorText(e));
    }
  };

  // The list items get one stable object whose functions always see the page's latest state,
  // so typing in the search field does not redraw every item.
  const latest = { select, open, reorder, setDragging, dragging };
  const latestRef = useRef(latest);
  latestRef.current = latest;
  const actions = useMemo<ItemActions>(() => ({
    click: (item, ctrl) => { if (ctrl) latestRef.current.open(item, false); else latestRef.current.select(item); },
    doubleClick: (item) => latestRef.current.open(item, true),
    dragStart: (index) => latestRef.current.setDragging(index),
    drop: (index) => { const from = latestRef.current.dragging; if (from !== null) latestRef.current.reorder(from, index); latestRef.current.setDragging(null); },
    dragEnd: () => latestRef.current.setDragging(null),
    isDragging: () => latestRef.current.dragging !== null,
  }), []);

  return (
    <div className="connections-page">
      <aside className="list-pane" style={{ width: pane.size }} aria-label={t('listPane')}>
        <div className="list-bar">
          <Menu.Root>
            <Menu.Trigger asChild>
              <button className="btn primary grow"><Plus size={15} />{t('newConnection')}</button>
            </Menu.Trigger>
            <Menu.Portal>
              <Menu.Content className="menu" align="start" sideOffset={4}>
                <Menu.Item className="menu-item" onSelect={() => setImportOpen(true)}>{t('importFromUrl')}</Menu.Item>
                <Menu.Separator className="menu-sep" />
                {menuOrder.map((kind) => (
                  <Menu.Item key={kind} className="menu-item" onSelect={() => select(createConnectionConfig(kind))}>
                    <KindIcon kind={kind} size={18} />{kind}
                  </Menu.Item>
                ))}
              </Menu.Content>
            </Menu.Portal>
          </Menu.Root>
          <Menu.Root>
            <Menu.Trigger asChild>
              <button className="btn icon" aria-label="Menu"><Ellipsis size={16} /></button>
            </Menu.Trigger>
            <Menu.Portal>
              <Menu.Content className="menu" align="end" sideOffset={4}>
                <Menu.Item className="menu-item" onSelect={() => { commands.showSettings().catch(() => {}); }}>{t('settings')}</Menu.Item>
                <Menu.Label className="menu-label">{t('connection')}</Menu.Label>
                <Menu.Item className="menu-item" onSelect={() => { void importFile(); }}>{t('import')}</Menu.Item>
                <Menu.Item className="menu-item" disabled={!items || items.length === 0} onSelect={() => { void exportFile(); }}>{t('export')}</Menu.Item>
              </Menu.Content>
            </Menu.Portal>
          </Menu.Root>
        </div>
        <div className="search">
          <Search size={14} />
          <input className="input" type="search" placeholder={t('search')} aria-label={t('search')} value={field}
            onChange={(e) => onSearch(e.target.value)} onKeyDown={onSearchKey} onBlur={() => setHighlight(null)} />
        </div>
        <ContextMenu.Root onOpenChange={(o) => { if (!o) { setHighlight(null); } }}>
          <ContextMenu.Trigger asChild>
            <ul className="list" ref={listRef} role="listbox" aria-label={t('listPane')}
              onContextMenu={(e) => {
                const cid = (e.target as HTMLElement).closest('[data-cid]')?.getAttribute('data-cid');
                const item = cid ? items?.find((i) => i.cid === cid) : undefined;
                if (!item) { e.preventDefault(); e.stopPropagation(); setMenuItem(null); return; }
                setMenuItem(item);
                setHighlight(item.cid);
              }}>
              {shown && shown.length === 0 && <li className="list-empty">{t('noConnection')}</li>}
              {shown?.map((item) => (
                <ListItem key={item.cid} item={item} index={indexOf.get(item.cid)!} canDrag={canDrag}
                  selected={selection?.item.cid === item.cid} highlighted={highlight === item.cid}
                  dragging={dragging === indexOf.get(item.cid)} actions={actions} />
              ))}
            </ul>
          </ContextMenu.Trigger>
          <ContextMenu.Portal>
            {menuItem && (
              <ContextMenu.Content className="menu">
                <ContextMenu.Item className="menu-item" onSelect={() => open(menuItem, false)}>{t('connectInNewWindow')}</ContextMenu.Item>
                <ContextMenu.Separator className="menu-sep" />
                <ContextMenu.Item className="menu-item" onSelect={() => { void duplicate(menuItem); }}>{t('duplicate')}</ContextMenu.Item>
                <ContextMenu.Item className="menu-item" onSelect={() => { void copyUrl(menuItem); }}>{t('copyAsUrl')}</ContextMenu.Item>
                <ContextMenu.Separator className="menu-sep" />
                <ContextMenu.Item className="menu-item" onSelect={() => { commands.showBackup(menuItem).catch((e) => showMessage(t('error'), errorText(e))); }}>{t('backup')}</ContextMenu.Item>
                <ContextMenu.Separator className="menu-sep" />
                <ContextMenu.Item className="menu-item danger" onSelect={() => { void remove(menuItem); }}>{t('delete')}</ContextMenu.Item>
              </ContextMenu.Content>
            )}
          </ContextMenu.Portal>
        </ContextMenu.Root>
        {update && (
          <footer className="list-footer">
            <button className="btn ghost update" onClick={() => { commands.showSettings('general').catch(() => {}); }}>
              <span className="pulse" />{t('installUpdate')}
            </button>
          </footer>
        )}
      </aside>
      <div className="resizer" onPointerDown={pane.start((x) => clamp(x, listPane.min, listPane.max))} role="separator" aria-orientation="vertical" />
      <main className="editor-pane">
        {selection ? (
          <ConnectionEditor key={selection.serial} item={selection.item} saved={savedIds.has(selection.item.cid)}
            onChange={(item) => setSelection((s) => (s ? { ...s, item } : s))}
            onSaved={(item) => { setSelection((s) => (s ? { ...s, item } : s)); void reload(); }} />
        ) : (
          <div className="placeholder"><Database size={40} strokeWidth={1.2} /><span>{t('emptyEditor')}</span></div>
        )}
      </main>
      {importOpen && <ImportDialog onClose={() => setImportOpen(false)} onImported={(item) => { setImportOpen(false); select(item); }} />}
      <DialogHost />
    </div>
  );
}

interface ItemActions {
  click: (item: ConnectionItem, ctrl: boolean) => void;
  doubleClick: (item: ConnectionItem) => void;
  dragStart: (index: number) => void;
  drop: (index: number) => void;
  dragEnd: () => void;
  isDragging: () => boolean;
}

const ListItem = memo(function ListItem({ item, index, canDrag, selected, highlighted, dragging, actions }: {
  item: ConnectionItem; index: number; canDrag: boolean; selected: boolean; highlighted: boolean; dragging: boolean; actions: ItemActions;
}) {
  return (
    <li role="option" data-cid={item.cid} title={item.name} aria-selected={selected}
      className={`list-item${selected ? ' selected' : ''}${highlighted ? ' highlighted' : ''}${dragging ? ' dragging' : ''}`}
      draggable={canDrag}
      onDragStart={(e) => { if (!canDrag) return; actions.dragStart(index); e.dataTransfer.effectAllowed = 'move'; e.dataTransfer.setData('text/plain', item.cid); }}
      onDragOver={(e) => { if (actions.isDragging()) e.preventDefault(); }}
      onDrop={(e) => { e.preventDefault(); actions.drop(index); }}
      onDragEnd={actions.dragEnd}
      onClick={(e) => actions.click(item, e.ctrlKey)}
      onDoubleClick={() => actions.doubleClick(item)}>
      <KindIcon kind={item.config.type} />
      <span className="list-name">{item.name}</span>
    </li>
  );
});

function ImportDialog({ onClose, onImported }: { onClose: () => void; onImported: (item: ConnectionItem) => void }) {
  const { t } = useTranslation();
  const [text, setText] = useState('');
  useEffect(() => {
    readClipboard().then((c) => setText((old) => old || clipboardCandidate(c))).catch(() => {});
  }, []);
  const run = async () => {
    try {
      onImported(await parseConnectionURL(text));
    } catch (e) {
      await showMessage(t('error'), errorText(e));
    }
  };
  return (
    <Dialog.Root open onOpenChange={(o) => { if (!o) onClose(); }}>
      <Dialog.Portal>
        <Dialog.Overlay className="overlay" />
        <Dialog.Content className="dialog" aria-describedby={undefined}>
          <Dialog.Title asChild><h2>{t('importFromUrl')}</h2></Dialog.Title>
          <input className="input" autoFocus value={text} placeholder={t('urlPlaceholder')} aria-label={t('url')} spellCheck={false}
            onChange={(e) => setText(e.target.value)} onKeyDown={(e) => { if (e.key === 'Enter' && text) void run(); }} />
          <div className="actions">
            <button className="btn" onClick={onClose}>{t('cancel')}</button>
            <button className="btn primary" disabled={text === ''} onClick={run}>{t('import')}</button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
