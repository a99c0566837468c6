// A saved connection in the list: its kind's icon and name, clicked to show it, double-clicked
// to open it, and dragged to reorder the list.
import { memo } from 'react';
import type { ConnectionItem } from './kinds';
import { KindIcon } from './KindIcon';

export interface ItemActions {
  click: (item: ConnectionItem, ctrl: boolean) => void;
  doubleClick: (item: ConnectionItem) => void;
  dragStart: (index: number) => void;
  drop: (index: number) => void;
  dragEnd: () => void;
  isDragging: () => boolean;
}

export const ListItem = memo(function ListItem({ item, index, canDrag, selected, highlighted, dragging, actions }: {
  item: ConnectionItem; index: number; canDrag: boolean; selected: boolean; highlighted: boolean; dragging: boolean; actions: ItemActions;
}) {
  return (
    <li role="option" id={`connection-${item.cid}`} data-cid={item.cid} title={item.name} aria-selected={selected}
      className={`list-item${selected ? ' selected' : ''}${highlighted ? ' highlighted' : ''}${dragging ? ' dragging' : ''}`}
      draggable={canDrag}
      onDragStart={(e) => { if (!canDrag) return; actions.dragStart(index); e.dataTransfer.effectAllowed = 'move'; e.dataTransfer.setData('text/plain', item.cid); }}
      onDragOver={(e) => { if (actions.isDragging()) e.preventDefault(); }}
      onDrop={(e) => { e.preventDefault(); actions.drop(index); }}
      onDragEnd={actions.dragEnd}
      onClick={(e) => actions.click(item, e.ctrlKey)}
      onDoubleClick={() => actions.doubleClick(item)}>
      <KindIcon kind={item.config.type} />
      <span className="list-name">{item.name}</span>
    </li>
  );
});
