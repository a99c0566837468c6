// The bar above a query tab's editor: the history button, the format menu, and the run button
// (Stop while a run is on) with its menu of what to run.
import * as Menu from '@radix-ui/react-dropdown-menu';
import { ChevronDown, Play, Square, WandSparkles } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { MenuItem } from '../ui/MenuItem';
import { IconButton } from '../ui/IconButton';
import { HistoryPopover } from './HistoryPopover';

export function QueryBar({ qid, kind, loaded, running, hasSelection, onRun, onStop, onReshape }: {
  qid: string; kind: string; loaded: boolean; running: boolean; hasSelection: boolean;
  onRun: (how: 'current' | 'all') => void; onStop: () => void; onReshape: (how: 'format' | 'minify') => void;
}) {
  const { t } = useTranslation();
  const runLabel = running ? t('q_stop') : hasSelection ? t('q_runSelection') : t('q_runCurrent');
  return (
    <div className="query-bar">
      <HistoryPopover qid={qid} kind={kind} />
      <Menu.Root>
        <Menu.Trigger asChild>
          <button className="btn ghost"><WandSparkles size={14} />{t('q_formatSql')}<ChevronDown size={13} /></button>
        </Menu.Trigger>
        <Menu.Portal>
          <Menu.Content className="menu" align="start" sideOffset={4}>
            <MenuItem onSelect={() => onReshape('format')} shortcut="Shift+Ctrl+L">{t('q_formatSql')}</MenuItem>
            <MenuItem onSelect={() => onReshape('minify')} shortcut="Shift+Ctrl+J">{t('q_minifySql')}</MenuItem>
          </Menu.Content>
        </Menu.Portal>
      </Menu.Root>
      <span className="spacer" />
      <div className="run-button">
        <button className={`btn ${running ? 'danger' : 'primary'}`} disabled={!loaded} title={running ? `${t('q_stop')} (Esc, Ctrl+.)` : undefined}
          onClick={() => { if (running) onStop(); else onRun('current'); }}>
          {running ? <Square size={13} /> : <Play size={13} />}{runLabel}
        </button>
        <Menu.Root>
          <Menu.Trigger asChild>
            <IconButton label={t('q_runAll')} look="primary" disabled={!loaded || running}><ChevronDown size={14} /></IconButton>
          </Menu.Trigger>
          <Menu.Portal>
            <Menu.Content className="menu" align="end" sideOffset={4}>
              <MenuItem onSelect={() => onRun('current')} shortcut="Ctrl+Enter">{hasSelection ? t('q_runSelection') : t('q_runCurrent')}</MenuItem>
              <MenuItem onSelect={() => onRun('all')} shortcut="Ctrl+Shift+Enter">{t('q_runAll')}</MenuItem>
            </Menu.Content>
          </Menu.Portal>
        </Menu.Root>
      </div>
    </div>
  );
}
