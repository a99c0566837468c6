// The dialog that renames a widget; it closes once the new name is stored.
import * as Dialog from '@radix-ui/react-dialog';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { Widget } from './model';

export function RenameDialog({ widget, onClose, onRename }: { widget: Widget; onClose: () => void; onRename: (name: string) => Promise<boolean> }) {
  const { t } = useTranslation();
  const [name, setName] = useState(widget.config.name);
  const submit = async () => { if (await onRename(name)) onClose(); };
  return (
    <Dialog.Root open onOpenChange={(o) => { if (!o) onClose(); }}>
      <Dialog.Portal>
        <Dialog.Overlay className="overlay" />
        <Dialog.Content className="dialog" aria-describedby={undefined}>
          <Dialog.Title asChild><h2>{t('dash_rename')}</h2></Dialog.Title>
          <form onSubmit={(e) => { e.preventDefault(); void submit(); }} style={{ display: 'contents' }}>
            <div className="field"><label htmlFor="dash-rename">{t('dash_name')}</label>
              <input id="dash-rename" className="input" autoFocus value={name} onChange={(e) => setName(e.target.value)} /></div>
            <div className="actions">
              <button type="button" className="btn" onClick={onClose}>{t('dash_cancel')}</button>
              <button type="submit" className="btn primary">{t('dash_save')}</button>
            </div>
          </form>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
