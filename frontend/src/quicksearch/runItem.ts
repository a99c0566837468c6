// Runs what a quick-search item stands for: a table's or a query's tab, another connection's
// window, or one of the window's tools.
import { openItem, showBackup } from '../connections/commands';
import { createNewQuery } from '../editor/newQuery';
import type { WindowStore } from '../window/store';
import * as commands from './commands';
import { opensTab, type Item } from './items';

export async function runQuickItem(store: WindowStore, item: Item, t: (key: string) => string): Promise<void> {
  const own = store.connection;
  switch (item.kind) {
    case 'table':
      store.openTab({ kind: 'preview', schema: item.schema, table: item.table, tableType: item.tableType });
      return;
    case 'query':
      store.openTab({ kind: 'query', qid: item.query.qid, name: item.query.name });
      return;
    case 'connection':
      // The window's own connection connects again here; another one opens (or brings
      // forward) its own window.
      if (own && item.connection.cid === own.cid) await store.reconnect();
      else await openItem(item.connection, false, false);
      return;
  }
  if (opensTab(item.tool)) {
    store.openTab({ kind: item.tool });
    return;
  }
  switch (item.tool) {
    case 'newQuery': {
      if (!own) return;
      const { qid, name } = await createNewQuery(own.cid);
      store.openTab({ kind: 'query', qid, name });
      return;
    }
    case 'aiAssistant': await store.toggleChatPanel(); return;
    case 'manageConnections': await commands.showConnectionsWindow(); return;
    case 'reconnect': await store.reconnect(); return;
    case 'backupDatabase': if (own) await showBackup(own); return;
  }
}
