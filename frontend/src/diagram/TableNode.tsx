// One table of the diagram: its kind's icon and name with a button that opens its data view, and
// a row per column (key mark, name, data type, not-null and default marks, and for an indexed
// column a mark whose popover lists its indexes). Each row has a connection point on both sides,
// so a foreign key's line runs from the referencing column's row to the referenced one's.
import * as Popover from '@radix-ui/react-popover';
import { Handle, Position, type Node, type NodeHandle, type NodeProps } from '@xyflow/react';
import { Eye, KeyRound, ListTree, SquareArrowOutUpRight, Table2 } from 'lucide-react';
import { memo } from 'react';
import { useTranslation } from 'react-i18next';
import { columnIndexes, headerHeight, rowHeight, type DiagramNode } from './model';
import { IconButton } from '../ui/IconButton';

export type TableNodeData = { node: DiagramNode; onOpen: (node: DiagramNode) => void };
export type TableFlowNode = Node<TableNodeData, 'table'>;

export const handleId = (column: string, side: 'in' | 'out') => `${side}:${column}`;

// Where each row's connection points stand in a drawn node, worked out from the node's geometry:
// the node's 1-pixel border, the header, then the rows, each with a 1-pixel line above it; a
// point is a 6-pixel dot centred on the row's edge, half way down the row below its line.
// Given up front, the canvas need not draw every table once to measure it: a table out of view
// is never drawn, yet its keys' lines still end at the right rows.
const border = 1;
const handleSize = 6;
export function nodeHandles(node: DiagramNode): NodeHandle[] {
  return node.table.columns.flatMap((c, i) => {
    const y = border + headerHeight + rowHeight * i + border + (rowHeight - border) / 2 - handleSize / 2;
    return [
      { id: handleId(c.name, 'in'), type: 'target' as const, position: Position.Left, x: border - handleSize / 2, y, width: handleSize, height: handleSize },
      { id: handleId(c.name, 'out'), type: 'source' as const, position: Position.Right, x: node.width - border - handleSize / 2, y, width: handleSize, height: handleSize },
    ];
  });
}

export const TableNode = memo(function TableNode({ data }: NodeProps<TableFlowNode>) {
  const { t } = useTranslation();
  const { node, onOpen } = data;
  const indexed = columnIndexes(node);
  const Icon = node.table.tableType === 'view' ? Eye : Table2;
  return (
    <div className="dg-node" style={{ width: node.width, height: node.height }} data-testid="diagram-node" data-table={node.id}>
      <div className="dg-node-head" style={{ height: headerHeight }}>
        <Icon size={14} className="dg-node-icon" />
        <span className="dg-node-name" title={node.id}>{node.id}</span>
        <IconButton label={t('sdg_openData')} className="dg-open nodrag" onClick={() => onOpen(node)}>
          <SquareArrowOutUpRight size={13} />
        </IconButton>
      </div>
      {node.table.columns.map((c) => {
        const indexes = indexed.get(c.name);
        return (
          <div key={c.name} className="dg-row" style={{ height: rowHeight }}>
            <Handle type="target" position={Position.Left} id={handleId(c.name, 'in')} className="dg-handle" isConnectable={false} />
            <span className="dg-key">{c.primaryKey && <KeyRound size={12} aria-label={t('sdg_primaryKey')} />}</span>
            <span className="dg-col-name" title={c.name}>{c.name}</span>
            <span className="dg-marks">
              {indexes && (
                <Popover.Root>
                  <Popover.Trigger asChild>
                    <button className="dg-mark dg-mark-button nodrag" title={t('sdg_index')} aria-label={t('sdg_index')}><ListTree size={10} /></button>
                  </Popover.Trigger>
                  <Popover.Portal>
                    <Popover.Content className="menu dg-index-card" side="right" sideOffset={6}>
                      {indexes.map((i) => (
                        <div key={i.name} className="dg-index">
                          <div className="dg-index-head"><span className="menu-label">{t('sdg_index')}</span><strong>{i.name}</strong>{i.unique && <span className="mg-chip">{t('sdg_unique')}</span>}</div>
                          <div className="dg-index-cols">{i.columns.join(', ')}</div>
                        </div>
                      ))}
                    </Popover.Content>
                  </Popover.Portal>
                </Popover.Root>
              )}
              {c.defaultValue !== null && <span className="dg-mark" title={`${t('sdg_default')}: ${c.defaultValue}`}>D</span>}
              {c.notNull && <span className="dg-mark" title={t('sdg_notNull')}>N</span>}
            </span>
            <span className="dg-type" title={c.datatype}>{c.datatype}</span>
            <Handle type="source" position={Position.Right} id={handleId(c.name, 'out')} className="dg-handle" isConnectable={false} />
          </div>
        );
      })}
    </div>
  );
});
