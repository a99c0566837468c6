// The run-to-rows benchmark's marks in a query tab (bench/window and frontend/bench read them):
// the text taken in, the tab ready for the statement, the key press, the run's start, and the
// first frame that shows the rows or the error. The frames are watched from the key press until
// the rows are drawn. Off in every other window: each mark is then one test of a missing global.
import { useEffect, useMemo, useRef, type RefObject } from 'react';
import type { SqlQueryResult } from '../runtime/rows';
import { benchSetup, scrollToEnd, stageMark, watchFrames } from '../runtime/stages';
import type { SqlEditorHandle } from './SqlEditor';

export interface RunBench {
  typed(length: number): void; // the statements' places of a text of this length are known
  pressed(): void; // a run's key press
  ran(): void; // the statements to run are split off the text
  drawn(r: SqlQueryResult): void; // the rows of a run are shown
  failed(error: string): void; // a run's statement failed
}

// The marks of one query tab; `text` is the tab's loaded text (null while it loads).
export function useRunBench(editor: RefObject<SqlEditorHandle | null>, text: string | null): RunBench {
  // The tab once ready, and its watch of the frames until the rows are drawn.
  const run = useRef<{ ready: boolean; frames: (() => void) | null }>({ ready: false, frames: null });

  // A window started for the benchmark says when its tab can take the statement: the editor
  // holds the keyboard, and where it is in the window.
  useEffect(() => {
    if (!benchSetup() || text === null || run.current.ready) return;
    const view = editor.current?.view();
    if (!view) return;
    run.current.ready = true;
    // Only a window nobody has touched yet: a click that reached the window before the tab was
    // ready (into the key list, say) keeps the keyboard where it put it.
    const touched = document.activeElement && document.activeElement !== document.body;
    if (!touched) view.focus();
    const r = view.dom.getBoundingClientRect();
    stageMark('ready', JSON.stringify({ editor: [r.left, r.top, r.width, r.height] }));
    // The keys reach the page once its window has the keyboard (a click into the editor gives it).
    if (document.hasFocus()) stageMark('focused');
    else window.addEventListener('focus', () => stageMark('focused'), { once: true });
  }, [text, editor]);

  return useMemo(() => ({
    typed: (length) => stageMark('typed', String(length)),
    pressed: () => {
      if (benchSetup() && !run.current.frames) { stageMark('pressed'); run.current.frames = watchFrames(); }
    },
    ran: () => stageMark('run'),
    drawn: (r) => markDrawn(r, run.current),
    failed: (error) => stageMark('failed', error),
  }), []);
}

// Marks the first frame that shows the rows, with the row count and a few cells as drawn.
function markDrawn(r: SqlQueryResult, run: { frames: (() => void) | null }): void {
  const frames = run.frames;
  if (!frames) return;
  run.frames = null;
  requestAnimationFrame(() => {
    const grid = document.querySelector('.query-tab .grid-scroller')?.getBoundingClientRect();
    stageMark('drawn', JSON.stringify({ rows: r.rows.length, footer: document.querySelector('.grid-footer span')?.textContent ?? null,
      grid: grid ? [grid.left, grid.top, grid.width, grid.height] : null,
      run: document.querySelector('.run-button .btn')?.textContent ?? null,
      cells: [0, 1, r.rows.length - 1].filter((i) => i >= 0 && i < r.rows.length).map((i) => [i, r.rows.row(i).map(String)]) }));
    frames();
    // Half a second on, once the benchmark has read the run's memory, the grid's way to its end.
    const scroll = benchSetup()?.scroll;
    const scroller = document.querySelector<HTMLElement>('.query-tab .grid-scroller');
    if (scroll && scroller) setTimeout(() => scrollToEnd(scroller, scroll), 500);
  });
}
