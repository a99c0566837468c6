// The dialog that imports a connection from its address, offering the clipboard's address.
import * as Dialog from '@radix-ui/react-dialog';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText } from '../runtime/ipc';
import { readClipboard } from '../runtime/shell';
import { showMessage } from '../ui/dialogs';
import type { ConnectionItem } from './kinds';
import { clipboardCandidate, importConnectionURL } from './url';

export function ImportDialog({ onClose, onImported }: { onClose: () => void; onImported: (item: ConnectionItem) => void }) {
  const { t } = useTranslation();
  const [text, setText] = useState('');
  useEffect(() => {
    // Offering the clipboard's address is a convenience: when the clipboard cannot be read the
    // field starts empty and the user pastes or types the address.
    readClipboard().then((c) => setText((old) => old || clipboardCandidate(c))).catch(() => {});
  }, []);
  const run = async () => {
    try {
      const { item, unused } = await importConnectionURL(text);
      // What the URL says and the connection cannot hold is told, not dropped unseen.
      if (unused.length > 0) await showMessage(t('urlUnusedTitle'), t('urlUnused', { names: unused.join(', ') }));
      onImported(item);
    } catch (e) {
      await showMessage(t('error'), errorText(e));
    }
  };
  return (
    <Dialog.Root open onOpenChange={(o) => { if (!o) onClose(); }}>
      <Dialog.Portal>
        <Dialog.Overlay className="overlay" />
        <Dialog.Content className="dialog" aria-describedby={undefined}>
          <Dialog.Title asChild><h2>{t('importFromUrl')}</h2></Dialog.Title>
          <input className="input" autoFocus value={text} placeholder={t('urlPlaceholder')} aria-label={t('url')} spellCheck={false}
            onChange={(e) => setText(e.target.value)} onKeyDown={(e) => { if (e.key === 'Enter' && text) void run(); }} />
          <div className="actions">
            <button className="btn" onClick={onClose}>{t('cancel')}</button>
            <button className="btn primary" disabled={text === ''} onClick={run}>{t('import')}</button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
