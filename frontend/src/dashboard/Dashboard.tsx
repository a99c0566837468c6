// The dashboard of a database window: the connection's widgets on a canvas that pans by
// scrolling and zooms up to 100 %, with positions on a 12-pixel grid and a minimap. Moves and
// resizes are stored when they end; every command's success updates the page's own copy of the
// list, which is not fetched again.
import * as Menu from '@radix-ui/react-dropdown-menu';
import {
  MiniMap, ReactFlow, ReactFlowProvider, useReactFlow, useReactFlowStoreApi, useViewportStore, type Node, type NodeChangeset, type NodeTypes,
} from '@xyflow/react';
import { MenuItem } from '../ui/MenuItem';
import '@xyflow/react/dist/style.css';
import { ChevronDown, LoaderCircle, Plus } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { CompletionItem } from '../editor/SqlEditor';
import { errorText } from '../runtime/ipc';
import { confirm, showMessage } from '../ui/dialogs';
import * as commands from './commands';
import { DashboardContext, type DashboardActions } from './context';
import {
  duplicateOffset, gridStep, minWidgetSize, minimapCorner, newWidgetColumns, newWidgetConfig, newWidgetPlace, newWidgetSize, storedPosition,
  type Box, type Widget, type WidgetConfig, type WidgetKind,
} from './model';
import { RenameDialog } from './RenameWidget';
import { WidgetSearch } from './WidgetSearch';
import { forgetWidget } from './run';
import { WidgetEditor } from './WidgetEditor';
import { WidgetNode, type WidgetNodeType } from './WidgetNode';
import './locales';
import './dashboard.css';

export interface DashboardProps {
  cid: string;
  kind: string;
  connected: boolean;
  active: boolean; // hidden, the dashboard draws nothing
  completion: readonly CompletionItem[];
}

const nodeTypes: NodeTypes = { widget: WidgetNode };
const firstView = { x: 16, y: 44, zoom: 1 };
const centreDuration = 300; // ms
const snapGrid: [number, number] = [gridStep, gridStep];
const nodeExtent: [[number, number], [number, number]] = [[0, 0], [Number.POSITIVE_INFINITY, Number.POSITIVE_INFINITY]];

// A broken widget's size may be out of range (none at all): it is drawn at least as large as a
// widget may be, so that its reason can be read and it can be deleted.
const drawnSize = (w: Widget, v: number) => (w.broken ? Math.max(v, minWidgetSize) : v);
const toNode = (w: Widget, selected = false): WidgetNodeType => ({
  id: w.wid, type: 'widget', position: { x: w.x, y: w.y }, width: drawnSize(w, w.width), height: drawnSize(w, w.height),
  data: { widget: w }, dragHandle: '.dash-widget-header', selected,
});

export function Dashboard(props: DashboardProps) {
  const { t } = useTranslation();
  const [nodes, setNodes] = useState<WidgetNodeType[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    commands.widgetList(props.cid).then(
      (list) => { if (live) setNodes((Array.isArray(list) ? list : []).map((w) => toNode(w))); },
      (e) => { if (live) setError(errorText(e)); },
    );
    return () => { live = false; };
  }, [props.cid]);
  if (!props.active) return null;
  if (error !== null) return <pre className="dash-error dash-load-error" role="alert">{error}</pre>;
  if (nodes === null) return <div className="placeholder"><LoaderCircle size={24} className="spin" /></div>;
  return (
    <ReactFlowProvider>
      <Canvas {...props} nodes={nodes} setNodes={setNodes} t={t} />
    </ReactFlowProvider>
  );
}

type Editing = { wid: string | null; config: WidgetConfig };

const minimapBox = { width: 160, height: 110 };
const minimapMargin = 15; // px from the pane's edges, as the flow places its panels

// The minimap in a corner where it covers no widget of the view, or none while every corner would.
function PlacedMiniMap({ nodes }: { nodes: readonly WidgetNodeType[] }) {
  const [vx, vy, zoom] = useViewportStore((s) => s.transform);
  const width = useViewportStore((s) => s.width);
  const height = useViewportStore((s) => s.height);
  const onScreen: Box[] = nodes.map((n) => ({
    x: vx + n.position.x * zoom, y: vy + n.position.y * zoom, width: (n.width ?? 0) * zoom, height: (n.height ?? 0) * zoom,
  }));
  const corner = minimapCorner(onScreen, { width, height }, minimapBox, minimapMargin);
  if (corner === null) return null;
  return <MiniMap position={corner} style={minimapBox} pannable zoomable nodeBorderRadius={6} />;
}

