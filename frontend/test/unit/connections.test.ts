import { describe, expect, it } from 'vitest';
import { entryKey, readConnectionsFile, writeConnectionsFile } from '../../src/connections/file';
import { createConnectionConfig, kinds, menuOrder, parsePort, type ConnectionItem, type Kind } from '../../src/connections/kinds';
import { filterItems, fuzzyScore, moveItem } from '../../src/connections/search';
import * as L from '../../src/connections/list';
import { clipboardCandidate, importConnectionURL, parseConnectionURL, toConnectionURL, urlOptionOf, type UrlOption } from '../../src/connections/url';

const item = (kind: Kind, name: string, options: Record<string, unknown>): ConnectionItem => {
  const i = createConnectionConfig(kind);
  return { cid: 'c1', name, config: { type: kind, options: { ...i.config.options, ...options } } };
};

// Stands in for the native decode_url on the URL forms these tests use: scheme, optional
// user:password@host:port, path and query, parts left percent-encoded as the codec leaves them.
function decode(text: string): Promise<UrlOption> {
  const m = /^([a-z][a-z0-9+.-]*):(?:\/\/(?:([^:@/]*)(?::([^@/]*))?@)?([^:/?]*)(?::(\d+))?)?([^?]*)(?:\?(.*))?$/.exec(text);
  if (!m) return Promise.reject(new Error('relative URL without a base'));
  const query: Record<string, string> = {};
  for (const piece of (m[7] ?? '').split('&').filter(Boolean)) {
    const [k, v = ''] = piece.split('=');
    query[decodeURIComponent(k.replace(/\+/g, ' '))] = decodeURIComponent(v.replace(/\+/g, ' '));
  }
  const hasHost = text.slice(m[1].length + 1).startsWith('//');
  return Promise.resolve({ scheme: m[1], host: hasHost ? m[4] : null, username: m[2] ?? '', password: m[3] ?? null, port: m[5] ? Number(m[5]) : null, path: m[6], query });
}

describe('new-connection defaults', () => {
  it('every kind has a new item, and the menu lists each kind once', () => {
    expect(new Set(menuOrder)).toEqual(new Set(kinds));
    expect(menuOrder).toHaveLength(25);
    for (const kind of kinds) {
      const i = createConnectionConfig(kind);
      expect(i).toMatchObject({ cid: '', name: `New ${kind}`, config: { type: kind } });
      expect(i.config.options.readonly).toBe(false);
    }
  });

  it.each([
    ['PostgreSQL', { host: null, password: '', tls: { mode: 'Preferred', config: { cert: null, key: null, ca: null } }, proxy: null }],
    ['MySQL', { password: null, database: null, tls: { mode: 'Disabled', config: { cert: null, key: null, ca: null } } }],
    ['MSSQL', { auth: { type: 'sqlserver', options: { user: '', password: '' } }, database: '' }],
    ['Trino', { protocol: 'http', host: '', auth: { type: 'none' }, allow_invalid_certs: false }],
    ['Databricks', { protocol: 'https', auth: { type: 'token', options: { token: '' } }, catalog: null }],
    ['LibSQL', { database: { type: 'remote', options: { url: '', token: '' } }, initial: null }],
    ['Redis', { username: null, tls: { enabled: false, insecure: false, config: { cert: null, key: null, ca: null } } }],
    ['BigQuery', { auth: { type: 'jsonkey', options: { content: null } }, project_id: null }],
  ] as [Kind, object][])('%s starts with its defaults', (kind, expected) => {
    expect(createConnectionConfig(kind).config.options).toMatchObject(expected);
  });

  it('new items do not share nested records', () => {
    const a = createConnectionConfig('PostgreSQL');
    (a.config.options.tls as { mode: string }).mode = 'Disabled';
    expect((createConnectionConfig('PostgreSQL').config.options.tls as { mode: string }).mode).toBe('Preferred');
  });

  it.each([['5432', 5432], ['0', 0], ['65535', 65535], ['70000', null], ['abc', null], ['', null], ['-1', null], ['12.5', null], [' 22 ', 22]])(
    'port text %j is %j', (text, port) => expect(parsePort(text)).toBe(port));
});

