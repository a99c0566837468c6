// A window started for the run-to-rows benchmark connects (to the benchmark's server where it
// names one) and opens an empty query tab, as a user's New Query does; the benchmark then types
// the statement and presses Ctrl+Enter through the X server (the query tab marks when it is
// ready for it), or the table the setup names, or (the tree benchmark) no tab at all; a chat the setup gives is stored and its panel opened. Never reached in a window the program was not
// started for it.
import type { ConnectionConfig, ConnectionItem } from '../connections/kinds';
import * as commands from '../editor/commands';
import { benchSetup, stageMark, watchLandmarks } from '../runtime/stages';
import type { WindowStore } from '../window/store';
import { createChat, updateChatMessages } from './commands';

// Until the tree's rows are drawn (its mark written).
const treeDrawn = () => new Promise<void>((resolve) => {
  const look = () => (document.querySelector('[data-testid="tree-row"]') ? requestAnimationFrame(() => resolve()) : setTimeout(look, 20));
  look();
});

export async function startBench(store: WindowStore, connection: ConnectionItem): Promise<void> {
  const bench = benchSetup()!;
  try {
    await store.connect(bench.config ? { ...connection, config: bench.config as ConnectionConfig } : connection);
    if (store.status !== 'connected') throw new Error('not connected');
    if (bench.tree) {
      // The tree reads and draws itself; the completion list is read once it has.
      if (bench.completion) {
        await treeDrawn();
        stageMark('completion', String((await store.catalogue.completion()).length));
      }
      return;
    }
    watchLandmarks();
    if (bench.chat) {
      const id = await createChat(connection.cid);
      await updateChatMessages(id, bench.chat);
      if (!store.getState().chatPanel) await store.toggleChatPanel();
    }
    if (bench.table) {
      store.openTab({ kind: 'preview', schema: bench.table.schema, table: bench.table.table, tableType: 'table' });
      return;
    }
    const qid = await commands.createQuery(connection.cid, 'bench', '');
    store.openTab({ kind: 'query', qid, name: 'bench' });
  } catch (e) {
    stageMark('failed', String(e instanceof Error ? e.message : e));
  }
}
