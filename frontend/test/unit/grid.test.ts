// The result grid's text forms, value display and selection moves, on small fixtures that show
// the faults they guard against.
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { QueryColumn, Value } from '../../src/runtime/binary';
import { NoTableError, columnValues, copyRows, exportFileName, exportText, jsonMemberNames, textOf, toJson } from '../../src/grid/copy';
import { bytesSize, bytesText, columnTransforms, showValue, transformText, typeLabel } from '../../src/grid/display';
import { gridFonts, warmFonts } from '../../src/grid/draw';
import { click, emptySelection, move, selectAll, toggleDeletions } from '../../src/grid/selection';
import { gridSql, setGridSqlWriter } from '../../src/grid/sql';
import { ResultRows } from '../../src/runtime/rows';

const rowsOf = ResultRows.fromValues;

const col = (name: string, datatype = 'text'): QueryColumn => ({ name, datatype });
const bytes = new Uint8Array([0x01, 0xab]);

// One row of every kind of value, with the texts that need quoting in CSV.
const columns = [col('id', 'int8'), col('name'), col('data', 'bytea'), col('flag', 'bool'), col('note')];
const rows = rowsOf([
  [1, 'a,b', bytes, true, null],
  [9223372036854775807n, 'say "hi"', new Uint8Array(), false, 'two\nlines'],
]);
const pg = { kind: 'PostgreSQL', columns, rows };

describe('copy forms', () => {
  // Each form reads back as the values it was copied from: NULL and the text 'null' (or '') once
  // came out alike, a tab or line break inside a value split it, and bytes kept their SQL quotes.
  it.each([
    ['Text', String.raw`1	a,b	\\x01ab	true	\N` + '\n' + String.raw`9223372036854775807	say "hi"	\\x	false	two\nlines`],
    ['CSV', String.raw`1,"a,b",\x01ab,true,` + '\n' + String.raw`9223372036854775807,"say ""hi""",\x,false,"two` + '\nlines"'],
    ['CSV with Header', 'id,name,data,flag,note\n' + String.raw`1,"a,b",\x01ab,true,` + '\n' + String.raw`9223372036854775807,"say ""hi""",\x,false,"two` + '\nlines"'],
  ] as const)('%s', (form, text) => {
    expect(copyRows(form, pg)).toBe(text);
  });

  it.each([
    ['Text', ['null', '', null, 'a\tb\\c\r'], String.raw`null		\N	a\tb\\c\r`],
    ['CSV', ['null', '', null, 'x'], 'null,"",,x'],
  ] as const)('keeps NULL apart from every text in the %s form', (form, row, text) => {
    expect(copyRows(form, { kind: 'PostgreSQL', columns: row.map((_, i) => col(`c${i}`)), rows: rowsOf([[...row]]) })).toBe(text);
  });

  it('writes the header names in the CSV form of the values', () => {
    expect(copyRows('CSV with Header', { kind: 'SQLite', columns: [col('a,b'), col('c"d')], rows: rowsOf([]) })).toBe('"a,b","c""d"');
  });

  it('writes bytes as the literal of the connected kind', () => {
    expect([['SQLite', "X'01ab'"], ['PostgreSQL', "'\\x01ab'"], ['CockroachDB', "x'01ab'"], ['MSSQL', '0x01ab'], ['DuckDB', "from_hex('01ab')"]]
      .map(([kind]) => textOf(kind, bytes))).toEqual(["X'01ab'", "'\\x01ab'", "x'01ab'", '0x01ab', "from_hex('01ab')"]);
  });

  it('copies one column of the selected rows, one value per line', () => {
    expect(columnValues('PostgreSQL', rows, 4)).toBe('null\ntwo\nlines');
    expect(columnValues('PostgreSQL', rows, 0)).toBe('1\n9223372036854775807');
  });

  it('writes the multi-row INSERT of the shown table', () => {
    expect(copyRows('INSERT SQL', { ...pg, entry: { schema: 'public', table: 'o"rders' } })).toBe(
      'INSERT INTO "public"."o""rders" ("id", "name", "data", "flag", "note") VALUES\n'
      + "(1, 'a,b', '\\x01ab', true, NULL),\n"
      + "(9223372036854775807, 'say \"hi\"', '\\x', false, 'two\nlines');");
    expect(copyRows('INSERT SQL', { kind: 'MySQL', columns: [col('it`s')], rows: rowsOf([["O'Brien"]]), entry: { schema: 'shop', table: 't' } }))
      .toBe("INSERT INTO `shop`.`t` (`it``s`) VALUES\n('O''Brien');");
    // A statement's result names the table it read; one without a known table has no INSERT
    // (it once began INSERT INTO "".""), rather than one that cannot run.
    expect(copyRows('INSERT SQL', { kind: 'PostgreSQL', columns: [col('x')], rows: rowsOf([[1]]), target: { schema: '', table: 'items' } }))
      .toBe('INSERT INTO "items" ("x") VALUES\n(1);');
    expect(() => copyRows('INSERT SQL', { kind: 'SQLite', columns: [col('x')], rows: rowsOf([[1]]) })).toThrow(NoTableError);
  });

  describe('through a replaced writer', () => {
    const builtin = gridSql();
    afterEach(() => setGridSqlWriter(builtin));
    it('hands the installed writer the kind, the table, the column names and every value, and takes its texts', () => {
      const asked: unknown[][] = [];
      setGridSqlWriter({
        bytesLiteral: (kind, b) => { asked.push(['bytes', kind, [...b]]); return 'B'; },
        insertRows: (kind, entry, cols, r) => { asked.push(['insert', kind, entry, cols, r]); return 'INSERT'; },
      });
      expect(copyRows('INSERT SQL', { ...pg, entry: { schema: 's', table: 't' } })).toBe('INSERT');
      expect(copyRows('Text', { kind: 'SQLite', columns: [col('b')], rows: rowsOf([[bytes]]) })).toBe('B');
      expect(asked).toEqual([
        ['insert', 'PostgreSQL', { schema: 's', table: 't' }, ['id', 'name', 'data', 'flag', 'note'],
          [[1, 'a,b', bytes, true, null], [9223372036854775807n, 'say "hi"', new Uint8Array(), false, 'two\nlines']]],
        ['bytes', 'SQLite', [0x01, 0xab]],
      ]);
    });
  });
});