describe('connection URL', () => {
  it('a read-only PostgreSQL connection maps to its URL parts and back', async () => {
    const prod = item('PostgreSQL', 'Prod', { host: 'db.internal', port: 5432, user: 'u', password: 'p', database: 'app', readonly: true });
    expect(urlOptionOf(prod)).toEqual({ scheme: 'postgresql', host: 'db.internal', username: 'u', password: 'p', port: 5432, path: 'app', query: { name: 'Prod', mode: 'r' } });
    const back = await parseConnectionURL('postgresql://u:p@db.internal:5432/app?mode=r&name=Prod', decode);
    expect(back).toEqual({ ...prod, cid: '' });
  });

  it.each([
    ['PostgreSQL', { host: null }, { host: 'localhost' }],
    ['ClickHouse', { host: '' }, { host: 'localhost', query: { name: 'n', protocol: 'http' } }],
    ['MySQL', { host: 'h', password: null, database: null }, { host: 'h', password: null, path: '' }],
    ['MSSQL', { auth: { type: 'integrated' } }, { username: '', password: null, query: { name: 'n', auth: 'integrated' } }],
    ['Trino', { auth: { type: 'jwt', options: { token: 'T' } } }, { password: null, query: { name: 'n', auth: 'jwt', token: 'T', protocol: 'http', catalog: '', schema: '' } }],
    ['LibSQL', { database: { type: 'remote', options: { url: 'libsql://x', token: 't' } } }, { scheme: 'libsql', host: null, query: { name: 'n', url: 'libsql://x', token: 't', type: 'remote' } }],
    ['LibSQL', { database: { type: 'file', options: { path: '/tmp/a.db' } } }, { path: '/tmp/a.db', query: { name: 'n', type: 'local' } }],
    ['Workers Analytics Engine', { account_id: 'A', api_token: 'T' }, { scheme: 'workers-analytics-engine', host: null, query: { name: 'n', account: 'A', token: 'T' } }],
    ['S3', { list_all_buckets: true, default_bucket: 'b' }, { path: 'b', query: { name: 'n', access_key: '', secret_key: '', endpoint: '', region: '', list_all_buckets: 'enabled' } }],
    ['Rqlite', { https: true, user: null }, { host: 'localhost', username: '', query: { name: 'n', protocol: 'https' } }],
    ['Quenbase', { user: 'ignored', password: 'pw' }, { username: '', password: 'pw' }],
    ['Cloudflare D1', { api_origin: 'https://o' }, { scheme: 'd1', query: { name: 'n', account: '', token: '', origin: 'https://o' } }],
  ] as [Kind, object, object][])('%s %j gives %j', (kind, options, expected) => {
    expect(urlOptionOf(item(kind, "n", options as Record<string, unknown>))).toMatchObject(expected);
  });

  it('hands the codec failure on', async () => {
    const refused = toConnectionURL(item('PostgreSQL', 'x', { host: '' }), () => Promise.reject(new Error('Invalid URL Username')));
    await expect(refused).rejects.toThrow('Invalid URL Username');
  });

  it.each([
    // "rediss" asks for TLS: a password meant for TLS once went out in the clear.
    ['rediss://h:6380', 'Redis', { host: 'h', port: 6380, tls: { enabled: true } }],
    ['redis://h:6380', 'Redis', { tls: { enabled: false } }],
    ['mysql://u@h/', 'MySQL', { user: 'u', database: null, password: null }],
    ['mysql://u@h/shop', 'MySQL', { database: 'shop' }],
    ['trino://u:pw@h', 'Trino', { auth: { type: 'password', options: { password: 'pw' } } }],
    ['trino://u@h', 'Trino', { auth: { type: 'none' } }],
    ['trino://u@h?auth=jwt&token=T&protocol=https', 'Trino', { auth: { type: 'jwt', options: { token: 'T' } }, protocol: 'https' }],
    ['clickhouse://h?protocol=ftp', 'ClickHouse', { protocol: 'http', host: 'h' }],
    ['postgresql://u:p%40ss@h/db', 'PostgreSQL', { password: 'p@ss', database: 'db' }],
    ['sqlserver://u:p@h/db?auth=sqlserver', 'MSSQL', { auth: { type: 'sqlserver', options: { user: 'u', password: 'p' } }, database: 'db' }],
    ['libsql:?type=other', 'LibSQL', { database: { type: 'remote', options: { url: '', token: '' } } }],
    ['libsql:/data/a.db?type=local', 'LibSQL', { database: { type: 'file', options: { path: '/data/a.db' } } }],
    ['s3:/bucket?list_all_buckets=enabled&region=eu', 'S3', { default_bucket: 'bucket', list_all_buckets: true, region: 'eu' }],
    ['rqlite://h:4001?protocol=https', 'Rqlite', { https: true, user: null, password: null, port: 4001 }],
    ['d1:/DB?account=A&token=T', 'Cloudflare D1', { database_id: 'DB', account_id: 'A', api_token: 'T', api_origin: null }],
    ['databricks://h/sql/1.0?token=T', 'Databricks', { http_path: '/sql/1.0', auth: { type: 'token', options: { token: 'T' } }, catalog: null }],
  ] as [string, Kind, object][])('%s imports as %s', async (url, kind, expected) => {
    const i = await parseConnectionURL(url, decode);
    expect(i.cid).toBe('');
    expect(i.config.type).toBe(kind);
    expect(i.config.options).toMatchObject(expected);
  });

  // The TLS mode and a login in the query were once dropped: verify-full became "Preferred",
  // which may fall back to plain text.
  it.each([
    ['postgresql://h/db?sslmode=verify-full', 'PostgreSQL', { tls: { mode: 'VerifyFull' } }, []],
    ['postgresql://h/db?sslmode=REQUIRE&user=u&password=p%40ss', 'PostgreSQL', { tls: { mode: 'Required' }, user: 'u', password: 'p@ss' }, []],
    ['postgresql://a:b@h/db?user=u&password=p', 'PostgreSQL', { user: 'a', password: 'b' }, []],
    ['cockroach://h/db?sslmode=verify-ca', 'CockroachDB', { tls: { mode: 'VerifyCa' } }, []],
    ['mysql://h/shop?ssl-mode=VERIFY_IDENTITY&user=u', 'MySQL', { tls: { mode: 'RequiredVerify' }, user: 'u' }, []],
    ['mariadb://h?sslmode=required', 'MariaDB', { tls: { mode: 'Required' } }, []],
    ['postgresql://h/db?sslmode=maybe&application_name=x&connect_timeout=3', 'PostgreSQL', { tls: { mode: 'Preferred' } }, ['application_name', 'connect_timeout', 'sslmode']],
    ['sqlite:/a.db?user=u', 'SQLite', { path: '/a.db' }, ['user']],
  ] as [string, Kind, object, string[]][])('%s keeps what the URL says', async (url, kind, expected, unused) => {
    const { item: i, unused: left } = await importConnectionURL(url, decode);
    expect(i.config.type).toBe(kind);
    expect(i.config.options).toMatchObject(expected);
    expect([...left].sort()).toEqual(unused);
  });

  it('an unknown scheme is refused, a decode failure is handed on', async () => {
    await expect(parseConnectionURL('mongodb://h', decode)).rejects.toThrow('Unsupported protocol');
    await expect(parseConnectionURL('not a url', decode)).rejects.toThrow('relative URL without a base');
    await expect(parseConnectionURL('constructor://h', decode)).rejects.toThrow('Unsupported protocol');
  });

  it('a password with "@" survives copy and import', async () => {
    const i = item('MySQL', 'm', { host: 'h', user: 'u', password: 'a@b' });
    const encoded = await toConnectionURL(i, async (u) => `${u.scheme}://${u.username}:${encodeURIComponent(u.password!)}@${u.host}/${u.path}?name=${u.query.name}`);
    expect((await parseConnectionURL(encoded, decode)).config.options.password).toBe('a@b');
  });

  it.each([
    ['postgresql://u@h/db', 'postgresql://u@h/db'],
    ['  redis://h', '  redis://h'],
    ['x'.repeat(3000), ''],
    [`a:${'x'.repeat(2046)}`, `a:${'x'.repeat(2046)}`],
    [`a:${'x'.repeat(2047)}`, ''],
    ['hello world', ''],
    ['://h', ''],
    ['', ''],
  ])('clipboard %j starts the import field as %j', (clip, field) => {
    expect(clipboardCandidate(clip)).toBe(field);
  });
});

