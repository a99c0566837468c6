// A pane's size as last dragged, read from local storage. It reads nothing else, so the window's
// first frame can draw its panes as wide as the page will.
import { stored as storedText } from '../runtime/early';

export interface PaneSpec {
  name?: string; // the storage name; a pane without one starts at `initial` in every window
  initial: number;
  min: number;
  max?: number;
  olderKeys?: readonly string[]; // keys the pane's size was stored under before "layout:{name}"
}

export const clamp = (v: number, min: number, max: number) => Math.max(min, Math.min(Math.max(min, max), v));

export const storageKey = (name: string) => `layout:${name}`;

function stored(key: string): number | null {
  const text = storedText(key);
  const n = Number(text);
  return text !== null && Number.isFinite(n) && n > 0 ? n : null;
}

export function readPaneSize(spec: PaneSpec): number {
  if (spec.name === undefined) return spec.initial;
  for (const key of [storageKey(spec.name), ...(spec.olderKeys ?? [])]) {
    const n = stored(key);
    if (n !== null) return clamp(n, spec.min, spec.max ?? n);
  }
  return spec.initial;
}

