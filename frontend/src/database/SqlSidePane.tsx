// The side pane of a SQL connection: the schema tree above the saved queries.
import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { QueryPanel } from '../editor/QueryPanel';
import { SchemaTree } from '../schema/SchemaTree';
import { clamp, useSplitter } from '../ui/splitter';
import { useWindow, useWindowStore } from '../window/store';
import { activeTab } from '../window/tabs';

export const listPane = { name: 'list', initial: 220, min: 160 }; // saved-query panel height; the tree keeps 200

// The saved queries of a window come at the latest this long after it is given its connection,
// where its tree is still connecting or reading.
export const savedQueriesAtMostMs = 200;

export function SqlSidePane() {
  const { t } = useTranslation();
  const store = useWindowStore();
  const cid = useWindow((s) => s.connection.connection?.cid ?? '');
  const active = useWindow((s) => activeTab(s.tabs));
  const list = useSplitter({ ...listPane, max: 100000 });
  const tabs = () => store.getState().tabs.tabs;
  const savedQueriesDue = useSavedQueriesAfterTree(cid);
  return (
    <div className="db-side-split">
      <section className="db-tree"><SchemaTree onFirstList={savedQueriesDue.treeListed} /></section>
      <div className="db-hresizer" role="separator" aria-orientation="horizontal"
        onPointerDown={list.startVertical((y, total) => clamp(y, listPane.min, total - 200))} />
      <section className="db-saved" style={{ height: list.size }}>
        {cid && savedQueriesDue.due && <QueryPanel cid={cid} activeQid={active?.kind === 'query' ? active.qid : null}
          onOpen={(q) => store.openTab({ kind: 'query', qid: q.qid, name: q.name })}
          onRenamed={(q) => {
            const old = tabs().find((x) => x.kind === 'query' && x.qid === q.qid);
            if (old) store.replaceTab(old, { kind: 'query', qid: q.qid, name: q.name });
          }}
          onDeleted={(qid) => store.closeTabs(tabs().filter((x) => x.kind === 'query' && x.qid === qid))} />}
      </section>
    </div>
  );
}

// The saved queries are first drawn after the tree: in the task after the frame that shows the
// tree's first list (its rows, its note, or its failure), or a moment after the window has its
// connection where the tree is still reading. A woken window's draw of its connection and the
// draw of the tree's rows then wait for no panel's first draw, nor for its list's answer. Once
// drawn, the panel stays for the window's later connections.
function useSavedQueriesAfterTree(cid: string): { due: boolean; treeListed: () => void } {
  const [due, setDue] = useState(false);
  useEffect(() => {
    if (due || !cid) return;
    const id = setTimeout(() => setDue(true), savedQueriesAtMostMs);
    return () => clearTimeout(id);
  }, [cid, due]);
  const treeListed = useCallback(() => {
    requestAnimationFrame(() => { setTimeout(() => setDue(true), 0); });
  }, []);
  return { due, treeListed };
}