describe('connections file', () => {
  it('writes version 1 with names and configurations only, and reads it back', () => {
    const items = [item('SQLite', 'a', { path: '/a.db' }), item('PostgreSQL', 'b', { password: 'secret' })];
    const text = writeConnectionsFile(items);
    expect(text).toContain('\n  "version": 1');
    expect(text).not.toContain('"cid"');
    expect(readConnectionsFile(text)).toEqual(items.map((i) => ({ name: i.name, config: i.config })));
  });

  it.each([
    ['{"version": 2, "connections": []}', 'Unsupported file format version'],
    ['{"connections": []}', 'Unsupported file format version'],
    ['[1]', 'Unsupported file format version'],
    ['{"version": 1}', 'invalid connections file'],
  ])('refuses %s', (text, message) => {
    expect(() => readConnectionsFile(text)).toThrow(message);
  });

  it('a syntax error is the JSON reader\'s message', () => {
    expect(() => readConnectionsFile('{')).toThrow(SyntaxError);
  });

  // Importing a file again saved a second copy of each entry: an entry is known by its name and
  // configuration, whatever order the file writes their members in.
  it('tells an entry already saved from a new one', () => {
    const saved = item('PostgreSQL', 'prod', { host: 'db', port: 5432 });
    const reordered = { name: 'prod', config: { options: Object.fromEntries(Object.entries(saved.config.options).reverse()), type: 'PostgreSQL' } };
    expect(entryKey(reordered)).toBe(entryKey(saved));
    expect(entryKey({ ...saved, name: 'prod 2' })).not.toBe(entryKey(saved));
    expect(entryKey(item('PostgreSQL', 'prod', { host: 'db', port: 5433 }))).not.toBe(entryKey(saved));
  });
});

