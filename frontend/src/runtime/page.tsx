// How every page starts: zoom, show the window, keep the browser's own menus, drops and reload
// key out of the way, then draw the page; and how it ends when its window is asked to close.
import { StrictMode, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import * as Tooltip from '@radix-ui/react-tooltip';
import { CommandNotFound, emit, invoke, listen, removeAllListeners, shellZoomsViews, showWindow } from './ipc';
import { applyLanguage, i18n } from './i18n';
import { onSettingChange, readZoom, writeZoom } from './settings';
import { initTheme, reloadTheme } from './theme';
import '../styles/tokens.css';

export const tooltipDelay = 1200; // ms before a tooltip opens

const zoomOwnDocument = (zoom: number) => document.documentElement.style.setProperty('zoom', String(zoom / 100));

// Sets the zoom of every web view of the application; where the shell can't, this page's own.
export async function applyZoom(zoom: number): Promise<void> {
  if (!shellZoomsViews()) {
    zoomOwnDocument(zoom);
    return;
  }
  try {
    await invoke('plugin:webview|set_webview_zoom', { value: zoom / 100 });
  } catch (e) {
    if (e instanceof CommandNotFound) zoomOwnDocument(zoom);
  }
}

// Stores a new zoom and applies it to every window at once: the shell zooms all web views; the
// event tells pages that zoom their own document (under the page host) to follow.
export async function changeZoom(zoom: number): Promise<void> {
  writeZoom(zoom);
  const z = readZoom();
  await applyZoom(z);
  await emit('refresh-zoom', z);
}

function suppressBrowserDefaults(): void {
  window.addEventListener('contextmenu', (e) => e.preventDefault());
  window.addEventListener('dragover', (e) => e.preventDefault());
  window.addEventListener('drop', (e) => e.preventDefault());
  window.addEventListener('keydown', (e) => {
    if (e.key === 'F5') e.preventDefault();
  });
}

// What every page is drawn inside: its texts and its tooltips' delay.
export function PageRoot({ children }: { children: ReactNode }) {
  return (
    <StrictMode>
      <I18nextProvider i18n={i18n}>
        <Tooltip.Provider delayDuration={tooltipDelay}>{children}</Tooltip.Provider>
      </I18nextProvider>
    </StrictMode>
  );
}

export async function startPage(page: () => ReactNode): Promise<void> {
  const zoom = readZoom();
  if (zoom !== 100) await applyZoom(zoom);
  void showWindow();
  suppressBrowserDefaults();
  await Promise.all([applyLanguage(), initTheme()]);

  const root = createRoot(document.getElementById('app')!);
  root.render(<PageRoot>{page()}</PageRoot>);

  // The announcement can reach this window before the other window's write to the local
  // storage does, so both also follow the storage itself.
  onSettingChange('refresh-translation', ['language'], () => { void applyLanguage(); });
  onSettingChange('refresh-zoom', ['zoom'], () => { if (!shellZoomsViews()) zoomOwnDocument(readZoom()); });
  listen('refresh-theme', () => { void reloadTheme(); });
  // The window closes only after the page has let go of everything it listened to.
  window.addEventListener('beforeunload', () => {
    root.unmount();
    removeAllListeners();
  });
}
