// The data view's parts: the pager with its limit and page chooser, the sort menu, the column
// chooser, the statement and errors buttons, and the card that commits the grid's marks.
import * as Popover from '@radix-ui/react-popover';
import * as Menu from '@radix-ui/react-dropdown-menu';
import { ArrowDownUp, ChevronFirst, ChevronLast, ChevronLeft, ChevronRight, CircleAlert, Columns3, FileCode, LoaderCircle } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { ColumnInfo } from '../dialect/statements';
import { formatNumber } from '../runtime/i18n';
import { IconButton } from '../ui/IconButton';
import { MenuItem } from '../ui/MenuItem';
import { FormattedSql } from './FormattedSql';
import * as M from './model';

// The pager of the footer: first, previous, the range (which opens the chooser), next, last.
export function Pager({ view, range, count, language, onMove, onChoose }: {
  view: M.ViewState; range: { first: number; last: number }; count: number | null; language: string;
  onMove: (move: M.PageMove) => void; onChoose: (limit: number, page: number) => void;
}) {
  const { t } = useTranslation();
  return (
    <div className="tv-pager" role="group">
      <IconButton label={t('tv_firstPage')} onClick={() => onMove('first')}><ChevronFirst size={14} /></IconButton>
      <IconButton label={t('tv_previousPage')} disabled={view.page <= 1} onClick={() => onMove('previous')}><ChevronLeft size={14} /></IconButton>
      <PageRange view={view} range={range} language={language} onChoose={onChoose} />
      <IconButton label={t('tv_nextPage')} onClick={() => onMove('next')}><ChevronRight size={14} /></IconButton>
      <IconButton label={t('tv_lastPage')} disabled={!count || Math.ceil(count / view.limit) < 1}
        onClick={() => onMove('last')}><ChevronLast size={14} /></IconButton>
    </div>
  );
}

