// The footer of a table's data view: the rows and columns counted, the pager, how long the read
// took and how old its answer is, the export, and the failures of the reads beside the page.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ExportPopover, type ExportSource } from '../grid/ExportPopover';
import { formatNumber } from '../runtime/i18n';
import type { Language } from '../runtime/settings';
import type * as M from './model';
import type { PageRead } from './store';
import { age, duration } from './time';
import { ErrorsButton, Pager } from './parts';

const ageTick = 5000; // the answer's age is refreshed this often

export function ViewFooter({ page, active, view, count, columnCount, keyMissing, range, language, onMove, onChoose, exportSource, errors }: {
  page: PageRead; active: boolean; view: M.ViewState; count: number | null; columnCount: number | null; keyMissing: boolean;
  range: { first: number; last: number }; language: Language;
  onMove: (move: M.PageMove) => void; onChoose: (limit: number, page: number) => void;
  exportSource: ExportSource; errors: readonly { label: string; text: string }[];
}) {
  const { t } = useTranslation();
  // The answer's age, refreshed while the tab is shown.
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return;
    setNow(Date.now());
    const id = setInterval(() => setNow(Date.now()), ageTick);
    return () => clearInterval(id);
  }, [active, page]);
  return (
    <div className="grid-footer tv-footer">
      <span data-testid="row-count">{count === null ? '' : t('tv_nRows', { n: formatNumber(count, language) })}</span>
      <span>{columnCount !== null ? t('tv_nCols', { n: formatNumber(columnCount, language) }) : ''}</span>
      {keyMissing && <span className="tv-no-key" data-testid="no-key" title={t('tv_noKeyNote')}>{t('tv_noKeyNote')}</span>}
      <div className="spacer" />
      <Pager view={view} range={range} count={count} language={language} onMove={onMove} onChoose={onChoose} />
      {page.status !== 'loading' && (
        <>
          {page.status === 'ok' && <span data-testid="duration">{duration(page.result.duration)}</span>}
          <span>{age(now - page.at, language, t('tv_justNow'))}</span>
        </>
      )}
      <ExportPopover source={exportSource} />
      {errors.length > 0 && <ErrorsButton errors={errors} />}
    </div>
  );
}
