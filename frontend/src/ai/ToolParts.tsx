// How the tool calls of an answer are drawn: the approval card of a call waiting for the user,
// the small card of a read tool with its input and output, the result grid of "runSQLQuery" and
// the chart of "generateChart". Everything from a tool or a model is drawn as text.
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import * as Popover from '@radix-ui/react-popover';
import { BarChart3, Check, CircleSlash, CircleX, Copy, Ellipsis, LoaderCircle, Table2, Wrench } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { exportExtension, exportFormats, exportPieces, type ExportFormat } from '../grid/copy';
import { ExportProgress, type ExportProgressState } from '../grid/ExportProgress';
import { headerHeight, rowHeight } from '../grid/layout';
import { ResultGrid } from '../grid/ResultGrid';
import { saveExportPieces } from '../grid/save';
import { errorText } from '../runtime/ipc';
import { formatNumber } from '../runtime/i18n';
import type { Value } from '../runtime/binary';
import { ResultRows } from '../runtime/rows';
import { writeClipboard } from '../runtime/shell';
import { showMessage } from '../ui/dialogs';
import { ChartView } from './ChartView';
import type { ChartInput, ChartOutput, QueryOutput } from './tools';
import { MenuItem } from '../ui/MenuItem';
import { IconButton } from '../ui/IconButton';

export interface ToolPart {
  type: string;
  toolCallId: string;
  state: string;
  input?: unknown;
  output?: unknown;
  errorText?: string;
  approval?: { id: string; approved?: boolean; reason?: string };
}

export const toolNameOf = (p: ToolPart): string => p.type.slice('tool-'.length);

const rec = (v: unknown): Record<string, unknown> => (typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {});
const str = (v: unknown): string => (typeof v === 'string' ? v : v === undefined || v === null ? '' : JSON.stringify(v));

// The input of a call in a readable form, line by line.
function InputSummary({ name, input }: { name: string; input: unknown }) {
  const { t } = useTranslation();
  const i = rec(input);
  const rows: [string, string][] = [];
  if (i.schemaName !== undefined) rows.push([t('ai_schemaName'), str(i.schemaName)]);
  if (i.tableName !== undefined) rows.push([t('ai_tableName'), str(i.tableName)]);
  if (Array.isArray(i.columns)) rows.push([t('ai_columns'), i.columns.map(str).join(', ')]);
  if (name === 'getColumnSampleValues') rows.push(['', t('ai_limit', { n: typeof i.limit === 'number' ? i.limit : 5 })]);
  if (name === 'generateChart') {
    rows.push([t('ai_chartType'), str(i.chartType)], [t('ai_chartTitle'), str(i.chartTitle)], [t('ai_dimension'), str(i.dimension)],
      [t('ai_series'), Array.isArray(i.series) ? i.series.map(str).join(', ') : '']);
  }
  return (
    <div className="ai-tool-input">
      {rows.map(([k, v], n) => <div key={n}>{k && <span className="ai-key">{k}: </span>}<span>{v}</span></div>)}
      {typeof i.sql === 'string' && <pre className="ai-sql">{i.sql}</pre>}
    </div>
  );
}

export function ApprovalCard({ part, onAnswer }: { part: ToolPart; onAnswer: (approved: boolean) => void }) {
  const { t } = useTranslation();
  const name = toolNameOf(part);
  return (
    <div className="ai-card ai-approval" data-testid="ai-approval">
      <div className="ai-card-head"><Wrench size={14} /><span className="ai-tool-name">{name}</span></div>
      <InputSummary name={name} input={part.input} />
      <div className="ai-approval-buttons">
        <button className="btn" title="Ctrl+Alt+Enter" onClick={() => onAnswer(false)}>{t('ai_skip')}</button>
        <button className="btn primary" title="Ctrl+Enter" onClick={() => onAnswer(true)}>{t('ai_allow')}</button>
      </div>
    </div>
  );
}

const json2 = (v: unknown) => JSON.stringify(v, null, 2) ?? '';

