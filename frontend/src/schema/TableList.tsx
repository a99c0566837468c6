// The schema's tables and views as a list that draws only the rows in view, so a schema of
// thousands of tables stays fast; the arrows, Home, End and the page keys move through it.
import { Eye, Table2 } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState, type FocusEvent, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import type { TableItem } from '../catalogue/catalogue';
import { isMenuKey, openMenuAt } from '../ui/keys';
import { visibleText } from '../ui/visibleText';
import { useFirstRowsMark } from './treeMark';

export const rowHeight = 28; // pixels of one table row
const overscan = 8; // rows drawn beyond each edge of the view

// Only the rows in view are drawn, so a schema of thousands of tables stays fast.
export function TableList({ items, isActive, highlighted, onOpen, onMenu }: {
  items: readonly TableItem[]; isActive: (t: TableItem) => boolean; highlighted: TableItem | null;
  onOpen: (t: TableItem) => void; onMenu: (t: TableItem) => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [top, setTop] = useState(0);
  // The view's height as last measured. A list first drawn empty (as the tree starts, before its
  // tables come) is sized by its layout while it waits, so the draw that adds its rows asks the
  // page for no layout of its own; one first drawn with rows reads its height before the frame
  // that shows them. While the list has no rows a new height (a woken window given its size)
  // draws nothing, as nothing shows it: the draw that adds the rows reads it.
  const height = useRef(600);
  const [, heightDrawn] = useState(600);
  const empty = useRef(items.length === 0);
  empty.current = items.length === 0;
  const firstDrawnEmpty = useRef(items.length === 0);
  useLayoutEffect(() => {
    const el = ref.current!;
    const update = () => {
      height.current = el.clientHeight || 600;
      if (!empty.current) heightDrawn(height.current);
    };
    if (!firstDrawnEmpty.current) update();
    if (typeof ResizeObserver === 'undefined') return;
    const obs = new ResizeObserver(update);
    obs.observe(el);
    return () => obs.disconnect();
  }, []);
  // A list's first rows (the tables' answer just come, a filter that matched none before) are
  // drawn without those beyond the view: the frame that first shows them waits for fewer, and the
  // rest come in the turn after that frame, before a scroll can reach them.
  const [beyond, setBeyond] = useState(0);
  if (items.length === 0 && beyond !== 0) setBeyond(0);
  useEffect(() => {
    if (beyond !== 0 || items.length === 0) return;
    const id = requestAnimationFrame(() => setBeyond(overscan));
    return () => cancelAnimationFrame(id);
  }, [beyond, items.length]);
  const from = Math.max(0, Math.floor(top / rowHeight) - beyond);
  const to = Math.min(items.length, Math.ceil((top + height.current) / rowHeight) + beyond);
  useFirstRowsMark(to - from, items.length);
  const rowAt = (e: { target: EventTarget }) => {
    const el = (e.target as HTMLElement).closest<HTMLElement>('[data-index]');
    return el ? items[Number(el.dataset.index)] : undefined;
  };

  // The keyboard's row: the list takes the focus (Tab), arrows, Home and End move this row into
  // view, Enter opens it and the context-menu key (or Shift+F10) opens its menu.
  const [cursor, setCursor] = useState<number | null>(null);
  // A list left without rows (a filter that leaves none, a new connection) starts again from its
  // top with no keyboard row when rows come back, as a list drawn anew; its view went back to
  // the top with its rows.
  if (items.length === 0 && (cursor !== null || top !== 0)) {
    setCursor(null);
    setTop(0);
  }
  const at = cursor === null ? null : Math.min(cursor, items.length - 1);
  const moveTo = (index: number) => {
    const el = ref.current!;
    const next = Math.max(0, Math.min(items.length - 1, index));
    setCursor(next);
    if (next * rowHeight < el.scrollTop) el.scrollTop = next * rowHeight;
    else if ((next + 1) * rowHeight > el.scrollTop + el.clientHeight) el.scrollTop = (next + 1) * rowHeight - el.clientHeight;
    setTop(el.scrollTop);
  };
  const onKeyDown = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    if (items.length === 0) return;
    const page = Math.max(1, Math.floor(height.current / rowHeight) - 1);
    const moves: Record<string, number> = { ArrowDown: (at ?? -1) + 1, ArrowUp: (at ?? 1) - 1, Home: 0, End: items.length - 1, PageDown: (at ?? 0) + page, PageUp: (at ?? 0) - page };
    if (e.key in moves) { e.preventDefault(); moveTo(moves[e.key]); }
    else if (e.key === 'Enter' && at !== null) { e.preventDefault(); onOpen(items[at]); }
    else if (isMenuKey(e) && at !== null) {
      e.preventDefault();
      openMenuAt(ref.current?.querySelector<HTMLElement>(`[data-index="${at}"]`));
    }
  };
  const onFocus = (e: FocusEvent<HTMLDivElement>) => {
    if (e.target !== e.currentTarget || at !== null) return;
    const active = items.findIndex(isActive);
    moveTo(active < 0 ? 0 : active);
  };

  return (
    <div ref={ref} className={`tree-list${items.length === 0 ? ' empty' : ''}`} role="list" tabIndex={items.length === 0 ? undefined : 0} onKeyDown={onKeyDown} onFocus={onFocus}
      onScroll={(e) => setTop(e.currentTarget.scrollTop)}
      onPointerOver={(e) => nameTip(e.target, 'hover')} onPointerDown={(e) => nameTip(e.target, 'press')}
      onPointerOut={(e) => nameTip(e.target, 'leave', e.relatedTarget)}
      onClick={(e) => { const item = rowAt(e); if (item) onOpen(item); }}
      onContextMenu={(e) => { const item = rowAt(e); if (item) onMenu(item); else e.preventDefault(); }}>
      <div style={{ height: items.length * rowHeight, position: 'relative' }}>
        {items.slice(from, to).map((item, i) => {
          const index = from + i;
          const Icon = item.type === 'view' ? Eye : Table2;
          return (
            <div key={`${item.type}:${item.name}`} role="listitem" data-index={index} data-testid="tree-row"
              className={`tree-row${isActive(item) ? ' active' : ''}${highlighted === item ? ' highlighted' : ''}${at === index ? ' cursor' : ''}`}
              style={{ top: index * rowHeight }}>
              <Icon size={14} className="tree-row-icon" /><span className="tree-row-name">{visibleText(item.name)}</span>
            </div>
          );
        })}
      </div>
    </div>
  );
}

// A row's name as its tooltip, only where the row cuts the name short. A press on the row takes
// the tooltip away until the pointer has left the row, so that it does not stay over the tree
// once the table is opening.
function nameTip(target: EventTarget, how: 'hover' | 'press' | 'leave', to: EventTarget | null = null): void {
  const row = target instanceof Element ? target.closest<HTMLElement>('.tree-row') : null;
  if (!row) return;
  if (how === 'leave') {
    if (!(to instanceof Node && row.contains(to))) delete row.dataset.pressed;
    return;
  }
  if (how === 'press') row.dataset.pressed = '';
  const name = row.querySelector<HTMLElement>('.tree-row-name');
  if (how === 'hover' && row.dataset.pressed === undefined && name && name.scrollWidth > name.clientWidth) row.title = name.textContent ?? '';
  else row.removeAttribute('title');
}
