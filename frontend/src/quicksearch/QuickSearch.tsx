// The quick search of a database window: the header's "Quick Search" button (and Ctrl+P) opens
// one dialog that finds, by a few letters of their names, the window's tools, the saved
// connections, the tables and the saved queries, and runs the chosen one. The items are read
// when the dialog opens; the saved connections again whenever the connection list changes. A
// database of tens of thousands of tables stays live: the titles are ranked off the page's thread
// and the list draws only the rows in view.
import * as Dialog from '@radix-ui/react-dialog';
import { Bot, Database, DatabaseBackup, Eye, FileCode, Plug, RefreshCw, Search, Table2, type LucideIcon } from 'lucide-react';
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText } from '../runtime/ipc';
import { showMessage } from '../ui/dialogs';
import { focusActiveTab } from '../ui/focusTab';
import { useWindowStore } from '../window/store';
import { itemKey, opensTab, rowsInView, settle, step, type Item, type OwnTool, type Selection } from './items';
import { tabKinds } from '../window/tabKinds';
import { prepareRanking, rankOffThread } from './ranker';
import { runQuickItem } from './runItem';
import { useSearchItems } from './useItems';
import { IconButton } from '../ui/IconButton';
import './locales';
import './quicksearch.css';

export const searchDelay = 200; // ms after the last keystroke
export const rowHeight = 36;
const listHeight = 400; // the dialog's own height: the most the list can show before it is measured
const spareRows = 10; // drawn beyond the view on either side, so a scroll shows no gap

const ownToolIcons: Record<OwnTool, LucideIcon> = {
  newQuery: FileCode, aiAssistant: Bot, manageConnections: Database, reconnect: RefreshCw, backupDatabase: DatabaseBackup,
};

function iconOf(item: Item): LucideIcon {
  switch (item.kind) {
    case 'tool': return opensTab(item.tool) ? tabKinds[item.tool].icon : ownToolIcons[item.tool];
    case 'connection': return Plug;
    case 'table': return item.tableType === 'view' ? Eye : Table2;
    case 'query': return FileCode;
  }
}

// Ctrl+P, the window's key for this dialog.
export const isQuickSearchKey = (e: { key: string; ctrlKey: boolean; metaKey?: boolean; shiftKey: boolean; altKey: boolean }) =>
  (e.ctrlKey || !!e.metaKey) && !e.shiftKey && !e.altKey && e.key.toLowerCase() === 'p';

export function QuickSearch() {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!isQuickSearchKey(e)) return;
      e.preventDefault();
      setOpen(true);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  return (
    <Dialog.Root open={open} onOpenChange={setOpen}>
      <Dialog.Trigger asChild>
        <IconButton label={t('db_quickSearch')} title={`${t('db_quickSearch')} (Ctrl+P)`}><Search size={16} /></IconButton>
      </Dialog.Trigger>
      {open && <SearchDialog onClose={() => setOpen(false)} />}
    </Dialog.Root>
  );
}

