import { describe, expect, it } from 'vitest';
import {
  chartColumns, chartRecords, chartValue, correction, distinctSeries, fitToColumns, minimapCorner, newWidgetColumns, newWidgetConfig, newWidgetPlace,
  otherStartColor, refreshPeriod, sliceColor, storedPosition, widgetNames, type Box, type Widget, type WidgetOptions,
} from '../../src/dashboard/model';
import { ResultRows } from '../../src/runtime/rows';
import type { Value } from '../../src/runtime/binary';

const cols = (...names: string[]) => names.map((name) => ({ name, datatype: '' }));
const rows = (r: Value[][]) => ResultRows.fromValues(r);

describe('chart values', () => {
  it.each<[Value, number | string]>([
    [42, 42], [1.5, 1.5], ['x', 'x'], [null, ''], [true, ''], [new Uint8Array([1]), ''], [[1], ''], [{ a: 1 }, ''],
    [2n ** 53n - 1n, 2 ** 53 - 1], [2n ** 53n, ''], [-(2n ** 53n), ''], [12n, 12],
  ])('%s is drawn as %s', (v, drawn) => expect(chartValue(v)).toBe(drawn));
});

describe('series and refresh', () => {
  it('draws a series identical to an earlier one of its group once', () => {
    const bar = { dataKey: 'n', barSize: 20, fill: '#DC2626' };
    expect(distinctSeries([bar, { ...bar }, { ...bar, barSize: 22 }])).toHaveLength(2);
  });

  it.each([[0, null], [2, 5000], [5, 5000], [20, 20000], [60, 60000]])('interval %d refreshes every %s ms', (i, ms) => {
    expect(refreshPeriod(i)).toBe(ms);
  });

  it('stops a drag at the edge and stores whole pixels', () => {
    expect(storedPosition({ x: -30.4, y: 12.6 })).toEqual({ x: 0, y: 13 });
  });

  it('picks pie colours around the palette and a new start colour that is never the current one', () => {
    expect(sliceColor(16, 1)).toBe('#3B82F6');
    for (const r of [0, 0.5, 0.999]) for (let c = 0; c < 17; c++) expect(otherStartColor(c, () => r)).not.toBe(c);
  });
});

describe('new widgets', () => {
  it('start with two line breaks, refresh every 20 s and their kind\'s defaults', () => {
    const c = newWidgetConfig('composed');
    expect(c).toMatchObject({ name: 'New Chart', source: '\n\n', interval: 20 });
    expect(c.options).toEqual({ type: 'composed', config: { axis: { x: { hidden: false }, y: { hidden: true } }, layout: 'horizontal', categoryDataKey: '', bars: [], lines: [], areas: [] } });
    expect(newWidgetConfig('table').options).toEqual({ type: 'table', config: {} });
    const pie = newWidgetConfig('pie', () => 0.99);
    expect(pie.name).toBe('New Pie Chart');
    expect(pie.options).toEqual({ type: 'pie', config: { nameKey: '', dataKey: '', startColorIndex: 16 } });
  });
});

describe('settings follow the result\'s columns', () => {
  const composed = (p: object): WidgetOptions => ({ type: 'composed', config: { ...(newWidgetConfig('composed').options.config as object), ...p } as never });

  it('corrects one thing at a time: category, then bars, lines and areas', () => {
    let o = composed({
      categoryDataKey: 'gone',
      bars: [{ dataKey: 'a', barSize: 20, fill: '#000000' }, { dataKey: 'x', barSize: 20, fill: '#000000' }],
      lines: [{ dataKey: 'y', stroke: '#000000', type: 'linear' }],
      areas: [{ dataKey: 'a', fill: '#000000', type: 'linear' }, { dataKey: 'z', fill: '#000000', type: 'linear' }],
    });
    const steps: string[] = [];
    for (let next = correction(o, cols('a'), rows([])); next; next = correction(o, cols('a'), rows([]))) {
      const c = (next as Extract<WidgetOptions, { type: 'composed' }>).config;
      steps.push(`${c.categoryDataKey}|${c.bars.length}${c.lines.length}${c.areas.length}`);
      o = next;
    }
    expect(steps).toEqual(['|212', '|112', '|102', '|101']);
  });

  it('keys a pie by the first text column and the first number column when its keys are no columns', () => {
    const pie: WidgetOptions = { type: 'pie', config: { nameKey: '', dataKey: '', startColorIndex: 0 } };
    expect(fitToColumns(pie, cols('name', 'n'), rows([['a', 1], [null, 2]]))).toEqual({ type: 'pie', config: { nameKey: 'name', dataKey: 'n', startColorIndex: 0 } });
    expect(fitToColumns(pie, cols('n', 'name'), rows([[1, 'a']]))).toEqual({ type: 'pie', config: { nameKey: 'name', dataKey: 'n', startColorIndex: 0 } });
    // No column of the kind: the first column.
    expect(fitToColumns(pie, cols('b', 'c'), rows([[true, true]]))).toEqual({ type: 'pie', config: { nameKey: 'b', dataKey: 'b', startColorIndex: 0 } });
  });

  it('leaves a fitting config as it is', () => {
    const o = composed({ categoryDataKey: 'a', lines: [{ dataKey: 'a', stroke: '#000000', type: 'linear' }] });
    expect(fitToColumns(o, cols('a'), rows([]))).toBe(o);
  });
});

