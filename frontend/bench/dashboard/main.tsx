// The benchmark page: the dashboard of six widgets (two composed charts, two pie charts, two
// tables), each over a query answer of 10,000 rows, behind a transport that answers as the
// native side would. The measurements are driven from bench/dashboard.bench.mjs through
// `window.bench`.
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { Dashboard } from '../../src/dashboard/Dashboard';
import type { Widget, WidgetOptions } from '../../src/dashboard/model';
import { i18n, initI18n } from '../../src/runtime/i18n';
import { setTransport } from '../../src/runtime/ipc';
import '../../src/styles/tokens.css';
import '../../src/styles/ui.css';
import { encodeQueryResult } from '../grid/encode';

const root = createRoot(document.getElementById('app')!);
const rowCount = 10_000;
const answer = encodeQueryResult(rowCount, 5); // int8, text, float8, bool, timestamp columns

const composed = (bars: boolean): WidgetOptions => ({
  type: 'composed',
  config: {
    axis: { x: { hidden: false }, y: { hidden: false } }, layout: 'horizontal', categoryDataKey: 'column_1',
    bars: bars ? [{ dataKey: 'column_0', barSize: 2, fill: '#2563EB' }] : [],
    lines: [{ dataKey: 'column_2', stroke: '#DC2626', type: 'linear' }],
    areas: bars ? [] : [{ dataKey: 'column_0', fill: '#16A34A', type: 'monotone' }],
  },
});
const pie: WidgetOptions = { type: 'pie', config: { nameKey: 'column_1', dataKey: 'column_0', startColorIndex: 3 } };
const table: WidgetOptions = { type: 'table', config: {} };
// `?only=pie` (or composed, table) draws six of one kind, to tell where the time goes.
const only = new URLSearchParams(location.search).get('only');
const kinds = only ? Array.from({ length: 6 }, (_, i) => ({ pie, table, composed: composed(i % 2 === 0) } as Record<string, WidgetOptions>)[only])
  : [composed(true), pie, table, composed(false), table, pie];

export const widgets: Widget[] = kinds.map((options, i) => ({
  wid: `w${i}`, x: (i % 3) * 408, y: Math.floor(i / 3) * 336, width: 396, height: 324,
  config: { name: `Widget ${i + 1}`, source: `SELECT * FROM t${i}`, interval: 0, options },
}));

setTransport({
  async call(command) {
    if (command === 'widget_list') return new Response(JSON.stringify(widgets), { headers: { 'Content-Type': 'application/json' } });
    if (command === 'sql_query') return new Response(answer.slice(0), { headers: { 'Content-Type': 'application/octet-stream' } });
    return new Response('null', { headers: { 'Content-Type': 'application/json' } });
  },
});

const frames = async (ms: number, step: (k: number) => void) => {
  const gaps: number[] = [];
  let last = performance.now();
  const end = last + ms;
  let k = 0;
  await new Promise<void>((done) => {
    const loop = (t: number) => {
      gaps.push(t - last);
      last = t;
      step(k++);
      if (t < end) requestAnimationFrame(loop); else done();
    };
    requestAnimationFrame(loop);
  });
  gaps.shift();
  return gaps;
};

// Whether every widget has drawn its result: the charts' drawings and the tables' grids.
function allDrawn(): boolean {
  const nodes = document.querySelectorAll('.react-flow__node');
  if (nodes.length !== widgets.length) return false;
  return [...nodes].every((n) => n.querySelector('.recharts-surface .recharts-layer, [data-testid="result-grid"] canvas'));
}

const mouse = (type: string, target: EventTarget, x: number, y: number) =>
  target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, buttons: type === 'mouseup' ? 0 : 1, view: window }));

// A pointer press on `el`, moved a little every frame, released at the end.
async function dragFrames(el: Element, ms: number, dx: number, dy: number) {
  const box = el.getBoundingClientRect();
  const x0 = box.x + Math.min(16, box.width / 2), y0 = box.y + box.height / 2;
  mouse('mousedown', el, x0, y0);
  const gaps = await frames(ms, (k) => {
    const phase = k % 120 < 60 ? k % 120 : 120 - (k % 120); // back and forth
    mouse('mousemove', window, x0 + phase * dx, y0 + phase * dy);
  });
  mouse('mouseup', window, x0, y0);
  return gaps;
}

Object.assign(window, {
  bench: {
    // Milliseconds from drawing the dashboard until every widget shows its result.
    async open() {
      await initI18n('en');
      const t0 = performance.now();
      root.render(<I18nextProvider i18n={i18n}><div style={{ width: '100%', height: '100%' }}>
        <Dashboard cid="bench" kind="PostgreSQL" connected active completion={[]} /></div></I18nextProvider>);
      await new Promise<void>((done) => {
        const poll = () => (allDrawn() ? done() : requestAnimationFrame(poll));
        requestAnimationFrame(poll);
      });
      // The frame that shows them.
      await new Promise((r) => requestAnimationFrame(() => r(null)));
      return performance.now() - t0;
    },
    idle: (ms: number) => frames(ms, () => {}),
    drag: (ms: number) => dragFrames(document.querySelector('.react-flow__node[data-id="w0"] .dash-widget-header')!, ms, 3, 2),
    async resize(ms: number) {
      // The widget was selected (by a click of the driver's), so its handles show.
      const corner = document.querySelector('.react-flow__node[data-id="w3"] .react-flow__resize-control.handle.bottom.right');
      if (!corner) throw new Error('no resize handle on the selected widget');
      return dragFrames(corner, ms, 2, 2);
    },
    // What the stored geometry would be: the nodes' positions and sizes now.
    boxes: () => [...document.querySelectorAll<HTMLElement>('.react-flow__node')].map((n) => ({ id: n.dataset.id, transform: n.style.transform, width: n.style.width, height: n.style.height })),
  },
});
