// A tab's tool is drawn with its tab at once: keys typed right after a tab opens (the console
// after Ctrl+P) went nowhere while a tab showed a loading state.
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { beforeAll, describe, expect, it } from 'vitest';
import { DatabasePage } from '../../src/database/DatabasePage';
import { i18n, initI18n } from '../../src/runtime/i18n';
import { setTransport } from '../../src/runtime/ipc';
import { WindowStore } from '../../src/window/store';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
globalThis.ResizeObserver ??= class { observe() {} unobserve() {} disconnect() {} } as unknown as typeof ResizeObserver;

setTransport({
  async call(command) {
    return new Response(JSON.stringify(command === 'query_list' ? [] : null), { status: 200, headers: { 'Content-Type': 'application/json' } });
  },
});

beforeAll(() => initI18n('en'));

describe('tab tools', () => {
  it('draws a tab\'s tool in the same render as its tab', async () => {
    const host = document.createElement('div');
    document.body.append(host);
    const store = new WindowStore();
    const root = createRoot(host);
    await act(async () => { root.render(<I18nextProvider i18n={i18n}><DatabasePage store={store} started /></I18nextProvider>); });
    act(() => { store.openTab({ kind: 'console' }); });
    const body = () => host.querySelector('.db-tab-body:not([hidden])')!;
    expect(body().querySelector('.db-pending')).toBeNull();
    expect(body().children.length).toBeGreaterThan(0);
    root.unmount();
  });
});
