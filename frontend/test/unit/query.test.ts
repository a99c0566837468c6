// The query tab's logic apart from its drawing: autosave, runs and their history records, the
// history pages, and where the reported statements lie in the text.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SqlQueryResult } from '../../src/runtime/rows';
import { ResultRows } from '../../src/runtime/rows';
import { Autosave } from '../../src/editor/autosave';
import type { HistoryItem } from '../../src/editor/commands';
import { HistoryPager } from '../../src/editor/history';
import { startRun, type RunDeps, type RunStatement } from '../../src/editor/run';
import { shortName, spansOf, statementAt } from '../../src/editor/statements';
import { newQueryName } from '../../src/editor/newQuery';
import { formatElapsed, isStopKey } from '../../src/editor/QueryTab';

const rowsOf = ResultRows.fromValues;

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('autosave', () => {
  beforeEach(() => { vi.useFakeTimers(); });
  afterEach(() => { vi.useRealTimers(); });

  it('stores once, 2 seconds after the last of 10 seconds of typing', async () => {
    const stored: string[] = [];
    const save = new Autosave(async (t) => { stored.push(t); }, () => {});
    for (let ms = 0; ms < 10_000; ms += 150) { save.edit(`text ${ms}`); await vi.advanceTimersByTimeAsync(150); }
    expect(stored).toEqual([]);
    await vi.advanceTimersByTimeAsync(1_800);
    expect(stored).toEqual([]);
    await vi.advanceTimersByTimeAsync(100);
    expect(stored).toEqual(['text 9900']);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(stored).toHaveLength(1);
  });

  it('stores a pending text at once when the tab closes, and nothing when none is pending', async () => {
    const stored: string[] = [];
    const save = new Autosave(async (t) => { stored.push(t); }, () => {});
    await save.flush();
    save.edit('select 1');
    await vi.advanceTimersByTimeAsync(500);
    await save.flush();
    expect(stored).toEqual(['select 1']);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(stored).toEqual(['select 1']);
  });

  it('reports a failed store and keeps the text for the next attempt', async () => {
    const reports: (string | null)[] = [];
    let fail = true;
    const stored: string[] = [];
    const save = new Autosave(async (t) => {
      if (fail) throw new Error('Local data database: disk I/O error');
      stored.push(t);
    }, (s) => reports.push(s.failed));
    save.edit('select 1');
    await vi.advanceTimersByTimeAsync(2_000);
    expect(reports).toEqual(['Local data database: disk I/O error']);
    expect(save.dirty).toBe(true);
    fail = false;
    await save.flush(); // "Retry", or closing the tab
    expect(stored).toEqual(['select 1']);
    expect(reports.at(-1)).toBeNull();
  });

  it('stores the newest text last when an edit comes while a store runs', async () => {
    const stored: string[] = [];
    let release: () => void = () => {};
    const save = new Autosave((t) => new Promise<void>((r) => { release = () => { stored.push(t); r(); }; }), () => {});
    save.edit('a');
    await vi.advanceTimersByTimeAsync(2_000);
    save.edit('ab');
    const closing = save.flush();
    release();
    await vi.advanceTimersByTimeAsync(0);
    release();
    await closing;
    expect(stored).toEqual(['a', 'ab']);
  });
});

const result = (n: number): SqlQueryResult => ({ columns: [{ name: 'n', datatype: 'int4' }], rows: rowsOf([[n]]), rows_affected: null, duration: 1 });

function deps(over: Partial<RunDeps> = {}) {
  const records: [string, string | null][] = [];
  const sent: string[] = [];
  const recordFailures: string[] = [];
  const d: RunDeps = {
    readOnly: false,
    isReadOnly: async (sql) => /^\s*select/i.test(sql),
    query: async (sql) => {
      sent.push(sql);
      if (sql.includes('boom')) throw new Error('relation "boom" does not exist');
      return result(sent.length);
    },
    record: async (sql, error) => { records.push([sql, error]); },
    recordFailed: (e) => recordFailures.push(e),
    cancel: async () => 'unsupported',
    ddlType: async (sqls) => ({ table: sqls.some((s) => /create/i.test(s)), suggest: false }),
    readOnlyError: "Error: The current connection is 'Read-only' mode",
    ...over,
  };
  return { d, records, sent, recordFailures };
}