// The statement that reads the page, formatted in a popover.
export function StatementButton({ statement }: { statement: string }) {
  const { t } = useTranslation();
  return (
    <Popover.Root>
      <Popover.Trigger asChild>
        <IconButton label={t('tv_statement')}><FileCode size={14} /></IconButton>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="menu tv-sql-popover" align="end" sideOffset={4}>
          <FormattedSql sqls={[statement]} />
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

// The reads of the view's parts that failed (its columns, keys, row count), each with its error.
export function ErrorsButton({ errors }: { errors: readonly { label: string; text: string }[] }) {
  const { t } = useTranslation();
  return (
    <Popover.Root>
      <Popover.Trigger asChild>
        <IconButton label={t('tv_errors')} className="tv-error-button"><CircleAlert size={14} /></IconButton>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="menu tv-errors" side="top" align="end" sideOffset={4}>
          {errors.map((e) => (
            <div key={e.label}><strong>{e.label}</strong><pre>{e.text}</pre></div>
          ))}
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

// The range on the pager, which opens the limit and page chooser.
function PageRange({ view, range, language, onChoose }: {
  view: M.ViewState; range: { first: number; last: number }; language: string; onChoose: (limit: number, page: number) => void;
}) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [limit, setLimit] = useState(view.limit);
  const [pageText, setPageText] = useState(String(view.page));
  useEffect(() => { if (open) { setLimit(view.limit); setPageText(String(view.page)); } }, [open, view.limit, view.page]);
  const n = (x: number) => formatNumber(x, language as never);
  const preview = M.pageRange(M.typedPage(pageText), limit);
  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Popover.Trigger asChild>
        <button className="btn ghost tv-range" data-testid="page-range">{t('tv_range', { first: n(range.first), last: n(range.last) })}</button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="menu tv-page-popover" side="top" sideOffset={4}>
          <label className="field"><span>{t('tv_limit')}</span>
            <select className="input" value={limit} onChange={(e) => setLimit(Number(e.target.value))}>
              {M.limitChoices.map((c) => <option key={c} value={c}>{t('tv_nRows', { n: n(c) })}</option>)}
            </select>
          </label>
          <label className="field"><span>{t('tv_page')}</span>
            <input className="input" inputMode="numeric" value={pageText} onChange={(e) => setPageText(e.target.value)}
              onKeyDown={(e) => { if (e.key === 'Enter') { onChoose(limit, M.typedPage(pageText)); setOpen(false); } }} />
          </label>
          <div className="field"><span>{t('tv_rows')}</span><span>{t('tv_range', { first: n(preview.first), last: n(preview.last) })}</span></div>
          <button className="btn primary" onClick={() => { onChoose(limit, M.typedPage(pageText)); setOpen(false); }}>{t('tv_ok')}</button>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

export function SortMenu({ columns, sort, onSort }: { columns: readonly ColumnInfo[]; sort: M.ViewState['sort']; onSort: (s: M.ViewState['sort']) => void }) {
  const { t } = useTranslation();
  return (
    <Menu.Root>
      <Menu.Trigger asChild>
        <IconButton label={t('tv_sort')} className={sort ? 'on' : undefined}><ArrowDownUp size={14} /></IconButton>
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content className="menu tv-sort-menu" align="start" sideOffset={4}>
          <MenuItem disabled={!sort} onSelect={() => onSort(null)}>{t('tv_unsorted')}</MenuItem>
          <Menu.Separator className="menu-sep" />
          {columns.map((c) => (
            <div key={c.name} className="tv-sort-row">
              <span className="tv-sort-name">{c.name}</span>
              {(['Ascending', 'Descending'] as const).map((type) => (
                <MenuItem key={type} className={sort?.name === c.name && sort.type === type ? 'on' : undefined}
                  onSelect={() => onSort({ name: c.name, type })}>{type === 'Ascending' ? t('tv_ascending') : t('tv_descending')}</MenuItem>
              ))}
            </div>
          ))}
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}

export function ColumnChooser({ columns, chosen, onChange }: { columns: readonly ColumnInfo[]; chosen: string[] | null; onChange: (c: string[] | null) => void }) {
  const { t } = useTranslation();
  const [search, setSearch] = useState('');
  const [picked, setPicked] = useState<Set<string>>(new Set());
  const names = columns.map((c) => c.name);
  const shown = names.filter((n) => n.toLowerCase().includes(search.toLowerCase()));
  return (
    <Popover.Root onOpenChange={(o) => { if (o) { setPicked(new Set(chosen ?? names)); setSearch(''); } }}>
      <Popover.Trigger asChild>
        <button className={`btn ghost icon${chosen ? ' on' : ''}`} title={t('tv_selectColumn')} aria-label={t('tv_selectColumn')}><Columns3 size={14} /></button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="menu tv-columns" align="start" sideOffset={4}>
          <input className="input" placeholder={t('tv_searchColumns')} value={search} onChange={(e) => setSearch(e.target.value)} />
          <div className="tv-columns-list">
            {shown.map((n) => (
              <label key={n} className="tv-check">
                <input type="checkbox" checked={picked.has(n)} onChange={(e) => {
                  const next = new Set(picked);
                  if (e.target.checked) next.add(n); else next.delete(n);
                  setPicked(next);
                  // Column order stays the table's; choosing none shows every column.
                  const list = names.filter((x) => next.has(x));
                  onChange(list.length === 0 || list.length === names.length ? null : list);
                }} />{n}
              </label>
            ))}
          </div>
          <div className="tv-columns-bar">
            <button className="btn ghost" onClick={() => { setPicked(new Set(names)); onChange(null); }}>{t('tv_selectAll')}</button>
            <button className="btn ghost" onClick={() => { setPicked(new Set()); onChange(null); }}>{t('tv_deselectAll')}</button>
          </div>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

export function CommitCard({ plan, committing, onDiscard, onCommit }: {
  plan: M.CommitPlan | { error: string }; committing: boolean; onDiscard: () => void; onCommit: () => void;
}) {
  const { t } = useTranslation();
  const failed = 'error' in plan;
  const tip = failed ? plan.error : [plan.deletes ? t('tv_deleteRows', { count: plan.deletes }) : '', plan.updates ? t('tv_updateRows', { count: plan.updates }) : ''].filter(Boolean).join('\n');
  return (
    <div className="tv-commit" data-testid="commit-card" title={tip}>
      {failed ? <span className="tv-commit-error">{plan.error}</span> : <span>{tip.replace('\n', ' · ')}</span>}
      <Popover.Root>
        <Popover.Trigger asChild><button className="btn ghost">{t('tv_viewSql')}</button></Popover.Trigger>
        <Popover.Portal>
          <Popover.Content className="menu tv-sql-popover" side="top" sideOffset={4}>
            {failed ? <pre className="tv-sql tv-commit-error">{plan.error}</pre> : <FormattedSql sqls={plan.sqls} />}
          </Popover.Content>
        </Popover.Portal>
      </Popover.Root>
      <button className="btn ghost" onClick={onDiscard}>{t('tv_discard')}</button>
      <button className="btn primary" disabled={failed || committing} onClick={onCommit} title="Ctrl+S">
        {committing && <LoaderCircle size={14} className="spin" />}{t('tv_commit')}
      </button>
    </div>
  );
}
