// The settings a window's first frame is drawn with, before the page's scripts run: the
// interface language and the zoom (and, with `stored`, a pane's size). They read local storage
// and nothing else.
export const languages = ['de', 'en', 'fr-FR', 'zh-CN'] as const;
export type Language = (typeof languages)[number];
export const languageNames: Record<Language, string> = { de: 'Deutsch', en: 'English', 'fr-FR': 'français', 'zh-CN': '简体中文' };

// The browser's preferred-language names that map to an interface language, in lower case.
const languageAliases: Record<string, Language> = {
  en: 'en', 'en-us': 'en', de: 'de', 'de-de': 'de', fr: 'fr-FR', 'fr-fr': 'fr-FR', 'zh-cn': 'zh-CN',
};

export function stored(key: string): string | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage.getItem(key);
  } catch {
    return null; // storage switched off
  }
}

export function intOr(text: string | null, fallback: number): number {
  if (text === null || !/^\s*[-+]?\d+\s*$/.test(text)) return fallback;
  return Number.parseInt(text, 10);
}

// The language chosen in the settings, else the first of the browser's preferred languages that
// the interface has.
export function readLanguage(preferred: readonly string[] = typeof navigator === 'undefined' ? [] : navigator.languages ?? []): Language {
  const chosen = stored('language');
  if (chosen && (languages as readonly string[]).includes(chosen)) return chosen as Language;
  for (const p of preferred) {
    const l = languageAliases[p.toLowerCase()];
    if (l) return l;
  }
  return 'en';
}

export const zoomMin = 80; // below this the list and grids stop being legible
export const zoomMax = 200;

export function readZoom(): number {
  const z = intOr(stored('zoom'), 100);
  return z >= zoomMin && z <= zoomMax ? z : 100;
}
