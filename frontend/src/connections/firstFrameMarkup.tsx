// The connection list's first frame in each interface language, as the page draws it before it
// has read anything: made when the pages are built, and put in the page as its templates.
import { renderToStaticMarkup } from 'react-dom/server';
import { applyLanguage } from '../runtime/i18n';
import { languages } from '../runtime/early';
import { PageRoot } from '../runtime/page';
import { ConnectionsPage } from './ConnectionsPage';
import { languageAttribute } from './firstFrame';

export async function firstFrameTemplates(): Promise<string> {
  let templates = '';
  for (const language of languages) {
    await applyLanguage(language);
    const markup = renderToStaticMarkup(<PageRoot><ConnectionsPage /></PageRoot>);
    // The markup is React's, which escapes every text; a template holds it whole.
    if (/<\/template/i.test(markup)) throw new Error('the first frame would end its template early');
    templates += `<template ${languageAttribute}="${language}">${markup}</template>`;
  }
  return templates;
}