describe('JSON form', () => {
  // A jsonb value once became a JSON string holding its text.
  it('writes a JSON column as JSON, every digit kept, and a text that is no JSON as a string', () => {
    const src = { kind: 'PostgreSQL', columns: [col('doc', 'jsonb'), col('note', 'json'), col('t')],
      rows: rowsOf([['{"a": [1, 12345678901234567890]}', 'not json', '{"b":1}'], [null, '"s"', null]]) };
    const text = toJson(src);
    expect(text).toContain('"doc": {"a": [1, 12345678901234567890]}');
    expect(JSON.parse(text)).toEqual([{ doc: { a: [1, 12345678901234567890] }, note: 'not json', t: '{"b":1}' }, { doc: null, note: 's', t: null }]);
  });

  it('writes an array of objects indented by two blanks', () => {
    expect(toJson({ kind: 'SQLite', columns: [col('a'), col('b')], rows: rowsOf([[1, null], ['x', true]]) })).toBe(
      '[\n  {\n    "a": 1,\n    "b": null\n  },\n  {\n    "a": "x",\n    "b": true\n  }\n]');
    expect(toJson({ kind: 'SQLite', columns: [col('a')], rows: rowsOf([]) })).toBe('[]');
  });

  it('keeps every column when two share a name', () => {
    // A join of two tables that both have "id"; "id_2" is taken by a real column already.
    const cols = [col('id'), col('id_2'), col('id'), col('name'), col('id')];
    expect(jsonMemberNames(cols)).toEqual(['id', 'id_2', 'id_3', 'name', 'id_4']);
    const text = toJson({ kind: 'SQLite', columns: cols, rows: rowsOf([[1, 2, 3, 'n', 4]]) });
    expect(JSON.parse(text)).toEqual([{ id: 1, id_2: 2, id_3: 3, name: 'n', id_4: 4 }]);
  });

  it('writes integers beyond 2^53 with every digit', () => {
    const text = toJson({ kind: 'SQLite', columns: [col('big'), col('neg')], rows: rowsOf([[9007199254740993n, -9223372036854775808n]]) });
    expect(text).toContain('"big": 9007199254740993');
    expect(text).toContain('"neg": -9223372036854775808');
    // Still JSON that any reader takes.
    expect(() => JSON.parse(text)).not.toThrow();
  });

  it('writes bytes as byte values, nested values as JSON and non-finite numbers as null', () => {
    const text = toJson({ kind: 'SQLite', columns: [col('b'), col('j'), col('f')], rows: rowsOf([[bytes, { k: [1, 'x'] }, Number.NaN]]) });
    expect(JSON.parse(text)).toEqual([{ b: [1, 171], j: { k: [1, 'x'] }, f: null }]);
  });
});

