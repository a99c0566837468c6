// The interface texts: one table that holds the four languages, looked up by key. The language
// comes from local storage (or the browser's preference) and is read again when any window
// announces "refresh-translation".
import i18next from 'i18next';
import { initReactI18next } from 'react-i18next';
import { resources } from './locales';
import { readFormatTableNumber, readLanguage, type Language } from './settings';

export const i18n = i18next.createInstance();

let ready: Promise<unknown> | null = null;

export function initI18n(language: Language = readLanguage()): Promise<unknown> {
  if (!ready) {
    ready = i18n.use(initReactI18next).init({
      resources,
      lng: language,
      fallbackLng: 'en',
      interpolation: { escapeValue: false }, // React escapes what it renders
      returnNull: false,
    });
  }
  return ready;
}

const addedTexts = new WeakSet<object>();

// Adds a page part's own text tables (language -> key -> text) to the page's table, at once when
// that exists, else as soon as the page starts it; a table given twice is added once.
export function addTexts(bundles: Record<string, object>): void {
  if (addedTexts.has(bundles)) return;
  addedTexts.add(bundles);
  const add = () => {
    for (const [lng, texts] of Object.entries(bundles)) i18n.addResourceBundle(lng, 'translation', texts, true, false);
  };
  if (i18n.isInitialized) add();
  else i18n.on('initialized', add);
}

export async function applyLanguage(language: Language = readLanguage()): Promise<void> {
  await initI18n(language);
  await i18n.changeLanguage(language);
  if (typeof document !== 'undefined') document.documentElement.lang = language;
}

// Numbers for the chosen language, with at most 20 fraction digits; plain digits when the
// number format is switched off.
export function formatNumber(value: number | bigint, language: Language = readLanguage()): string {
  if (!readFormatTableNumber()) return String(value);
  return new Intl.NumberFormat(language, { maximumFractionDigits: 20 }).format(value);
}
