// The footer's export: all pages through the view's unpaged read, written through the save
// dialog; a choice changed while an export runs drops that export's outcome; a failure is shown.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { ExportPopover, type ExportSource } from '../../src/grid/ExportPopover';
import { i18n, initI18n } from '../../src/runtime/i18n';
import { setTransport } from '../../src/runtime/ipc';
import { ResultRows } from '../../src/runtime/rows';
import { DialogHost } from '../../src/ui/dialogs';

const rowsOf = ResultRows.fromValues;

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let calls: { command: string; args: Record<string, unknown> }[] = [];
setTransport({
  call: async (command, args) => {
    calls.push({ command, args: args as Record<string, unknown> });
    if (command === 'plugin:dialog|save') return new Response(JSON.stringify('/tmp/out.csv'), { status: 200, headers: { 'Content-Type': 'application/json' } });
    return new Response('null', { status: 200, headers: { 'Content-Type': 'application/json' } });
  },
});

let root: Root | null = null;
beforeAll(() => initI18n('en'));
afterEach(() => { act(() => root?.unmount()); root = null; document.body.innerHTML = ''; calls = []; });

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
    expect(calls.find((c) => c.command === 'plugin:fs|write_text_file')?.args).toEqual({ path: '/tmp/out.csv', contents: 'id\n1\n2\n3' });
    expect(document.querySelector('.export-popover')).toBeNull();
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