describe('export files', () => {
  it('CSV carries its header, JSON and SQL are written as copied', () => {
    const src = { kind: 'SQLite', columns: [col('a')], rows: rowsOf([[1]]), entry: { schema: 'main', table: 't' } };
    expect(exportText('CSV', src)).toBe('a\n1');
    expect(exportText('JSON', src)).toBe('[\n  {\n    "a": 1\n  }\n]');
    expect(exportText('SQL', src)).toBe('INSERT INTO "t" ("a") VALUES\n(1);');
  });

  it('names the file after the table, "unknow" standing for a missing part', () => {
    expect(exportFileName({ schema: 'public', table: 'orders' })).toBe('public.orders');
    expect(exportFileName({ schema: '', table: 'orders' })).toBe('unknow.orders');
    expect(exportFileName()).toBe('unknow.unknow');
  });
});

describe('showing values', () => {
  const settings = { formatNumber: (v: number | bigint) => `#${v}`, bytesFormat: 'Bytes size' as const };

  it.each([[1500, '1.5 KB'], [999, '999 B'], [12000, '12 KB'], [0, '0 B'], [1_000_000, '1.0 MB'], [2.5e12, '2.5 TB'], [5e15, '5000 TB']])(
    'shows %d bytes as %s', (n, text) => expect(bytesSize(n)).toBe(text));

  it('cuts hex and binary forms after 32 bytes', () => {
    const many = new Uint8Array(33).fill(255);
    expect(bytesText(many, 'Hex')).toBe(`${'ff'.repeat(32)}…`);
    expect(bytesText(new Uint8Array(), 'Hex')).toBe('EMPTY');
    expect(bytesText(many, 'Binary')).toBe(`[${Array(32).fill(255).join(',')},…]`);
    expect(bytesText(bytes, 'Binary')).toBe('[1,171]');
  });

  it('shows null, the empty text, long texts and typed texts', () => {
    expect(showValue(null, 'text', null, settings)).toEqual({ text: 'NULL', tone: 'muted', mono: false });
    expect(showValue('', 'text', null, settings)).toEqual({ text: 'EMPTY', tone: 'muted', mono: false });
    expect(showValue('x'.repeat(200), 'text', null, settings).text).toBe(`${'x'.repeat(128)}…`);
    expect(showValue('0b9e…', 'UUID', null, settings)).toMatchObject({ tone: 'identifier', mono: true });
    expect(showValue('2024-01-01', 'date', null, settings)).toMatchObject({ tone: 'text', mono: true });
    expect(showValue(12n, 'int8', null, settings)).toEqual({ text: '#12', tone: 'number', mono: false });
    expect(showValue(false, 'bool', null, settings)).toMatchObject({ text: 'false', tone: 'boolean' });
  });

  it('shows a transformed number as a date, and as a number when it can be none', () => {
    expect(transformText(1700000000000, 'MS_TO_UTC')).toBe('2023-11-14 22:13:20.000Z ms=1700000000000');
    expect(transformText(1700000000, 'S_TO_UTC')).toBe('2023-11-14 22:13:20Z s=1700000000');
    expect(transformText(9e15, 'MS_TO_UTC')).toBeNull();
    expect(transformText(Number.POSITIVE_INFINITY, 'MS_TO_UTC')).toBeNull();
    expect(showValue(9e15, 'int8', 'MS_TO_UTC', settings)).toMatchObject({ text: '#9000000000000000', tone: 'number' });
  });

  it('applies the first matching rule, skipping broken ones and table rules for results', () => {
    const rules = [
      { table: '(', column: 'created_at', type: 'S_TO_UTC' as const }, // invalid table expression
      { table: '', column: '', type: 'S_TO_UTC' as const }, // empty column expression
      { table: '^orders$', column: '_at$', type: 'MS_TO_LOCAL' as const },
      { table: '', column: 'created_at', type: 'MS_TO_UTC' as const },
    ];
    expect(columnTransforms(rules, ['created_at', 'id'], 'orders')).toEqual(['MS_TO_LOCAL', null]);
    expect(columnTransforms(rules, ['created_at', 'id'], null)).toEqual(['MS_TO_UTC', null]);
  });
});

