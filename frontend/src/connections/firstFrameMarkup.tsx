// The connection list's first frame in each interface language, as the page draws it before it
// has read anything: made when the pages are built, and put in the page as its templates.
import { StrictMode } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { I18nextProvider } from 'react-i18next';
import * as Tooltip from '@radix-ui/react-tooltip';
import { applyLanguage, i18n } from '../runtime/i18n';
import { languages } from '../runtime/early';
import { tooltipDelay } from '../runtime/page';
import { ConnectionsPage } from './ConnectionsPage';
import { languageAttribute } from './firstFrame';

export async function firstFrameTemplates(): Promise<string> {
  let templates = '';
  for (const language of languages) {
    await applyLanguage(language);
    const markup = renderToStaticMarkup(
      <StrictMode>
        <I18nextProvider i18n={i18n}>
          <Tooltip.Provider delayDuration={tooltipDelay}>
            <ConnectionsPage />
          </Tooltip.Provider>
        </I18nextProvider>
      </StrictMode>,
    );
    // The markup is React's, which escapes every text; a template holds it whole.
    if (/<\/template/i.test(markup)) throw new Error('the first frame would end its template early');
    templates += `<template ${languageAttribute}="${language}">${markup}</template>`;
  }
  return templates;
}
