// Pane sizes of the database window, dragged with a splitter and kept in local storage under the
// pane's name, so a reopened window has the layout it had.
import { useCallback, useState, type PointerEvent } from 'react';

export interface PaneSpec { name: string; initial: number; min: number; max?: number }

export const clamp = (v: number, min: number, max: number) => Math.max(min, Math.min(Math.max(min, max), v));

const storageKey = (name: string) => `layout:${name}`;

export function readPaneSize(spec: PaneSpec): number {
  const n = Number(globalThis.localStorage?.getItem(storageKey(spec.name)));
  return Number.isFinite(n) && n > 0 ? clamp(n, spec.min, spec.max ?? n) : spec.initial;
}

export function usePaneSize(spec: PaneSpec) {
  const [size, setSize] = useState(() => readPaneSize(spec));
  const store = useCallback((n: number) => {
    setSize(n);
    try { localStorage.setItem(storageKey(spec.name), String(Math.round(n))); } catch { /* storage full or off */ }
  }, [spec.name]);

  // A horizontal drag: `direction` 1 grows the pane to the right, -1 to the left.
  const start = (limit: (x: number) => number, direction = 1) => (e: PointerEvent) => {
    e.preventDefault();
    const from = e.clientX, base = size;
    const move = (m: globalThis.PointerEvent) => store(limit(base + (m.clientX - from) * direction));
    const up = () => { window.removeEventListener('pointermove', move); window.removeEventListener('pointerup', up); };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  // A vertical drag of a pane at the bottom of its parent: moving up grows it.
  const startVertical = (limit: (y: number, total: number) => number) => (e: PointerEvent) => {
    e.preventDefault();
    const total = (e.currentTarget as HTMLElement).parentElement?.clientHeight ?? 0;
    const from = e.clientY, base = size;
    const move = (m: globalThis.PointerEvent) => store(limit(base - (m.clientY - from), total));
    const up = () => { window.removeEventListener('pointermove', move); window.removeEventListener('pointerup', up); };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  return { size, start, startVertical };
}
