// What the connections window does with its connections: open one, show one in the form (the
// form's unsaved edits asked about first), duplicate, copy as an address, delete, and import a
// file of them.
import { useCallback } from 'react';
import type { TFunction } from 'i18next';
import { emit, errorText } from '../runtime/ipc';
import { writeClipboard } from '../runtime/shell';
import { askUnsaved, confirm, showMessage } from '../ui/dialogs';
import * as commands from './commands';
import { importConnections } from './importExport';
import type { ConnectionItem, UnreadableItem } from './kinds';
import * as L from './list';
import type { ListStore } from './store';
import { toConnectionURL } from './url';

export function useConnectionActions(store: ListStore, t: TFunction, reload: () => Promise<unknown>, fail: (title: string) => (e: unknown) => Promise<unknown>) {
  const open = useCallback((item: ConnectionItem, close: boolean) => {
    commands.openItem(item, close, true).catch(fail(t('error')));
  }, [fail, t]);

  // Before the form shows another item: edits not saved yet are saved or dropped as the user
  // says; false when they chose to stay (or the save failed).
  const leaveForm = useCallback(async (): Promise<boolean> => {
    const { selection: sel, items: list } = store.getState();
    if (!sel || !L.isDirty(sel)) return true;
    const answer = await askUnsaved(t('cl_unsavedTitle'), t('cl_unsavedText', { name: sel.item.name || sel.item.config.type }),
      { save: t('save'), discard: t('cl_discard'), cancel: t('cancel') });
    if (answer === 'discard') return true;
    if (answer === 'cancel' || L.nameMissing(sel.item)) return false; // the form says what to mend
    try {
      const known = [...(list ?? []), ...store.getState().unreadable];
      const stored = await commands.saveConnection(sel.item, known.some((i) => i.cid === sel.item.cid));
      store.update((s) => L.savedSelection(s, stored));
      void reload();
      return true;
    } catch (e) {
      await showMessage(t('saveFailed'), errorText(e));
      return false;
    }
  }, [store, reload, t]);

  // Shows an item in the form (null: none). The item already shown keeps its edits.
  const choose = useCallback(async (item: ConnectionItem | null) => {
    const sel = store.getState().selection;
    if (item && sel && item.cid !== '' && sel.item.cid === item.cid && L.isDirty(sel)) return;
    if (await leaveForm()) store.select(item);
  }, [store, leaveForm]);

  const duplicate = async (item: ConnectionItem) => {
    await store.duplicate(item).catch(fail(t('error')));
    await reload();
  };

  const copyUrl = async (item: ConnectionItem) => {
    try {
      await writeClipboard(await toConnectionURL(item));
    } catch (e) {
      await showMessage(t('error'), errorText(e));
    }
  };

  const remove = async (item: { cid: string; name: string }) => {
    const ok = await confirm(t('deleteConnection'), t('deleteConfirm', { name: item.name }), t('delete'), true);
    if (!ok) return;
    try {
      await store.remove(item);
    } catch (e) {
      await showMessage(t('deleteFailed'), errorText(e));
      return;
    }
    await emit('refresh-connections');
  };

  // An unreadable connection in the editor pane; the form's edits elsewhere are asked about first.
  const showBroken = async (item: UnreadableItem) => {
    if (await leaveForm()) store.update((s) => L.showBroken(s, item));
  };

  const importFile = async () => {
    if (await importConnections(() => store.getState().items ?? [], t) === 'read') await reload();
  };
  return { open, leaveForm, choose, duplicate, copyUrl, remove, showBroken, importFile };
}
