// The benchmark page: decoding in the page's worker, and the result grid over generated rows.
// The measurements are driven from bench/grid.bench.mjs through `window.bench`.
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { ResultGrid } from '../../src/grid/ResultGrid';
import { decodeBinary, type Value } from '../../src/runtime/binary';
import { i18n, initI18n } from '../../src/runtime/i18n';
import { decodeInWorker } from '../../src/runtime/results';
import '../../src/styles/tokens.css';
import '../../src/styles/ui.css';
import { encodeQueryResult } from './encode';

const root = createRoot(document.getElementById('app')!);

function rowsOf(n: number, m: number): Value[][] {
  const rows: Value[][] = new Array(n);
  for (let r = 0; r < n; r++) {
    const row: Value[] = new Array(m);
    for (let c = 0; c < m; c++) row[c] = c % 3 === 0 ? r * m + c : c % 3 === 1 ? `row ${r} text ${c}` : r % 5 === 0 ? null : r / 3;
    rows[r] = row;
  }
  return rows;
}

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

Object.assign(window, {
  bench: {
    // Milliseconds of a worker decode (transfer, read, and the values' way back) and of a
    // baseline: JSON.parse of the same rows as JSON text on the page's thread.
    async decode(rowCount: number, colCount: number) {
      const bytes = encodeQueryResult(rowCount, colCount);
      const size = bytes.byteLength;
      const json = JSON.stringify((decodeBinary(bytes.slice(0)) as { rows: Value[][] }).rows);
      await decodeInWorker(encodeQueryResult(10, colCount)); // the worker started
      const runs: number[] = [];
      const base: number[] = [];
      for (let i = 0; i < 5; i++) {
        const copy = bytes.slice(0);
        const t0 = performance.now();
        const v = await decodeInWorker(copy) as { rows: Value[][] };
        runs.push(performance.now() - t0);
        if (v.rows.length !== rowCount) throw new Error('short result');
        const t1 = performance.now();
        JSON.parse(json);
        base.push(performance.now() - t1);
      }
      // The two parts of a worker decode: reading the bytes, and the values' way back.
      const t2 = performance.now();
      const value = decodeBinary(bytes.slice(0));
      const read = performance.now() - t2;
      const t3 = performance.now();
      structuredClone(value);
      const back = performance.now() - t3;
      runs.sort((a, b) => a - b);
      base.sort((a, b) => a - b);
      return { size, median: runs[2], best: runs[0], baseline: base[2], read, back };
    },
    async mountGrid(rowCount: number, colCount: number) {
      await initI18n('en');
      const columns = Array.from({ length: colCount }, (_, c) => ({ name: `column_${c}`, datatype: ['int8', 'text', 'float8'][c % 3] }));
      const rows = rowsOf(rowCount, colCount);
      root.render(<I18nextProvider i18n={i18n}><ResultGrid columns={columns} rows={rows} kind="PostgreSQL" viewName="bench" /></I18nextProvider>);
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