describe('runs', () => {
  it('records every statement of a run whose second fails, and still runs the third', async () => {
    const { d, records } = deps();
    let last: RunStatement[] = [];
    const run = startRun(['select 1;', 'select * from boom;', 'create table t(a int);'], d, (s) => { last = s; });
    expect(last.map((s) => s.status)).toEqual(['running', 'waiting', 'waiting']);
    const ddl = await run.done;
    await flush();
    expect(records).toEqual([['select 1;', null], ['select * from boom;', 'relation "boom" does not exist'], ['create table t(a int);', null]]);
    expect(last.map((s) => [s.name, s.status, s.error])).toEqual([
      ['1. SELECT', 'over', undefined], ['2. SELECT', 'over', 'relation "boom" does not exist'], ['3. CREATE', 'over', undefined]]);
    expect(ddl).toEqual({ table: true, suggest: false });
  });

  it('on a read-only connection refuses an UPDATE without sending or recording it, and runs a SELECT', async () => {
    const { d, records, sent } = deps({ readOnly: true });
    let last: RunStatement[] = [];
    await startRun(['update t set a = 1', 'select 2'], d, (s) => { last = s; }).done;
    await flush();
    expect(sent).toEqual(['select 2']);
    expect(records).toEqual([['select 2', null]]);
    expect(last[0]).toMatchObject({ status: 'over', error: "Error: The current connection is 'Read-only' mode" });
  });

  it.each([
    // [what sql_cancel answers, how the running query ends, what the stopped statement says]
    ['sent', 'fails', 'cancelled'],
    ['sent', 'answers', 'finished'],
    ['idle', 'answers', 'finished'],
    ['unsupported', 'answers', 'uncancelled'],
    ['throws', 'fails', 'uncancelled'],
  ] as const)('stops: cancel %s, query %s: the statement says %s and a late answer is not shown', async (cancel, ends, said) => {
    let answer: (r: SqlQueryResult) => void = () => {};
    let fail: (e: Error) => void = () => {};
    let cancels = 0;
    const { d } = deps({
      query: () => new Promise((resolve, reject) => { answer = resolve; fail = reject; }),
      cancel: async () => { cancels++; if (cancel === 'throws') throw new Error('Database not connected'); return cancel; },
    });
    let last: RunStatement[] = [];
    const run = startRun(['select pg_sleep(10)', 'select 2'], d, (s) => { last = s; });
    await flush();
    expect(last.map((s) => s.status)).toEqual(['running', 'waiting']);
    run.stop();
    expect(last.map((s) => [s.status, s.stop])).toEqual([['stopped', 'cancelling'], ['stopped', undefined]]);
    if (ends === 'fails') fail(new Error('canceling statement due to user request')); else answer(result(1));
    await run.done;
    expect(cancels).toBe(1);
    expect(last.map((s) => [s.status, s.stop])).toEqual([['stopped', said], ['stopped', undefined]]);
    expect(last[0].result).toBeUndefined();
    expect(last[0].error).toBeUndefined();
  });

  it('reports a history record that fails instead of dropping it', async () => {
    const { d, recordFailures } = deps({ record: async () => { throw new Error('Local data database: database is locked'); } });
    await startRun(['select 1'], d, () => {}).done;
    await flush();
    expect(recordFailures).toEqual(['Local data database: database is locked']);
  });

  it('is over when its last statement is, before the schema flags are answered', async () => {
    let flags: (t: { table: boolean; suggest: boolean }) => void = () => {};
    const { d } = deps({ ddlType: () => new Promise((resolve) => { flags = resolve; }) });
    let last: RunStatement[] = [];
    const run = startRun(['select 1', 'create table t(a int)'], d, (s) => { last = s; });
    let done = false;
    void run.done.then(() => { done = true; });
    await run.over;
    expect(last.map((s) => s.status)).toEqual(['over', 'over']);
    await flush();
    expect(done).toBe(false);
    flags({ table: true, suggest: false });
    expect(await run.done).toEqual({ table: true, suggest: false });
  });

  it('asks nothing of the schema when no statement succeeded', async () => {
    const ddlType = vi.fn(async () => ({ table: true, suggest: true }));
    const { d } = deps({ ddlType });
    expect(await startRun(['select * from boom'], d, () => {}).done).toBeNull();
    expect(ddlType).not.toHaveBeenCalled();
  });
});

