// The "Query" panel of a database window: the connection's saved queries, newest first, with
// "New Query", files dropped on the list becoming saved queries, and each entry's menu
// (rename, duplicate, import, export, delete). Opening, renaming and closing tabs is the
// frame's; the panel tells it through its callbacks.
import * as ContextMenu from '@radix-ui/react-context-menu';
import * as Dialog from '@radix-ui/react-dialog';
import { FileCode, LoaderCircle, Plus } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText } from '../runtime/ipc';
import { pickPath, savePath } from '../runtime/shell';
import { confirm, showMessage } from '../ui/dialogs';
import { ContextMenuItem } from '../ui/MenuItem';
import { IconButton } from '../ui/IconButton';
import '../grid/locales';
import { saveExport } from '../grid/save';
import * as commands from './commands';
import { createNewQuery } from './newQuery';
import type { QueryItem } from './commands';
import './editor.css';

export interface QueryPanelProps {
  cid: string; // the window's connection
  activeQid: string | null; // the query of the active tab
  onOpen: (query: QueryItem) => void;
  onRenamed?: (query: QueryItem) => void;
  onDeleted?: (qid: string) => void;
}

type ListState = { status: 'loading' } | { status: 'failed'; error: string } | { status: 'ready'; items: QueryItem[] };

// The list is kept per connection under "querys", so a panel mounted again shows it at once.
const cache = new Map<string, QueryItem[]>();
const cacheKey = (cid: string) => `querys:${cid}`;

