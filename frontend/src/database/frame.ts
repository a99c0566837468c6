// What the frame of a database window does with the window itself: drags it, closes it once every
// tab's unsaved work is asked about, and closes tabs the same way.
import { useEffect } from 'react';
import { errorText, eventsReady, listen } from '../runtime/ipc';
import { stageMark } from '../runtime/stages';
import { showMessage } from '../ui/dialogs';
import { mayLeave } from '../window/unsaved';
import type { WindowStore } from '../window/store';
import type { Tab } from '../window/tabs';
import * as commands from './commands';

export type Translate = (key: string, options?: Record<string, unknown>) => string;

// The shell's request to close this window (a guarded window's close button).
export const closeRequestedEvent = 'close-requested';

// Closes tabs after asking about each one that holds unsaved work: Save saves it first, Discard
// drops it; Cancel, or a save that failed, keeps every tab open. `close` does the closing.
export async function closeAsking(store: WindowStore, tabs: readonly Tab[], t: Translate, close = () => store.closeTabs(tabs)): Promise<boolean> {
  if (!(await mayLeave(store, tabs, t))) return false;
  close();
  return true;
}

// A failure of the frame's own calls, shown in the window's message dialog.
export const failed = (t: Translate) => (e: unknown) => showMessage(t('db_error'), errorText(e));

// Dragging the window by the title bar or the tab bar's free space. A drag the shell refuses
// leaves the window where it is, which the user sees already: there is nothing more to tell.
export function startDragging(e: { target: EventTarget; currentTarget: EventTarget }): void {
  if (e.target === e.currentTarget) void commands.startDragging().catch(() => { /* the window stays put */ });
}

// The window's close button (or the program closing the window) asks the page first, which
// asks about every tab's unsaved work as closing the tabs would; Cancel keeps the window open.
// A failure to answer the shell (or to guard the window, which would let it close without
// asking) is shown.
export function useCloseRequests(store: WindowStore, t: Translate): void {
  useEffect(() => {
    let asking = false;
    // The shell sends a request only while it waits for no answer, so every request the page
    // hears is answered: the next one is heard as soon as this answer is decided (the shell may
    // take it the moment the answer arrives), and a question that failed keeps the window.
    // The window tests read each answer from the stage marks.
    const stop = listen(closeRequestedEvent, () => {
      if (asking) return;
      asking = true;
      void mayLeave(store, store.getState().tabs.tabs, t, 'session')
        .catch((e) => { failed(t)(e); return false; })
        .then((leave) => {
          asking = false;
          return commands.answerClose(leave).then(() => stageMark('close-answered', leave ? 'confirm' : 'refuse'));
        })
        .catch((e) => { stageMark('close-answered', `failed ${String(e)}`); failed(t)(e); });
    });
    // Guarded only once the page hears the request, or a close would wait for no one.
    void eventsReady().then(() => commands.guardClose()).catch(failed(t));
    return stop;
  }, [store, t]);
}
