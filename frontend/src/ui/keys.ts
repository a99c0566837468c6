// Keyboard access to the lists of the pages: the key that opens a row's context menu, and
// opening that menu as a right click on the row would.

// The context-menu key, or Shift+F10.
export const isMenuKey = (e: { key: string; shiftKey: boolean }): boolean => e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey);

export function openMenuAt(row: HTMLElement | null | undefined): void {
  if (!row) return;
  const r = row.getBoundingClientRect();
  row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 16, clientY: r.top + r.height / 2 }));
}
