// The results of a query tab's run: how far a run of several statements got, and each
// statement's result (its rows, what it changed, its error, or how its stop went) with its time
// while it runs.
import { LoaderCircle } from 'lucide-react';
import { useCallback, useContext, useEffect, useRef, useState, useSyncExternalStore, type RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import { isSqlKind, selectTarget } from '../dialect';
import { ExportPopover } from '../grid/ExportPopover';
import '../grid/locales';
import { ResultGrid } from '../grid/ResultGrid';
import { ErrorPointer } from '../ui/ErrorPointer';
import { ResultRows } from '../runtime/rows';
import { isTunnelFailure, status as statusOf } from '../window/connection';
import { WindowStoreContext } from '../window/store';
import type { RunStatement } from './run';
import type { RunBench } from './runBench';

// How far a run of several statements got: how many ran and how many of them failed.
export function runCounts(statements: readonly RunStatement[]): { total: number; ran: number; failed: number } {
  let ran = 0, failed = 0;
  for (const s of statements) {
    if (s.status !== 'over') continue;
    ran++;
    if (s.error !== undefined) failed++;
  }
  return { total: statements.length, ran, failed };
}

function RunSummary({ statements }: { statements: readonly RunStatement[] }) {
  const { t } = useTranslation();
  const c = runCounts(statements);
  return (
    <div className={`run-summary${c.failed > 0 ? ' failed' : ''}`} role="status" data-testid="run-summary">
      {t('q_runSummary', { ran: c.ran, total: c.total, failed: c.failed })}
    </div>
  );
}

const stopText = {
  none: 'q_stopped', cancelling: 'q_stopCancelling', cancelled: 'q_stopCancelled', finished: 'q_stopFinished', uncancelled: 'q_stopUncancelled',
} as const;

// A statement that met the drop of the connection's tunnel ends the window's connected state, and
// its error offers to connect again beside it. Nothing outside a database window.
function LostConnection({ error }: { error: string }) {
  const { t } = useTranslation();
  const store = useContext(WindowStoreContext);
  const subscribe = useCallback((l: () => void) => (store ? store.subscribe(l) : () => {}), [store]);
  const lost = useSyncExternalStore(subscribe, () => (store ? statusOf(store.getState().connection) === 'failed' : false));
  useEffect(() => { store?.noteLost(new Error(error)); }, [error, store]);
  if (!store || !lost || !isTunnelFailure(error)) return null;
  return <button className="btn primary" data-testid="query-reconnect" onClick={() => void store.reconnect()}>{t('q_reconnect')}</button>;
}

function ResultView({ statement, kind, qid, bench }: { statement: RunStatement; kind: string; qid: string; bench: RunBench }) {
  const { t } = useTranslation();
  const drawnResult = statement.status === 'over' && statement.error === undefined ? statement.result : undefined;
  useEffect(() => { if (drawnResult) bench.drawn(drawnResult); }, [drawnResult, bench]);
  useEffect(() => { if (statement.error !== undefined) bench.failed(statement.error); }, [statement.error, bench]);
  if (statement.status === 'waiting') return <div className="result-note">{t('q_waiting')}</div>;
  if (statement.status === 'running') {
    return (
      <div className="result-note" role="status">
        <LoaderCircle size={16} className="spin" />{t('q_running')}
        {statement.startedAt !== undefined && <Elapsed since={statement.startedAt} />}
      </div>
    );
  }
  if (statement.status === 'stopped') return <div className="result-note" role="status">{t(stopText[statement.stop ?? 'none'])}</div>;
  if (statement.error !== undefined) {
    return (
      <div className="result-error" role="alert">
        <pre>{statement.error}</pre>
        <ErrorPointer error={statement.error} statements={[statement.sql]} />
        <LostConnection error={statement.error} />
      </div>
    );
  }
  const r = statement.result!;
  const target = isSqlKind(kind) ? selectTarget(kind, statement.sql) ?? undefined : undefined;
  if (r.columns.length === 0 && r.rows.length === 0) {
    return <div className="result-note">{r.rows_affected !== null && r.rows_affected !== undefined ? t('q_rowsAffected', { count: Number(r.rows_affected) }) : t('q_executionSucceeded')}</div>;
  }
  return (
    <div className="result-body">
      <ResultGrid columns={r.columns} rows={r.rows} kind={kind} viewName={`query:${qid}`} target={target} />
      <div className="grid-footer">
        <span>{t('q_rows', { count: r.rows.length })}</span>
        <span>{t('q_duration', { ms: r.duration })}</span>
        <span className="spacer" />
        <ExportPopover source={{ kind, target, columns: r.columns, rows: r.rows }} />
      </div>
    </div>
  );
}

export const elapsedTick = 100; // ms between redraws of a running statement's time

// Elapsed time as a user reads it: tenths of a second below a minute, then minutes and seconds.
export function formatElapsed(ms: number): string {
  const tenths = Math.max(0, Math.floor(ms / 100));
  if (tenths < 600) return `${(tenths / 10).toFixed(1)} s`;
  const s = Math.floor(tenths / 10);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

function Elapsed({ since }: { since: number }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const id = setInterval(() => setNow(Date.now()), elapsedTick);
    return () => clearInterval(id);
  }, []);
  return <span className="run-elapsed" data-testid="run-elapsed">{formatElapsed(now - since)}</span>;
}

