// The connection list's first frame in each interface language, as the page draws it with
// nothing saved, and the list's rows of each kind: made when the pages are built from the
// page's own components, and put in the page as its templates.
import { renderToStaticMarkup } from 'react-dom/server';
import { applyLanguage } from '../runtime/i18n';
import { languages } from '../runtime/early';
import { PageRoot } from '../runtime/page';
import { ConnectionsPage } from './ConnectionsPage';
import { kindRow, languageAttribute, rowsAttribute, unknownKind, unreadableRow } from './firstFrame';
import { setFirstReads } from './firstReads';
import { kinds } from './kinds';

// The page drawn as it starts from the given first reads.
function pageWith(list: unknown[]): string {
  setFirstReads({ connection_list: list, get_connections_search: '' });
  try {
    const markup = renderToStaticMarkup(<PageRoot><ConnectionsPage /></PageRoot>);
    // The markup is React's, which escapes every text; a template holds it whole.
    if (/<\/template/i.test(markup)) throw new Error('the first frame would end its template early');
    return markup;
  } finally {
    setFirstReads(undefined);
  }
}

export async function firstFrameTemplates(): Promise<string> {
  let templates = '';
  for (const language of languages) {
    await applyLanguage(language);
    templates += `<template ${languageAttribute}="${language}">${pageWith([])}</template>`;
  }
  await applyLanguage('en');
  const rows = [...kinds, unknownKind].map((kind) => ({ cid: kindRow(kind), name: '', config: { type: kind, options: {} } }));
  const unreadable = { cid: kindRow(unreadableRow), name: '', unreadable: '' };
  templates += `<template ${rowsAttribute}>${pageWith([...rows, unreadable])}</template>`;
  return templates;
}
