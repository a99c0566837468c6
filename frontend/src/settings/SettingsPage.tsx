// The settings window: six tabs, the first one the tab the window was opened on (or General),
// switched by "switch-settings-tab" while the window is open.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { X } from 'lucide-react';
import { AgentsTab } from '../ai/settings/AgentsTab';
import { ProvidersTab } from '../ai/settings/ProvidersTab';
import { closeWindow, listen } from '../runtime/ipc';
import { DialogHost } from '../ui/dialogs';
import { EditorTab } from './EditorTab';
import { GeneralTab } from './GeneralTab';
import { ShortcutsTab } from './ShortcutsTab';
import { TableTab } from './TableTab';
import * as commands from './commands';
import { IconButton } from '../ui/IconButton';
import './locales';
import '../styles/ui.css';
import './settings.css';

export const settingsTabs = ['general', 'editor', 'table', 'providers', 'agents', 'keyboard-shortcuts'] as const;
export type SettingsTab = (typeof settingsTabs)[number];

const isTab = (v: unknown): v is SettingsTab => typeof v === 'string' && (settingsTabs as readonly string[]).includes(v);

const bodies: Record<SettingsTab, () => React.ReactNode> = {
  general: () => <GeneralTab />,
  editor: () => <EditorTab />,
  table: () => <TableTab />,
  providers: () => <ProvidersTab />,
  agents: () => <AgentsTab />,
  'keyboard-shortcuts': () => <ShortcutsTab />,
};

export function SettingsPage() {
  const { t } = useTranslation();
  const [tab, setTab] = useState<SettingsTab>(() => (isTab(window.__DEFAULT_TAB) ? window.__DEFAULT_TAB : 'general'));
  useEffect(() => listen('switch-settings-tab', (p) => { if (isTab(p)) setTab(p); }), []);
  return (
    <div className="set-page">
      <DialogHost />
      {/* Dragging by the title bar is a shell gesture: where it fails the window stays put. */}
      <header className="set-titlebar" onPointerDown={(e) => { if (e.target === e.currentTarget) void commands.startDragging().catch(() => {}); }}>
        <span className="set-title">{t('set_title')}</span>
        <IconButton label={t('set_close')} onClick={() => void closeWindow()}><X size={16} /></IconButton>
      </header>
      <div className="set-body">
        <nav className="set-tabs" role="tablist" aria-orientation="vertical">
          {settingsTabs.map((k) => (
            <button key={k} role="tab" className="set-tab" aria-selected={tab === k} data-tab={k} onClick={() => setTab(k)}>
              {t(`set_tab_${k}`)}
            </button>
          ))}
        </nav>
        <main className="set-content" role="tabpanel" data-tab={tab}>{bodies[tab]()}</main>
      </div>
    </div>
  );
}