// The results pane of a run: how far it got (for several statements), a tab per statement and
// the chosen statement's result.
export function Results({ statements, active, onActive, kind, qid, bench }: {
  statements: readonly RunStatement[]; active: number; onActive: (i: number) => void; kind: string; qid: string; bench: RunBench;
}) {
  const shown = statements[active];
  if (statements.length === 0) return null;
  return (
    <>
      {statements.length > 1 && <RunSummary statements={statements} />}
      <div className="tabs result-tabs" role="tablist">
        {statements.map((s, i) => (
          <button key={i} role="tab" className="tab" aria-selected={i === active} onClick={() => onActive(i)} title={s.sql}>
            <span className={`run-dot ${s.status}${s.error !== undefined ? ' failed' : ''}`} />{s.name}
          </button>
        ))}
      </div>
      {shown && <ResultView key={active} statement={shown} kind={kind} qid={qid} bench={bench} />}
    </>
  );
}

// The results pane once out of sight, before a page's first run: a running statement, then a
// few rows in a grid with its footer. What the page meets for the first time costs it most:
// each font of the pane's texts is looked up among the system's fonts (a few tens of
// milliseconds in all), and the grid's code is compiled when it first runs. Drawn here once the
// tab has its text, while it waits for the user's statement, each step in a task and a frame of
// its own, it no longer holds the frame after the run's key press nor the one that first draws
// its rows; nor does it hold a key pressed right after a statement typed at once. Nothing of it
// can be seen, reached or focused, and it is gone before it is needed.
const warmSteps = ['running', 'over'] as const;
let warmedPage = false;

const warmBench: RunBench = { typed: () => {}, pressed: () => {}, ran: () => {}, drawn: () => {}, failed: () => {} };

function warmStatement(step: (typeof warmSteps)[number]): RunStatement {
  const sql = 'SELECT 1';
  if (step === 'running') return { sql, name: `1. ${sql}`, status: 'running', startedAt: Date.now() };
  const columns = [{ name: 'id', datatype: 'INTEGER' }, { name: 'name', datatype: 'TEXT' }, { name: 'price', datatype: 'REAL' }, { name: 'at', datatype: 'DATE' }];
  const rows = ResultRows.fromValues([[1, 'one', 1.5, '2024-01-01'], [2, null, 2.25, '2024-01-02'], [3, 'three', null, null]]);
  return { sql, name: `1. ${sql}`, status: 'over', startedAt: Date.now(), result: { columns, rows, rows_affected: null, duration: 1 } };
}

// `start`: the tab has its text and waits for a statement; `stop`: a run has begun (its own pane
// is coming), so what is left of the warm-up is not drawn; `tab`: the tab's element.
export function ResultsWarmup({ start, stop, kind, tab }: { start: boolean; stop: boolean; kind: string; tab: RefObject<HTMLElement | null> }) {
  const [step, setStep] = useState(-1); // the step drawn; -1 before the first, warmSteps.length once over
  const mine = useRef(false); // this tab makes the page's pane ready: none other does
  const on = start && !stop && (mine.current || !warmedPage) && step < warmSteps.length;
  useEffect(() => {
    if (!on) return;
    // A tab kept in the background lays nothing out: one in view makes the pane ready instead.
    if (!mine.current && tab.current?.closest('[hidden]')) return;
    mine.current = true;
    warmedPage = true;
    // The next step a frame after this one was drawn, in a task of its own.
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => { timer = setTimeout(() => setStep((s) => s + 1), 0); });
    return () => { cancelAnimationFrame(frame); if (timer !== undefined) clearTimeout(timer); };
  }, [on, step]);
  if (!on || step < 0) return null;
  return (
    <div className="results-warmup" aria-hidden="true" inert data-testid="results-warmup">
      <Results statements={[warmStatement(warmSteps[step])]} active={0} onActive={() => {}} kind={kind} qid="warmup" bench={warmBench} />
    </div>
  );
}