describe('history pages', () => {
  const runs: HistoryItem[] = Array.from({ length: 65 }, (_, i) => ({ hid: `h${i}`, content: `select ${i}`, error: null, createdAt: 1735689600000 - i }));

  it('shows 65 runs in three requests of 30, 30 and 5, and asks no fourth', async () => {
    const asked: [number, number][] = [];
    const pager = new HistoryPager(async (page, limit) => { asked.push([page, limit]); return runs.slice((page - 1) * limit, page * limit); }, () => {});
    for (let i = 0; i < 5; i++) await pager.next();
    expect(asked).toEqual([[1, 30], [2, 30], [3, 30]]);
    expect(pager.state.items).toHaveLength(65);
    expect(pager.state.done).toBe(true);
  });

  it('runs one request at a time and lets a failed one be made again', async () => {
    let calls = 0;
    const pager = new HistoryPager(async (page) => {
      calls++;
      if (calls === 1) throw new Error('Local data database: busy');
      return runs.slice((page - 1) * 30, page * 30);
    }, () => {});
    await Promise.all([pager.next(), pager.next()]);
    expect(calls).toBe(1);
    expect(pager.state.error).toBe('Local data database: busy');
    await pager.next();
    expect(pager.state.items.map((i) => i.hid).slice(0, 2)).toEqual(['h0', 'h1']);
    expect(pager.state.error).toBeNull();
  });
});

describe('statement positions', () => {
  const max = 9007199254740991;
  it('turns lines and columns of scalar values into offsets of the text', () => {
    const text = "SELECT '𝄞';\n  SELECT 2;\nSELECT 3";
    const spans = spansOf(text, [
      { startLine: 1, startColumn: 1, endLine: 1, endColumn: 12 },
      { startLine: 2, startColumn: 3, endLine: 2, endColumn: 12 },
      { startLine: 3, startColumn: 1, endLine: 3, endColumn: max },
    ]);
    expect(spans.map((s) => text.slice(s.from, s.to))).toEqual(["SELECT '𝄞';", 'SELECT 2;', 'SELECT 3']);
  });

  // A caret on a comment or blank line once ran the statement before it (a DO block that
  // inserted rows ran again); now it runs nothing.
  describe('the statement at the caret', () => {
    const text = 'SELECT 1;  \n-- a note\n\n  SELECT 2;\nSELECT 3; SELECT 4;';
    const spans = [
      { from: 0, to: 9 }, { from: text.indexOf('SELECT 2'), to: text.indexOf('SELECT 2') + 9 },
      { from: text.indexOf('SELECT 3'), to: text.indexOf('SELECT 3') + 9 }, { from: text.indexOf('SELECT 4'), to: text.length },
    ];
    const lineAt = (at: number) => {
      const from = text.lastIndexOf('\n', at - 1) + 1;
      const end = text.indexOf('\n', at);
      return { from, text: text.slice(from, end < 0 ? undefined : end) };
    };
    it.each([
      ['inside the first', 4, 0],
      ['just after its semicolon', 9, 0],
      ['in the blanks after it on its line', 11, 0],
      ['on the comment line', text.indexOf('-- a') + 3, null],
      ['on the blank line', text.indexOf('\n\n') + 1, null],
      ['in the blanks before a statement on its line', text.indexOf('  SELECT 2') + 1, 1],
      ['between two statements of one line', text.indexOf(' SELECT 4'), 2],
    ])('%s', (_name, caret, index) => {
      expect(statementAt(spans, caret, lineAt(caret))).toBe(index === null ? null : spans[index]);
    });
    it('finds none in a text without statements', () => expect(statementAt([], 0, { from: 0, text: '' })).toBeNull());
  });

  it.each([['  select 1', 'SELECT'], ['(with x as (select 1) select * from x)', 'WITH'], ['123', 'Unknown'], ['REFRESHMATERIALIZED view', 'REFRESHMATER...']])(
    'names %j %s', (sql, name) => expect(shortName(sql)).toBe(name));
});

describe('a new query', () => {
  it.each([
    [[], 'SQL Query'],
    [['other'], 'SQL Query'],
    [['SQL Query'], 'SQL Query 2'],
    [['SQL Query', 'SQL Query 2', 'SQL Query 4'], 'SQL Query 3'],
    [['SQL Query 2'], 'SQL Query'], // the first name is free again once renamed
  ])('among %j is named %j', (taken, name) => expect(newQueryName(taken)).toBe(name));
});

describe('a running statement', () => {
  it.each([[0, '0.0 s'], [1234, '1.2 s'], [59_999, '59.9 s'], [60_000, '1:00'], [754_000, '12:34'], [-5, '0.0 s']])(
    'after %j ms shows %j', (ms, text) => expect(formatElapsed(ms)).toBe(text));

  it.each([
    [{ key: 'Escape' }, true], [{ key: '.', ctrlKey: true }, true], [{ key: '.', metaKey: true }, true],
    [{ key: 'Escape', shiftKey: true }, false], [{ key: '.' }, false], [{ key: 'Enter', ctrlKey: true }, false],
  ])('%j stops it: %j', (e, stops) => expect(isStopKey({ ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...e })).toBe(stops));
});
