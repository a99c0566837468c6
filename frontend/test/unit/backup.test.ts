// The backup page's data: the first description per connection kind, the output path, the
// tag lists, the table picker and what progress events do to the run.
import { describe, expect, test } from 'vitest';
import * as M from '../../src/backup/model';

const t = (key: string, o: Record<string, unknown> = {}) => `${key}${Object.keys(o).length ? ' ' + JSON.stringify(o) : ''}`;
const now = new Date(2026, 0, 2, 3, 4, 5, 6);

describe('the first description', () => {
  test('per kind, with the defaults for what the connection lacks', () => {
    expect(M.initialConfig({ type: 'PostgreSQL', options: { host: null, port: null, user: 'u', password: 'p', database: 'd', proxy: null } }, ''))
      .toMatchObject({ type: 'PostgreSQL', options: { host: 'localhost', port: '5432', username: 'u', password: 'p', database: 'd', format: 'Plain', statement: 'Copy', custom: '', proxy: null } });
    expect(M.initialConfig({ type: 'MySQL', options: { host: 'h', port: 3307, user: 'u', password: null, database: 'shop' } }, '/bin/md'))
      .toMatchObject({ options: { mysqldump_path: '/bin/md', host: 'h', port: '3307', password: null, databases: ['shop'] } });
    expect(M.initialConfig({ type: 'MySQL', options: { user: 'u', database: null } }, '')!.options.databases).toEqual([]);
    expect(M.initialConfig({ type: 'Redis', options: { port: null, username: null, password: 'pw', tls: { enabled: true, insecure: false, config: {} } } }, ''))
      .toMatchObject({ options: { port: '6379', username: null, password: 'pw', tls: { enabled: true, insecure: false } } });
    expect(M.initialConfig({ type: 'SQLite', options: { path: '/d/a.db' } }, 'sq')).toEqual({ type: 'SQLite', options: { sqlite3_path: 'sq', database_path: '/d/a.db', tables: [] } });
    expect(M.initialConfig({ type: 'ClickHouse', options: {} }, '')).toBeNull();
    expect(M.initialConfig({ type: 'MariaDB', options: {} }, '')).toBeNull();
  });
});

describe('the output path', () => {
  test('placeholders are filled, an empty field takes the default, blanks are trimmed', () => {
    expect(M.resolvePath('', 'PostgreSQL', 'shop', now)).toBe('~/Downloads/shop_20260102_030405.sql');
    expect(M.resolvePath('', 'Redis', 'cache', now)).toBe('~/Downloads/cache_20260102_030405.rdb');
    expect(M.resolvePath(' /tmp/{name}-{name}.sql ', 'MySQL', 'a', now)).toBe('/tmp/a-a.sql');
    expect(M.folderPath('/home/u/backups/', 'SQLite')).toBe('/home/u/backups/{name}_{datetime}.sql');
  });

  // A connection named "../../escaped-backup" once put its backup two folders above the one chosen.
  test('a connection name is one file-name segment inside the chosen folder', () => {
    const cases: [string, string][] = [
      ['../../escaped-backup', '___.._escaped-backup'],
      ['..', '__'],
      ['.hidden', '_hidden'],
      ['~', '_'],
      ['~/keys', '__keys'],
      ['a\\b/c', 'a_b_c'],
      ['line\nbreak\u0000', 'line_break_'],
      ['  ', '_'],
      ['prod: main ~1.2', 'prod: main ~1.2'],
      ['{datetime}', '{datetime}'],
    ];
    for (const [name, segment] of cases) {
      expect(M.fileNameSegment(name), name).toBe(segment);
      expect(M.resolvePath('/b/{name}_{datetime}.sql', 'MySQL', name, now), name).toBe(`/b/${segment}_20260102_030405.sql`);
    }
    const long = M.fileNameSegment('é'.repeat(300));
    expect([...long].length).toBe(100);
  });
});

describe('the form', () => {
  test('tags split at blanks without repeats; flags keep the order they were switched on', () => {
    expect(M.addTags([], 'a  b a')).toEqual(['a', 'b']);
    expect(M.addTags(['b'], 'c b')).toEqual(['b', 'c']);
    let flags = M.toggleFlag([], '--no-owner', true);
    flags = M.toggleFlag(flags, '--clean', true);
    expect(flags).toEqual(['--no-owner', '--clean']);
    expect(M.toggleFlag(flags, '--no-owner', false)).toEqual(['--clean']);
  });

  test('the table picker: empty means all, and picking the last missing table returns to all', () => {
    const all = ['t1', 't2', 't3'];
    const some = M.clickTable([], all, 't2');
    expect(some).toEqual(['t1', 't3']);
    expect(M.clickTable(some, all, 't2')).toEqual([]);
    expect(M.clickTable(some, all, 't1')).toEqual(['t3']);
  });

  test('byte totals in steps of 1,000', () => {
    expect([0, 999, 1000, 2500000, 12345678, 9.99e9, 3e12].map(M.formatBytes))
      .toEqual(['0 B', '999 B', '1.0 KB', '2.5 MB', '12 MB', '9.9 GB', '3.0 TB']);
  });
});

