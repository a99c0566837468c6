// A saved query's tab: the history button, the format menu and the run button above the SQL
// editor, the results of the last run below it. The text is loaded when the tab opens, stored
// 2 seconds after the last edit and at once when the tab closes; a store or history record
// that fails is shown in the tab until it succeeds or is dismissed.
import { LoaderCircle, X } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { closeCompletion, completionStatus } from '@codemirror/autocomplete';
import type { EditorView } from '@codemirror/view';
import { useTranslation } from 'react-i18next';
import type { ConnectionItem } from '../connections/kinds';
import { errorText } from '../runtime/ipc';
import { sqlCancel, sqlQuery } from '../runtime/results';
import { IconButton } from '../ui/IconButton';
import '../grid/locales';
import { gridFonts, warmFonts } from '../grid/draw';
import { displaySettings, useEditorFont } from '../grid/settings';
import { showMessage } from '../ui/dialogs';
import { faultOffset } from '../ui/errorSpot';
import { clamp, useSplitter } from '../ui/splitter';
import { Autosave } from './autosave';
import * as commands from './commands';
import { takeFocusOnLoad } from './newQuery';
import { QueryBar } from './QueryBar';
import { startRun, type Run, type RunStatement } from './run';
import { Results, ResultsWarmup } from './Results';
import { useRunBench } from './runBench';
import { SqlEditor, type CompletionItem, type SqlEditorHandle } from './SqlEditor';
import { spansOf } from './statements';
import { statementsToRun } from './toRun';
import './editor.css';

export interface QueryTabProps {
  qid: string;
  name: string;
  connection: ConnectionItem; // the window's connection
  completion?: readonly CompletionItem[]; // the connection's completion items (catalogue reads)
  onSchemaChanged?: () => void; // a run changed tables: the schema tree reads them again
  onCompletionStale?: () => void; // a run may have changed what completes: read the items again
}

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
  const tabRef = useRef<HTMLDivElement>(null);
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

  const runGeneration = useRef(0);
  const run = async (how: 'current' | 'all') => {
    if (running) return;
    bench.pressed();
    // A completion list left open would cover the editor for the whole run. It is closed at the
    // key press: one still waiting for its typing pause would otherwise open while the
    // statements are split, and be drawn and taken down again on the run's way.
    const view = editor.current?.view();
    if (view) closeCompletion(view);
    const { doc, pieces } = await statementsToRun(editor.current?.view(), kind, positionsOf.current, how);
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

  return (
    <div ref={tabRef} className="query-tab" data-qid={qid} aria-label={name} onKeyDown={onKeyDown}>
      <QueryBar qid={qid} kind={kind} loaded={text !== null} running={!!running} hasSelection={hasSelection}
        onRun={(how) => { void run(how); }} onStop={stop} onReshape={(how) => { void reshape(how); }} />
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
        <Results statements={statements} active={activeResult} onActive={setActiveResult} kind={kind} qid={qid} bench={bench} />
      </div>
      <ResultsWarmup start={loaded} stop={running !== null || statements.length > 0} kind={kind} tab={tabRef} />
    </div>
  );
}

// The keys that stop a run: Escape, and Ctrl+. (Cmd+. on a Mac keyboard).
export const isStopKey = (e: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean }): boolean =>
  (e.key === 'Escape' && !e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey) || ((e.ctrlKey || e.metaKey) && e.key === '.');

export { elapsedTick, formatElapsed, runCounts } from './Results';
