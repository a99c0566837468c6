// The frame of a database window: the title bar with the connection's state, the side pane, the
// tab bar and tab area, and the AI chat panel. State lives in the window's store; this file only
// draws it and turns clicks and keys into store calls.
import { lazy, memo, Suspense, useEffect, useMemo, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { Bot, Database, Table2 } from 'lucide-react';
import { askToTrustFirstKey, untrustedServerKey } from '../connections/firstContact';
import { closeWindow, errorText } from '../runtime/ipc';
import { DialogHost, showMessage } from '../ui/dialogs';
import { shortcutOf } from './shortcuts';
import { WindowStore, WindowStoreContext, useWindow, useWindowStore } from '../window/store';
import { activeTab, tabKey, tabTitle } from '../window/tabs';
import { TabBody } from './TabBody';
import { startWindow } from './startWindow';
import { inStandby } from './standby';
import * as commands from './commands';
import { SqlSidePane as SqlSidePaneOf } from './SqlSidePane';
import { KeyBrowser as KeyBrowserOf } from '../kv/KeyBrowser';
import { QuickSearch as QuickSearchOf } from '../quicksearch/QuickSearch';
import { clamp, useSplitter } from '../ui/splitter';
import { IconButton } from '../ui/IconButton';
import { closeAsking, failed, startDragging, useCloseRequests } from './frame';
import { ConnectionBadge as ConnectionBadgeOf, TransactionBadge as TransactionBadgeOf } from './TitleBadges';
import { TabBar as TabBarOf } from './TabBar';
import './locales';
import '../styles/ui.css';
import '../connections/connections.css';
import './database.css';
import { visibleText } from '../ui/visibleText';

// Side pane and chat panel widths, with the limits the frame keeps them in.
export const sidePane = { name: 'main', initial: 220, min: 180, max: 520 };
export const chatPane = { name: 'chatPanel', initial: 320, min: 200, max: 720 };
const minTabArea = 192;

// The frame's parts that read the window's state themselves: a change that redraws the frame (its
// title, a new connection, the tabs) redraws only those whose own part of the state changed, so
// that a woken window's connect, and the tree's answer after it, do not wait for the whole frame.
const SqlSidePane = memo(SqlSidePaneOf);
const KeyBrowser = memo(KeyBrowserOf);
const QuickSearch = memo(QuickSearchOf);
const ConnectionBadge = memo(ConnectionBadgeOf);
const TransactionBadge = memo(TransactionBadgeOf);
const TabBar = memo(TabBarOf);

// The chat panel (with the model clients and charts) loads when it first opens.
const ChatPanel = lazy(() => import('../ai/ChatPanel').then((m) => ({ default: m.ChatPanel })));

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

// The connection's name in the title bar, and the window's title: drawn by parts of their own, so
// that a new connection (a woken window's first) redraws them and the badges, not the frame.
function WindowName() {
  const name = useWindow((s) => s.connection.connection?.name ?? '');
  return <span className="db-name" title={name}>{name}</span>;
}

function WindowTitle() {
  const { t } = useTranslation();
  const connection = useWindow((s) => s.connection.connection);
  const current = useWindow((s) => activeTab(s.tabs));
  const name = connection?.name ?? '';
  const title = current ? `${visibleText(tabTitle(current, t))} — ${name}` : name;
  // A frame drawn ahead in standby names no window yet: its window's connection names it once taken.
  useEffect(() => { if (!inStandby()) document.title = title || 'Tessalune'; }, [title, connection]);
  return <div className="db-title" data-testid="window-title">{title}</div>;
}

function Frame() {
  const store = useWindowStore();
  const { t } = useTranslation();
  // Not the connection itself: the frame is drawn again for a change of kind (a key-value
  // store's browser in the SQL side pane's place), not for each connection or step of its connect.
  const keyValue = useWindow((s) => s.connection.keyValue);
  const tabs = useWindow((s) => s.tabs);
  const chatOpen = useWindow((s) => s.chatPanel);

  useCloseRequests(store, t);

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
      <FirstContact />
      <header className="db-titlebar" onPointerDown={startDragging}>
        <ConnectionBadge />
        <WindowName />
        <TransactionBadge />
        <IconButton label={t('db_manageConnections')} title={`${t('db_manageConnections')} (Ctrl+N)`}
          onClick={() => void commands.showConnectionsWindow().catch(failed(t))}><Database size={16} /></IconButton>
        <QuickSearch />
        <WindowTitle />
        <button className={`btn ghost icon${chatOpen ? ' on' : ''}`} title={`${t('db_aiChat')} (Shift+Ctrl+I)`} aria-label={t('db_aiChat')}
          aria-pressed={chatOpen} onClick={() => void store.toggleChatPanel().catch(failed(t))}><Bot size={16} /></button>
      </header>
      <div className="db-body" ref={bodyRef}>
        <aside className="db-side" style={{ width: side.size }}>
          {keyValue ? <KeyBrowser /> : <SqlSidePane />}
        </aside>
        <div className="resizer" role="separator" aria-orientation="vertical"
          onPointerDown={side.start((x) => clamp(x, sidePane.min, Math.min(sidePane.max, room(chatOpen ? chat.size : 0))))} />
        <main className="db-tabs-area">
          <TabBar />
          <div className="db-tab-content">
            {tabs.tabs.length === 0 && <div className="placeholder db-empty"><Table2 size={56} strokeWidth={1.2} /><span>{t(keyValue ? 'db_noTabKv' : 'db_noTab')}</span></div>}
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

// A connection through an SSH server met for the first time: the tunnel refused it before any
// login; the key's fingerprint is shown and the user asked, once for each attempt, and a trusted
// key connects again at once. A part of its own, drawn again with each attempt, which the frame
// is not.
function FirstContact() {
  const store = useWindowStore();
  const { t } = useTranslation();
  const error = useWindow((s) => s.connection.error);
  const attempt = useWindow((s) => s.connection.attempt);
  const asked = useRef(0);
  useEffect(() => {
    if (error === null || !error.includes(untrustedServerKey) || asked.current === attempt) return;
    asked.current = attempt;
    void askToTrustFirstKey(t, store.getState().connection.connection?.config, error)
      .then((trusted) => { if (trusted) void store.reconnect(); }, (e) => showMessage(t('error'), errorText(e)));
  }, [error, attempt, store, t]);
  return null;
}