it('offers each widget name once, in the language\'s order', () => {
  const w = (name: string) => ({ config: { name } }) as Widget;
  expect(widgetNames([w('b'), w('Ä'), w('a'), w('b')], 'de')).toEqual(['a', 'Ä', 'b']);
});

describe('chart records', () => {
  const columns = ['day', 'n', 'note', 'n'].map((name) => ({ name, datatype: '' }));
  const rows = ResultRows.fromValues([['mon', 1, 'a', 2], ['tue', 3, null, 4]] as Value[][]);
  it.each<[string, Parameters<typeof chartColumns>[0], Record<string, number | string>[]]>([
    ['a composed chart reads its category and series; of two columns of one name the later', { type: 'composed', config: {
      axis: { x: { hidden: false }, y: { hidden: true } }, layout: 'horizontal', categoryDataKey: 'day',
      bars: [{ dataKey: 'n', barSize: 20, fill: '#000' }], lines: [], areas: [] } }, [{ day: 'mon', n: 2 }, { day: 'tue', n: 4 }]],
    ['a pie reads its names and sizes', { type: 'pie', config: { nameKey: 'note', dataKey: 'n', startColorIndex: 0 } }, [{ note: 'a', n: 2 }, { note: '', n: 4 }]],
  ])('%s', (_, options, want) => {
    expect(chartRecords(columns, rows, chartColumns(options))).toEqual(want);
    // Without a choice, every column.
    expect(Object.keys(chartRecords(columns, rows)[0])).toEqual(['day', 'n', 'note']);
  });
});

describe('placing new widgets and the minimap', () => {
  const box = (x: number, y: number, width = 300, height = 300): Box => ({ x, y, width, height });
  it.each<[string, Box[], number, { x: number; y: number }]>([
    ['an empty canvas: the first place', [], 3, { x: 100, y: 100 }],
    ['the first place taken: the next one to the right', [box(100, 100)], 3, { x: 424, y: 100 }],
    ['a row full: the next row', [box(100, 100), box(424, 100)], 2, { x: 100, y: 424 }],
    ['a widget dragged near the first place still blocks it', [box(0, 96)], 3, { x: 424, y: 100 }],
    ['a free place between two widgets is taken', [box(100, 100), box(748, 100)], 3, { x: 424, y: 100 }],
    ['a tall widget blocks both rows of its column', [box(100, 100, 300, 700), box(424, 100)], 2, { x: 424, y: 424 }],
    ['a widget touching the gap blocks, one past it does not', [box(424 + 300 + 24, 100), box(100, 100 + 300 + 23)], 2, { x: 424, y: 100 }],
  ])('%s', (_, widgets, columns, at) => expect(newWidgetPlace(widgets, columns)).toEqual(at));

  it('never places a new widget on another, however the canvas is filled', () => {
    let widgets: Box[] = [];
    for (let i = 0; i < 12; i++) widgets = [...widgets, { ...newWidgetPlace(widgets, 3), width: 300, height: 300 }];
    for (let i = 0; i < widgets.length; i++) for (let j = i + 1; j < widgets.length; j++) {
      const [a, b] = [widgets[i], widgets[j]];
      expect(a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y).toBe(true);
    }
  });

  it('fits as many places to a row as the pane shows', () => {
    expect([newWidgetColumns(900), newWidgetColumns(1280), newWidgetColumns(300), newWidgetColumns(1280, 0.5)]).toEqual([2, 3, 1, 7]);
  });

  it('puts the minimap in a corner that covers no widget, or hides it', () => {
    const pane = { width: 900, height: 600 };
    const map = { width: 160, height: 110 };
    expect(minimapCorner([], pane, map, 15)).toBe('bottom-right');
    expect(minimapCorner([box(700, 450, 100, 100)], pane, map, 15)).toBe('bottom-left');
    expect(minimapCorner([box(700, 450, 100, 100), box(20, 500, 50, 50)], pane, map, 15)).toBe('top-left');
    expect(minimapCorner([box(0, 0, 900, 600)], pane, map, 15)).toBeNull();
    // A widget just clear of the corner's box leaves the corner free.
    expect(minimapCorner([box(0, 0, 900 - 15 - 160, 600)], pane, map, 15)).toBe('bottom-right');
  });
});
