// The footer's export: all pages through the view's unpaged read, written through the save
// dialog in pieces made only after the file was chosen; a choice changed while an export runs
// drops that export's outcome; a failure is shown. The pieces, joined, are the whole-text
// encoder's text for every format.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { ExportPopover, type ExportSource } from '../../src/grid/ExportPopover';
import { exportFormats, exportPieces, exportText, type RowsSource } from '../../src/grid/copy';
import type { Value } from '../../src/runtime/binary';
import { i18n, initI18n } from '../../src/runtime/i18n';
import { setTransport } from '../../src/runtime/ipc';
import { ResultRows } from '../../src/runtime/rows';
import { DialogHost } from '../../src/ui/dialogs';

const rowsOf = ResultRows.fromValues;

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let calls: { command: string; args: Record<string, unknown> }[] = [];
const answering = {
  call: async (command: string, args: unknown) => {
    calls.push({ command, args: args as Record<string, unknown> });
    if (command === 'plugin:dialog|save') return new Response(JSON.stringify('/tmp/out.csv'), { status: 200, headers: { 'Content-Type': 'application/json' } });
    return new Response('null', { status: 200, headers: { 'Content-Type': 'application/json' } });
  },
};
setTransport(answering);

let root: Root | null = null;
beforeAll(() => initI18n('en'));
afterEach(() => { act(() => root?.unmount()); root = null; document.body.innerHTML = ''; calls = []; setTransport(answering); });

const settle = () => act(async () => { await new Promise((r) => setTimeout(r, 0)); });
const button = (name: string, within: ParentNode = document) => [...within.querySelectorAll('button')].find((b) => b.textContent?.trim() === name)!;

function mount(source: ExportSource) {
  const host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  act(() => root!.render(<I18nextProvider i18n={i18n}><ExportPopover source={source} /><DialogHost /></I18nextProvider>));
  act(() => button('Export').click());
  return () => document.querySelector('.export-popover') as HTMLElement;
}

const page = { kind: 'PostgreSQL', entry: { schema: 'public', table: 'orders' }, columns: [{ name: 'id', datatype: 'int4' }], rows: rowsOf([[1]]) };

