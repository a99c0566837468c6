// The Schema Manager tab: a diagram of one schema's tables and foreign keys. The tables with
// their columns, the keys and the indexes are read side by side, laid out in layers and drawn
// with xyflow; nodes can be dragged (their places are not kept). The toolbar chooses the schema,
// finds a table, copies the schema's create statements and exports the diagram as a PNG.
import * as Menu from '@radix-ui/react-dropdown-menu';
import * as Popover from '@radix-ui/react-popover';
import {
  Background, BackgroundVariant, Controls, ReactFlow, ReactFlowProvider, useNodesState, useReactFlow,
  type Edge, type NodeTypes,
} from '@xyflow/react';
import { MenuItem } from '../ui/MenuItem';
import { IconButton } from '../ui/IconButton';
import '@xyflow/react/dist/style.css';
import { Camera, Copy, Ellipsis, LoaderCircle, RefreshCw } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useSchemaChoice } from '../managers/schemas';
import { errorText } from '../runtime/ipc';
import { saveBytesFile, writeClipboard, writeClipboardImage } from '../runtime/shell';
import { showMessage } from '../ui/dialogs';
import { ReadNote, useRead } from '../ui/read';
import { useWindow, useWindowStore } from '../window/store';
import { drawDiagram, encodePng, imageSize, scales, type Colour, type Scale } from './image';
import { layoutOffThread, prepareLayout } from './layoutInWorker';
import { buildGraph, leastZoomOf, tableSchemaText, type DiagramEdge, type DiagramNode } from './model';
import { handleId, nodeHandles, TableNode, type TableFlowNode } from './TableNode';
import '../managers/locales';
import './locales';
import './diagram.css';

const nodeTypes: NodeTypes = { table: TableNode };

interface Graph { nodes: DiagramNode[]; edges: DiagramEdge[]; layoutMs: number }

export function SchemaDiagram({ schema: opened }: { schema?: string }) {
  return <ReactFlowProvider><Diagram opened={opened} /></ReactFlowProvider>;
}

function Diagram({ opened }: { opened?: string }) {
  const { t } = useTranslation();
  const store = useWindowStore();
  const connected = useWindow((s) => s.connection.connected);
  const choice = useSchemaChoice(opened);
  const schema = choice.schema;
  const flow = useReactFlow();
  const [state, again] = useRead<Graph>(schema === null ? null : async () => {
    prepareLayout();
    const [tables, fks, indexes] = await Promise.all([
      store.catalogue.schemaTables(schema), store.catalogue.schemaForeignKeys(schema), store.catalogue.schemaIndexes(schema),
    ]);
    const graph = buildGraph(tables, fks, indexes);
    const started = performance.now();
    const nodes = await layoutOffThread(graph.nodes, graph.edges);
    return { nodes, edges: graph.edges, layoutMs: performance.now() - started };
  }, `diagram:${schema}`, connected);
  const graph = state.status === 'ready' ? state.value : null;

  const [nodes, setNodes, onNodesChange] = useNodesState<TableFlowNode>([]);
  // The nodes' open buttons call the latest of this, so the nodes need not change with the schema.
  const openTable = useRef<(n: DiagramNode) => void>(() => {});
  openTable.current = (n) => {
    store.openTab({ kind: 'preview', schema: schema ?? '', table: n.id, tableType: n.table.tableType === 'view' ? 'view' : 'table' });
  };
  // Each table comes with the size it is drawn at: the canvas measures only the tables it has
  // drawn, and fit view waits until every table has a size, so with only those in view measured
  // it would never move.
  useEffect(() => {
    setNodes((graph?.nodes ?? []).map((n) => ({
      id: n.id, type: 'table', position: { x: n.x, y: n.y }, width: n.width, height: n.height, measured: { width: n.width, height: n.height },
      handles: nodeHandles(n),
      data: { node: n, onOpen: (x: DiagramNode) => openTable.current(x) },
    })));
  }, [graph, setNodes]);
  const edges = useMemo<Edge[]>(() => (graph?.edges ?? []).map((e) => ({
    id: e.id, source: e.source, target: e.target, sourceHandle: handleId(e.sourceColumn, 'out'), targetHandle: handleId(e.targetColumn, 'in'),
    type: 'smoothstep', animated: true, pathOptions: { borderRadius: 8 },
  })), [graph]);

  // A new schema starts at the origin at zoom 1.
  useEffect(() => { void flow.setViewport({ x: 0, y: 0, zoom: 1 }); }, [schema, flow]);

  // The diagram as it stands now: the places the user dragged the nodes to count.
  const current = (): DiagramNode[] => {
    const at = new Map(nodes.map((n) => [n.id, n.position]));
    return (graph?.nodes ?? []).map((n) => ({ ...n, x: at.get(n.id)?.x ?? n.x, y: at.get(n.id)?.y ?? n.y }));
  };

  const [find, setFind] = useState('');
  const centreOn = (name: string) => {
    const n = nodes.find((x) => x.id === name);
    if (!n) return;
    const g = graph?.nodes.find((x) => x.id === name);
    void flow.setCenter(n.position.x + (g?.width ?? 0) / 2, n.position.y + (g?.height ?? 0) / 2, { zoom: flow.getZoom(), duration: 300 });
  };

  const copySchema = async () => {
    try {
      await writeClipboard(tableSchemaText(store.dialect.kind, schema ?? '', graph?.nodes ?? [], (e, d) => store.dialect.createTableSql(e, d)));
    } catch (e) { await showMessage(t('mg_error'), errorText(e)); }
  };

  const theme = useTheme();
  const name = useWindow((s) => s.connection.connection?.name ?? '');
  const refresh = () => { store.catalogue.invalidate(); again(); };

  return (
    <div className="mg-page dg-page" data-testid="schema-diagram" data-layout-ms={graph ? graph.layoutMs.toFixed(1) : undefined}
      data-nodes={graph ? graph.nodes.length : undefined}>
      <div className="mg-toolbar">
        {choice.several && (
          <select className="select mg-schema" aria-label={t('mg_schema')} value={schema ?? ''} onChange={(e) => choice.choose(e.target.value)}>
            {choice.schemas.map((s) => <option key={s} value={s}>{s}</option>)}
          </select>
        )}
        <input className="input dg-find" list="dg-tables" placeholder={t('sdg_find')} aria-label={t('sdg_find')} value={find} spellCheck={false}
          onChange={(e) => { setFind(e.target.value); centreOn(e.target.value); }}
          onKeyDown={(e) => { if (e.key === 'Enter') centreOn(find); }} />
        <datalist id="dg-tables">{(graph?.nodes ?? []).map((n) => <option key={n.id} value={n.id} />)}</datalist>
        <span className="dg-spacer" />
        <IconButton label={t('mg_refresh')} onClick={refresh}><RefreshCw size={14} /></IconButton>
        <ExportPopover disabled={!graph} current={current} edges={graph?.edges ?? []} theme={theme} fileName={`${name}-${schema ?? ''}`} />
        <Menu.Root>
          <Menu.Trigger asChild><IconButton label={t('sdg_options')}><Ellipsis size={14} /></IconButton></Menu.Trigger>
          <Menu.Portal>
            <Menu.Content className="menu" align="end" sideOffset={4}>
              <MenuItem disabled={!graph} onSelect={() => void copySchema()}><Copy size={14} />{t('sdg_copySchema')}</MenuItem>
            </Menu.Content>
          </Menu.Portal>
        </Menu.Root>
      </div>
      {choice.error !== null && <div className="mg-note mg-failed" role="alert"><pre>{choice.error}</pre></div>}
      <ReadNote state={state} onRetry={again} retry={t('mg_retry')} />
      {graph && (
        <div className="dg-canvas">
          <ReactFlow nodes={nodes} edges={edges} onNodesChange={onNodesChange} nodeTypes={nodeTypes} forceColorMode={theme}
            defaultViewport={{ x: 0, y: 0, zoom: 1 }} minZoom={leastZoomOf(graph.nodes)} maxZoom={2} onlyRenderVisibleElements
            nodesConnectable={false} edgesFocusable={false} elementsSelectable proOptions={{ hideAttribution: true }}>
            <Background variant={BackgroundVariant.Dots} gap={20} size={1.2} />
            <Controls showInteractive={false} />
          </ReactFlow>
        </div>
      )}
    </div>
  );
}

