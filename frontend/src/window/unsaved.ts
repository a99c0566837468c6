// Asking about the unsaved work of tabs before something would lose it: closing tabs, closing
// the window, switching the window to another database. One question per tab that holds such
// work, Save / Discard / Cancel; Save saves it first.
import { askUnsaved } from '../ui/dialogs';
import type { WindowStore } from './store';
import { tabTitle, type Tab } from './tabs';

type Translate = (key: string, options?: Record<string, unknown>) => string;

// Answers whether the work of `tabs` may be let go: true once every tab with unsaved work was
// saved or discarded; false on Cancel, or when a save failed (that tab stays as it was).
export async function mayLeave(store: WindowStore, tabs: readonly Tab[], t: Translate): Promise<boolean> {
  for (const tab of tabs) {
    const guard = store.unsavedWork(tab);
    if (!guard) continue;
    store.openTab(tab); // the user sees the work asked about
    const answer = await askUnsaved(t('db_unsavedTitle'), t('db_unsavedText', { name: tabTitle(tab, t) }),
      { save: t('db_save'), discard: t('db_discard'), cancel: t('db_cancel') });
    if (answer === 'cancel') return false;
    if (answer === 'save' && !(await guard.save())) return false;
  }
  return true;
}
