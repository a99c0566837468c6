// The page's message and confirmation dialogs: plain data in a small store, drawn by one
// <DialogHost/>; `showMessage` and `confirm` are what the rest of the page calls.
import * as Dialog from '@radix-ui/react-dialog';
import { useSyncExternalStore } from 'react';
import { useTranslation } from 'react-i18next';

export interface DialogRequest {
  id: number;
  title: string;
  text: string;
  primary?: string; // a confirmation's primary button; a message has only OK
  danger?: boolean;
  resolve: (ok: boolean) => void;
}

let queue: DialogRequest[] = [];
let nextId = 1;
const subscribers = new Set<() => void>();
const changed = () => subscribers.forEach((s) => s());

function open(r: Omit<DialogRequest, 'id' | 'resolve'>): Promise<boolean> {
  return new Promise((resolve) => {
    queue = [...queue, { ...r, id: nextId++, resolve }];
    changed();
  });
}

export const showMessage = (title: string, text: string) => open({ title, text }).then(() => undefined);
export const confirm = (title: string, text: string, primary: string, danger = false) => open({ title, text, primary, danger });

function close(id: number, ok: boolean) {
  const r = queue.find((q) => q.id === id);
  queue = queue.filter((q) => q.id !== id);
  changed();
  r?.resolve(ok);
}

export function DialogHost() {
  const { t } = useTranslation();
  const current = useSyncExternalStore(
    (s) => { subscribers.add(s); return () => subscribers.delete(s); },
    () => queue[0],
  );
  if (!current) return null;
  return (
    <Dialog.Root open onOpenChange={(o) => { if (!o) close(current.id, false); }}>
      <Dialog.Portal>
        <Dialog.Overlay className="overlay" />
        <Dialog.Content className="dialog" role="alertdialog" aria-describedby="dialog-text">
          <Dialog.Title asChild><h2>{current.title}</h2></Dialog.Title>
          <p id="dialog-text">{current.text}</p>
          <div className="actions">
            {current.primary ? (
              <>
                <button className="btn" onClick={() => close(current.id, false)}>{t('cancel')}</button>
                <button className={`btn ${current.danger ? 'danger' : 'primary'}`} autoFocus onClick={() => close(current.id, true)}>{current.primary}</button>
              </>
            ) : (
              <button className="btn primary" autoFocus onClick={() => close(current.id, true)}>{t('ok')}</button>
            )}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