export function QueryPanel({ cid, activeQid, onOpen, onRenamed, onDeleted }: QueryPanelProps) {
  const { t } = useTranslation();
  const cached = cache.get(cacheKey(cid));
  const [list, setList] = useState<ListState>(cached ? { status: 'ready', items: cached } : { status: 'loading' });
  const [dragOver, setDragOver] = useState(false);
  const [menuItem, setMenuItem] = useState<QueryItem | null>(null);
  const [renaming, setRenaming] = useState<QueryItem | null>(null);

  const put = useCallback((items: QueryItem[]) => {
    cache.set(cacheKey(cid), items);
    setList({ status: 'ready', items });
  }, [cid]);

  const reload = useCallback(async () => {
    try {
      put(await commands.queryList(cid));
    } catch (e) {
      setList((l) => (l.status === 'ready' ? l : { status: 'failed', error: errorText(e) }));
      if (cache.has(cacheKey(cid))) await showMessage(t('q_error'), errorText(e));
    }
  }, [cid, put, t]);

  useEffect(() => { void reload(); }, [reload]);

  const items = list.status === 'ready' ? list.items : [];

  const newQuery = async () => {
    try {
      const made = await createNewQuery(cid);
      put([made, ...items]);
      onOpen(made);
    } catch (e) {
      await showMessage(t('q_error'), errorText(e));
    }
  };

  const dropFiles = async (files: File[]) => {
    for (const file of files) {
      try {
        await commands.createQuery(cid, file.name, await file.text());
      } catch (e) {
        await showMessage(t('q_error'), errorText(e));
        break;
      }
    }
    await reload();
  };

  const rename = async (item: QueryItem, name: string) => {
    try {
      await commands.renameQuery(item.qid, name);
      onRenamed?.({ qid: item.qid, name });
    } catch (e) {
      await showMessage(t('q_error'), errorText(e));
    }
    await reload();
  };

  const duplicate = async (item: QueryItem) => {
    try { await commands.duplicateQuery(item.qid); } catch (e) { await showMessage(t('q_error'), errorText(e)); }
    await reload();
  };

  const importFile = async () => {
    try {
      const path = await pickPath([{ name: 'SQL', extensions: ['sql'] }]);
      if (!path) return;
      await commands.importQuery(cid, path);
    } catch (e) {
      await showMessage(t('q_importFailed'), errorText(e));
    }
    await reload();
  };

  const exportFile = async (item: QueryItem) => {
    const filter = { name: 'SQL', extensions: ['sql'] };
    try {
      const path = await savePath(`${item.name}.sql`, [filter]);
      if (path === undefined) {
        // No file dialog of the shell: the browser downloads the saved text instead.
        await saveExport(item.name, await commands.queryContent(item.qid), filter);
        return;
      }
      if (path) await commands.exportQuery(item.qid, path);
    } catch (e) {
      await showMessage(t('q_exportFailed'), errorText(e));
    }
  };

  const remove = async (item: QueryItem) => {
    const ok = await confirm(t('q_deleteQuery'), t('q_deleteConfirm', { name: item.name }), t('q_delete'), true);
    if (!ok) return;
    try {
      await commands.deleteQuery(item.qid);
    } catch (e) {
      await showMessage(t('q_error'), errorText(e));
      return;
    }
    put(items.filter((i) => i.qid !== item.qid));
    onDeleted?.(item.qid);
  };

  const loading = list.status === 'loading';
  return (
    <section className="query-panel" aria-label={t('q_query')}>
      <header className="query-panel-head">
        <strong>{t('q_query')}</strong>
        <span className="spacer" />
        <IconButton label={t('q_newQuery')} disabled={list.status !== 'ready'}
          onClick={() => { void newQuery(); }}><Plus size={15} /></IconButton>
      </header>
      <ContextMenu.Root>
        <ContextMenu.Trigger asChild>
          <ul className={`query-list${dragOver ? ' drag-over' : ''}`} role="listbox" aria-label={t('q_query')}
            onDragOver={(e) => { if (loading || !e.dataTransfer.types.includes('Files')) return; e.preventDefault(); setDragOver(true); }}
            onDragLeave={(e) => { if (!e.currentTarget.contains(e.relatedTarget as Node)) setDragOver(false); }}
            onDrop={(e) => {
              e.preventDefault();
              setDragOver(false);
              if (loading) return;
              const files = [...e.dataTransfer.files];
              if (files.length > 0) void dropFiles(files);
            }}
            onContextMenu={(e) => {
              const qid = (e.target as HTMLElement).closest('[data-qid]')?.getAttribute('data-qid');
              const item = qid ? items.find((i) => i.qid === qid) : undefined;
              if (!item) { e.preventDefault(); e.stopPropagation(); setMenuItem(null); return; }
              setMenuItem(item);
            }}>
            {loading && <li className="query-empty"><LoaderCircle size={16} className="spin" /></li>}
            {list.status === 'failed' && (
              <li className="query-empty" role="alert">
                <span>{list.error}</span>
                <button className="btn" onClick={() => { setList({ status: 'loading' }); void reload(); }}>{t('q_refresh')}</button>
              </li>
            )}
            {list.status === 'ready' && items.length === 0 && <li className="query-empty">{t('q_noQuery')}</li>}
            {items.map((item) => (
              <li key={item.qid} data-qid={item.qid} role="option" aria-selected={item.qid === activeQid} title={item.name}
                className={`query-item${item.qid === activeQid ? ' selected' : ''}`} onClick={() => onOpen(item)}>
                <FileCode size={14} /><span className="query-name">{item.name}</span>
              </li>
            ))}
          </ul>
        </ContextMenu.Trigger>
        <ContextMenu.Portal>
          {menuItem && (
            <ContextMenu.Content className="menu">
              <ContextMenuItem onSelect={() => setRenaming(menuItem)}>{t('q_rename')}</ContextMenuItem>
              <ContextMenuItem onSelect={() => { void duplicate(menuItem); }}>{t('q_duplicate')}</ContextMenuItem>
              <ContextMenu.Separator className="menu-sep" />
              <ContextMenuItem onSelect={() => { void importFile(); }}>{t('q_import')}</ContextMenuItem>
              <ContextMenuItem onSelect={() => { void exportFile(menuItem); }}>{t('q_export')}</ContextMenuItem>
              <ContextMenu.Separator className="menu-sep" />
              <ContextMenuItem danger onSelect={() => { void remove(menuItem); }}>{t('q_delete')}</ContextMenuItem>
            </ContextMenu.Content>
          )}
        </ContextMenu.Portal>
      </ContextMenu.Root>
      {renaming && <RenameDialog item={renaming} onClose={() => setRenaming(null)} onRename={(name) => { setRenaming(null); void rename(renaming, name); }} />}
    </section>
  );
}

function RenameDialog({ item, onClose, onRename }: { item: QueryItem; onClose: () => void; onRename: (name: string) => void }) {
  const { t } = useTranslation();
  const [name, setName] = useState(item.name);
  return (
    <Dialog.Root open onOpenChange={(o) => { if (!o) onClose(); }}>
      <Dialog.Portal>
        <Dialog.Overlay className="overlay" />
        <Dialog.Content className="dialog" aria-describedby={undefined}>
          <Dialog.Title asChild><h2>{t('q_rename')}</h2></Dialog.Title>
          <input className="input" autoFocus value={name} aria-label={t('q_name')} onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => { if (e.key === 'Enter') onRename(name); }} />
          <div className="actions">
            <button className="btn" onClick={onClose}>{t('q_cancel')}</button>
            <button className="btn primary" onClick={() => onRename(name)}>{t('q_rename')}</button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
