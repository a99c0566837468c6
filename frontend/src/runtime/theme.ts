// The application theme ("auto", "light" or "dark") as the pages draw it: the design tokens
// switch on the root element's data-theme attribute.
import { emit, invoke } from './ipc';

export type AppTheme = 'auto' | 'light' | 'dark';

export function resolveTheme(theme: AppTheme, prefersDark: boolean): 'light' | 'dark' {
  if (theme === 'light' || theme === 'dark') return theme;
  return prefersDark ? 'dark' : 'light';
}

const media = () => (typeof matchMedia === 'undefined' ? null : matchMedia('(prefers-color-scheme: dark)'));

export function applyTheme(theme: AppTheme): void {
  const m = media();
  document.documentElement.dataset.theme = resolveTheme(theme, m?.matches ?? false);
  document.documentElement.dataset.appTheme = theme;
}

const isAppTheme = (t: unknown): t is AppTheme => t === 'auto' || t === 'light' || t === 'dark';

// Reads the theme of the application (or the "theme" query member, which the page host's
// tests use to pick one) and follows the system's preference while it is "auto". A window's
// shell hands its page the theme before the page's scripts run, so the page draws without
// waiting for an answer; elsewhere (the page host) it is asked for.
export async function initTheme(): Promise<void> {
  const forced = new URLSearchParams(location.search).get('theme');
  const given = document.documentElement.dataset.appTheme;
  let theme: AppTheme = 'auto';
  if (isAppTheme(forced)) theme = forced;
  else if (isAppTheme(given)) theme = given;
  else {
    try {
      const t = await invoke<string>('get_theme');
      if (t === 'light' || t === 'dark') theme = t;
    } catch { /* the system's preference */ }
  }
  applyTheme(theme);
  // The shell draws every window in the application's theme, so a change of the system's
  // preference may as well be a new application theme chosen in another window: ask again.
  media()?.addEventListener('change', () => { void reloadTheme(); });
}

export async function reloadTheme(): Promise<void> {
  try {
    const t = await invoke<string>('get_theme');
    applyTheme(t === 'light' || t === 'dark' ? t : 'auto');
  } catch {
    applyTheme((document.documentElement.dataset.appTheme as AppTheme | undefined) ?? 'auto');
  }
}

// Sets the application's theme (every window at once, and the theme file), then tells the
// pages, which draw it themselves, to read it again.
export async function changeTheme(theme: AppTheme): Promise<void> {
  await invoke('set_theme', { theme });
  applyTheme(theme);
  await emit('refresh-theme');
}
