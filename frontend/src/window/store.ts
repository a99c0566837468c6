// The store of one database window: its state as plain data (connection, tabs, chat panel),
// changed only through the update functions of connection.ts and tabs.ts, plus the effects at the
// edge: connecting, the SQL dialect, the catalogue cache and native commands. Components read
// the state with `useWindow` and call the store's methods; tabs reach it through `useWindowStore`.
import { createContext, useContext, useSyncExternalStore } from 'react';
import type { ConnectionItem } from '../connections/kinds';
import { Catalogue } from '../catalogue/catalogue';
import { Dialect, nativePort, type SqlPort } from '../dialect/dialect';
import { errorText, invoke, onStatementsRan } from '../runtime/ipc';
import { getStorage, setStorage, storageKeys } from '../runtime/storage';
import { Store } from '../ui/store';
import * as C from './connection';
import * as T from './tabs';

export interface WindowState {
  connection: C.ConnectionState;
  tabs: T.TabsState;
  chatPanel: boolean;
  // Whether the session is inside a transaction its user opened, as its last statement left it.
  transaction: boolean;
}

export const initialWindowState: WindowState = { connection: C.noConnection, tabs: T.emptyTabs, chatPanel: false, transaction: false };

// The native side as the store uses it; tests give their own.
export interface WindowPort extends SqlPort {
  invoke<R = unknown>(command: string, args?: Record<string, unknown>): Promise<R>;
}

// What a tab that holds work not saved yet tells the frame before it closes the tab.
export interface TabGuard {
  unsaved(): boolean; // whether closing now would lose work
  save(): Promise<boolean>; // saves (or commits) the work; false when that failed
}

export const nativeWindowPort: WindowPort = { ...nativePort, invoke: (command, args = {}) => invoke(command, args) };

export class WindowStore extends Store<WindowState> {
  private waiters: (() => void)[] = [];
  private guards = new Map<string, TabGuard>();
  private transactionReads = 0; // the latest read of the transaction state is kept
  private watchingStatements = false;
  readonly dialect: Dialect;
  readonly catalogue: Catalogue;

  constructor(private readonly port: WindowPort = nativeWindowPort) {
    super(initialWindowState);
    // Every SQL call hears whether the connection went with it, as the window's other calls do.
    const watched = <A extends unknown[], R>(f: (...a: A) => Promise<R>) => (...a: A): Promise<R> => f(...a).catch((e: unknown) => {
      this.noteLost(e);
      throw e;
    });
    this.dialect = new Dialect({
      ...port,
      select: watched(port.select.bind(port)), selectRows: port.selectRows && watched(port.selectRows.bind(port)), query: watched(port.query.bind(port)), execute: watched(port.execute.bind(port)),
      transaction: watched(port.transaction.bind(port)), call: watched(port.call.bind(port)),
    });
    this.catalogue = new Catalogue(() => this.dialect.kind, (sql) => this.dialect.select(sql), (sql) => this.dialect.selectRows(sql));
  }

  private updateTabs(f: (s: T.TabsState) => T.TabsState): void {
    const tabs = f(this.state.tabs);
    if (tabs !== this.state.tabs) this.replace({ ...this.state, tabs });
  }

  // ---- connection ----

  get connection(): ConnectionItem | null { return this.state.connection.connection; }
  get status(): C.Status { return C.status(this.state.connection); }

  // Starts a connect attempt; only the latest attempt's outcome is kept. `answered`: the connect's
  // answer is in already (a woken window's, sent from the top of its page), so the attempt is
  // told with its outcome, as one change the window draws once; were the outcome not there by the
  // end of this task after all, the attempt is told then, as any other.
  async connect(connection: ConnectionItem | null = this.connection, answered = false): Promise<void> {
    if (!connection) return;
    const s = C.startAttempt(this.state.connection, connection);
    const attempt = s.attempt;
    // A new session holds no transaction of the old one's.
    ++this.transactionReads;
    if (answered) {
      this.state = { ...this.state, connection: s, transaction: false };
      setTimeout(() => { if (this.state.connection === s) this.tell(); }, 0);
    } else {
      this.replace({ ...this.state, connection: s, transaction: false });
    }
    try {
      await this.dialect.connect(connection.config);
      if (attempt !== this.state.connection.attempt) return;
      this.catalogue.invalidate();
      this.replace({ ...this.state, connection: C.attemptSucceeded(this.state.connection, attempt) });
      if (!this.watchingStatements) {
        // Every statement this window runs may open or end a transaction of its user's.
        this.watchingStatements = true;
        onStatementsRan(() => { void this.readTransaction(); });
      }
      // The connection's initial statement may have opened one.
      void this.readTransaction();
      const waiting = this.waiters;
      this.waiters = [];
      for (const w of waiting) w();
    } catch (e) {
      this.replace({ ...this.state, connection: C.attemptFailed(this.state.connection, attempt, errorText(e)) });
    }
  }

