// The button that shows only an icon. Its name is what a screen reader reads and, unless `title`
// says more (a shortcut, say), the tooltip a sighted user reads, so that no icon is ever
// without words. It takes every attribute of a button and its ref, so a menu, popover or dialog
// can use it as its trigger (`asChild`).
import type { ComponentPropsWithRef, ReactNode } from 'react';

type Look = 'ghost' | 'plain' | 'primary';

export interface IconButtonProps extends Omit<ComponentPropsWithRef<'button'>, 'aria-label' | 'children'> {
  label: string; // the accessible name
  look?: Look; // ghost (the default): no frame until hovered; plain: framed; primary: the accent
  children: ReactNode; // the icon
}

const lookClass: Record<Look, string> = { ghost: 'btn ghost icon', plain: 'btn icon', primary: 'btn primary icon' };

export function IconButton({ label, look = 'ghost', title, className, children, ...button }: IconButtonProps) {
  return (
    <button {...button} className={className ? `${lookClass[look]} ${className}` : lookClass[look]}
      aria-label={label} title={title ?? label}>
      {children}
    </button>
  );
}
