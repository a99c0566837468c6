// Asking about the unsaved work of tabs before something would lose it: closing tabs, closing
// the window, switching the window to another database. One question per tab that holds such
// work, Save / Discard / Cancel; Save saves it first.
import { askUnsaved } from '../ui/dialogs';
import type { WindowStore } from './store';
import { mayEndTransaction } from './transaction';
import { tabTitle, type Tab } from './tabs';

type Translate = (key: string, options?: Record<string, unknown>) => string;

// What is let go: only `tabs`, or the window's session with them (the window closes, or it
// switches to another database). The session takes an open transaction with it, and a query tab
// may be where the user meant to end one: both ask about it after the tabs' own work.
export type Leaving = 'tabs' | 'session';

// Answers whether the work of `tabs` may be let go: true once every tab with unsaved work was
// saved or discarded, and an open transaction (see Leaving) committed or rolled back; false on
// Cancel, or when a save or the transaction's end failed (that work stays as it was).
export async function mayLeave(store: WindowStore, tabs: readonly Tab[], t: Translate, leaving: Leaving = 'tabs'): Promise<boolean> {
  for (const tab of tabs) {
    const guard = store.unsavedWork(tab);
    if (!guard) continue;
    store.openTab(tab); // the user sees the work asked about
    const answer = await askUnsaved(t('db_unsavedTitle'), t('db_unsavedText', { name: tabTitle(tab, t) }),
      { save: t('db_save'), discard: t('db_discard'), cancel: t('db_cancel') });
    if (answer === 'cancel') return false;
    if (answer === 'save' && !(await guard.save())) return false;
  }
  if (leaving === 'session' || tabs.some((tab) => tab.kind === 'query')) return mayEndTransaction(store, t);
  return true;
}
