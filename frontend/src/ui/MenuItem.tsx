// One entry of a drop-down menu (`MenuItem`) or of a context menu (`ContextMenuItem`): its
// content (an icon, if any, then the text) and an optional shortcut at the right edge. A dangerous entry (a
// delete, a drop) is drawn in the danger colour. Both kinds are the same entry; they differ only
// in the menu they belong to, which Radix tells apart by its own context.
import * as ContextMenu from '@radix-ui/react-context-menu';
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import type { ComponentType, ReactNode } from 'react';

export interface MenuItemProps extends Omit<DropdownMenu.DropdownMenuItemProps, 'className' | 'children'> {
  danger?: boolean;
  shortcut?: string; // as the user types it, e.g. "Ctrl+Enter"
  className?: string; // added to the entry's own classes
  children: ReactNode;
}

function entryOf(Item: ComponentType<DropdownMenu.DropdownMenuItemProps>) {
  return function Entry({ danger = false, shortcut, className, children, ...item }: MenuItemProps) {
    const classes = ['menu-item', danger && 'danger', className].filter(Boolean).join(' ');
    return (
      <Item {...item} className={classes}>
        {children}{shortcut && <span className="shortcut">{shortcut}</span>}
      </Item>
    );
  };
}

export const MenuItem = entryOf(DropdownMenu.Item);
export const ContextMenuItem = entryOf(ContextMenu.Item);
