// The connection list's first frame in each interface language, as the page draws it with
// nothing saved, and the list's rows of each kind: made when the pages are built from the
// page's own components, and written into the frame's script (firstFrame.ts).
import { renderToStaticMarkup } from 'react-dom/server';
import { applyLanguage } from '../runtime/i18n';
import { languages } from '../runtime/early';
import { PageRoot } from '../runtime/page';
import { ConnectionsPage } from './ConnectionsPage';
import { emptySearchType, kindRow, unknownKind, unreadableRow, type FirstFrameMarkup } from './firstFrame';
import { servedFrameId, servedLanguage } from './servedFrame';
import { setFirstReads } from './firstReads';
import { kinds } from './kinds';

// The list's search field as the page draws it, and as the frame draws it while it is empty.
const searchField = 'type="search"';
const emptySearchField = `type="${emptySearchType}"`;

// The page drawn as it starts from the given first reads.
function pageWith(list: unknown[]): string {
  setFirstReads({ connection_list: list, get_connections_search: '' });
  try {
    const markup = renderToStaticMarkup(<PageRoot><ConnectionsPage /></PageRoot>);
    if (markup.split(searchField).length !== 2) throw new Error('the first frame has no one search field to draw');
    return markup.replace(searchField, emptySearchField);
  } finally {
    setFirstReads(undefined);
  }
}

export async function firstFrameMarkup(): Promise<FirstFrameMarkup> {
  const pages: Record<string, string> = {};
  for (const language of languages) {
    await applyLanguage(language);
    pages[language] = pageWith([]);
  }
  await applyLanguage('en');
  const rows = [...kinds, unknownKind].map((kind) => ({ cid: kindRow(kind), name: '', config: { type: kind, options: {} } }));
  const unreadable = { cid: kindRow(unreadableRow), name: '', unreadable: '' };
  return { pages, rows: pageWith([...rows, unreadable]) };
}

// The frame the page is served with (servedFrame.ts), hidden until a script has found it to be
// the window's: the page in `servedLanguage` as it starts, in the element the frame script draws.
export function servedFrame(markup: FirstFrameMarkup): string {
  return `<div class="first-frame" id="${servedFrameId}" inert aria-hidden="true" hidden>${markup.pages[servedLanguage]}</div>`;
}
