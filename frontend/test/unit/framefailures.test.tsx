// The database window's frame shows the failures of its own calls to the shell: they were once
// dropped without a word (a window the shell could not guard closed without asking about unsaved
// work, and "Manage Connections" did nothing at all).
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { DatabasePage } from '../../src/database/DatabasePage';
import { WindowStore } from '../../src/window/store';
import { i18n, initI18n } from '../../src/runtime/i18n';
import { setTransport } from '../../src/runtime/ipc';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
globalThis.ResizeObserver ??= class { observe() {} unobserve() {} disconnect() {} } as unknown as typeof ResizeObserver;

const refusals: Record<string, string> = {
  'plugin:window|guard_close': 'the shell cannot guard this window',
  show_connections_window: 'the connections window cannot open',
};
setTransport({
  async call(command) {
    const refused = refusals[command];
    const [status, body] = refused ? [400, refused] : command === 'query_list' ? [200, []] : [200, null];
    return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
  },
});

beforeAll(() => initI18n('en'));

const dialog = () => document.querySelector('[role="alertdialog"]');

// Limits, not waits: the frame's first draw loads every tool and is slow on a busy machine.
const poll = { timeout: 20000, interval: 20 };

describe('database window frame failures', { timeout: 60000 }, () => {
  it('shows a failed guard of the window and a failed Manage Connections in the message dialog', async () => {
    window.__CONNECTION = JSON.stringify({ cid: 'c1', name: 'Orders', config: { type: 'PostgreSQL', options: {} } });
    const host = document.createElement('div');
    document.body.append(host);
    const root = createRoot(host);
    await act(async () => { root.render(<I18nextProvider i18n={i18n}><DatabasePage store={new WindowStore()} /></I18nextProvider>); });

    await vi.waitFor(() => expect(dialog()?.textContent).toContain('the shell cannot guard this window'), poll);
    expect(dialog()!.querySelector('h2')!.textContent).toBe('Error');
    await act(async () => { (dialog()!.querySelector('button') as HTMLButtonElement).click(); });
    await vi.waitFor(() => expect(dialog()).toBeNull(), poll);

    const manage = host.querySelector('button[aria-label="Manage Connections"]') as HTMLButtonElement;
    await act(async () => { manage.click(); });
    await vi.waitFor(() => expect(dialog()?.textContent).toContain('the connections window cannot open'), poll);

    act(() => root.unmount());
    document.body.innerHTML = '';
    delete window.__CONNECTION;
  });
});
