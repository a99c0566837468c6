// Pane sizes as the splitters read and keep them in local storage.
import { afterEach, describe, expect, it } from 'vitest';
import { readPaneSize, writePaneSize } from '../../src/ui/splitter';

afterEach(() => localStorage.clear());

describe('pane sizes', () => {
  const pane = { name: 'connections', initial: 240, min: 220, max: 480, olderKeys: ['pane:connections'] };

  it.each([
    ['nothing stored', {}, 240],
    ['the pane key', { 'layout:connections': '300' }, 300],
    ['a size kept before the one key scheme', { 'pane:connections': '310' }, 310],
    ['the pane key over the older key', { 'layout:connections': '300', 'pane:connections': '310' }, 300],
    ['a size past the limit, held to it', { 'layout:connections': '900' }, 480],
    ['text that is no size', { 'layout:connections': 'wide', 'pane:connections': '-5' }, 240],
  ])('%s', (_, stored, expected) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    expect(readPaneSize(pane)).toBe(expected);
  });

  it('a dragged size is kept under the pane key; a pane without a name keeps nothing', () => {
    writePaneSize(pane, 333.4);
    expect(localStorage.getItem('layout:connections')).toBe('333');
    writePaneSize({ initial: 220, min: 160 }, 400);
    expect(localStorage.length).toBe(1);
    expect(readPaneSize({ initial: 220, min: 160 })).toBe(220);
  });
});
