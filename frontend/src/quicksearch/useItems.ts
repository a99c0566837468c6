// What the quick search finds: the window's tools it offers, the saved connections (read again
// whenever their list changes), the tables and the saved queries, read when the dialog opens.
import { useCallback, useEffect, useMemo, useState } from 'react';
import type { TFunction } from 'i18next';
import type { ConnectionItem } from '../connections/kinds';
import { openableConnections } from '../connections/commands';
import type { Tables } from '../catalogue/catalogue';
import * as commands from '../editor/commands';
import { listen } from '../runtime/ipc';
import { useWindow, type WindowStore } from '../window/store';
import { buildItems, opensTab, type Item, type Tool } from './items';
import { quickEntry } from '../window/tabKinds';

// Whether the window offers a tool: its kind has it (the managers).
function offersOf(store: WindowStore, keyValue: boolean) {
  return (tool: Tool): boolean => {
    if (tool === 'aiAssistant' || !opensTab(tool)) return true;
    const needs = quickEntry(tool).needs;
    return !(needs && (keyValue || !store.dialect.can(needs)));
  };
}

export function useSearchItems(store: WindowStore, t: TFunction): Item[] {
  const keyValue = useWindow((s) => s.connection.keyValue);
  const connected = useWindow((s) => s.connection.connected);
  const own = useWindow((s) => s.connection.connection);

  const [connections, setConnections] = useState<readonly ConnectionItem[]>([]);
  const [tables, setTables] = useState<Tables>({});
  const [queries, setQueries] = useState<readonly commands.QueryItem[]>([]);

  // The lists below are what the dialog finds. A list that cannot be read is left out of it; its
  // failure is where the user reads that list: the connections window, the schema tree (the same
  // catalogue read) and the saved-query panel each show it.
  const readConnections = useCallback(() => { openableConnections().then(setConnections, () => { /* shown by the connections window */ }); }, []);
  useEffect(() => {
    readConnections();
    return listen('refresh-connections', readConnections);
  }, [readConnections]);
  useEffect(() => {
    if (keyValue || connected === null) return;
    let live = true;
    store.catalogue.tables().then((x) => { if (live) setTables(x); }, () => { /* shown by the schema tree */ });
    return () => { live = false; };
  }, [store, keyValue, connected]);
  useEffect(() => {
    if (keyValue || !own) return;
    let live = true;
    commands.queryList(own.cid).then((x) => { if (live) setQueries(x); }, () => { /* shown by the saved-query panel */ });
    return () => { live = false; };
  }, [keyValue, own]);

  const items = useMemo(() => buildItems({ keyValue, offers: offersOf(store, keyValue), connections, tables, queries, t }),
    [keyValue, store, connections, tables, queries, t]);
  return items;
}