function SearchDialog({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation();
  const store = useWindowStore();
  const items = useSearchItems(store, t);
  const titles = useMemo(() => items.map((i) => i.title), [items]);
  useEffect(prepareRanking, []);

  const [typed, setTyped] = useState('');
  const [search, setSearch] = useState('');
  useEffect(() => {
    const id = setTimeout(() => setSearch(typed), searchDelay);
    return () => clearTimeout(id);
  }, [typed]);
  // The order of the last search ranked (null: every item, as listed); a later answer replaces it,
  // an answer to an older search is dropped.
  const [order, setOrder] = useState<{ titles: readonly string[]; search: string; at: ArrayLike<number> | null }>({ titles, search: '', at: null });
  useEffect(() => {
    if (search.trim() === '') {
      setOrder({ titles, search, at: null });
      return;
    }
    let live = true;
    void rankOffThread(titles, search).then((at) => { if (live) setOrder({ titles, search, at }); });
    return () => { live = false; };
  }, [titles, search]);
  // Until the titles of a new list are ranked, the list shows them all.
  const ranked = order.titles === titles ? order.at : null;
  const count = ranked ? ranked.length : items.length;
  const itemAt = (i: number): Item => items[ranked ? ranked[i] : i];

  const [picked, setPicked] = useState<Selection>(null);
  const selected = settle(picked, count);
  const listRef = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: listHeight });
  const measure = () => {
    const el = listRef.current;
    if (el) setView({ top: el.scrollTop, height: el.clientHeight || listHeight });
  };
  useLayoutEffect(measure, []);

  const type = (text: string) => {
    setTyped(text);
    setPicked(null);
    if (listRef.current) listRef.current.scrollTop = 0;
  };

  const moveTo = (next: Selection) => {
    setPicked(next);
    const el = listRef.current;
    if (!el || next === null) return;
    if (next * rowHeight < el.scrollTop) el.scrollTop = next * rowHeight;
    else if ((next + 1) * rowHeight > el.scrollTop + el.clientHeight) el.scrollTop = (next + 1) * rowHeight - el.clientHeight;
    measure();
  };

  // An item that ran moves the focus where it leads (a console's input, a new tab): the
  // dialog then leaves it there instead of giving it back to its button.
  const ran = useRef(false);
  const runItem = (item: Item) => {
    if (ran.current) return;
    ran.current = true;
    onClose();
    // A tab the item opens takes the keys, as a tab clicked open does.
    void runQuickItem(store, item, t).then(() => { if (item.kind === 'table' || item.kind === 'query' || (item.kind === 'tool' && (opensTab(item.tool) || item.tool === 'newQuery'))) focusActiveTab(); })
      .catch((e) => showMessage(t('qs_error'), errorText(e)));
  };

  const onKeyDown = (e: ReactKeyboardEvent) => {
    if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
      e.preventDefault();
      moveTo(step(selected, count, e.key === 'ArrowUp' ? 'up' : 'down'));
    } else if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
      e.preventDefault();
      // What is typed but not yet shown is ranked first, so Enter runs what the user sees next.
      const shownFor = ranked ? order.search : '';
      if (typed.trim() !== shownFor.trim()) {
        const now = typed;
        if (now.trim() === '') { if (items.length > 0) runItem(items[0]); return; }
        void rankOffThread(titles, now).then((at) => { if (at.length > 0) runItem(items[at[0]]); });
        return;
      }
      if (selected !== null) runItem(itemAt(selected));
    }
  };

  const [first, end] = rowsInView(view.top, view.height, count, rowHeight, spareRows);
  const drawn: Item[] = [];
  for (let i = first; i < end; i++) drawn.push(itemAt(i));

  return (
    <Dialog.Portal>
      <Dialog.Overlay className="overlay qs-overlay" />
      <Dialog.Content className="qs-dialog" aria-describedby={undefined} onKeyDown={onKeyDown} data-testid="quick-search"
        onCloseAutoFocus={(e) => { if (ran.current) e.preventDefault(); }}>
        <Dialog.Title className="qs-hidden">{t('db_quickSearch')}</Dialog.Title>
        <div className="qs-field">
          <Search size={16} className="qs-field-icon" />
          <input className="qs-input" autoFocus placeholder={t('qs_placeholder')} aria-label={t('qs_placeholder')} value={typed}
            spellCheck={false} onChange={(e) => type(e.target.value)} />
        </div>
        <div className="qs-list" ref={listRef} role="listbox" aria-label={t('db_quickSearch')} onScroll={measure}
          data-search={ranked ? order.search : ''}>
          {count === 0 && <div className="qs-empty">{t('qs_noResult')}</div>}
          <div className="qs-rows" style={{ height: count * rowHeight }}>
            {drawn.map((item, k) => {
              const i = first + k;
              const Icon = iconOf(item);
              return (
                <div key={itemKey(item)} role="option" aria-selected={i === selected} aria-setsize={count} aria-posinset={i + 1}
                  className={`qs-row${i === selected ? ' selected' : ''}`} style={{ top: i * rowHeight }}
                  data-testid="qs-row" title={item.title} onMouseMove={() => { if (i !== selected) setPicked(i); }} onClick={() => runItem(item)}>
                  <Icon size={16} className="qs-row-icon" />
                  <span className="qs-row-title">{item.title}</span>
                </div>
              );
            })}
          </div>
        </div>
      </Dialog.Content>
    </Dialog.Portal>
  );
}

export { runQuickItem } from './runItem';
