// The interface language a page is drawn in: the one chosen in the settings (kept in local
// storage), else the first of the browser's preferred languages that the interface has. It
// reads nothing else, so the window's first frame can pick its texts before the page's scripts.
export const languages = ['de', 'en', 'fr-FR', 'zh-CN'] as const;
export type Language = (typeof languages)[number];
export const languageNames: Record<Language, string> = { de: 'Deutsch', en: 'English', 'fr-FR': 'français', 'zh-CN': '简体中文' };

// The browser's preferred-language names that map to an interface language, in lower case.
const languageAliases: Record<string, Language> = {
  en: 'en', 'en-us': 'en', de: 'de', 'de-de': 'de', fr: 'fr-FR', 'fr-fr': 'fr-FR', 'zh-cn': 'zh-CN',
};

function storedLanguage(): string | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage.getItem('language');
  } catch {
    return null; // storage switched off
  }
}

export function readLanguage(preferred: readonly string[] = typeof navigator === 'undefined' ? [] : navigator.languages ?? []): Language {
  const stored = storedLanguage();
  if (stored && (languages as readonly string[]).includes(stored)) return stored as Language;
  for (const p of preferred) {
    const l = languageAliases[p.toLowerCase()];
    if (l) return l;
  }
  return 'en';
}
