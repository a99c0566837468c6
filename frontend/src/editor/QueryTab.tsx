// A saved query's tab: the history button, the format menu and the run button above the SQL
// editor, the results of the last run below it. The text is loaded when the tab opens, stored
// 2 seconds after the last edit and at once when the tab closes; a store or history record
// that fails is shown in the tab until it succeeds or is dismissed.
import * as Menu from '@radix-ui/react-dropdown-menu';
import { ChevronDown, LoaderCircle, Play, Square, WandSparkles, X } from 'lucide-react';
import { useCallback, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { closeCompletion, completionStatus } from '@codemirror/autocomplete';
import type { EditorView } from '@codemirror/view';
import { useTranslation } from 'react-i18next';
import type { ConnectionItem } from '../connections/kinds';
import { errorText } from '../runtime/ipc';
import { isTunnelFailure, status as statusOf } from '../window/connection';
import { WindowStoreContext } from '../window/store';
import { sqlCancel, sqlQuery } from '../runtime/results';
import { ExportPopover } from '../grid/ExportPopover';
import { MenuItem } from '../ui/MenuItem';
import { IconButton } from '../ui/IconButton';
import '../grid/locales';
import { gridFonts, warmFonts } from '../grid/draw';
import { ResultGrid } from '../grid/ResultGrid';
import { displaySettings, useEditorFont } from '../grid/settings';
import { showMessage } from '../ui/dialogs';
import { ErrorPointer } from '../ui/ErrorPointer';
import { faultOffset } from '../ui/errorSpot';
import { clamp, useSplitter } from '../ui/splitter';
import { Autosave } from './autosave';
import * as commands from './commands';
import { HistoryPopover } from './HistoryPopover';
import { takeFocusOnLoad } from './newQuery';
import { startRun, type Run, type RunStatement } from './run';
import { useRunBench, type RunBench } from './runBench';
import { isSqlKind, selectTarget } from '../dialect';
import { SqlEditor, type CompletionItem, type SqlEditorHandle } from './SqlEditor';
import { spansOf, type Span } from './statements';
import './editor.css';

export interface QueryTabProps {
  qid: string;
  name: string;
  connection: ConnectionItem; // the window's connection
  completion?: readonly CompletionItem[]; // the connection's completion items (catalogue reads)
  onSchemaChanged?: () => void; // a run changed tables: the schema tree reads them again
  onCompletionStale?: () => void; // a run may have changed what completes: read the items again
}

// A statement to run and where it starts in the editor's text.
interface Piece { sql: string; from: number }

export const resultsDefault = 220;
export const resultsMin = 160;
// The results pane's height, dragged at its top edge and kept for every query tab.
export const resultsPane = { name: 'queryResults', initial: resultsDefault, min: resultsMin };
export const completionRefreshDelay = 3000; // ms after the last run that may change completions

export function QueryTab({ qid, name, connection, completion = [], onSchemaChanged, onCompletionStale }: QueryTabProps) {
  const { t } = useTranslation();
  const kind = connection.config.type;
  const readOnly = connection.config.options.readonly === true;
  const fontFamily = useEditorFont();
  const editor = useRef<SqlEditorHandle>(null);
  const [text, setText] = useState<string | null>(null);
  const [hasSelection, setHasSelection] = useState(false);
  const [statements, setStatements] = useState<RunStatement[]>([]);
  const [activeResult, setActiveResult] = useState(0);
  const [running, setRunning] = useState<Run | null>(null);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [historyError, setHistoryError] = useState<string | null>(null);
  const results = useSplitter(resultsPane);
  const bench = useRunBench(editor, text);
  const positionsSerial = useRef(0);
  const completionTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef({ onSchemaChanged, onCompletionStale });
  latest.current = { onSchemaChanged, onCompletionStale };

  const autosave = useMemo(() => new Autosave(
    (content) => commands.updateQuery(qid, content).then(() => undefined),
    (s) => setSaveError(s.failed),
  ), [qid]);

  // The statements' places in the text last answered for: the run of a statement just typed
  // finds them here rather than asking again on its way.
  const positionsOf = useRef<{ text: string; positions: commands.StatementPosition[] } | null>(null);
  const askPositions = useCallback((content: string) => {
    const mine = ++positionsSerial.current;
    void commands.statementsPosition(kind, content).then((positions) => {
      if (positions) positionsOf.current = { text: content, positions };
      if (mine !== positionsSerial.current) return; // a newer text is on its way
      editor.current?.setStatements(positions ? spansOf(content, positions) : [], content);
      bench.typed(content.length); // the benchmark's text taken in, as a user sees it
    });
  }, [kind, bench]);

  // Load the text; store what is pending when the tab closes or shows another query.
  useEffect(() => {
    let live = true;
    setText(null);
    commands.queryContent(qid).then((content) => { if (live) setText(content); }).catch((e) => { if (live) { setText(''); void showMessage(t('q_error'), errorText(e)); } });
    return () => { live = false; void autosave.flush(); };
  }, [qid, autosave, askPositions, t]);

  useEffect(() => () => { if (completionTimer.current) clearTimeout(completionTimer.current); }, []);

  // The text's statements, asked once the editor holds the loaded text (the editor's effects
  // run first): what it holds by then, typing included.
  const loaded = text !== null;
  const textRef = useRef(text);
  textRef.current = text;
  useEffect(() => {
    if (loaded) askPositions(editor.current?.view()?.state.doc.toString() ?? textRef.current ?? '');
  }, [loaded, askPositions]);
  // The grid's fonts and number format, made ready before the rows come, each in a task of its
  // own, so that the page goes on drawing and taking keys meanwhile: from the first key of a
  // statement being written (the window's start is over by then, and the run still some keys
  // away), or else while the statement runs.
  const prepareGrid = () => { if (warmFonts(gridFonts(fontFamily))) setTimeout(displaySettings, 0); };
  // A query just made with "New Query" is to be typed into at once.
  useEffect(() => { if (loaded && takeFocusOnLoad(qid)) editor.current?.view()?.focus(); }, [loaded, qid]);

  // The editor holds the text as it is typed: the tab keeps only what it loaded (the editor
  // takes a new value only when the tab loads another), so a keystroke draws the editor alone,
  // not the tab's toolbar and results around it.
  const onChange = (content: string) => {
    prepareGrid();
    autosave.edit(content);
    askPositions(content);
  };

  // ---- running ----

  const slice = (spans: readonly Span[], source: string, base = 0): Piece[] => spans
    .map((s) => ({ sql: source.slice(s.from, s.to), from: base + s.from }))
    .filter((p) => p.sql.trim() !== '');

  const statementsToRun = async (how: 'current' | 'all'): Promise<{ doc: string; pieces: Piece[] }> => {
    const view = editor.current?.view();
    if (!view) return { doc: '', pieces: [] };
    const doc = view.state.doc.toString();
    const sel = view.state.selection.main;
    if (!sel.empty) {
      const selected = doc.slice(sel.from, sel.to);
      const positions = await commands.statementsPosition(kind, selected);
      // The server will say what is wrong with a text the analysis cannot split.
      if (positions === null) return { doc, pieces: selected.trim() ? [{ sql: selected, from: sel.from }] : [] };
      return { doc, pieces: slice(spansOf(selected, positions), selected, sel.from) };
    }
    const known = positionsOf.current;
    const positions = known?.text === doc ? known.positions : await commands.statementsPosition(kind, doc);
    if (positions === null) return { doc, pieces: doc.trim() ? [{ sql: doc, from: 0 }] : [] };
    const spans = spansOf(doc, positions);
    if (how === 'all') return { doc, pieces: slice(spans, doc) };
    const current = editor.current?.currentStatement();
    return { doc, pieces: current ? slice([current], doc) : [] };
  };

  const runGeneration = useRef(0);
  const run = async (how: 'current' | 'all') => {
    if (running) return;
    bench.pressed();
    // A completion list left open would cover the editor for the whole run. It is closed at the
    // key press: one still waiting for its typing pause would otherwise open while the
    // statements are split, and be drawn and taken down again on the run's way.
    const view = editor.current?.view();
    if (view) closeCompletion(view);
    const { doc, pieces } = await statementsToRun(how);
    if (pieces.length === 0) return;
    const sqls = pieces.map((p) => p.sql);
    bench.ran();
    setActiveResult(0);
    editor.current?.markFault(null);
    // The first statement that fails is shown at once, and its line (the server's position of the
    // fault where it gives one) marked in the editor; the statements after it still run.
    let faulted = false;
    const showFault = (next: readonly RunStatement[]) => {
      if (faulted) return;
      const i = next.findIndex((s) => s.status === 'over' && s.error !== undefined);
      if (i < 0) return;
      faulted = true;
      setActiveResult(i);
      editor.current?.markFault(pieces[i].from + (faultOffset(next[i].error!, pieces[i].sql) ?? 0), doc);
    };
    // A stopped run still reports what the server did with its statement, but never over a
    // run started after it.
    const generation = ++runGeneration.current;
    const r = startRun(sqls, {
      readOnly,
      isReadOnly: (sql) => commands.statementReadonly(kind, sql),
      query: (sql) => sqlQuery(sql),
      cancel: () => sqlCancel(),
      record: (sql, error) => commands.createQueryHistory(connection.cid, qid, sql, error),
      recordFailed: (error) => setHistoryError(error),
      ddlType: (list) => commands.ddlType(kind, list),
      readOnlyError: t('q_readOnlyError'),
    }, (next) => { if (runGeneration.current === generation) { setStatements(next); showFault(next); } });
    setRunning(r);
    // Where the tab has not made them ready yet, while the statement runs (its call is on its way).
    prepareGrid();
    // Run comes back as soon as the last statement is over; the schema flags come after.
    await r.over;
    setRunning((cur) => (cur === r ? null : cur));
    const ddl = await r.done;
    if (ddl?.table) latest.current.onSchemaChanged?.();
    if (ddl?.suggest) {
      if (completionTimer.current) clearTimeout(completionTimer.current);
      completionTimer.current = setTimeout(() => latest.current.onCompletionStale?.(), completionRefreshDelay);
    }
  };

  // A stopped run frees the button at once; its statement in flight is no longer waited for.
  const stop = () => { running?.stop(); setRunning(null); };
  // Escape or Ctrl+. stops a run from anywhere in the tab (the editor, the button, the results),
  // unless something open in the tab took the Escape for itself.
  const onKeyDown = (e: ReactKeyboardEvent) => {
    if (!running || e.defaultPrevented) return;
    if (isStopKey(e)) { e.preventDefault(); stop(); }
  };

  // ---- format and minify ----

  const reshape = async (how: 'format' | 'minify') => {
    const view = editor.current?.view();
    if (!view) return;
    const sel = view.state.selection.main;
    const range = sel.empty ? editor.current?.currentStatement() : { from: sel.from, to: sel.to };
    if (!range || range.from === range.to) return;
    const before = view.state.doc.sliceString(range.from, range.to);
    let after: string;
    try {
      after = how === 'format' ? await commands.formatSql(before) : await commands.minifySql(kind, before);
    } catch (e) {
      await showMessage(t('q_error'), errorText(e));
      return;
    }
    if (view.state.doc.sliceString(range.from, range.to) !== before) return; // edited meanwhile
    view.dispatch({ changes: { from: range.from, to: range.to, insert: after }, userEvent: `input.${how}` });
  };

  const keys = [
    { key: 'Mod-Enter', run: () => { void run('current'); return true; } },
    { key: 'Mod-Shift-Enter', run: () => { void run('all'); return true; } },
    { key: 'Mod-Shift-l', run: () => { void reshape('format'); return true; } },
    { key: 'Mod-Shift-j', run: () => { void reshape('minify'); return true; } },
    // Before the editor's own Escape (which would only collapse a selection); an open
    // completion list still closes first.
    { key: 'Escape', run: (v: EditorView) => { if (!running || completionStatus(v.state) !== null) return false; stop(); return true; } },
    { key: 'Mod-.', run: () => { if (!running) return false; stop(); return true; } },
  ];

  // The editor keeps at least 80 pixels above the results.
  const startResize = results.startVertical((y, total) => clamp(y, resultsMin, total - 80));

  const runLabel = running ? t('q_stop') : hasSelection ? t('q_runSelection') : t('q_runCurrent');
  const shown = statements[activeResult];

  return (
    <div className="query-tab" data-qid={qid} aria-label={name} onKeyDown={onKeyDown}>
      <div className="query-bar">
        <HistoryPopover qid={qid} kind={kind} />
        <Menu.Root>
          <Menu.Trigger asChild>
            <button className="btn ghost"><WandSparkles size={14} />{t('q_formatSql')}<ChevronDown size={13} /></button>
          </Menu.Trigger>
          <Menu.Portal>
            <Menu.Content className="menu" align="start" sideOffset={4}>
              <MenuItem onSelect={() => { void reshape('format'); }} shortcut="Shift+Ctrl+L">{t('q_formatSql')}</MenuItem>
              <MenuItem onSelect={() => { void reshape('minify'); }} shortcut="Shift+Ctrl+J">{t('q_minifySql')}</MenuItem>
            </Menu.Content>
          </Menu.Portal>
        </Menu.Root>
        <span className="spacer" />
        <div className="run-button">
          <button className={`btn ${running ? 'danger' : 'primary'}`} disabled={text === null} title={running ? `${t('q_stop')} (Esc, Ctrl+.)` : undefined}
            onClick={() => { if (running) stop(); else void run('current'); }}>
            {running ? <Square size={13} /> : <Play size={13} />}{runLabel}
          </button>
          <Menu.Root>
            <Menu.Trigger asChild>
              <IconButton label={t('q_runAll')} look="primary" disabled={text === null || !!running}><ChevronDown size={14} /></IconButton>
            </Menu.Trigger>
            <Menu.Portal>
              <Menu.Content className="menu" align="end" sideOffset={4}>
                <MenuItem onSelect={() => { void run('current'); }} shortcut="Ctrl+Enter">{hasSelection ? t('q_runSelection') : t('q_runCurrent')}</MenuItem>
                <MenuItem onSelect={() => { void run('all'); }} shortcut="Ctrl+Shift+Enter">{t('q_runAll')}</MenuItem>
              </Menu.Content>
            </Menu.Portal>
          </Menu.Root>
        </div>
      </div>
      {saveError !== null && (
        <div className="notice" role="alert">
          <span>{t('q_autosaveFailed')}: {saveError}</span>
          <button className="btn" onClick={() => { void autosave.flush(); }}>{t('q_retry')}</button>
        </div>
      )}
      {historyError !== null && (
        <div className="notice" role="alert">
          <span>{t('q_historyFailed')}: {historyError}</span>
          <IconButton label={t('q_close')} onClick={() => setHistoryError(null)}><X size={14} /></IconButton>
        </div>
      )}
      <div className="query-editor">
        {text === null && <div className="loading-mark" aria-label={t('q_loading')}><LoaderCircle size={20} className="spin" /></div>}
        <SqlEditor ref={editor} kind={kind} value={text ?? ''} completion={completion} onChange={onChange} keys={keys} onSelection={setHasSelection} />
      </div>
      <div className="results-resizer" role="separator" aria-orientation="horizontal" onPointerDown={startResize} />
      <div className="query-results" style={{ height: results.size }}>
        {statements.length > 0 && (
          <>
            {statements.length > 1 && <RunSummary statements={statements} />}
            <div className="tabs result-tabs" role="tablist">
              {statements.map((s, i) => (
                <button key={i} role="tab" className="tab" aria-selected={i === activeResult} onClick={() => setActiveResult(i)} title={s.sql}>
                  <span className={`run-dot ${s.status}${s.error !== undefined ? ' failed' : ''}`} />{s.name}
                </button>
              ))}
            </div>
            {shown && <ResultView key={activeResult} statement={shown} kind={kind} qid={qid} bench={bench} />}
          </>
        )}
      </div>
    </div>
  );
}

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

// The keys that stop a run: Escape, and Ctrl+. (Cmd+. on a Mac keyboard).
export const isStopKey = (e: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean }): boolean =>
  (e.key === 'Escape' && !e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey) || ((e.ctrlKey || e.metaKey) && e.key === '.');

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
