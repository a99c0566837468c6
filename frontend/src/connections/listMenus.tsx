// The menus above the connection list: a new connection (of a kind, or from a URL) and the
// list's own menu (settings, import, export).
import * as Menu from '@radix-ui/react-dropdown-menu';
import { Ellipsis, Plus } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { IconButton } from '../ui/IconButton';
import { MenuItem } from '../ui/MenuItem';
import { menuOrder, type Kind } from './kinds';
import { KindIcon } from './KindIcon';

export function NewConnectionMenu({ onImportUrl, onNew }: { onImportUrl: () => void; onNew: (kind: Kind) => void }) {
  const { t } = useTranslation();
  return (
    <Menu.Root>
      <Menu.Trigger asChild>
        <button className="btn primary grow"><Plus size={15} />{t('newConnection')}</button>
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content className="menu" align="start" sideOffset={4}>
          <MenuItem onSelect={onImportUrl}>{t('importFromUrl')}</MenuItem>
          <Menu.Separator className="menu-sep" />
          {menuOrder.map((kind) => (
            <MenuItem key={kind} onSelect={() => onNew(kind)}>
              <KindIcon kind={kind} size={18} />{kind}
            </MenuItem>
          ))}
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}

export function ListMenu({ canExport, onSettings, onImport, onExport }: {
  canExport: boolean; onSettings: () => void; onImport: () => void; onExport: () => void;
}) {
  const { t } = useTranslation();
  return (
    <Menu.Root>
      <Menu.Trigger asChild>
        <IconButton label={t('cl_menu')} look="plain"><Ellipsis size={16} /></IconButton>
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content className="menu" align="end" sideOffset={4}>
          <MenuItem onSelect={onSettings}>{t('settings')}</MenuItem>
          <Menu.Label className="menu-label">{t('connection')}</Menu.Label>
          <MenuItem onSelect={onImport}>{t('import')}</MenuItem>
          <MenuItem disabled={!canExport} onSelect={onExport}>{t('export')}</MenuItem>
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}
