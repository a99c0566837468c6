// What the three object managers share: the toolbar (schema select, search field, Refresh), the
// search applied a moment after the last keystroke, and the hover card that shows an object's
// SQL. Their reads, with the loading and failure states, are ui/read.tsx's.
import * as HoverCard from '@radix-ui/react-hover-card';
import { RefreshCw, Search } from 'lucide-react';
import { useEffect, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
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
