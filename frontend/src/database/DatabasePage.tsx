// The frame of a database window: the title bar with the connection's state, the side pane, the
// tab bar and tab area, and the AI chat panel. State lives in the window's store; this file only
// draws it and turns clicks and keys into store calls.
import { lazy, Suspense, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import * as ContextMenu from '@radix-ui/react-context-menu';
import * as Popover from '@radix-ui/react-popover';
import { Bot, CircleAlert, Database, LoaderCircle, Table2, X } from 'lucide-react';
import { KindIcon } from '../connections/KindIcon';
import { askToTrustFirstKey, untrustedServerKey } from '../connections/firstContact';
import { closeWindow, errorText, eventsReady, listen } from '../runtime/ipc';
import { DialogHost, showMessage } from '../ui/dialogs';
import { mayLeave } from '../window/unsaved';
import { status as statusOf } from '../window/connection';
import { shortcutOf } from './shortcuts';
import { WindowStore, WindowStoreContext, useWindow, useWindowStore } from '../window/store';
import { activeTab, tabKey, tabLabel, tabTitle, type Tab } from '../window/tabs';
import { kindOf } from '../window/tabKinds';
import { TabBody } from './TabBody';
import { startWindow } from './startWindow';
import * as commands from './commands';
import { stageMark } from '../runtime/stages';
import { QueryPanel } from '../editor/QueryPanel';
import { SchemaTree } from '../schema/SchemaTree';
import { KeyBrowser } from '../kv/KeyBrowser';
import { QuickSearch } from '../quicksearch/QuickSearch';
import { clamp, useSplitter } from '../ui/splitter';
import { IconButton } from '../ui/IconButton';
import { ContextMenuItem } from '../ui/MenuItem';
import './locales';
import '../styles/ui.css';
import '../connections/connections.css';
import './database.css';
import { visibleText } from '../ui/visibleText';

// Side pane and chat panel widths, with the limits the frame keeps them in.
export const sidePane = { name: 'main', initial: 220, min: 180, max: 520 };
export const chatPane = { name: 'chatPanel', initial: 320, min: 200, max: 720 };
export const listPane = { name: 'list', initial: 220, min: 160 }; // saved-query panel height; the tree keeps 200
const minTabArea = 192;

// The chat panel (with the model clients and charts) loads when it first opens.
const ChatPanel = lazy(() => import('../ai/ChatPanel').then((m) => ({ default: m.ChatPanel })));

type Translate = (key: string, options?: Record<string, unknown>) => string;

// The shell's request to close this window (a guarded window's close button).
export const closeRequestedEvent = 'close-requested';

// Closes tabs after asking about each one that holds unsaved work: Save saves it first, Discard
// drops it; Cancel, or a save that failed, keeps every tab open. `close` does the closing.
export async function closeAsking(store: WindowStore, tabs: readonly Tab[], t: Translate, close = () => store.closeTabs(tabs)): Promise<boolean> {
  if (!(await mayLeave(store, tabs, t))) return false;
  close();
  return true;
}

// A failure of the frame's own calls, shown in the window's message dialog.
const failed = (t: Translate) => (e: unknown) => showMessage(t('db_error'), errorText(e));

// Dragging the window by the title bar or the tab bar's free space. A drag the shell refuses
// leaves the window where it is, which the user sees already: there is nothing more to tell.
function startDragging(e: { target: EventTarget; currentTarget: EventTarget }): void {
  if (e.target === e.currentTarget) void commands.startDragging().catch(() => { /* the window stays put */ });
}

// The window's close button (or the program closing the window) asks the page first, which
// asks about every tab's unsaved work as closing the tabs would; Cancel keeps the window open.
// A failure to answer the shell (or to guard the window, which would let it close without
// asking) is shown.
function useCloseRequests(store: WindowStore, t: Translate): void {
  useEffect(() => {
    let asking = false;
    // The shell sends a request only while it waits for no answer, so every request the page
    // hears is answered: the next one is heard as soon as this answer is decided (the shell may
    // take it the moment the answer arrives), and a question that failed keeps the window.
    // The window tests read each answer from the stage marks.
    const stop = listen(closeRequestedEvent, () => {
      if (asking) return;
      asking = true;
      void mayLeave(store, store.getState().tabs.tabs, t, 'session')
        .catch((e) => { failed(t)(e); return false; })
        .then((leave) => {
          asking = false;
          return commands.answerClose(leave).then(() => stageMark('close-answered', leave ? 'confirm' : 'refuse'));
        })
        .catch((e) => { stageMark('close-answered', `failed ${String(e)}`); failed(t)(e); });
    });
    // Guarded only once the page hears the request, or a close would wait for no one.
    void eventsReady().then(() => commands.guardClose()).catch(failed(t));
    return stop;
  }, [store, t]);
}

// `started`: the page's entry has started the window on the store already (./startWindow).
export function DatabasePage({ store: given, started = false }: { store?: WindowStore; started?: boolean }) {
  const store = useMemo(() => given ?? new WindowStore(), [given]);
  useEffect(() => { if (!started) startWindow(store); }, [store, started]);
  return (
    <WindowStoreContext.Provider value={store}>
      <Frame />
    </WindowStoreContext.Provider>
  );
}

function Frame() {
  const store = useWindowStore();
  const { t } = useTranslation();
  const connection = useWindow((s) => s.connection);
  const tabs = useWindow((s) => s.tabs);
  const chatOpen = useWindow((s) => s.chatPanel);
  const current = activeTab(tabs);
  const name = connection.connection?.name ?? '';
  const title = current ? `${visibleText(tabTitle(current, t))} — ${name}` : name;

  useEffect(() => { document.title = title || 'Tessalune'; }, [title]);
  useCloseRequests(store, t);
  useFirstContact(store, t);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const action = shortcutOf(e);
      if (!action) return;
      e.preventDefault();
      const s = store.getState().tabs;
      switch (action.type) {
        case 'closeTab': {
          const a = activeTab(s);
          if (a) void closeAsking(store, [a], t);
          else void closeWindow();
          break;
        }
        case 'closeAll': void closeAsking(store, s.tabs, t, () => store.closeAllTabs()); break;
        case 'connections': void commands.showConnectionsWindow().catch(failed(t)); break;
        case 'quickSearch': break; // the quick search opens itself on this key
        case 'chatPanel': void store.toggleChatPanel().catch(failed(t)); break;
        case 'previous': store.switchTabTo('previous'); break;
        case 'next': store.switchTabTo('next'); break;
        case 'position': store.switchTabTo(action.n); break;
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [store, t]);

  const side = useSplitter(sidePane);
  const chat = useSplitter(chatPane);
  const bodyRef = useRef<HTMLDivElement>(null);
  // The tab area keeps its minimum width: each pane may grow only into what is left of it.
  const room = (other: number) => (bodyRef.current?.clientWidth ?? 10000) - other - minTabArea;

  return (
    <div className="db-page">
      <DialogHost />
      <header className="db-titlebar" onPointerDown={startDragging}>
        <ConnectionBadge />
        <span className="db-name" title={name}>{name}</span>
        <TransactionBadge />
        <IconButton label={t('db_manageConnections')} title={`${t('db_manageConnections')} (Ctrl+N)`}
          onClick={() => void commands.showConnectionsWindow().catch(failed(t))}><Database size={16} /></IconButton>
        <QuickSearch />
        <div className="db-title" data-testid="window-title">{title}</div>
        <button className={`btn ghost icon${chatOpen ? ' on' : ''}`} title={`${t('db_aiChat')} (Shift+Ctrl+I)`} aria-label={t('db_aiChat')}
          aria-pressed={chatOpen} onClick={() => void store.toggleChatPanel().catch(failed(t))}><Bot size={16} /></button>
      </header>
      <div className="db-body" ref={bodyRef}>
        <aside className="db-side" style={{ width: side.size }}>
          {connection.keyValue ? <KeyBrowser /> : <SqlSidePane />}
        </aside>
        <div className="resizer" role="separator" aria-orientation="vertical"
          onPointerDown={side.start((x) => clamp(x, sidePane.min, Math.min(sidePane.max, room(chatOpen ? chat.size : 0))))} />
        <main className="db-tabs-area">
          <TabBar />
          <div className="db-tab-content">
            {tabs.tabs.length === 0 && <div className="placeholder db-empty"><Table2 size={56} strokeWidth={1.2} /><span>{t(connection.keyValue ? 'db_noTabKv' : 'db_noTab')}</span></div>}
            {tabs.tabs.map((tab) => {
              const key = tabKey(tab);
              const shown = key === tabs.active;
              return <div key={key} className="db-tab-body" hidden={!shown}><TabBody tab={tab} active={shown} /></div>;
            })}
          </div>
        </main>
        {chatOpen && (
          <>
            <div className="resizer" role="separator" aria-orientation="vertical"
              onPointerDown={chat.start((x) => clamp(x, chatPane.min, Math.min(chatPane.max, room(side.size))), -1)} />
            <aside className="db-chat" style={{ width: chat.size }} aria-label={t('db_aiChat')}><Suspense fallback={null}><ChatPanel /></Suspense></aside>
          </>
        )}
      </div>
    </div>
  );
}

// The user's open transaction, where every tab shows it: its changes are neither seen by others
// nor kept until COMMIT, and the window's session holds its locks meanwhile.
function TransactionBadge() {
  const { t } = useTranslation();
  const open = useWindow((s) => s.transaction && statusOf(s.connection) === 'connected');
  if (!open) return null;
  return <span className="db-transaction" role="status" data-testid="transaction-open" title={t('db_transactionHint')}>{t('db_transactionOpen')}</span>;
}

// A connection through an SSH server met for the first time: the tunnel refused it before any
// login; the key's fingerprint is shown and the user asked, once for each attempt, and a trusted
// key connects again at once.
function useFirstContact(store: WindowStore, t: (key: string, o?: Record<string, unknown>) => string) {
  const error = useWindow((s) => s.connection.error);
  const attempt = useWindow((s) => s.connection.attempt);
  const asked = useRef(0);
  useEffect(() => {
    if (error === null || !error.includes(untrustedServerKey) || asked.current === attempt) return;
    asked.current = attempt;
    void askToTrustFirstKey(t, store.getState().connection.connection?.config, error)
      .then((trusted) => { if (trusted) void store.reconnect(); }, (e) => showMessage(t('error'), errorText(e)));
  }, [error, attempt, store, t]);
}

function ConnectionBadge() {
  const store = useWindowStore();
  const { t } = useTranslation();
  const connection = useWindow((s) => s.connection);
  const state = statusOf(connection);
  const kind = connection.connection?.config.type;
  if (state === 'connected' && kind) return <span className="db-badge" data-state="connected"><KindIcon kind={kind} size={18} /></span>;
  if (state === 'connecting') return <span className="db-badge" data-state="connecting" aria-label={t('db_connecting')}><LoaderCircle size={18} className="spin" /></span>;
  return (
    <Popover.Root>
      <Popover.Trigger asChild>
        <IconButton label={t('db_connectFailed')} className="db-badge" data-state="failed"><CircleAlert size={18} /></IconButton>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="menu db-error" sideOffset={6} align="start">
          <p className="db-error-text">{connection.error}</p>
          <button className="btn primary" onClick={() => void store.reconnect()}>{t('db_reconnect')}</button>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

function SqlSidePane() {
  const { t } = useTranslation();
  const store = useWindowStore();
  const cid = useWindow((s) => s.connection.connection?.cid ?? '');
  const active = useWindow((s) => activeTab(s.tabs));
  const list = useSplitter({ ...listPane, max: 100000 });
  const tabs = () => store.getState().tabs.tabs;
  return (
    <div className="db-side-split">
      <section className="db-tree"><SchemaTree /></section>
      <div className="db-hresizer" role="separator" aria-orientation="horizontal"
        onPointerDown={list.startVertical((y, total) => clamp(y, listPane.min, total - 200))} />
      <section className="db-saved" style={{ height: list.size }}>
        {cid && <QueryPanel cid={cid} activeQid={active?.kind === 'query' ? active.qid : null}
          onOpen={(q) => store.openTab({ kind: 'query', qid: q.qid, name: q.name })}
          onRenamed={(q) => {
            const old = tabs().find((x) => x.kind === 'query' && x.qid === q.qid);
            if (old) store.replaceTab(old, { kind: 'query', qid: q.qid, name: q.name });
          }}
          onDeleted={(qid) => store.closeTabs(tabs().filter((x) => x.kind === 'query' && x.qid === qid))} />}
      </section>
    </div>
  );
}

function Slot({ label }: { label: string }) {
  return <div className="db-slot"><span className="menu-label">{label}</span></div>;
}

function TabBar() {
  const store = useWindowStore();
  const { t } = useTranslation();
  const tabs = useWindow((s) => s.tabs);
  const [dragging, setDragging] = useState<number | null>(null);
  const activeRef = useRef<HTMLDivElement>(null);
  useEffect(() => { activeRef.current?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' }); }, [tabs.active]);

  return (
    <div className="db-tabbar" role="tablist" onPointerDown={startDragging}>
      {tabs.tabs.map((tab, i) => {
        const key = tabKey(tab);
        const active = key === tabs.active;
        const Icon = kindOf(tab).icon;
        const tip = i < 9 ? `${visibleText(tabTitle(tab, t))} (Ctrl+${i + 1})` : visibleText(tabTitle(tab, t));
        return (
          <ContextMenu.Root key={key} onOpenChange={(open) => { if (open) store.openTab(tab); }}>
            <ContextMenu.Trigger asChild>
              <div ref={active ? activeRef : undefined} role="tab" aria-selected={active} title={tip}
                className={`db-tab${active ? ' active' : ''}${dragging === i ? ' dragging' : ''}`}
                draggable onDragStart={(e) => { setDragging(i); e.dataTransfer.effectAllowed = 'move'; e.dataTransfer.setData('text/plain', key); }}
                onDragOver={(e) => { if (dragging !== null) e.preventDefault(); }}
                onDrop={(e) => { e.preventDefault(); if (dragging !== null) store.moveTab(dragging, i); setDragging(null); }}
                onDragEnd={() => setDragging(null)}
                onMouseDown={(e) => { if (e.button === 0) store.openTab(tab); }}
                onAuxClick={(e) => { if (e.button === 1) { e.preventDefault(); void closeAsking(store, [tab], t); } }}>
                <Icon size={14} className="db-tab-icon" />
                <span className="db-tab-label">{visibleText(tabLabel(tab, t))}</span>
                <button className="db-tab-close" aria-label={`${t('db_close')} (Ctrl+W)`} title={`${t('db_close')} (Ctrl+W)`}
                  onMouseDown={(e) => e.stopPropagation()} onClick={() => void closeAsking(store, [tab], t)}><X size={12} /></button>
              </div>
            </ContextMenu.Trigger>
            <ContextMenu.Portal>
              <ContextMenu.Content className="menu">
                <ContextMenuItem onSelect={() => void closeAsking(store, [tab], t)}>{t('db_close')}</ContextMenuItem>
                <ContextMenuItem onSelect={() => void closeAsking(store, tabs.tabs, t, () => store.closeAllTabs())}>{t('db_closeAll')}</ContextMenuItem>
                <ContextMenuItem disabled={tabs.tabs.length === 1}
                  onSelect={() => void closeAsking(store, tabs.tabs.filter((x) => tabKey(x) !== key), t, () => store.closeOtherTabs(tab))}>{t('db_closeOthers')}</ContextMenuItem>
              </ContextMenu.Content>
            </ContextMenu.Portal>
          </ContextMenu.Root>
        );
      })}
    </div>
  );
}