function ReadToolCard({ part }: { part: ToolPart }) {
  const { t } = useTranslation();
  const mark = part.state === 'output-available' ? <Check size={14} className="ai-ok" />
    : part.state === 'output-error' ? <CircleX size={14} className="ai-bad" />
      : part.state === 'output-denied' ? <CircleSlash size={14} className="ai-faint" /> : <LoaderCircle size={14} className="spin" />;
  return (
    <div className="ai-card ai-read-tool" data-state={part.state}>
      <Popover.Root>
        <Popover.Trigger asChild>
          <button className="ai-card-head ai-link"><Wrench size={14} /><span className="ai-tool-name">{toolNameOf(part)}</span>{mark}
            {part.state === 'output-denied' && <span className="ai-faint">{t('ai_skipped')}</span>}</button>
        </Popover.Trigger>
        <Popover.Portal>
          <Popover.Content className="menu ai-io" sideOffset={4} align="start">
            <div className="menu-label">{t('ai_input')}</div>
            <pre>{json2(part.input)}</pre>
            {part.output !== undefined && <><div className="menu-label">{t('ai_output')}</div><pre>{json2(part.output)}</pre></>}
          </Popover.Content>
        </Popover.Portal>
      </Popover.Root>
      {part.state === 'output-error' && <div className="ai-error-text">{part.errorText}</div>}
    </div>
  );
}

