// The quick search's ranking off the page's thread: the titles go to the background matcher once
// per list, each search text after them, and the answer comes back as the indexes of the titles
// that match, best first. Where no worker can run (or it could not start) the ranking runs on the
// page's own thread, after the key that asked for it has been handled.
import { rank } from './rank';

type Order = ArrayLike<number>;
interface Waiting { titles: readonly string[]; search: string; done: (order: Order) => void }

let worker: Worker | null = null;
let broken = typeof Worker === 'undefined';
let sent: readonly string[] | null = null; // the titles the worker holds
let nextId = 1;
const waiting = new Map<number, Waiting>();

function rankWorker(): Worker | null {
  if (worker || broken) return worker;
  try {
    worker = new Worker(new URL('./rank.worker.ts', import.meta.url), { type: 'module' });
  } catch {
    broken = true;
    return null;
  }
  worker.onmessage = (e: MessageEvent<{ id: number; order: Int32Array }>) => {
    const w = waiting.get(e.data.id);
    waiting.delete(e.data.id);
    w?.done(e.data.order);
  };
  // A worker that cannot load (or dies) hands what it was given back to the page's thread.
  worker.onerror = () => {
    broken = true;
    worker?.terminate();
    worker = null;
    sent = null;
    for (const w of waiting.values()) w.done(rank(w.titles, w.search));
    waiting.clear();
  };
  return worker;
}

// Loads the matcher ahead of the first search, while the dialog's lists are being read.
export function prepareRanking(): void {
  rankWorker();
}

// The indexes of the titles that match `search`, best first (those of `rank`).
export function rankOffThread(titles: readonly string[], search: string): Promise<Order> {
  const w = rankWorker();
  if (!w) return Promise.resolve().then(() => rank(titles, search));
  if (sent !== titles) {
    w.postMessage({ titles });
    sent = titles;
  }
  const id = nextId++;
  return new Promise((done) => {
    waiting.set(id, { titles, search, done });
    w.postMessage({ id, search });
  });
}
