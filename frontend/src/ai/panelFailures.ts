// Where the chat panel tells a failure.
import { errorText } from '../runtime/ipc';
import { showMessage } from '../ui/dialogs';

// The session's list and settings calls put their failure in the panel's error line themselves
// (session.ts `told`); the rejection they still return has nothing more to tell.
export const shownInPanel = () => {};

// A failure outside the chat (the clipboard, the settings window) is told in a message dialog.
export function tellFailure(t: (k: string) => string) {
  return (e: unknown) => showMessage(t('ai_error'), errorText(e));
}