describe('the log', () => {
  const start: M.RunState = { running: true, bytes: null, log: [] };
  const run = (events: M.BackupEvent[]) => events.reduce((s, e) => M.applyEvent(s, e, '/tmp/x.sql', t, now), start);

  test('a run that completes', () => {
    const s = run([{ type: 'stdout', value: 10 }, { type: 'stdout', value: 2500 }, { type: 'stderr', value: 'warn\n' }, { type: 'exit', value: 0 }]);
    expect(s.bytes).toBe(2500);
    expect(s.running).toBe(true); // the file is in place only with "stdoutcompleted"
    const done = M.applyEvent(s, { type: 'stdoutcompleted' }, '/tmp/x.sql', t, now);
    expect(done.running).toBe(false);
    expect(done.log.map((l) => [l.kind, l.message])).toEqual([
      ['info', 'backup_stderr {"line":"warn\\n"}'], ['success', 'backup_exit {"code":0}'], ['success', 'backup_completed {"path":"/tmp/x.sql"}']]);
    expect(done.log[0].time).toBe('03:04:05.006');
  });

  test('runs that end otherwise', () => {
    expect(run([{ type: 'exit', value: 2 }])).toMatchObject({ running: false, log: [{ kind: 'error', message: 'backup_exit {"code":2}' }] });
    expect(run([{ type: 'exit', value: 0 }]).running).toBe(false); // nothing written: no file to wait for
    expect(run([{ type: 'exitwithkill' }])).toMatchObject({ running: false, log: [{ kind: 'error', message: 'backup_killed' }] });
    expect(run([{ type: 'ioerror', value: 'No space left on device' }]).running).toBe(false);
    // A tool's lines read as errors once its run has failed, and only then.
    expect(run([{ type: 'stderr', value: 'denied\n' }, { type: 'exit', value: 1 }]).log.map((l) => l.kind)).toEqual(['error', 'error']);
  });

  test('the speed over the last second', () => {
    expect(M.rateOf([])).toBeNull();
    expect(M.rateOf([[0, 0], [500, 1000], [1000, 3000], [2000, 5000]])).toBe(2000); // from 1000 ms on
    expect(M.rateOf([[0, 0], [0, 10]])).toBeNull();
  });

  test('a run the user cancelled says so, as information, not as a failure', () => {
    const cancelled = M.applyEvent({ running: true, bytes: 10, cancelled: true, log: [] }, { type: 'exitwithkill' }, '/tmp/x.sql', t, now);
    expect(cancelled).toMatchObject({ running: false, log: [{ kind: 'info', message: 'backup_cancelled' }] });
    // Before the first byte there was no partial file to remove.
    const early = M.applyEvent({ running: true, bytes: null, cancelled: true, log: [] }, { type: 'exitwithkill' }, '/tmp/x.sql', t, now);
    expect(early).toMatchObject({ running: false, log: [{ kind: 'info', message: 'backup_cancelledEmpty' }] });
  });

  test.each([
    [null, 5_000_000, ''],
    [2_500_000, null, '2.5 MB'],
    [2_500_000, 7_600_000, 'backup_progressOf {"written":"2.5 MB","total":"7.6 MB"}'],
    [9_000_000, 7_600_000, '9.0 MB'], // a dump larger than its database shows no total it passed
  ])('progress of %j bytes against a database of %j', (bytes, total, text) => {
    expect(M.progressText({ bytes, total }, t)).toBe(text);
  });

  test('the size is read on the database the description names', () => {
    const pg = { type: 'PostgreSQL', options: { host: 'h', database: 'postgres' } };
    expect(M.sizeConnection(pg, M.initialConfig({ ...pg, options: { ...pg.options, database: 'shop' } }, '')!)!.options.database).toBe('shop');
    const my = { type: 'MySQL', options: { database: 'a' } };
    expect(M.sizeConnection(my, { type: 'MySQL', options: { databases: ['b'] } })!.options.database).toBe('b');
    expect(M.sizeConnection(my, { type: 'MySQL', options: { databases: ['a', 'b'] } })).toBeNull();
    expect(M.sizeConnection({ type: 'SQLite', options: { path: '/a.db' } }, { type: 'SQLite', options: { database_path: '/b.db' } })!.options.path).toBe('/b.db');
    expect(M.sizeConnection({ type: 'Redis', options: {} }, { type: 'Redis', options: {} })).toBeNull();
  });
});
