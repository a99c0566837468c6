// What the three object managers share: the toolbar (schema select, search field, Refresh), the
// search applied a moment after the last keystroke, a read with its loading and failure states,
// and the hover card that shows an object's SQL.
import * as HoverCard from '@radix-ui/react-hover-card';
import { LoaderCircle, RefreshCw, Search } from 'lucide-react';
import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText } from '../runtime/ipc';
import { useWindow } from '../window/store';
import type { SchemaChoice } from './schemas';

export const searchDelay = 200; // ms after the last keystroke

export function useDelayed(text: string, delay = searchDelay): string {
  const [applied, setApplied] = useState(text);
  useEffect(() => {
    const id = setTimeout(() => setApplied(text), delay);
    return () => clearTimeout(id);
  }, [text, delay]);
  return applied;
}

export type ReadState<T> = { status: 'loading' } | { status: 'failed'; error: string } | { status: 'ready'; value: T };

// Reads `read()` once connected and whenever `key` changes; `again` reads once more.
export function useRead<T>(read: (() => Promise<T>) | null, key: string): [ReadState<T>, () => void, (f: (v: T) => T) => void] {
  const connected = useWindow((s) => s.connection.connected);
  const [state, setState] = useState<ReadState<T>>({ status: 'loading' });
  const [serial, setSerial] = useState(0);
  useEffect(() => {
    if (connected === null || read === null) return;
    let live = true;
    setState((s) => (s.status === 'ready' ? s : { status: 'loading' }));
    read().then((value) => { if (live) setState({ status: 'ready', value }); }, (e) => { if (live) setState({ status: 'failed', error: errorText(e) }); });
    return () => { live = false; };
    // `read` is rebuilt on every draw; what it reads is named by `key`.
  }, [connected, key, serial]);
  const again = useCallback(() => setSerial((n) => n + 1), []);
  const update = useCallback((f: (v: T) => T) => setState((s) => (s.status === 'ready' ? { status: 'ready', value: f(s.value) } : s)), []);
  return [state, again, update];
}

export function Toolbar({ choice, search, onSearch, onRefresh, children }: {
  choice?: SchemaChoice; search: string; onSearch: (text: string) => void; onRefresh: () => void; children?: ReactNode;
}) {
  const { t } = useTranslation();
  return (
    <div className="mg-toolbar">
      {choice && choice.several && (
        <select className="select mg-schema" aria-label={t('mg_schema')} value={choice.schema ?? ''} onChange={(e) => choice.choose(e.target.value)}>
          {choice.schemas.map((s) => <option key={s} value={s}>{s}</option>)}
        </select>
      )}
      <div className="mg-search">
        <Search size={14} className="mg-search-icon" />
        <input className="input" placeholder={t('mg_search')} aria-label={t('mg_search')} value={search} spellCheck={false}
          onChange={(e) => onSearch(e.target.value)} />
      </div>
      {children}
      <button className="btn" onClick={onRefresh}><RefreshCw size={14} />{t('mg_refresh')}</button>
    </div>
  );
}

export function ReadNote<T>({ state, onRetry }: { state: ReadState<T>; onRetry: () => void }) {
  const { t } = useTranslation();
  if (state.status === 'loading') return <div className="mg-note"><LoaderCircle size={20} className="spin" /></div>;
  if (state.status === 'failed') {
    return (
      <div className="mg-note mg-failed" role="alert">
        <pre>{state.error}</pre>
        <button className="btn" onClick={onRetry}>{t('mg_retry')}</button>
      </div>
    );
  }
  return null;
}

// An object's SQL text in a card that opens while the pointer rests on its trigger.
export function SqlCard({ sql, children }: { sql: string; children: ReactNode }) {
  return (
    <HoverCard.Root openDelay={200} closeDelay={100}>
      <HoverCard.Trigger asChild>{children}</HoverCard.Trigger>
      <HoverCard.Portal>
        <HoverCard.Content className="menu mg-sql-card" side="left" align="start" sideOffset={6} data-testid="sql-card">
          <pre>{sql}</pre>
        </HoverCard.Content>
      </HoverCard.Portal>
    </HoverCard.Root>
  );
}