// The page's theme, followed while the tab is open.
function useTheme(): Colour {
  const read = (): Colour => (document.documentElement.dataset.theme === 'dark' ? 'dark' : 'light');
  const [theme, setTheme] = useState<Colour>(read);
  useEffect(() => {
    const obs = new MutationObserver(() => setTheme(read()));
    obs.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
    return () => obs.disconnect();
  }, []);
  return theme;
}

function ExportPopover({ disabled, current, edges, theme, fileName }: {
  disabled: boolean; current: () => DiagramNode[]; edges: readonly DiagramEdge[]; theme: Colour; fileName: string;
}) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [colour, setColour] = useState<Colour>(theme);
  const [scale, setScale] = useState<Scale>(2);
  const [busy, setBusy] = useState(false);
  const nodes = open ? current() : [];
  const size = imageSize(nodes, scale);

  const picture = async () => encodePng(drawDiagram(nodes, edges, colour, scale));
  const run = async (what: (png: Blob) => Promise<unknown>) => {
    setBusy(true);
    try {
      await what(await picture());
      setOpen(false);
    } catch (e) {
      await showMessage(t('mg_error'), errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const save = () => run(async (png) => saveBytesFile(fileName, new Uint8Array(await png.arrayBuffer()), [{ name: 'PNG', extensions: ['png'] }], 'image/png'));
  const copy = () => run((png) => writeClipboardImage(png));

  return (
    <Popover.Root open={open} onOpenChange={(o) => { setOpen(o); if (o) setColour(theme); }}>
      <Popover.Trigger asChild>
        <IconButton label={t('sdg_exportImage')} disabled={disabled}><Camera size={14} /></IconButton>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="menu dg-export" align="end" sideOffset={6} data-testid="diagram-export">
          <div className="field">
            <label>{t('sdg_colour')}</label>
            <div className="segmented">
              {(['light', 'dark'] as const).map((c) => (
                <button key={c} aria-pressed={colour === c} onClick={() => setColour(c)}>{t(c === 'light' ? 'sdg_light' : 'sdg_dark')}</button>
              ))}
            </div>
          </div>
          <div className="field">
            <label>{t('sdg_size')}</label>
            <div className="segmented">
              {scales.map((s) => <button key={s} aria-pressed={scale === s} onClick={() => setScale(s)}>{s}×</button>)}
            </div>
          </div>
          <div className="hint" data-testid="diagram-size">{`${size.width} × ${size.height} px`}</div>
          <div className="dg-export-actions">
            <IconButton label={t('sdg_copyImage')} look="plain" disabled={busy} onClick={() => void copy()}><Copy size={14} /></IconButton>
            <button className="btn primary" disabled={busy} onClick={() => void save()}>{busy && <LoaderCircle size={14} className="spin" />}{t('sdg_export')}</button>
          </div>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