function Canvas({ cid, kind, connected, completion, nodes, setNodes, t }: DashboardProps & {
  nodes: WidgetNodeType[];
  setNodes: React.Dispatch<React.SetStateAction<WidgetNodeType[] | null>>;
  t: (k: string, o?: Record<string, unknown>) => string;
}) {
  const flow = useReactFlow<WidgetNodeType>();
  const storeApi = useReactFlowStoreApi<WidgetNodeType>();
  const [editing, setEditing] = useState<Editing | null>(null);
  const [renaming, setRenaming] = useState<Widget | null>(null);
  const nodesRef = useRef(nodes);
  nodesRef.current = nodes;

  const update = useCallback((f: (ns: WidgetNodeType[]) => WidgetNodeType[]) => setNodes((ns) => (ns ? f(ns) : ns)), [setNodes]);
  const patch = useCallback((wid: string, change: Partial<Widget>) => update((ns) => ns.map((n) => (n.id === wid
    ? { ...n, ...(change.x !== undefined ? { position: { x: change.x, y: change.y ?? n.position.y } } : {}),
      ...(change.width !== undefined ? { width: change.width, height: change.height } : {}),
      data: { widget: { ...n.data.widget, ...change } } }
    : n))), [update]);

  const centreOn = useCallback((w: Widget) => {
    void flow.setCenter(w.x + w.width / 2, w.y + w.height / 2, { zoom: flow.getZoom(), duration: centreDuration });
  }, [flow]);

  const added = useCallback((w: Widget) => {
    update((ns) => [...ns.map((n) => (n.selected ? { ...n, selected: false } : n)), toNode(w, true)]);
    centreOn(w);
  }, [update, centreOn]);

  const actions: DashboardActions = useMemo(() => ({
    kind, connected, completion,
    rename: (w) => setRenaming(w),
    edit: (w) => setEditing({ wid: w.wid, config: structuredClone(w.config) }),
    duplicate: (w) => {
      const at = { x: w.x + duplicateOffset, y: w.y + duplicateOffset, width: w.width, height: w.height };
      commands.createWidget(cid, at, w.config).then(
        (wid) => added({ wid, ...at, config: structuredClone(w.config) }),
        (e) => void showMessage(t('dash_saveFailed'), errorText(e)));
    },
    remove: (w) => {
      void confirm(t('dash_deleteWidget'), t('dash_deleteConfirm', { name: w.broken ? t('dash_broken') : w.config.name }), t('dash_delete'), true).then((yes) => {
        if (!yes) return;
        commands.deleteWidget(w.wid).then(() => {
          forgetWidget(w.wid);
          update((ns) => ns.filter((n) => n.id !== w.wid));
        }, (e) => void showMessage(t('dash_deleteFailed'), errorText(e)));
      });
    },
    resized: (wid, box) => {
      const width = Math.round(box.width), height = Math.round(box.height);
      const p = storedPosition(box);
      const before = nodesRef.current.find((n) => n.id === wid)?.data.widget;
      commands.updateWidgetSize(wid, width, height).then(() => patch(wid, { width, height }),
        (e) => void showMessage(t('dash_saveFailed'), errorText(e)));
      // A resize from the top or left edge moves the widget too.
      if (before && (before.x !== p.x || before.y !== p.y)) {
        commands.updateWidgetPosition(wid, p.x, p.y).then(() => patch(wid, p), (e) => void showMessage(t('dash_saveFailed'), errorText(e)));
      }
    },
  }), [kind, connected, completion, cid, added, update, patch, t]);

  const onNodesChange = useCallback((changes: NodeChangeset<WidgetNodeType>) => {
    // Widgets are removed only through their menu, never by a key.
    for (const c of changes.getByType('remove')) changes.remove(c);
    update((ns) => changes.applyTo(ns));
  }, [update]);

  const onNodeDragStop = useCallback((_: unknown, node: Node) => {
    const p = storedPosition(node.position);
    update((ns) => ns.map((n) => (n.id === node.id ? { ...n, position: p } : n)));
    commands.updateWidgetPosition(node.id, p.x, p.y).then(() => patch(node.id, p),
      (e) => {
        const w = nodesRef.current.find((n) => n.id === node.id)?.data.widget;
        if (w) update((ns) => ns.map((n) => (n.id === node.id ? { ...n, position: { x: w.x, y: w.y } } : n)));
        void showMessage(t('dash_saveFailed'), errorText(e));
      });
  }, [update, patch, t]);

  const save = async (config: WidgetConfig): Promise<boolean> => {
    const wid = editing?.wid ?? null;
    try {
      if (wid === null) {
        const { width: paneWidth, transform } = storeApi.viewportStore.getState();
        const boxes = nodesRef.current.map((n) => n.data.widget);
        const at = { ...newWidgetPlace(boxes, newWidgetColumns(paneWidth, transform[2])), ...newWidgetSize };
        const id = await commands.createWidget(cid, at, config);
        added({ wid: id, ...at, config });
      } else {
        await commands.updateWidgetConfig(wid, config);
        forgetWidget(wid);
        patch(wid, { config });
      }
      return true;
    } catch (e) {
      await showMessage(t('dash_saveFailed'), errorText(e));
      return false;
    }
  };

  const widgets = useStableList(nodes.map((n) => n.data.widget));
  return (
    <DashboardContext.Provider value={actions}>
      <div className="dash-canvas" data-testid="dashboard">
        <ReactFlow<WidgetNodeType> nodes={nodes} nodeTypes={nodeTypes} onNodesChange={onNodesChange} onNodeDragStop={onNodeDragStop}
          defaultViewport={firstView} maxZoom={1} minZoom={0.1} snapToGrid snapGrid={snapGrid} nodeExtent={nodeExtent}
          panOnScroll zoomOnScroll={false} zoomOnPinch zoomOnDoubleClick={false} nodesConnectable={false} deleteKeyCode={null}
          selectionKeyCode={null} multiSelectionKeyCode={null} proOptions={{ hideAttribution: true }} elevateNodesOnSelect>
          <PlacedMiniMap nodes={nodes} />
        </ReactFlow>
        {widgets.length === 0 && <div className="dash-empty">{t('dash_noWidget')}</div>}
        <div className="dash-toolbar">
          <WidgetSearch widgets={widgets} onPick={centreOn} />
          <Menu.Root>
            <Menu.Trigger asChild>
              <button className="btn primary"><Plus size={14} />{t('dash_newWidget')}<ChevronDown size={14} /></button>
            </Menu.Trigger>
            <Menu.Portal>
              <Menu.Content className="menu" align="end" sideOffset={4}>
                {(['composed', 'pie', 'table'] as WidgetKind[]).map((k) => (
                  <MenuItem key={k} onSelect={() => setEditing({ wid: null, config: newWidgetConfig(k) })}>{t(`dash_${k}`)}</MenuItem>
                ))}
              </Menu.Content>
            </Menu.Portal>
          </Menu.Root>
        </div>
      </div>
      {editing && (
        <WidgetEditor key={editing.wid ?? 'new'} title={editing.wid === null ? t('dash_newWidget') : editing.config.name}
          initial={editing.config} kind={kind} completion={completion} onSave={save} onClose={() => setEditing(null)} />
      )}
      {renaming && <RenameDialog widget={renaming} onClose={() => setRenaming(null)} onRename={async (name) => {
        const config = { ...renaming.config, name };
        try {
          await commands.updateWidgetConfig(renaming.wid, config);
          patch(renaming.wid, { config });
          return true;
        } catch (e) {
          await showMessage(t('dash_saveFailed'), errorText(e));
          return false;
        }
      }} />}
    </DashboardContext.Provider>
  );
}

// The same list as the last render's while its items are the same: a drag changes positions
// many times a second but no widget, and the search need not be redone for it.
function useStableList<T>(list: T[]): T[] {
  const last = useRef(list);
  const same = last.current.length === list.length && last.current.every((x, i) => x === list[i]);
  if (!same) last.current = list;
  return last.current;
}

