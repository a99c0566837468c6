// One key, one text: every page part adds its texts to the page's one table, and the first part
// to add a key keeps it, so a key two parts give different texts shows one part the other's words,
// which one depending on the order the page's modules happen to load in.
import { describe, expect, it, vi } from 'vitest';

const added: { file: string; bundles: Record<string, Record<string, string>> }[] = [];
let loading = '';

vi.mock('../../src/runtime/i18n', async (original) => {
  const real = await original<typeof import('../../src/runtime/i18n')>();
  return { ...real, addTexts: (bundles: Record<string, Record<string, string>>) => { added.push({ file: loading, bundles }); } };
});

const parts = import.meta.glob('../../src/*/locales.ts');

describe('Interface texts', () => {
  it('give each key one text in each language, whichever part adds it', async () => {
    for (const [file, load] of Object.entries(parts)) {
      loading = file;
      await load();
    }
    const { resources } = await import('../../src/runtime/locales');
    added.push({ file: 'runtime', bundles: Object.fromEntries(Object.entries(resources).map(([l, r]) => [l, r.translation as Record<string, string>])) });
    expect(added.length).toBeGreaterThan(10);

    const seen = new Map<string, { file: string; text: string }>();
    const clashes: string[] = [];
    for (const { file, bundles } of added) {
      for (const [language, texts] of Object.entries(bundles)) {
        for (const [key, text] of Object.entries(texts)) {
          const first = seen.get(`${language}:${key}`);
          if (!first) seen.set(`${language}:${key}`, { file, text });
          else if (first.text !== text && first.file !== file) clashes.push(`${language} ${key}: ${first.file} "${first.text}" / ${file} "${text}"`);
        }
      }
    }
    expect(clashes).toEqual([]);
  });
});
