// The benchmark page: the key browser of a Redis window over a scripted native side that lists
// 1,000,000 keys page by page, answering in JSON text as the native side does. The measurements
// are driven from bench/kv.bench.mjs through `window.bench`.
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { KeyBrowser } from '../../src/kv/KeyBrowser';
import { kvModelOf } from '../../src/kv/model';
import { i18n, initI18n } from '../../src/runtime/i18n';
import { WindowStore, WindowStoreContext, type WindowPort } from '../../src/window/store';
import '../../src/styles/tokens.css';
import '../../src/styles/ui.css';

const root = createRoot(document.getElementById('app')!);
const collect = () => (globalThis as { gc?: () => void }).gc?.();
const heap = () => (performance as unknown as { memory?: { usedJSHeapSize: number } }).memory?.usedJSHeapSize ?? 0;
const frame = () => new Promise<number>((r) => requestAnimationFrame(() => requestAnimationFrame(r)));

const keyName = (n: number) => `${['user', 'order', 'session', 'cache'][n % 4]}:${n}:${['profile', 'items', 'token', 'page'][(n >> 2) % 4]}`;

let total = 1_000_000;
let pageSize = 1000;

// The native side: one namespace, and pages of keys after the number cursor.
const port: WindowPort = {
  connect: () => Promise.resolve(null),
  select: () => Promise.reject(new Error('no SQL')),
  query: () => Promise.reject(new Error('no SQL')),
  execute: () => Promise.reject(new Error('no SQL')),
  transaction: () => Promise.reject(new Error('no SQL')),
  call: () => Promise.reject(new Error('no SQL')),
  invoke<R>(command: string, args: Record<string, unknown> = {}): Promise<R> {
    if (command === 'kv_namespaces') return Promise.resolve([{ id: '0', title: null }] as R);
    if (command !== 'kv_keys') return Promise.reject(new Error(`no ${command}`));
    const start = (args.cursor as { value: number } | null)?.value ?? 0;
    const end = Math.min(total, start + pageSize);
    const keys = [];
    for (let n = start; n < end; n++) keys.push({ type: 'string', value: keyName(n) });
    // A search answers one page of what it matches; the listing is then complete.
    const found = args.search ? keys.slice(0, 100).map((k, i) => ({ ...k, value: `user:42${i}` })) : keys;
    const text = JSON.stringify({ keys: found, cursor: end < total && !args.search ? { type: 'number', value: end } : null });
    return new Promise((r) => setTimeout(() => r(JSON.parse(text) as R), 0));
  },
};

let store: WindowStore;

const frames = async (ms: number, step: () => void) => {
  const gaps: number[] = [];
  let last = performance.now();
  const end = last + ms;
  await new Promise<void>((done) => {
    const loop = (t: number) => {
      gaps.push(t - last);
      last = t;
      step();
      if (t < end) requestAnimationFrame(loop); else done();
    };
    requestAnimationFrame(loop);
  });
  gaps.shift();
  return gaps;
};

Object.assign(window, {
  bench: {
    async mount(keys: number, size: number) {
      total = keys;
      pageSize = size;
      await initI18n('en');
      store = new WindowStore(port);
      await store.connect({ cid: 'bench', name: 'bench', config: { type: 'Redis', options: { readonly: false } } } as never);
      root.render(<I18nextProvider i18n={i18n}><WindowStoreContext.Provider value={store}><KeyBrowser /></WindowStoreContext.Provider></I18nextProvider>);
      const model = kvModelOf(store);
      while (model.getState().listing.size === 0) await frame();
    },
    // Reads `pages` more pages, each until the page has drawn it; the milliseconds of each.
    async readPages(pages: number) {
      const model = kvModelOf(store);
      const times: number[] = [];
      for (let i = 0; i < pages && model.getState().listing.cursor !== null; i++) {
        const t0 = performance.now();
        await model.more();
        await frame();
        times.push(performance.now() - t0);
      }
      return times;
    },
    // What the page holds now: keys read, rows drawn, elements in the document, heap after a
    // full collection.
    sample() {
      collect();
      return { keys: kvModelOf(store).getState().listing.size, rows: document.querySelectorAll('.kv-row').length,
        elements: document.getElementsByTagName('*').length, heap: heap() };
    },
    // The baseline of memory: the same key texts in one plain array, the least any page can hold.
    baselineHeap(keys: number) {
      collect();
      const before = heap();
      const texts: string[] = [];
      for (let n = 0; n < keys; n++) texts.push(JSON.parse(JSON.stringify(keyName(n))));
      collect();
      const used = heap() - before;
      (window as unknown as { kept: unknown }).kept = texts;
      return used;
    },
    dropBaseline() { (window as unknown as { kept: unknown }).kept = null; collect(); },
    scrollToEnd() { const el = document.querySelector('.kv-list')!; el.scrollTop = el.scrollHeight; },
    // Frame gaps while the list is scrolled far every frame (or left alone).
    async scroll(ms: number, moving: boolean) {
      const el = document.querySelector('.kv-list') as HTMLDivElement;
      let k = 0;
      return frames(ms, () => {
        if (!moving) return;
        k++;
        el.scrollTop = (k * 7919 * 28) % (el.scrollHeight - el.clientHeight);
      });
    },
    // Milliseconds from a search being applied over the loaded keys until its first page shows.
    async applySearch(text: string) {
      const model = kvModelOf(store);
      const t0 = performance.now();
      await model.search(text);
      await frame();
      return performance.now() - t0;
    },
  },
});
