// The window's first frame: the connection list as it starts (its bar, its search field, the
// list and the editor's placeholder), drawn ahead of time in each interface language and kept
// in this script as markup. This runs before the page's scripts, which start after that frame
// and put the live page in its place. In an application window the frame waits a moment for
// the list's first reads (firstReads.ts), so it shows the saved connections, or "No
// connection", as the page will: the first frame is then the page as it settles. The copy
// takes no input: clicks and keys before the page is live would otherwise go to controls that
// do nothing, and the tests and assistive tools wait for the live page.
import { readLanguage, readZoom } from '../runtime/early';
import { readPaneSize } from '../ui/paneSize';
import { firstReadsDone, firstValue, sendFirstReads } from './firstReads';
import { filterItems } from './search';
import { fittingServedFrame, listPane, nothingToList, servedFrameId, takeServedFrame } from './servedFrame';

export { listPane, servedFrameId, servedLanguage } from './servedFrame';

// The frame's markup, made when the pages are built from the page's own components
// (firstFrameMarkup.tsx) and written into the frame's script: the page as it starts in each
// interface language, and `rows`, the page drawn with one row of each kind, whose ids are
// `kindRow(kind)`, and one unreadable row, `kindRow(unreadableRow)`. It is text rather than
// templates in the page: the frame is then one parse of its markup into the page, where a
// window drew the same page cloned from templates (parsed with the page, then copied and
// adopted node by node) about 10 ms later.
export interface FirstFrameMarkup {
  pages: Record<string, string>;
  rows: string;
}

export const kindRow = (kind: string) => `kind:${kind}`;
export const unknownKind = '?';
export const unreadableRow = 'unreadable';

// The frame's copy of the search field while it shows no stored search. An empty search field
// is drawn as an empty text field of the same style, pixel for pixel, but the page's first one
// costs the frame several milliseconds more (its clear button and decorations are set up): the
// copy takes the search field's own type only where it shows a search, whose clear button it
// then draws too. The live page's field is a search field all the same.
export const emptySearchType = 'text';

// How long the first frame waits for the list's first reads before it is drawn without them:
// the window's thread answers them at once unless it is busy; the live page reads them anyway.
export const firstReadsWait = 100; // ms

interface Entry { cid: string; name: string; config?: { type?: string }; unreadable?: string }

// Draws the list of the frame from the first reads, if they have come: the rows the stored
// search lets through, in the page's order, or the empty list's text. `rows` gives the rows of
// each kind, made only where there are rows to draw.
function drawList(frame: HTMLElement, empty: Element | null, rowsOf: () => ParentNode): void {
  const entries = firstValue<Entry[]>('connection_list');
  const stored = firstValue<string | null>('get_connections_search');
  const list = frame.querySelector('.list');
  if (!Array.isArray(entries) || stored === undefined || !list) return;
  const search = stored ?? '';
  const field = frame.querySelector<HTMLInputElement>('.search input');
  if (field) {
    if (search !== '') field.type = 'search';
    field.value = search;
    field.setAttribute('value', search);
  }
  const row = (id: string, entry: Entry) => {
    const rows = rowsOf();
    const found = rows.querySelector(`[data-cid="${id}"],[data-unreadable="${id}"]`);
    const li = (found ?? rows.querySelector(`[data-cid="${kindRow(unknownKind)}"]`))!.cloneNode(true) as HTMLElement;
    li.id = `connection-${entry.cid}`;
    li.setAttribute(li.hasAttribute('data-unreadable') ? 'data-unreadable' : 'data-cid', entry.cid);
    li.title = entry.unreadable ?? entry.name;
    if (!li.hasAttribute('data-unreadable')) li.setAttribute('draggable', String(search === ''));
    li.querySelector('.list-name')!.textContent = entry.name;
    return li;
  };
  const items = entries.filter((e) => typeof e.unreadable !== 'string');
  const unreadable = entries.filter((e) => typeof e.unreadable === 'string');
  const shown = [
    ...filterItems(items, search).map((e) => row(kindRow(e.config?.type ?? unknownKind), e)),
    ...filterItems(unreadable, search).map((e) => row(kindRow(unreadableRow), e)),
  ];
  list.replaceChildren(...(shown.length > 0 ? shown : empty ? [empty.cloneNode(true)] : []));
}

// Draws the frame; answers the function that draws its list again once the first reads have
// come (null where no frame is drawn).
export function showFirstFrame(markup: FirstFrameMarkup, doc: Document = document): (() => void) | null {
  const served = doc.getElementById(servedFrameId);
  const fitting = fittingServedFrame(doc);
  // The shell zooms the window's view once the page's scripts run; a frame drawn before would
  // be drawn at another size and jump to the zoomed one.
  if (readZoom() !== 100) {
    served?.remove();
    return null;
  }
  const app = doc.getElementById('app');
  const chosen = readLanguage();
  const language = Object.hasOwn(markup.pages, chosen) ? chosen : 'en';
  const page = markup.pages[language];
  if (!app || page === undefined) {
    served?.remove();
    return null;
  }
  // The document's language as the page will set it: it picks the fonts of Chinese text.
  if (doc.documentElement.lang !== language) doc.documentElement.lang = language;
  // The pane as wide as the page will draw it: the width the user dragged it to, if any.
  const width = readPaneSize(listPane);
  let frame: HTMLElement;
  if (fitting) {
    frame = fitting;
    takeServedFrame(frame, doc);
    // With nothing to list, the served frame is the page as it will be.
    if (nothingToList()) return () => {};
  } else {
    served?.remove();
    frame = doc.createElement('div');
    frame.className = 'first-frame';
    frame.inert = true;
    frame.setAttribute('aria-hidden', 'true');
    frame.innerHTML = page;
    const pane = frame.querySelector<HTMLElement>('.list-pane');
    if (pane) pane.style.width = `${width}px`;
  }
  // The markup holds the list as it is with nothing saved; until the reads have come, the list
  // is drawn empty, as the page draws it before it has read anything.
  const empty = frame.querySelector('.list-empty');
  empty?.remove();
  if (frame !== served) app.replaceChildren(frame);
  let rows: ParentNode | undefined;
  const rowsOf = () => {
    if (!rows) {
      const holder = doc.createElement('div');
      holder.innerHTML = markup.rows;
      rows = holder;
    }
    return rows;
  };
  const draw = () => { if (frame.isConnected) drawList(frame, empty, rowsOf); };
  draw();
  return draw;
}

// Sends the first reads and draws the frame once they have come, or after `firstReadsWait`
// (drawing the list when they come, if the page has not started by then); answers when the
// frame is drawn, which the page's scripts wait for.
export function startFirstFrame(markup: FirstFrameMarkup, doc: Document = document): Promise<void> {
  const reads = sendFirstReads();
  // Without reads, or with their answers there already (served in the page), the frame is drawn
  // now, while the page is still read, so the page's first picture is that frame.
  if (!reads || firstReadsDone()) {
    showFirstFrame(markup, doc);
    return Promise.resolve();
  }
  return new Promise((resolve) => {
    let draw: (() => void) | null | undefined;
    const show = () => {
      if (draw === undefined) draw = showFirstFrame(markup, doc);
      resolve();
    };
    void reads.then(() => {
      if (draw === undefined) show();
      else draw?.();
    });
    setTimeout(show, firstReadsWait);
  });
}
