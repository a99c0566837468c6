// What a database window does as it starts: it connects (or, started for a benchmark, runs the
// benchmark's setup), reads whether its chat panel was open, and reads its tools ahead once it is
// idle. The page's entry calls this before the page is first drawn, so that the connect and the
// first catalogue reads go on while the page's scripts draw the frame, not after it.
import { benchSetup, stageMark } from '../runtime/stages';
import { readWindowConnection } from '../window/connection';
import type { WindowStore } from '../window/store';
import { startBench } from './bench';
import { preloadWhenIdle } from './tabBodies';

export function startWindow(store: WindowStore): void {
  // The tree benchmark splits the window's start at the page's navigation and its first script.
  if (benchSetup()?.tree) stageMark('page', performance.timeOrigin.toFixed(3));
  preloadWhenIdle();
  const connection = readWindowConnection();
  if (!connection) return;
  if (benchSetup()) void startBench(store, connection);
  else void store.connect(connection);
  void store.loadChatPanel();
}