const stamp = () => {
  const d = new Date();
  const p = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}${p(d.getMonth() + 1)}${p(d.getDate())}${p(d.getHours())}${p(d.getMinutes())}${p(d.getSeconds())}`;
};

function gridHeight(rows: number) { return headerHeight + Math.max(1, Math.min(10, rows)) * rowHeight + 2; }

function QueryGrid({ kind, columns, rows, id }: { kind: string; columns: QueryOutput['columns']; rows: unknown[][]; id: string }) {
  const data = useMemo(() => ResultRows.fromValues(rows as Value[][]), [rows]);
  return <QueryGridOf kind={kind} columns={columns} data={data} rows={rows.length} id={id} />;
}

function QueryGridOf({ kind, columns, data, rows, id }: { kind: string; columns: QueryOutput['columns']; data: ResultRows; rows: number; id: string }) {
  return (
    <div className="ai-grid" style={{ height: gridHeight(rows) }}>
      <ResultGrid columns={columns} rows={data} kind={kind} viewName={`ai-${id}`} readOnly />
    </div>
  );
}

function SqlResultCard({ part, kind }: { part: ToolPart; kind: string }) {
  const { t } = useTranslation();
  const [showSql, setShowSql] = useState(false);
  const sql = str(rec(part.input).sql);
  const out = rec(part.output) as unknown as QueryOutput;
  const columns = Array.isArray(out.columns) ? out.columns : [];
  const rows = Array.isArray(out.rows) ? out.rows : [];
  const data = useMemo(() => ResultRows.fromValues(rows as Value[][]), [rows]);
  // An export is encoded a piece of rows at a time once the file is chosen, each piece written
  // at once, with its progress and Cancel in the card; Cancel, or the card going away, leaves
  // the chosen path as it was.
  const [progress, setProgress] = useState<ExportProgressState | null>(null);
  const writing = useRef<AbortController | null>(null);
  const cancel = () => { writing.current?.abort(); writing.current = null; setProgress(null); };
  useEffect(() => () => writing.current?.abort(), []);
  const exportAs = async (format: ExportFormat) => {
    if (writing.current) return; // one file at a time: its Cancel comes first
    const control = new AbortController();
    writing.current = control;
    try {
      const pieces = exportPieces(format, { kind, columns, rows: data });
      const ext = exportExtension[format];
      await saveExportPieces(`query-result-${stamp()}`, pieces, { name: ext.toUpperCase(), extensions: [ext] },
        (done, total) => { if (!control.signal.aborted) setProgress({ done, total }); }, control.signal);
    } catch (e) {
      if (!control.signal.aborted) await showMessage(t('ai_exportFailed'), errorText(e));
    } finally {
      if (writing.current === control) { writing.current = null; setProgress(null); }
    }
  };
  return (
    <div className="ai-card ai-sql-card" data-testid="ai-sql-result">
      <div className="ai-card-head">
        <Table2 size={14} /><span className="ai-tool-name">{t('ai_sqlQuery')}</span>
        <span className="ai-figures">
          <span>{t('ai_rows', { n: rows.length })}</span><span>{t('ai_cols', { n: columns.length })}</span>
          {/* A statement that returned rows affected none: the count some engines give with
              a SELECT is the rows it read. */}
          <span>{out.rows_affected === null || out.rows_affected === undefined || columns.length > 0 ? t('ai_affected', { n: 'N/A' }) : t('ai_affected', { n: out.rows_affected })}</span>
          <span>{typeof out.duration === 'number' ? `${out.duration} ms` : ''}</span>
        </span>
        <button className="btn ghost ai-small" onClick={() => setShowSql((s) => !s)}>{t('ai_viewSql')}</button>
        <DropdownMenu.Root>
          <DropdownMenu.Trigger asChild><IconButton label={t('ai_options')} className="ai-small"><Ellipsis size={14} /></IconButton></DropdownMenu.Trigger>
          <DropdownMenu.Portal>
            <DropdownMenu.Content className="menu" align="end">
              <MenuItem onSelect={() => void writeClipboard(sql).catch((e) => showMessage(t('ai_error'), errorText(e)))}><Copy size={14} />{t('ai_copySql')}</MenuItem>
              <DropdownMenu.Separator className="menu-sep" />
              <DropdownMenu.Label className="menu-label">{t('ai_export')}</DropdownMenu.Label>
              {exportFormats.map((f) => <MenuItem key={f} onSelect={() => void exportAs(f)}>{f}</MenuItem>)}
            </DropdownMenu.Content>
          </DropdownMenu.Portal>
        </DropdownMenu.Root>
      </div>
      {showSql && <pre className="ai-sql">{sql}</pre>}
      {progress && <ExportProgress progress={progress} onCancel={cancel} />}
      <QueryGridOf kind={kind} columns={columns} data={data} rows={rows.length} id={part.toolCallId} />
    </div>
  );
}

function ChartCard({ part, kind }: { part: ToolPart; kind: string }) {
  const { t } = useTranslation();
  const [asGrid, setAsGrid] = useState(false);
  const input = rec(part.input) as unknown as ChartInput;
  const output = rec(part.output) as unknown as ChartOutput;
  const result = rec(output.queryResult) as unknown as ChartOutput['queryResult'];
  const columns = Array.isArray(result.columns) ? result.columns : [];
  const rows = Array.isArray(result.rows) ? result.rows : [];
  const seriesNames = Array.isArray(input.series) ? input.series : [];
  const figures = Array.isArray(output.series) ? output.series : [];
  const fmt = (v: unknown) => (typeof v === 'number' ? formatNumber(v) : 'N/A');
  return (
    <div className="ai-card ai-chart-card" data-testid="ai-chart-card">
      <div className="ai-card-head">
        <BarChart3 size={14} /><span className="ai-tool-name">{str(input.chartTitle)}</span>
        <button className="btn ghost ai-small" onClick={() => setAsGrid((g) => !g)}>{asGrid ? t('ai_showChart') : t('ai_showGrid')}</button>
      </div>
      {rows.length === 0 ? <div className="ai-no-rows">{t('ai_noRows')}</div>
        : asGrid ? <QueryGrid kind={kind} columns={columns} rows={rows} id={part.toolCallId} />
          : <ChartView input={{ ...input, series: seriesNames }} output={{ queryResult: { columns, rows }, series: figures }} />}
      <div className="ai-series-figures">
        {seriesNames.map((name, i) => (
          <div key={name} className="ai-series">
            <span className="ai-series-name">{name}</span>
            <span>{t('ai_min')} {fmt(figures[i]?.min)}</span><span>{t('ai_max')} {fmt(figures[i]?.max)}</span>
            <span>{t('ai_avg')} {fmt(figures[i]?.avg)}</span><span>{t('ai_sum')} {fmt(figures[i]?.sum)}</span>
          </div>
        ))}
      </div>
    </div>
  );
}

export function ToolPartView({ part, kind, onAnswer }: { part: ToolPart; kind: string; onAnswer: (approvalId: string, approved: boolean) => void }) {
  const name = toolNameOf(part);
  if (part.state === 'approval-requested' && part.approval) return <ApprovalCard part={part} onAnswer={(ok) => onAnswer(part.approval!.id, ok)} />;
  if (part.state === 'output-available' && name === 'runSQLQuery') return <SqlResultCard part={part} kind={kind} />;
  if (part.state === 'output-available' && name === 'generateChart') return <ChartCard part={part} kind={kind} />;
  return <ReadToolCard part={part} />;
}