describe('export', () => {
  it('writes every page as CSV with its header under the table name', async () => {
    const popover = mount({ ...page, allRows: async () => ({ columns: page.columns, rows: rowsOf([[1], [2], [3]]) }) });
    act(() => button('Export', popover()).click());
    await settle();
    expect(calls.find((c) => c.command === 'plugin:dialog|save')?.args).toEqual({ defaultPath: 'public.orders.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] });
    const writes = calls.filter((c) => c.command === 'export_file').map((c) => c.args);
    const id = writes[0].export;
    expect(writes).toEqual([
      { export: id, step: 'open', path: '/tmp/out.csv' },
      { export: id, step: 'append', text: 'id\n1\n2\n3' },
      { export: id, step: 'finish' },
    ]);
    expect(document.querySelector('.export-popover')).toBeNull();
  });

  // Cancel, or a choice changed while the rows are written (which makes the outcome ignored),
  // removes the unfinished file.
  it.each([['Cancel', true], ['JSON', false]])('encodes nothing before the file is chosen, shows the rows written and stops on %s', async (stopper, closes) => {
    const rows = Array.from({ length: 25000 }, (_, i) => [i]);
    let choose: (path: string | null) => void = () => {};
    let pieces = 0;
    let holdPiece: () => void = () => {};
    setTransport({
      call: async (command, args) => {
        calls.push({ command, args: args as Record<string, unknown> });
        if (command === 'plugin:dialog|save') {
          const path = await new Promise<string | null>((r) => { choose = r; });
          return new Response(JSON.stringify(path), { status: 200, headers: { 'Content-Type': 'application/json' } });
        }
        // The second piece waits, so the progress of the first can be seen.
        if (command === 'export_file' && (args as { step: string }).step === 'append' && ++pieces === 2) {
          await new Promise<void>((r) => { holdPiece = r; });
        }
        return new Response('null', { status: 200, headers: { 'Content-Type': 'application/json' } });
      },
    });
    const popover = mount({ ...page, allRows: async () => ({ columns: page.columns, rows: rowsOf(rows) }) });
    act(() => button('Export', popover()).click());
    await settle();
    expect(calls.map((c) => c.command)).toEqual(['plugin:dialog|save']);
    choose('/tmp/big.csv');
    for (let i = 0; i < 20 && pieces < 2; i++) await settle();
    expect(popover().querySelector('[role="status"]')?.textContent).toBe('10,000 of 25,000 rows written');
    expect(popover().querySelector('progress')?.value).toBe(10000);
    act(() => button(stopper, popover()).click());
    holdPiece();
    for (let i = 0; i < 20 && !calls.some((c) => c.args.step === 'abort'); i++) await settle();
    const steps = calls.filter((c) => c.command === 'export_file').map((c) => c.args.step);
    expect(steps).toEqual(['open', 'append', 'append', 'abort']);
    expect(document.querySelector('.export-popover') === null).toBe(closes);
  });

  it('ignores an export whose choice changed while it ran', async () => {
    let release: () => void = () => {};
    const popover = mount({ ...page, allRows: () => new Promise((r) => { release = () => r({ columns: page.columns, rows: rowsOf([[1]]) }); }) });
    act(() => button('Export', popover()).click());
    act(() => button('JSON', popover()).click());
    release();
    await settle();
    expect(calls.map((c) => c.command)).toEqual([]);
  });

  it('shows a failure as "Export failed"', async () => {
    const popover = mount({ ...page, allRows: async () => { throw new Error('canceling statement due to statement timeout'); } });
    act(() => button('Export', popover()).click());
    await settle();
    expect(document.querySelector('[role="alertdialog"] h2')?.textContent).toBe('Export failed');
    expect(document.querySelector('[role="alertdialog"] p')?.textContent).toBe('canceling statement due to statement timeout');
  });
});

// Rows that have broken encoders before: quotes, separators and line breaks in values and
// names, NULLs, non-ASCII text, big integers, bytes, nested values, duplicate names.
const col = (name: string) => ({ name, datatype: 'text' });
const tricky: Value[][] = [
  [1, 'plain', null, 'caf\u00e9 \u{1F600}'],
  [2, 'say "hi", then\nleave', '', 'tab\there'],
  [9007199254740993n, '\r\n', new Uint8Array([0, 255]), { k: [1, 'two', null] }],
  [3, ',', null, null],
];
const sources: [string, RowsSource][] = [
  ['tricky rows', { kind: 'PostgreSQL', entry: { schema: 'public', table: 'o"rders' }, columns: [col('id'), col('na,me'), col('x'), col('x')], rows: rowsOf(tricky) }],
  ['an empty result', { kind: 'MySQL', entry: { schema: 'shop', table: 't' }, columns: [col('a'), col('b')], rows: rowsOf([]) }],
  ['one row', { kind: 'SQLite', target: { schema: '', table: 'read' }, columns: [col('\u00e9')], rows: rowsOf([['\n']]) }],
];

describe('export pieces', () => {
  for (const [what, src] of sources) {
    for (const format of exportFormats) {
      it(`join to the whole text for ${format} of ${what}, at every piece size`, () => {
        const whole = exportText(format, src);
        for (const size of [1, 2, 3, 10000]) {
          const pieces = exportPieces(format, src, size);
          let text = '';
          const done: number[] = [];
          for (let p = pieces.next(); p; p = pieces.next()) { text += p.text; done.push(p.done); }
          expect(text).toBe(whole);
          expect(pieces.total).toBe(src.rows.length);
          expect(done.at(-1)).toBe(src.rows.length);
          expect(done.length).toBe(Math.max(1, Math.ceil(src.rows.length / size)));
        }
      });
    }
  }
});