describe('search and reorder', () => {
  const names = ['Production', 'staging', 'local dev', 'Reports'].map((name) => ({ name }));
  it.each([
    ['', ['Production', 'staging', 'local dev', 'Reports']],
    ['prod', ['Production']],
    ['pd', ['Production']],
    ['dp', []],
    ['s', ['staging', 'Reports']],
    ['o', ['local dev', 'Production', 'Reports']],
  ])('search %j shows %j', (search, shown) => {
    expect(filterItems(names, search).map((n) => n.name)).toEqual(shown);
  });

  it('contiguous matches rank before scattered ones', () => {
    expect(fuzzyScore('abc', 'abc')!).toBeLessThan(fuzzyScore('a-b-c', 'abc')!);
    expect(fuzzyScore('abc', 'abd')).toBeNull();
  });

  it('moves an item to a new place', () => {
    expect(moveItem(['a', 'b', 'c', 'd'], 0, 2)).toEqual(['b', 'c', 'a', 'd']);
    expect(moveItem(['a', 'b', 'c', 'd'], 3, 0)).toEqual(['d', 'a', 'b', 'c']);
  });
});

describe('list state', () => {
  const a = item('PostgreSQL', 'alpha', {});
  const list = (...names: string[]) => names.map((name, k) => ({ ...a, cid: `c${k}`, name }));
  const base = { ...L.initialList, items: list('alpha', 'beta', 'gamma'), committed: '' };

  it('each selection is a fresh copy with a new serial; edits keep the serial', () => {
    const s1 = L.select(base, base.items[0]);
    const s2 = L.select(s1, base.items[0]);
    expect(s2.selection!.serial).toBe(s1.selection!.serial + 1);
    expect(s2.selection!.item).not.toBe(base.items[0]);
    expect(L.isDirty(s2.selection)).toBe(false);
    const edited = L.editSelection(s2, { ...s2.selection!.item, name: 'renamed' });
    expect(edited.selection).toEqual({ item: { ...base.items[0], name: 'renamed' }, base: base.items[0], serial: s2.selection!.serial });
    expect(L.isDirty(edited.selection)).toBe(true);
    expect(L.isDirty(L.savedSelection(edited, { ...edited.selection!.item, cid: 'new' }).selection)).toBe(false);
  });

  it('arrow keys move the highlight among the shown items and stop at both ends', () => {
    let s = L.moveHighlight(base, 'up');
    expect(s.highlight).toBe(null);
    for (const _ of [1, 2, 3, 4]) s = L.moveHighlight(s, 'down');
    expect(s.highlight).toBe('c2');
    s = L.moveHighlight(L.moveHighlight(s, 'up'), 'up');
    expect(s.highlight).toBe('c0');
    const unread = { ...s, committed: null };
    expect(L.moveHighlight(unread, 'down')).toBe(unread);
    // Leaving the search field takes the highlight away; with none, the state stays the one the
    // list was drawn from, so a window opened over the list does not redraw it.
    expect(L.setHighlight(s, null).highlight).toBe(null);
    expect(L.setHighlight(base, null)).toBe(base);
  });

  it('a copy goes right after its item; deleting the edited item closes the editor', () => {
    const copied = L.insertCopy(base, base.items[0], { ...a, cid: 'x', name: 'alpha Copy' });
    expect(copied.items!.map((i) => i.name)).toEqual(['alpha', 'alpha Copy', 'beta', 'gamma']);
    const editing = L.select(base, base.items[1]);
    expect(L.deleted(editing, 'c1').selection).toBe(null);
    expect(L.deleted(editing, 'c2').selection).toBe(editing.selection);
    expect(L.reorder(base, 0, 2).items!.map((i) => i.name)).toEqual(['beta', 'gamma', 'alpha']);
  });

  it('an unreadable connection is shown by its name and leaves the pane once it reads or is gone', () => {
    const broken = { cid: 'b1', name: 'damaged', unreadable: 'Decrypt failed' };
    const listed = L.listed(base, base.items, [broken, { cid: 'b2', name: 'other', unreadable: 'Decrypt failed' }]);
    expect(L.shownUnreadable({ ...listed, committed: 'dmg' }).map((u) => u.cid)).toEqual(['b1']);
    const shown = L.showBroken(L.select(listed, base.items[0]), broken);
    expect([shown.selection, shown.broken]).toEqual([null, broken]);
    expect(L.listed(shown, base.items, [broken]).broken).toEqual(broken);
    expect(L.listed(shown, [...base.items, { ...a, cid: 'b1', name: 'damaged' }], []).broken).toBe(null);
    expect(L.select(shown, base.items[1]).broken).toBe(null);
  });
});