describe('selection', () => {
  it('selects alone, extends with Shift and toggles with Ctrl', () => {
    let s = click(emptySelection, { row: 2, col: 1 });
    s = click(s, { row: 5, col: 0 }, { shift: true });
    expect([...s.rows].sort()).toEqual([2, 3, 4, 5]);
    expect(s.anchor).toBe(2);
    s = click(s, { row: 3, col: 0 }, { ctrl: true });
    expect([...s.rows].sort()).toEqual([2, 4, 5]);
  });

  it('moves with Tab row by row and wraps from the last cell to the first', () => {
    let s = click(emptySelection, { row: 1, col: 2 });
    s = move(s, 'next', 2, 3);
    expect(s.focus).toEqual({ row: 0, col: 0 });
    s = move(s, 'previous', 2, 3);
    expect(s.focus).toEqual({ row: 1, col: 2 });
    s = move(click(emptySelection, { row: 0, col: 2 }), 'next', 2, 3);
    expect(s.focus).toEqual({ row: 1, col: 0 });
  });

  it('extends with Shift+Down and jumps with Ctrl+Up and Ctrl+Down', () => {
    let s = click(emptySelection, { row: 1, col: 0 });
    s = move(move(s, 'down', 10, 2, true), 'down', 10, 2, true);
    expect([...s.rows].sort()).toEqual([1, 2, 3]);
    expect(move(s, 'last', 10, 2)).toMatchObject({ focus: { row: 9, col: 0 }, anchor: 9 });
    expect(move(s, 'down', 4, 2).focus).toEqual({ row: 3, col: 0 });
    expect(move(move(s, 'last', 4, 2), 'down', 4, 2).focus).toEqual({ row: 3, col: 0 });
  });

  it('moves with Home, End, Ctrl+Home, Ctrl+End and the page keys, kept within the grid', () => {
    const rows = 1_000_000;
    const at = click(emptySelection, { row: 500, col: 2 });
    const cases: [Parameters<typeof move>[1], number, { row: number; col: number }, number[]][] = [
      ['home', 1, { row: 500, col: 0 }, [500]], // along the row: the selected rows stay
      ['end', 1, { row: 500, col: 4 }, [500]],
      ['top', 1, { row: 0, col: 0 }, [0]],
      ['bottom', 1, { row: rows - 1, col: 4 }, [rows - 1]],
      ['pageDown', 20, { row: 520, col: 2 }, [520]],
      ['pageUp', 20, { row: 480, col: 2 }, [480]],
      ['pageUp', 1000, { row: 0, col: 2 }, [0]],
      ['pageDown', 999_999, { row: rows - 1, col: 2 }, [rows - 1]],
    ];
    for (const [how, page, focus, selected] of cases) {
      const s = move(at, how, rows, 5, false, page);
      expect(s.focus, how).toEqual(focus);
      expect([...s.rows], how).toEqual(selected);
    }
    // Shift extends by a page from the anchor; an empty grid keeps its selection.
    const extended = move(at, 'pageDown', rows, 5, true, 3);
    expect([...extended.rows].sort((a, b) => a - b)).toEqual([500, 501, 502, 503]);
    expect(extended.anchor).toBe(500);
    expect(move(emptySelection, 'bottom', 0, 5)).toBe(emptySelection);
    expect(move(emptySelection, 'pageDown', 10, 5, false, 4).focus).toEqual({ row: 0, col: 0 });
  });

  it('selects every row, and none of an empty result', () => {
    expect([...selectAll(emptySelection, 3).rows]).toEqual([0, 1, 2]);
    expect(selectAll(emptySelection, 0).rows.size).toBe(0);
  });

  it('marks the selected rows on the first Backspace and unmarks them on the second', () => {
    const s = click(click(emptySelection, { row: 1, col: 0 }), { row: 2, col: 0 }, { shift: true });
    const once = toggleDeletions(new Set([2]), s);
    expect([...once].sort()).toEqual([1, 2]);
    expect([...toggleDeletions(once, s)]).toEqual([]);
  });
});

