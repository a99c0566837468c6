// The quick search's background matcher: it holds the titles of the open dialog and ranks them by
// each search text, so that a schema of tens of thousands of tables never holds a frame up while
// the user types.
import { rank } from './rank';

let titles: readonly string[] = [];

self.onmessage = (e: MessageEvent<{ titles: readonly string[] } | { id: number; search: string }>) => {
  if ('titles' in e.data) {
    titles = e.data.titles;
    return;
  }
  const order = Int32Array.from(rank(titles, e.data.search));
  self.postMessage({ id: e.data.id, order }, { transfer: [order.buffer] });
};
