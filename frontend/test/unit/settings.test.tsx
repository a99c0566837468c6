import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { parseMemoryLimit, parseSilenceLimit } from '../../src/settings/GeneralTab';
import { checkRules, debounced } from '../../src/runtime/transformRules';
import type { TransformRule } from '../../src/runtime/storage';

const rule = (table: string, column: string): TransformRule => ({ table, column, type: 'MS_TO_UTC' });

describe('transform rule check', () => {
  it('reports the first rule whose table or column is no regular expression', () => {
    expect(checkRules([rule('', ''), rule('a', 'b')])).toBeNull();
    expect(checkRules([rule('(', '')])).toMatch(/^#1 \[table\]: Invalid regular expression/);
    expect(checkRules([rule('ok', 'x'), rule('ok', '[')])).toMatch(/^#2 \[column\]: /);
    // The table expression of a rule is checked before its column, and earlier rules first.
    expect(checkRules([rule('a', '('), rule('(', 'b')])).toMatch(/^#1 \[column\]: /);
  });
});

describe('debounced', () => {
  beforeEach(() => { vi.useFakeTimers(); });
  afterEach(() => { vi.useRealTimers(); });

  it('runs once with the last value after the last change, and at once when flushed', () => {
    const seen: number[] = [];
    const d = debounced<number>(1000, (v) => seen.push(v));
    for (let i = 1; i <= 5; i++) { d.schedule(i); vi.advanceTimersByTime(900); }
    expect(seen).toEqual([]);
    vi.advanceTimersByTime(100);
    expect(seen).toEqual([5]);
    d.schedule(6);
    d.flush();
    d.flush();
    expect(seen).toEqual([5, 6]);
    d.schedule(7);
    d.cancel();
    vi.advanceTimersByTime(2000);
    expect(seen).toEqual([5, 6]);
  });
});

describe('answer memory limit field', () => {
  it.each<[string, number | null | undefined]>([
    ['', null], ['  ', null], ['16', 16], [' 512 ', 512], ['15', undefined], ['0', undefined], ['-20', undefined],
    ['16.5', undefined], ['1e3', undefined], ['abc', undefined], ['99999999999999999999', undefined],
  ])('%j reads as %s', (text, limit) => expect(parseMemoryLimit(text)).toBe(limit));
});

describe('server silence limit field', () => {
  it.each<[string, number | null | undefined]>([
    ['', null], [' ', null], ['1', 1], [' 90 ', 90], ['10080', 10080], ['10081', undefined], ['0', undefined],
    ['-5', undefined], ['1.5', undefined], ['abc', undefined],
  ])('%j reads as %s', (text, limit) => expect(parseSilenceLimit(text)).toBe(limit));
});
