// What a tab shows. A query tab is the saved-query editor, fed the window's connection and the
// catalogue's completion list; the other tools' bodies open here as they arrive.
import { lazy, Suspense, useCallback, useEffect, useState, type ReactNode } from 'react';
import { LoaderCircle } from 'lucide-react';
import type { CompletionItem } from '../catalogue/catalogue';
import { schemaSignalOf } from '../window/schemaSignal';
import { Console, EditTable, ExtensionManager, FunctionManager, KeyDetail, NewTable, QueryTab, TableView, TriggerManager } from './tabBodies';
import { useWindow, useWindowStore } from '../window/store';
import type { Tab, TabKind, TabOf } from '../window/tabs';

// The dashboard and the schema diagram bring their chart and graph libraries, four tenths of the
// window's code: they are read when one of them first opens, not by every window as it starts.
const Dashboard = lazy(() => import('../dashboard/Dashboard').then((m) => ({ default: m.Dashboard })));
const SchemaDiagram = lazy(() => import('../diagram/SchemaDiagram').then((m) => ({ default: m.SchemaDiagram })));

export interface TabBodyProps { tab: Tab; active: boolean }

type Body<K extends TabKind> = (props: { tab: TabOf<K>; active: boolean }) => ReactNode;

// What each kind of tab shows; a kind's other traits are in its entry of window/tabKinds.ts.
const bodies: { [K in TabKind]: Body<K> } = {
  query: ({ tab }) => <QueryBody qid={tab.qid} name={tab.name} />,
  preview: ({ tab, active }) => <TableView schema={tab.schema} table={tab.table} tableType={tab.tableType} active={active} />,
  newTable: ({ tab }) => <NewTable schema={tab.schema} />,
  edit: ({ tab }) => <EditTable schema={tab.schema} table={tab.table} />,
  keyDetail: ({ tab, active }) => <KeyDetail namespace={tab.namespace} keyOf={tab.key} active={active} />,
  console: ({ active }) => <Console active={active} />,
  schemaManager: ({ tab }) => <Suspense fallback={<Pending />}><SchemaDiagram schema={tab.schema} /></Suspense>,
  functionManager: ({ tab }) => <FunctionManager schema={tab.schema} />,
  triggerManager: ({ tab }) => <TriggerManager schema={tab.schema} />,
  extensionManager: () => <ExtensionManager />,
  dashboard: ({ active }) => <DashboardBody active={active} />,
};

// Each tool is read when its first tab opens (./tabBodies): the tab shows it is loading meanwhile.
export function TabBody({ tab, active }: TabBodyProps) {
  return <Suspense fallback={<Pending />}>{(bodies[tab.kind] as Body<TabKind>)({ tab, active })}</Suspense>;
}

// The completion list of the window's connection, read once it stands and again when a run may
// have changed what completes.
export function useCompletion(): [readonly CompletionItem[], () => void] {
  const store = useWindowStore();
  const connected = useWindow((s) => s.connection.connected);
  const [items, setItems] = useState<readonly CompletionItem[]>([]);
  const [serial, setSerial] = useState(0);
  useEffect(() => {
    if (connected === null) return;
    let live = true;
    store.catalogue.completion().then((list) => { if (live) setItems(list); }, () => { /* completion stays as it was */ });
    return () => { live = false; };
  }, [store, connected, serial]);
  const stale = useCallback(() => { store.catalogue.invalidate(); setSerial((n) => n + 1); }, [store]);
  return [items, stale];
}

function QueryBody({ qid, name }: { qid: string; name: string }) {
  const store = useWindowStore();
  const connection = useWindow((s) => s.connection.connection);
  const connected = useWindow((s) => s.connection.connected !== null);
  // The editor waits for the first successful connect; a later reconnect keeps it as it is.
  const [ready, setReady] = useState(connected);
  useEffect(() => { if (connected) setReady(true); }, [connected]);
  const [completion, stale] = useCompletion();
  if (!connection || !(ready || connected)) return <Pending />;
  return <QueryTab qid={qid} name={name} connection={connection} completion={completion}
    onSchemaChanged={() => schemaSignalOf(store).changed()} onCompletionStale={stale} />;
}

function DashboardBody({ active }: { active: boolean }) {
  const connection = useWindow((s) => s.connection.connection);
  const connected = useWindow((s) => s.connection.connected !== null);
  const [completion] = useCompletion();
  if (!connection) return <Pending />;
  return (
    <Suspense fallback={<Pending />}>
      <Dashboard cid={connection.cid} kind={connection.config.type} connected={connected} active={active} completion={completion} />
    </Suspense>
  );
}

function Pending() {
  return <div className="placeholder db-pending"><LoaderCircle size={24} className="spin" /></div>;
}
