// What the pane shows of a saved connection whose configuration does not open: the reason, and
// the two ways on. Saving anew starts a fresh form of the chosen kind under the same name and
// id; only its Save replaces the stored bytes.
import * as Menu from '@radix-ui/react-dropdown-menu';
import { FileWarning } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { MenuItem } from '../ui/MenuItem';
import { menuOrder, type UnreadableItem } from './kinds';
import { KindIcon } from './KindIcon';

export function UnreadablePanel({ item, onDelete, onSaveAnew }: {
  item: UnreadableItem; onDelete: () => void; onSaveAnew: (kind: (typeof menuOrder)[number]) => void;
}) {
  const { t } = useTranslation();
  return (
    <div className="editor unreadable-panel" role="region" aria-label={item.name}>
      <div className="editor-head">
        <FileWarning size={28} className="unreadable-icon" />
        <div className="editor-title"><strong>{item.name}</strong><span className="hint">{t('cl_unreadableMark')}</span></div>
      </div>
      <div className="editor-body">
        <p className="note">{t('cl_unreadableText')}</p>
        <pre className="unreadable-reason" role="alert">{item.unreadable}</pre>
      </div>
      <div className="editor-actions">
        <button className="btn danger" onClick={onDelete}>{t('delete')}</button>
        <span className="spacer" />
        <Menu.Root>
          <Menu.Trigger asChild>
            <button className="btn primary">{t('cl_saveAnew')}</button>
          </Menu.Trigger>
          <Menu.Portal>
            <Menu.Content className="menu" align="end" sideOffset={4}>
              {menuOrder.map((kind) => (
                <MenuItem key={kind} onSelect={() => onSaveAnew(kind)}><KindIcon kind={kind} size={18} />{kind}</MenuItem>
              ))}
            </Menu.Content>
          </Menu.Portal>
        </Menu.Root>
      </div>
    </div>
  );
}
