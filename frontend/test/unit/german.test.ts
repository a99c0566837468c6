// Every text of the interface has its German form: a key missing from German shows English in
// the middle of a German page.
import { describe, expect, it } from 'vitest';
import { i18n, initI18n } from '../../src/runtime/i18n';

const parts = import.meta.glob('../../src/*/locales.ts', { eager: true });

describe('German texts', () => {
  it('cover every English text of every page part', async () => {
    expect(Object.keys(parts).length).toBeGreaterThan(0);
    await initI18n('en');
    const en = i18n.getResourceBundle('en', 'translation') as Record<string, string>;
    const de = (i18n.getResourceBundle('de', 'translation') ?? {}) as Record<string, string>;
    const missing = Object.keys(en).filter((k) => !(k in de));
    expect(missing).toEqual([]);
  });
});
