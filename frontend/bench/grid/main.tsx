// The benchmark page: decoding in the page's worker, and the result grid over generated rows
// read from an answer as the worker reads one. The measurements are driven from
// bench/grid.bench.mjs through `window.bench`.
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { ResultGrid } from '../../src/grid/ResultGrid';
import { decodeBinary, type Value } from '../../src/runtime/binary';
import { answerValue, readAnswer } from '../../src/runtime/blocks';
import { i18n, initI18n } from '../../src/runtime/i18n';
import { decodeInWorker } from '../../src/runtime/results';
import type { ResultRows, SqlQueryResult } from '../../src/runtime/rows';
import '../../src/styles/tokens.css';
import '../../src/styles/ui.css';
import { encodeQueryResult } from './encode';

const root = createRoot(document.getElementById('app')!);

// A full collection before each timed part, where the browser offers one: the garbage of making
// the inputs (and of the part before) is not the measured part's cost.
const collect = () => (globalThis as { gc?: () => void }).gc?.();

const frames = async (ms: number, step: () => void) => {
  const gaps: number[] = [];
  let last = performance.now();
  const end = last + ms;
  await new Promise<void>((done) => {
    const loop = (t: number) => {
      gaps.push(t - last);
      last = t;
      step();
      if (t < end) requestAnimationFrame(loop); else done();
    };
    requestAnimationFrame(loop);
  });
  gaps.shift();
  return gaps;
};

// Every cell once, as the copy and export forms read them.
function readAll(rows: ResultRows): number {
  let n = 0;
  for (let r = 0; r < rows.length; r++) {
    for (let c = 0; c < rows.width; c++) if (rows.cell(r, c) !== null) n++;
  }
  return n;
}

Object.assign(window, {
  bench: {
    // Milliseconds from handing the bytes to the worker until the page holds the result as the
    // grid reads it; of reading every cell of that result once through cell() on the page; and
    // of a baseline: JSON.parse of the same rows as JSON text on the page's thread.
    async decode(rowCount: number, colCount: number) {
      const bytes = encodeQueryResult(rowCount, colCount);
      const size = bytes.byteLength;
      const json = JSON.stringify((decodeBinary(bytes.slice(0)) as { rows: Value[][] }).rows);
      await decodeInWorker(encodeQueryResult(10, colCount)); // the worker started
      const runs: number[] = [];
      const cells: number[] = [];
      const base: number[] = [];
      let sink = 0;
      for (let i = 0; i < 5; i++) {
        const copy = bytes.slice(0);
        collect();
        const t0 = performance.now();
        const v = await decodeInWorker(copy) as SqlQueryResult;
        runs.push(performance.now() - t0);
        if (v.rows.length !== rowCount || v.rows.width !== colCount) throw new Error('short result');
        const t1 = performance.now();
        sink += readAll(v.rows);
        cells.push(performance.now() - t1);
        collect();
        const t2 = performance.now();
        JSON.parse(json);
        base.push(performance.now() - t2);
      }
      // The worker's share: reading the bytes into column blocks (here on the page's thread).
      const reads: number[] = [];
      for (let i = 0; i < 5; i++) {
        const copy = bytes.slice(0);
        collect();
        const t3 = performance.now();
        readAnswer(copy);
        reads.push(performance.now() - t3);
      }
      const mid = (xs: number[]) => [...xs].sort((a, b) => a - b)[2];
      return { size, median: mid(runs), best: Math.min(...runs), worst: Math.max(...runs), cells: mid(cells), baseline: mid(base), read: mid(reads), sink };
    },
    async mountGrid(rowCount: number, colCount: number) {
      await initI18n('en');
      const answer = answerValue(readAnswer(encodeQueryResult(rowCount, colCount))) as SqlQueryResult;
      root.render(<I18nextProvider i18n={i18n}><ResultGrid columns={answer.columns} rows={answer.rows} kind="PostgreSQL" viewName="bench" /></I18nextProvider>);
      await new Promise((r) => setTimeout(r, 500));
    },
    // Frame gaps while the grid is scrolled a few rows and columns every frame (or left alone).
    async scroll(ms: number, moving: boolean) {
      const el = document.querySelector('.grid-scroller') as HTMLDivElement;
      let k = 0;
      return frames(ms, () => {
        if (!moving) return;
        k++;
        el.scrollTop = (k * 997 * 32) % (el.scrollHeight - el.clientHeight);
        el.scrollLeft = (k * 37) % Math.max(1, el.scrollWidth - el.clientWidth);
      });
    },
  },
});
