// The layered layout of a diagram, worked out in the diagram's background worker; on the page's
// own thread where no worker can run (or the worker could not start).
import { boxesOf, layout, linksOf, placed, type DiagramEdge, type DiagramNode } from './model';

type Places = { x: number; y: number }[] | null;

let worker: Worker | null = null;
let broken = typeof Worker === 'undefined';
let nextId = 1;
const waiting = new Map<number, (at: Places | 'no worker') => void>();

function layoutWorker(): Worker | null {
  if (worker || broken) return worker;
  try {
    worker = new Worker(new URL('./layout.worker.ts', import.meta.url), { type: 'module' });
  } catch {
    broken = true;
    return null;
  }
  worker.onmessage = (e: MessageEvent<{ id: number; at: Places }>) => {
    const done = waiting.get(e.data.id);
    waiting.delete(e.data.id);
    done?.(e.data.at);
  };
  // A worker that cannot load (or dies) hands what it was given back to the page's thread.
  worker.onerror = () => {
    broken = true;
    worker?.terminate();
    worker = null;
    for (const done of waiting.values()) done('no worker');
    waiting.clear();
  };
  return worker;
}

// Loads the worker ahead of its first layout, while the schema is still being read.
export function prepareLayout(): void {
  layoutWorker();
}

export function layoutOffThread(nodes: readonly DiagramNode[], edges: readonly DiagramEdge[]): Promise<DiagramNode[]> {
  const w = layoutWorker();
  if (!w) return Promise.resolve().then(() => layout(nodes, edges));
  const id = nextId++;
  return new Promise((resolve) => {
    waiting.set(id, (at) => resolve(at === 'no worker' ? layout(nodes, edges) : placed(nodes, at)));
    w.postMessage({ id, boxes: boxesOf(nodes), links: linksOf(edges) });
  });
}