describe('the display settings a grid draws with', () => {
  afterEach(() => localStorage.clear());

  it('are read once while they stay as they are, and follow every change of grouping, language and bytes form', async () => {
    const { displaySettings } = await import('../../src/grid/settings');
    localStorage.clear();
    // Read while the statement runs, and again as the grid first draws: one number format.
    const first = displaySettings();
    expect(displaySettings()).toBe(first);
    expect(first.formatNumber(1234.5)).toBe('1,234.5');
    localStorage.setItem('formatTableNumber', '0');
    expect(displaySettings().formatNumber(1234.5)).toBe('1234.5');
    localStorage.setItem('formatTableNumber', '1');
    localStorage.setItem('language', 'de');
    expect(displaySettings().formatNumber(1234.5)).toBe('1.234,5');
    localStorage.setItem('BytesFormat', 'Hex');
    expect(displaySettings().bytesFormat).toBe('Hex');
  });
});

describe("the grid's fonts made ready before the rows come", () => {
  afterEach(() => { vi.useRealTimers(); vi.restoreAllMocks(); });

  it('draws each font on one hidden canvas in the page, a font a task, once per editor font, and leaves nothing behind', () => {
    // The web view prepares a font for the grid's own canvas only when the canvas that first
    // draws it is in the page; preparing one takes tens of milliseconds, so the page draws a
    // frame between any two.
    vi.useFakeTimers();
    const drawn: { font: string; inPage: boolean; hidden: boolean; canvas: HTMLCanvasElement }[] = [];
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
      const canvas = this;
      const ctx = { font: '', fillText: () => drawn.push({ font: ctx.font, inPage: canvas.isConnected, hidden: canvas.style.visibility === 'hidden', canvas }),
        measureText: () => ({ width: 7 }) };
      return ctx as unknown as CanvasRenderingContext2D;
    } as never);
    const fonts = gridFonts('Warm Test Mono');
    warmFonts(fonts);
    expect(drawn).toHaveLength(0); // nothing in the caller's own task
    for (let task = 1; task <= 4; task++) {
      vi.advanceTimersToNextTimer();
      expect(drawn).toHaveLength(task);
    }
    vi.runAllTimers();
    expect(drawn.map((d) => d.font)).toEqual([fonts.cell, fonts.mono, fonts.name, fonts.type]);
    expect(drawn.every((d) => d.inPage && d.hidden)).toBe(true);
    // Each canvas that draws holds memory of its own until it is collected (2-3 MB for four).
    expect(new Set(drawn.map((d) => d.canvas)).size).toBe(1);
    expect(document.querySelectorAll('canvas')).toHaveLength(0);
    warmFonts(fonts); // the run's own call, after the tab made them ready
    vi.runAllTimers();
    expect(drawn).toHaveLength(4);
  });
});

// The grid's header once named PostgreSQL's types by their internal names (int4, _text) where the
// row editor said integer and text[].
describe('type labels', () => {
  it.each([
    ['PostgreSQL', 'int4', 'integer'], ['PostgreSQL', '_text', 'text[]'], ['PostgreSQL', '_int8', 'bigint[]'],
    ['PostgreSQL', 'timestamptz', 'timestamp with time zone'], ['PostgreSQL', 'jsonb', 'jsonb'], ['CockroachDB', 'bool', 'boolean'],
    ['MySQL', 'int4', 'int4'], ['SQLite', '_text', '_text'],
  ])('%s %s is %s', (kind, datatype, label) => expect(typeLabel(kind, datatype)).toBe(label));
});
