// A transaction the user opened by hand (a BEGIN run in a query tab) is the user's: the window
// shows that one is open, the program's own commits (a grid's, a designer's) never run inside it,
// and nothing that would end the window's session lets it go without asking.
import { askUnsaved, showMessage } from '../ui/dialogs';
import { errorText } from '../runtime/ipc';
import type { WindowStore } from './store';

type Translate = (key: string, options?: Record<string, unknown>) => string;

// The native refusal of a commit of the program's own while the user's transaction is open.
export const transactionOpenText = 'A transaction is open on this connection: COMMIT or ROLLBACK it first';

export const isTransactionOpen = (error: string): boolean => error === transactionOpenText;

// Asks about the window's open transaction before something lets it go: Commit or Roll back ends
// it first, as the user chose; Cancel, or an end that failed (shown), keeps everything as it is.
// True when there is none, or it has been ended.
export async function mayEndTransaction(store: WindowStore, t: Translate): Promise<boolean> {
  if (!(await store.readTransaction())) return true;
  const answer = await askUnsaved(t('db_transactionTitle'), t('db_transactionText'),
    { save: t('db_commit'), discard: t('db_rollback'), cancel: t('db_cancel') });
  if (answer === 'cancel') return false;
  try {
    await store.endTransaction(answer === 'save' ? 'COMMIT' : 'ROLLBACK');
  } catch (e) {
    await showMessage(t('db_error'), errorText(e));
    return false;
  }
  return !(await store.readTransaction());
}
