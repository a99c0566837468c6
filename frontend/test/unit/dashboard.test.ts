import { describe, expect, it } from 'vitest';
import {
  chartColumns, chartRecords, chartValue, correction, distinctSeries, fitToColumns, newWidgetConfig, otherStartColor, refreshPeriod, sliceColor,
  storedPosition, widgetNames, type Widget, type WidgetOptions,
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
