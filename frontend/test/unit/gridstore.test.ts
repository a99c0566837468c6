// The result grid's store: the widths a user sets are kept per view for the session while a
// dragged width is not, keys each start from the latest selection, a new result closes what
// was open on the old one, and a change that changes nothing redraws nothing.
import { afterEach, describe, expect, it } from 'vitest';
import { click, move } from '../../src/grid/selection';
import { GridViewStore, readWidths } from '../../src/grid/store';

afterEach(() => sessionStorage.clear());

describe('grid view store', () => {
  it('keeps the widths set per view for the session, and a dragged width only once it is set', () => {
    sessionStorage.setItem('ResizeView-public.orders', JSON.stringify({ id: 80 }));
    sessionStorage.setItem('ResizeView-broken', '{not json');
    const store = new GridViewStore('public.users');
    expect(store.getState().sizes).toEqual({});

    store.dragWidth('name', 140);
    expect(store.getState().sizes).toEqual({ name: 140 });
    expect(readWidths('public.users')).toEqual({});
    store.setWidth('name', 150);
    store.setWidth('email', 90);
    expect(readWidths('public.users')).toEqual({ name: 150, email: 90 });

    // Showing another view takes that view's widths; an unreadable entry reads as none.
    store.showView('public.orders');
    expect(store.getState().sizes).toEqual({ id: 80 });
    store.showView('broken');
    expect(store.getState().sizes).toEqual({});
    expect(new GridViewStore('public.users').getState().sizes).toEqual({ name: 150, email: 90 });
  });

  it('starts each key from the latest selection, before any redraw', () => {
    const store = new GridViewStore('q');
    store.select((s) => click(s, { row: 0, col: 0 }));
    // Three Down keys in one go, as a held key sends them: each moves from where the last left.
    for (let i = 0; i < 3; i++) store.select((s) => move(s, 'down', 10, 2));
    expect(store.getState().selection.focus).toEqual({ row: 3, col: 0 });
  });

  it('closes the viewer and the key choice on a new result, and redraws nothing for a change that changes nothing', () => {
    const store = new GridViewStore('q');
    let redraws = 0;
    store.subscribe(() => { redraws += 1; });
    store.select((s) => click(s, { row: 2, col: 1 }));
    store.openViewer({ row: 2, col: 1 });
    store.openFkMenu({ cell: { row: 2, col: 1 }, targets: [], x: 0, y: 0 });
    expect(redraws).toBe(3);

    store.setViewport(0, 0);
    store.setScroll(0, 0);
    store.openMenu(null);
    expect(redraws).toBe(3);

    store.newResult();
    const s = store.getState();
    expect([s.selection.focus, s.viewer, s.fkMenu]).toEqual([null, null, null]);
    expect(redraws).toBe(4);
  });
});