  reconnect(): Promise<void> { return this.connect(); }

  // Resolves once an attempt has succeeded: tools that need the connection wait here.
  whenConnected(): Promise<void> {
    if (this.status === 'connected') return Promise.resolve();
    return new Promise((resolve) => this.waiters.push(resolve));
  }

  // Calls a native command on this window (the window's label travels with it).
  // A failure that says the connection went (a key-value store's dropped tunnel) ends the
  // connected state, whichever tool met it.
  run<R = unknown>(command: string, args: Record<string, unknown> = {}): Promise<R> {
    return this.port.invoke<R>(command, args).catch((e: unknown) => {
      this.noteLost(e);
      throw e;
    });
  }

  // ---- the user's transaction ----

  // Reads whether the session is inside a transaction its user opened (an engine that cannot tell
  // answers no) and keeps it in the state.
  async readTransaction(): Promise<boolean> {
    const serial = ++this.transactionReads;
    const open = this.status === 'connected'
      ? await this.port.invoke<boolean | null>('sql_in_transaction').catch(() => null) === true
      : false;
    if (serial === this.transactionReads && open !== this.state.transaction) this.replace({ ...this.state, transaction: open });
    return open;
  }

  // Ends the user's transaction as they chose; a failure rejects.
  async endTransaction(how: 'COMMIT' | 'ROLLBACK'): Promise<void> {
    await this.dialect.execute(how);
    await this.readTransaction();
  }

  // A failure met outside the window's own calls (a query tab's statement): when it says the
  // connection went with it, the connection counts as lost.
  noteLost(e: unknown): void {
    const lost = C.connectionLost(this.state.connection, errorText(e));
    if (lost !== this.state.connection) this.replace({ ...this.state, connection: lost });
  }

  // ---- tabs ----

  get tabs(): T.TabsState { return this.state.tabs; }
  openTab(tab: T.Tab): void { this.updateTabs((s) => T.switchTabTo(s, tab)); }
  switchTabTo(target: T.Target): void { this.updateTabs((s) => T.switchTabTo(s, target)); }
  replaceTab(old: T.Tab, next: T.Tab): void { this.updateTabs((s) => T.replaceTab(s, old, next)); }
  closeTabs(tabs: readonly T.Tab[]): void { this.updateTabs((s) => T.closeTabs(s, tabs)); }
  closeOtherTabs(keep: T.Tab): void { this.updateTabs((s) => T.closeOtherTabs(s, keep)); }
  closeAllTabs(): void { this.updateTabs(() => T.closeAllTabs()); }
  moveTab(from: number, to: number): void { this.updateTabs((s) => T.moveTab(s, from, to)); }

  // A tab body registers its guard while it is mounted; the returned function removes it.
  guardTab(tab: T.Tab, guard: TabGuard): () => void {
    const key = T.tabKey(tab);
    this.guards.set(key, guard);
    return () => { if (this.guards.get(key) === guard) this.guards.delete(key); };
  }

  // The guard of a tab that holds unsaved work, or null.
  unsavedWork(tab: T.Tab): TabGuard | null {
    const guard = this.guards.get(T.tabKey(tab));
    return guard && guard.unsaved() ? guard : null;
  }

  // ---- chat panel ----

  async loadChatPanel(): Promise<void> {
    const cid = this.connection?.cid;
    if (!cid) return;
    const open = await getStorage(cid, storageKeys.chatPanel.key, storageKeys.chatPanel.form);
    if (open !== undefined) this.replace({ ...this.state, chatPanel: open });
  }

  async toggleChatPanel(): Promise<void> {
    const chatPanel = !this.state.chatPanel;
    this.replace({ ...this.state, chatPanel });
    const cid = this.connection?.cid;
    if (cid) await setStorage(cid, storageKeys.chatPanel.key, chatPanel);
  }
}

export const WindowStoreContext = createContext<WindowStore | null>(null);

export function useWindowStore(): WindowStore {
  const store = useContext(WindowStoreContext);
  if (!store) throw new Error('useWindowStore outside a database window');
  return store;
}

// Reads a part of the window's state; the component redraws when that part changes.
export function useWindow<T>(select: (s: WindowState) => T): T {
  const store = useWindowStore();
  return useSyncExternalStore(store.subscribe, () => select(store.getState()));
}
