// The splitters of every page: a pane whose width or height is dragged with a separator and, when
// the pane has a name, kept in local storage as "layout:{name}", so a reopened window has the
// layout it had. Sizes stored under an older key of a pane are still read, so an update keeps
// the sizes users had dragged.
import { useCallback, useEffect, useRef, useState, type PointerEvent } from 'react';
import { readPaneSize, storageKey, type PaneSpec } from './paneSize';

export { clamp, readPaneSize, storageKey, type PaneSpec } from './paneSize';

export function writePaneSize(spec: PaneSpec, size: number): void {
  if (spec.name === undefined) return;
  try { localStorage.setItem(storageKey(spec.name), String(Math.round(size))); } catch { /* storage full or off */ }
}

// Follows one drag of a separator until the pointer is released: `move` gets the pointer's
// distance from where the drag began, `end` runs once at the release.
function follow(e: PointerEvent, axis: 'x' | 'y', move: (delta: number) => void, end: () => void): void {
  e.preventDefault();
  const from = axis === 'x' ? e.clientX : e.clientY;
  const onMove = (m: globalThis.PointerEvent) => move((axis === 'x' ? m.clientX : m.clientY) - from);
  const onUp = () => {
    window.removeEventListener('pointermove', onMove);
    window.removeEventListener('pointerup', onUp);
    end();
  };
  window.addEventListener('pointermove', onMove);
  window.addEventListener('pointerup', onUp);
}

// The panes drawn now, each with how it reads its size again.
const drawnPanes = new Set<() => void>();

// A page drawn ahead of its window (a database window's, in standby) read its panes' sizes then:
// once its window takes it, it reads them again, as a page loaded for that window would have.
export function readPaneSizesAgain(): void {
  for (const read of [...drawnPanes]) read();
}

export function useSplitter(spec: PaneSpec) {
  const [size, setSize] = useState(() => readPaneSize(spec));
  const latest = useRef(size);
  const set = useCallback((n: number) => { latest.current = n; setSize(n); }, []);
  const specNow = useRef(spec);
  specNow.current = spec;
  useEffect(() => {
    // A size read again as it was draws nothing: a woken window reads them all as it connects.
    const read = () => { const n = readPaneSize(specNow.current); if (n !== latest.current) set(n); };
    drawnPanes.add(read);
    return () => { drawnPanes.delete(read); };
  }, [set]);
  const keep = () => writePaneSize(spec, latest.current);

  // A horizontal drag: `direction` 1 grows the pane to the right, -1 to the left.
  const start = (limit: (x: number) => number, direction = 1) => (e: PointerEvent) => {
    const base = size;
    follow(e, 'x', (d) => set(limit(base + d * direction)), keep);
  };

  // A vertical drag of a pane at the bottom of its parent: moving up grows it. `total` is the
  // parent's height when the drag began.
  const startVertical = (limit: (y: number, total: number) => number) => (e: PointerEvent) => {
    const total = (e.currentTarget as HTMLElement).parentElement?.clientHeight ?? 0;
    const base = size;
    follow(e, 'y', (d) => set(limit(base - d, total)), keep);
  };

  return { size, start, startVertical };
}
