// A context menu's entry that opens a menu of its own beside it: its label (in the danger colour
// for a menu of deletes), and its entries as children. `testId` names the opened menu for tests.
import * as ContextMenu from '@radix-ui/react-context-menu';
import type { ReactNode } from 'react';

export interface SubMenuProps {
  label: ReactNode;
  disabled?: boolean;
  danger?: boolean;
  testId?: string;
  children: ReactNode;
}

export function SubMenu({ label, disabled, danger, testId, children }: SubMenuProps) {
  return (
    <ContextMenu.Sub>
      <ContextMenu.SubTrigger className={danger ? 'menu-item danger' : 'menu-item'} disabled={disabled}>{label}</ContextMenu.SubTrigger>
      <ContextMenu.Portal>
        <ContextMenu.SubContent className="menu" data-testid={testId}>{children}</ContextMenu.SubContent>
      </ContextMenu.Portal>
    </ContextMenu.Sub>
  );
}
