// What a database window does as it starts: it connects (or, started for a benchmark, runs the
// benchmark's setup), reads its tables as soon as it is connected, and reads whether its chat
// panel was open. The page's entry calls this before the page is first drawn, so that the connect
// and the first catalogue reads go on while the page's scripts draw the frame, not after it. In an
// application window the connect and the tree's first read went out earlier still, from the top
// of the page (earlyStart.ts): the same calls made here take those answers.
import { benchSetup, stageMark } from '../runtime/stages';
import { startDecoder } from '../runtime/results';
import { keyValueKinds, readWindowConnection } from '../window/connection';
import type { WindowStore } from '../window/store';
import { startBench } from './bench';
import { takenAt } from './standby';

// `connectAnswered`: the connect sent from the top of the page has its answer already (a woken
// window's page starts once it has): the window is drawn once for the attempt and its outcome.
export function startWindow(store: WindowStore, connectAnswered = false): void {
  // The tree benchmark splits the window's start at the page's navigation (or, for a page loaded
  // ahead, its window taking it) and its first script.
  if (benchSetup()?.tree) stageMark('page', (takenAt() ?? performance.timeOrigin).toFixed(3));
  const connection = readWindowConnection();
  if (!connection) return;
  readTreeOnConnect(store);
  startReading();
  if (benchSetup()) void startBench(store, connection, connectAnswered);
  else void store.connect(connection, connectAnswered);
  void store.loadChatPanel();
}

// The tree's first read goes out the moment the first connect succeeds, not once the page has
// drawn that change and the tree's effect has run: the tree then takes the same read from the
// catalogue's cache (read after the connect's own invalidation, so nothing stale). A key-value
// connection has no tables to read.
function readTreeOnConnect(store: WindowStore): void {
  const stop = store.subscribe(() => {
    const c = store.getState().connection;
    if (c.connected === null) return;
    stop();
    if (!c.keyValue) store.catalogue.tables().catch(() => { /* the tree shows the failure of its own read */ });
  });
}

// The tree's first read is on its way (sent from the top of the page): its answer is read in the
// page's background worker, which starts now, beside the page's first frame, not once the answer
// has come. A key-value window reads no rows.
export function startReading(): void {
  const connection = readWindowConnection();
  if (connection && !keyValueKinds.includes(connection.config.type)) startDecoder();
}
