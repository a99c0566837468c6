// The side pane of a SQL connection: the schema tree above the saved queries.
import { useTranslation } from 'react-i18next';
import { QueryPanel } from '../editor/QueryPanel';
import { SchemaTree } from '../schema/SchemaTree';
import { clamp, useSplitter } from '../ui/splitter';
import { useWindow, useWindowStore } from '../window/store';
import { activeTab } from '../window/tabs';

export const listPane = { name: 'list', initial: 220, min: 160 }; // saved-query panel height; the tree keeps 200

export function SqlSidePane() {
  const { t } = useTranslation();
  const store = useWindowStore();
  const cid = useWindow((s) => s.connection.connection?.cid ?? '');
  const active = useWindow((s) => activeTab(s.tabs));
  const list = useSplitter({ ...listPane, max: 100000 });
  const tabs = () => store.getState().tabs.tabs;
  return (
    <div className="db-side-split">
      <section className="db-tree"><SchemaTree /></section>
      <div className="db-hresizer" role="separator" aria-orientation="horizontal"
        onPointerDown={list.startVertical((y, total) => clamp(y, listPane.min, total - 200))} />
      <section className="db-saved" style={{ height: list.size }}>
        {cid && <QueryPanel cid={cid} activeQid={active?.kind === 'query' ? active.qid : null}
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
