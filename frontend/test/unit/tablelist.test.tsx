// The tree's list draws the rows its view holds at the view's height as last laid out: a height
// that changed while the list had no rows (a woken window given its size as its tables are read)
// is the one its first rows are drawn at, and a list with rows follows its view's height.
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { TableItem } from '../../src/catalogue/catalogue';
import { rowHeight, TableList } from '../../src/schema/TableList';

const poll = { timeout: 10000, interval: 5 };

// The page's layout as the test sets it: each list's view height, and its observers told of a
// change as the browser tells them after a layout.
let viewHeight = 600;
const observers = new Set<() => void>();
class TestResizeObserver {
  constructor(private readonly told: () => void) {}
  observe() { observers.add(this.told); }
  unobserve() { observers.delete(this.told); }
  disconnect() { observers.delete(this.told); }
}
Object.defineProperty(HTMLElement.prototype, 'clientHeight', { configurable: true, get() { return this.classList.contains('tree-list') ? viewHeight : 0; } });
globalThis.ResizeObserver = TestResizeObserver as unknown as typeof ResizeObserver;

const laidOutAt = (height: number) => {
  viewHeight = height;
  for (const told of [...observers]) told();
};

const tables = (n: number): TableItem[] => Array.from({ length: n }, (_, i) => ({ name: `t${i}`, type: 'table' }));
const drawnRows = () => [...document.querySelectorAll<HTMLElement>('[data-testid="tree-row"]')].map((r) => Number(r.dataset.index));
// The rows in a view of `height` px, and the 8 beyond its edge once the next frame has come.
const rowsIn = (height: number) => Array.from({ length: Math.ceil(height / rowHeight) + 8 }, (_, i) => i);

let root: Root | null = null;
afterEach(() => {
  root?.unmount();
  root = null;
  document.body.innerHTML = '';
  viewHeight = 600;
});

const draw = (items: readonly TableItem[]) => {
  root!.render(<TableList items={items} isActive={() => false} highlighted={null} onOpen={() => {}} onMenu={() => {}} />);
};

describe('the tree list at its view\'s height', () => {
  it.each([
    ['a list laid out at a new height while it waits for its tables', 280, 0],
    ['a list laid out at a new height with its tables shown', 280, 300],
    ['a list grown with its tables shown', 900, 300],
  ])('%s draws the rows of that height', async (_, height, before) => {
    const host = document.createElement('div');
    document.body.append(host);
    root = createRoot(host);
    draw(tables(before));
    await vi.waitFor(() => expect(drawnRows()).toEqual(before > 0 ? rowsIn(600) : []), poll);
    await vi.waitFor(() => expect(observers.size).toBe(1), poll);
    laidOutAt(height);
    draw(tables(300));
    await vi.waitFor(() => expect(drawnRows()).toEqual(rowsIn(height)), poll);
    expect((document.querySelector<HTMLElement>('.tree-list')!.firstElementChild as HTMLElement).style.height).toBe(`${300 * rowHeight}px`);
  });
});
