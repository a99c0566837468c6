// The key browser's list: only the rows in view are drawn, the keyboard moves along them, and a
// scroll near the end reads the next page.
import { memo, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { ChevronDown, LoaderCircle } from 'lucide-react';
import type { KeyList } from './model';
import type { Key } from './records';
import { visibleText } from '../ui/visibleText';

export const rowHeight = 28;
const overscan = 4;

interface RowsProps {
  keys: KeyList;
  size: number;
  more: boolean;
  reading: boolean;
  error: string | null;
  activeKey: { kind: string; value: string } | null;
  menuFor: Key | null;
  onOpen: (key: Key) => void;
  onMenu: (key: Key) => void;
  onMore: () => Promise<void>; // resolves once the page asked for is listed
}

// The rows in view (and a few beyond), placed in a spacer as tall as every row read; after the
// last key, while the listing goes on, a button reads the next page, as scrolling near it does.
export const KeyRows = memo(function KeyRows({ keys, size, more, reading, error, activeKey, menuFor, onOpen, onMenu, onMore }: RowsProps) {
  const { t } = useTranslation();
  const scroller = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 600 });
  // The row the keyboard is on: Up and Down move it, Home and End jump, Enter opens its key;
  // Down on the last key reads the next page.
  const [focus, setFocus] = useState<number | null>(null);
  const at = focus === null ? null : Math.min(focus, size - 1);
  const bringIntoView = (i: number) => {
    const el = scroller.current;
    if (!el) return;
    if (i * rowHeight < el.scrollTop) el.scrollTop = i * rowHeight;
    else if ((i + 1) * rowHeight > el.scrollTop + el.clientHeight) el.scrollTop = (i + 1) * rowHeight - el.clientHeight;
  };
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (size === 0) return;
    const page = Math.max(1, Math.floor((scroller.current?.clientHeight ?? rowHeight) / rowHeight) - 1);
    const from = at ?? -1;
    let next: number | null = null;
    switch (e.key) {
      case 'ArrowDown':
        if (from === size - 1 && more && !reading) onMore();
        next = Math.min(size - 1, from + 1);
        break;
      case 'ArrowUp': next = Math.max(0, from - 1); break;
      case 'PageDown': next = Math.min(size - 1, from + page); break;
      case 'PageUp': next = Math.max(0, from - page); break;
      case 'Home': next = 0; break;
      case 'End': next = size - 1; break;
      case 'Enter':
      case ' ':
        if (at !== null) { e.preventDefault(); onOpen(keys.at(at)); }
        return;
      default: return;
    }
    e.preventDefault();
    setFocus(next);
    bringIntoView(next);
  };
  // The list fills as it is scrolled: a scroll that comes within a screenful of the last key read
  // asks for the next page, so the end of a long listing is reached by scrolling alone. Only a
  // scroll does: a search the user stopped stays stopped.
  const listing = useRef({ size, more, reading, error, onMore });
  listing.current = { size, more, reading, error, onMore };
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    // Read at the scroll event itself: the rows then change in the frame that scrolled, with no
    // frame drawn blank in between.
    const read = () => setView((v) => (v.top === el.scrollTop && v.height === el.clientHeight ? v : { top: el.scrollTop, height: el.clientHeight }));
    const scrolled = () => {
      read();
      const l = listing.current;
      if (l.more && !l.reading && l.error === null && l.size > 0 && el.scrollTop + 2 * el.clientHeight >= l.size * rowHeight) l.onMore();
    };
    read();
    el.addEventListener('scroll', scrolled, { passive: true });
    const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(read);
    ro?.observe(el);
    return () => { el.removeEventListener('scroll', scrolled); ro?.disconnect(); };
  }, []);

  const tail = more || error !== null ? 1 : 0;
  const total = size + tail;
  const first = Math.max(0, Math.floor(view.top / rowHeight) - overscan);
  const last = Math.min(total, Math.ceil((view.top + view.height) / rowHeight) + overscan);
  const slots = Math.ceil(view.height / rowHeight) + 2 * overscan + 2;
  const rows = [];
  for (let i = first; i < last; i++) {
    const style = { transform: `translateY(${i * rowHeight}px)` };
    if (i === size) {
      rows.push(error !== null ? (
        <div key="tail" className="kv-row kv-tail kv-failed" style={style} role="alert">
          <span className="kv-row-name" title={error}>{error}</span>
          <button className="btn ghost" onClick={onMore}>{t('kv_retry')}</button>
        </div>
      ) : (
        <div key="tail" className="kv-row kv-tail" style={style}>
          <button className="btn ghost kv-more" aria-label={t('kv_more')} title={t('kv_more')} disabled={reading} onClick={onMore} data-testid="kv-more">
            {reading ? <LoaderCircle size={14} className="spin" /> : <ChevronDown size={14} />}
          </button>
        </div>
      ));
      continue;
    }
    const key = keys.at(i);
    const isActive = activeKey !== null && activeKey.kind === key.type && activeKey.value === key.value;
    const marked = menuFor !== null && menuFor.type === key.type && menuFor.value === key.value;
    const focused = i === at;
    // Rows are keyed by their slot in the view, not by position: a far jump then changes the
    // texts of the rows already drawn instead of building new ones.
    rows.push(
      <div key={i % slots} id={`kv-row-${i}`} data-row={i} role="option" aria-selected={isActive} title={visibleText(key.value)} style={style}
        className={`kv-row${isActive ? ' active' : ''}${marked ? ' highlighted' : ''}${focused ? ' focused' : ''}${key.type === 'bytes' ? ' bytes' : ''}`}
        onClick={() => { setFocus(i); onOpen(key); }} onContextMenu={() => { setFocus(i); onMenu(key); }}>
        <span className="kv-row-name">{visibleText(key.value)}</span>
      </div>,
    );
  }
  return (
    <div className="kv-list" ref={scroller} role="listbox" data-testid="key-list" data-more={more} tabIndex={0}
      aria-label={t('kv_keys')} aria-activedescendant={at === null ? undefined : `kv-row-${at}`} onKeyDown={onKeyDown}
      onFocus={(e) => { if (e.target === e.currentTarget && focus === null && size > 0) setFocus(0); }}>
      <div className="kv-spacer" style={{ height: total * rowHeight }}>{rows}</div>
    </div>
  );
});
