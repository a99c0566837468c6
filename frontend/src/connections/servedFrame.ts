// The frame the page is served with: the connection list as it starts in `servedLanguage`, with
// the pane at its first width and nothing saved, written into the page when it is built
// (firstFrameMarkup.tsx) and hidden until a script has found it to be the window's frame. A short
// script shows it where it is the whole first frame (the window's language, no zoom, the pane
// as wide as the page draws it, the first reads come with nothing to list): the frame's own
// script, with the markup of every language, is then not run at all, which the window's first
// picture waited 3-5 ms for. Anywhere else the frame's script draws the frame, on the served one
// where it fits, otherwise in its place (firstFrame.ts).
import { readLanguage, readZoom } from '../runtime/early';
import { readPaneSize } from '../ui/paneSize';
import { firstValue } from './firstReads';

export const servedFrameId = 'first-frame';
export const servedLanguage = 'en';

// The list pane's width; it was kept under "pane:connections" before every pane used one scheme.
export const listPane = { name: 'connections', initial: 240, min: 220, max: 480, olderKeys: ['pane:connections'] };

// The served frame, where it is the window's frame; null where there is none or it is not.
export function fittingServedFrame(doc: Document = document): HTMLElement | null {
  const served = doc.getElementById(servedFrameId);
  const app = doc.getElementById('app');
  if (!served || !app || served.parentElement !== app) return null;
  // The shell zooms the window's view once the page's scripts run (no frame is drawn before);
  // another language or a dragged pane is drawn from the frame's markup.
  if (readZoom() !== 100 || readLanguage() !== servedLanguage || readPaneSize(listPane) !== listPane.initial) return null;
  return served;
}

// Whether the first reads have come with nothing saved and no stored search: the list is then
// the served frame's list as it is.
export function nothingToList(): boolean {
  const entries = firstValue<unknown[]>('connection_list');
  const stored = firstValue<string | null>('get_connections_search');
  return Array.isArray(entries) && entries.length === 0 && (stored === null || stored === '');
}

// Puts `frame` in the app element alone, shown as the window's frame.
export function takeServedFrame(frame: HTMLElement, doc: Document = document): void {
  const app = frame.parentElement!;
  frame.removeAttribute('id');
  for (const child of [...app.children]) if (child !== frame) child.remove();
  frame.hidden = false;
  if (doc.documentElement.lang !== servedLanguage) doc.documentElement.lang = servedLanguage;
}

// Shows the served frame where it is the whole first frame, as it is; answers whether it did.
export function showServedFrame(doc: Document = document): boolean {
  const served = fittingServedFrame(doc);
  if (!served || !nothingToList()) return false;
  takeServedFrame(served, doc);
  return true;
}
