// The page's message, confirmation and choice dialogs: plain data in a small store, drawn by one
// <DialogHost/>; `showMessage`, `confirm` and `askUnsaved` are what the rest of the page calls.
import * as Dialog from '@radix-ui/react-dialog';
import { useSyncExternalStore } from 'react';
import { useTranslation } from 'react-i18next';

export interface DialogRequest {
  id: number;
  title: string;
  text: string;
  primary?: string; // a confirmation's primary button; a message has only OK
  danger?: boolean;
  choices?: readonly Choice[]; // a choice's buttons, in their order; they replace OK and Cancel
  resolve: (answer: string | null) => void; // the choice, 'ok' for OK or the primary button, null for Cancel
}

export interface Choice { value: string; label: string; kind?: 'primary' | 'danger' }

let queue: DialogRequest[] = [];
let nextId = 1;
const subscribers = new Set<() => void>();
const changed = () => subscribers.forEach((s) => s());

function open(r: Omit<DialogRequest, 'id' | 'resolve'>): Promise<string | null> {
  return new Promise((resolve) => {
    queue = [...queue, { ...r, id: nextId++, resolve }];
    changed();
  });
}

export const showMessage = (title: string, text: string) => open({ title, text }).then(() => undefined);
export const confirm = (title: string, text: string, primary: string, danger = false) =>
  open({ title, text, primary, danger }).then((a) => a === 'ok');

export type UnsavedAnswer = 'save' | 'discard' | 'cancel';

// Asks what becomes of work that is not saved yet before it would be lost: Save, Discard or
// Cancel (Escape and closing the dialog cancel too).
export function askUnsaved(title: string, text: string, labels: { save: string; discard: string; cancel: string }): Promise<UnsavedAnswer> {
  const choices: Choice[] = [
    { value: 'cancel', label: labels.cancel },
    { value: 'discard', label: labels.discard, kind: 'danger' },
    { value: 'save', label: labels.save, kind: 'primary' },
  ];
  return open({ title, text, choices }).then((a) => (a === 'save' || a === 'discard' ? a : 'cancel'));
}

function close(id: number, answer: string | null) {
  const r = queue.find((q) => q.id === id);
  queue = queue.filter((q) => q.id !== id);
  changed();
  r?.resolve(answer);
}

export function DialogHost() {
  const { t } = useTranslation();
  const current = useSyncExternalStore(
    (s) => { subscribers.add(s); return () => subscribers.delete(s); },
    () => queue[0],
    () => queue[0], // drawn ahead of time (a window's first frame): none is open
  );
  if (!current) return null;
  return (
    <Dialog.Root open onOpenChange={(o) => { if (!o) close(current.id, null); }}>
      <Dialog.Portal>
        <Dialog.Overlay className="overlay" />
        <Dialog.Content className="dialog" role="alertdialog" aria-describedby="dialog-text">
          <Dialog.Title asChild><h2>{current.title}</h2></Dialog.Title>
          <p id="dialog-text">{current.text}</p>
          <div className="actions">
            {current.choices ? current.choices.map((c) => (
              <button key={c.value} className={`btn${c.kind ? ` ${c.kind}` : ''}`} autoFocus={c.kind === 'primary'}
                onClick={() => close(current.id, c.value)}>{c.label}</button>
            )) : current.primary ? (
              <>
                <button className="btn" onClick={() => close(current.id, null)}>{t('cancel')}</button>
                <button className={`btn ${current.danger ? 'danger' : 'primary'}`} autoFocus onClick={() => close(current.id, 'ok')}>{current.primary}</button>
              </>
            ) : (
              <button className="btn primary" autoFocus onClick={() => close(current.id, 'ok')}>{t('ok')}</button>
            )}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
