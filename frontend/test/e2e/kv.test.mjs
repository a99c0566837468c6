// The key browser, key detail and console of a Redis connection as a new user meets them,
// against a real Redis through the page host: browse page by page, filter, switch databases,
// open keys of every type, change them in the console and see the change, delete a key, run
// commands whose answers are errors, leave a blocking command, and a read-only connection.
// Screenshots of the browser, a key and the console in both themes go to TESSALUNE_SCREENSHOTS
// (or a temporary folder named in the output).
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { dialogAnswer, openWindow, setTheme, startHost, until } from './host.mjs';
import { checkedScreenshot } from './picture.mjs';
import { configOf, startRedis, startSshd } from './servers.mjs';

let host;
let redis;
const shots = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));
const items = 230; // more than one page of 100
const saves = mkdtempSync(join(tmpdir(), 'tessalune-kv-saves-')); // where the save dialog answers

before(async () => {
  mkdirSync(shots, { recursive: true });
  [host, redis] = await Promise.all([startHost({ files: [saves], requests: true }), startRedis()]);
  const c = redis.cli;
  c('SET', 'greeting', 'hello world', 'EX', '3600');
  c('HSET', 'users:42:profile', 'name', 'Ada', 'lang', 'en');
  c('RPUSH', 'queue:jobs', 'a', 'b', 'c');
  c('SADD', 'tags', 'red');
  c('ZADD', 'leaderboard', '1.5', 'alice', '3', 'bob');
  c('XADD', 'events', '1-1', 'kind', 'signup');
  c('EVAL', "redis.call('SET', '\\255bin', 'raw') return 1", '0'); // a key that is not UTF-8
  const args = [];
  for (let i = 0; i < items; i++) args.push(`item:${i}`, String(i));
  c('MSET', ...args);
  c('-n', '1', 'SET', 'only:in:one', 'yes');
});
after(async () => { await host?.stop(); await redis?.stop(); console.log(`screenshots in ${shots}`); });

async function openKv(name, { readonly = false, theme = 'light' } = {}) {
  const config = configOf(redis);
  config.options.readonly = readonly;
  const opened = await openWindow(host, name, config, { theme });
  await opened.page.getByTestId('key-list').waitFor();
  return opened;
}

const rows = (page) => page.getByTestId('key-list').locator('.kv-row[data-row]');
const rowNames = async (page) => (await rows(page).locator('.kv-row-name').allTextContents());
const row = (page, name) => rows(page).filter({ has: page.locator('.kv-row-name', { hasText: new RegExp(`^${name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`) }) });
const shownDetail = (page) => page.locator('.db-tab-body:not([hidden]) [data-testid="key-detail"]');
const consoleOf = (page) => page.locator('.db-tab-body:not([hidden]) [data-testid="kv-console"]');

// Reads every page by scrolling to the last key, as a user scrolling down does: the list reads
// on by itself; answers the number of keys in the listing.
async function readAll(page) {
  const list = page.getByTestId('key-list');
  await until(async () => {
    await list.evaluate((el) => { el.scrollTop = el.scrollHeight; });
    return list.getAttribute('data-more');
  }, (more) => more === 'false');
  return Number((await page.locator('.kv-count').textContent()).match(/\d+/)[0]);
}

async function run(page, line) {
  const c = consoleOf(page);
  const before = await c.getByTestId('console-line').count();
  await c.getByTestId('console-input').fill(line);
  await c.getByTestId('console-input').press('Enter');
  const last = c.getByTestId('console-line').nth(before);
  await last.and(page.locator(':not([data-state="running"])')).waitFor();
  return { state: await last.getAttribute('data-state'), text: (await last.getByTestId('console-result').innerText()).trim(), line: last };
}

// A line that deletes or writes over keys: the console asks first, and `answer` ("Run" or
// "Cancel") answers. Answers the question and, once run, the line as run() does.
async function runAsked(page, line, answer = 'Run', shot = null) {
  const c = consoleOf(page);
  const before = await c.getByTestId('console-line').count();
  await c.getByTestId('console-input').fill(line);
  await c.getByTestId('console-input').press('Enter');
  const dialog = page.getByRole('alertdialog');
  await dialog.waitFor();
  const asked = { title: await dialog.locator('h2').textContent(), text: await dialog.locator('p').textContent() };
  if (shot) await page.screenshot(shot); // the dialog's overlay dims the page: no theme check
  await dialog.getByRole('button', { name: answer, exact: true }).click();
  await dialog.waitFor({ state: 'detached' });
  if (answer !== 'Run') return { asked };
  const last = c.getByTestId('console-line').nth(before);
  await last.and(page.locator(':not([data-state="running"])')).waitFor();
  return { asked, state: await last.getAttribute('data-state'), text: (await last.getByTestId('console-result').innerText()).trim(), line: last };
}

async function openConsole(page) {
  await page.getByRole('button', { name: 'More' }).click();
  await page.getByRole('menuitem', { name: 'Console' }).click();
  await consoleOf(page).waitFor();
}

describe('key browser of a Redis connection', () => {
  test('lists keys page by page, filters them after typing, and shows each database', async () => {
    const { page, context, errors } = await openKv('Browse');
    const first = await rowNames(page);
    assert.ok(first.length > 0 && first.length < items, `a first page, not everything: ${first.length}`);
    assert.equal(await readAll(page), items + 7);
    assert.ok((await rows(page).count()) < 60, 'only the rows in view are drawn');

    // The search applies a moment after the last keystroke, as the server's pattern.
    await page.getByTestId('kv-search').pressSequentially('users:*', { delay: 30 });
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="key-list"] .kv-row[data-row]').length === 1);
    assert.deepEqual(await rowNames(page), ['users:42:profile']);
    await page.getByTestId('kv-search').fill('nothing:here:*');
    await page.getByTestId('kv-no-result').waitFor();
    await page.getByTestId('kv-search').fill('');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="key-list"] .kv-row[data-row]').length > 1);

    await page.getByRole('combobox', { name: 'Database' }).selectOption('1');
    await page.waitForFunction(() => [...document.querySelectorAll('.kv-row-name')].map((e) => e.textContent).join() === 'only:in:one');
    assert.equal(await page.getByRole('combobox', { name: 'Database' }).locator('option').count(), 16);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('opens keys of every type with their type, size and expiry', async () => {
    const { page, context } = await openKv('Types');
    await page.getByTestId('kv-search').fill('*');
    await page.waitForFunction(() => document.querySelectorAll('.kv-row[data-row]').length > 0);
    // The search "*" still pages; reading the typed keys by their own names is shorter.
    const cases = [
      ['greeting', 'string', 'hello world'], // a string is its own text, not inside the value's JSON
      ['users:42:profile', 'hash', '"key": "name",\n      "value": "Ada"'],
      ['queue:jobs', 'list', '"a",\n    "b",\n    "c"'],
      ['tags', 'set', '"red"'],
      ['leaderboard', 'zset', '"key": "alice",\n      "score": "1.5"'],
      ['events', 'stream', '"id": "1-1"'],
    ];
    for (const [name, type, value] of cases) {
      await page.getByTestId('kv-search').fill(name);
      await row(page, name).waitFor();
      await row(page, name).click();
      const detail = shownDetail(page);
      await detail.getByTestId('value-text').waitFor();
      assert.equal(await detail.getByTestId('detail-key').textContent(), name);
      assert.ok((await detail.getByTestId('value-text').textContent()).includes(value), `${name}: ${await detail.getByTestId('value-text').textContent()}`);
      const side = await detail.getByTestId('detail-side').innerText();
      assert.match(side, new RegExp(`Type\\s+${type}\\b`));
      assert.match(side, /Memory Usage\s+\d+(\.\d)? (B|KB)/);
      if (name === 'greeting') assert.match(side, /Expiration\s+\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \(in (59|60) minutes\)/);
      else assert.match(side, /Expiration\s+No expiration/);
      assert.match(await detail.locator('footer').innerText(), /Read in \d+ ms/);
      assert.equal(await row(page, name).getAttribute('aria-selected'), 'true', 'the open key is marked');
    }
    assert.equal(await page.locator('.db-tab').count(), cases.length);
    assert.match(await page.getByTestId('window-title').textContent(), /^0 -> events — Types$/);

    // A key that is not UTF-8 travels as its bytes and opens as well.
    await page.getByTestId('kv-search').fill('*bin');
    await page.locator('.kv-row.bytes').waitFor();
    assert.equal(await page.locator('.kv-row.bytes .kv-row-name').textContent(), '0xff62696e');
    await page.locator('.kv-row.bytes').click();
    await until(() => shownDetail(page).getByTestId('value-text').textContent({ timeout: 100 }).catch(() => ''), (t) => t === 'raw');

    // Downloading writes the value as the detail shows it.
    const [download] = await Promise.all([page.waitForEvent('download'), shownDetail(page).getByTestId('kv-download').click()]);
    assert.equal(download.suggestedFilename(), '0xff62696e');
    await context.close();
  });

  test('changes keys of every type in the console and the detail shows the change', async () => {
    const { page, context } = await openKv('Console');
    await openConsole(page);
    assert.equal((await runAsked(page, 'SET greeting bonjour')).text, 'Done');
    const edits = [
      ['HSET users:42:profile lang fr', 'ok', '0'],
      ['RPUSH queue:jobs d', 'ok', '4'],
      ['SADD tags blue', 'ok', '1'],
      ['ZADD leaderboard 2 carol', 'ok', '1'],
      ['XADD events 2-1 kind login', 'ok', '2-1'],
    ];
    for (const [line, state, text] of edits) {
      const r = await run(page, line);
      assert.deepEqual([r.state, r.text], [state, text], line);
    }
    const hash = await run(page, 'HGETALL users:42:profile');
    assert.equal(await hash.line.locator('.kv-reply-map tr').count(), 2);
    assert.match(hash.text, /name\s+Ada\s+lang\s+fr/);
    const list = await run(page, 'LRANGE queue:jobs 0 -1');
    assert.deepEqual(await list.line.locator('.kv-reply-list li').allInnerTexts(), ['a', 'b', 'c', 'd']);
    assert.equal((await run(page, 'GET no:such:key')).text, '(NIL)');

    // The detail reads the changed values.
    for (const [name, value] of [['greeting', 'bonjour'], ['tags', '"blue"'], ['leaderboard', '"carol"'], ['events', '"2-1"'], ['queue:jobs', '"d"']]) {
      await page.getByTestId('kv-search').fill(name);
      await row(page, name).click();
      await shownDetail(page).getByText(value).first().waitFor();
    }

    // Errors are shown in red under their line, and the console goes on.
    await page.locator('.db-tab', { hasText: 'Console' }).click();
    const unknown = await run(page, 'NOSUCHCOMMAND a');
    assert.equal(unknown.state, 'error');
    assert.match(unknown.text, /^Error: Pipeline failure: \[\(Index 1, error: ResponseError: unknown command/);
    assert.equal((await run(page, 'select 1')).text, "Error: The 'SELECT' command has been disabled, please select directly from the database list.");
    assert.match((await run(page, 'INCR greeting')).text, /ResponseError: value is not an integer/);
    assert.equal((await run(page, 'PING')).text, 'PONG');

    // History: Up brings back the last lines, Down past the newest empties the input.
    const input = consoleOf(page).getByTestId('console-input');
    await input.press('ArrowUp');
    assert.equal(await input.inputValue(), 'PING');
    await input.press('ArrowUp');
    assert.equal(await input.inputValue(), 'INCR greeting');
    await input.press('ArrowDown');
    await input.press('ArrowDown');
    assert.equal(await input.inputValue(), '');

    // The namespace chooser runs a line in another database.
    await consoleOf(page).getByRole('combobox', { name: 'Database' }).selectOption('1');
    assert.equal((await run(page, 'GET only:in:one')).text, 'yes');

    // "clear" empties the console without sending anything; so does Ctrl+K.
    await input.fill('clear');
    await input.press('Enter');
    assert.equal(await consoleOf(page).getByTestId('console-line').count(), 0);
    await run(page, 'PING');
    await input.press('Control+k');
    assert.equal(await consoleOf(page).getByTestId('console-line').count(), 0);
    await context.close();
  });

  test('a blocking command waits until Stop, and Stop leaves no BLPOP to take a later write', async () => {
    const { page, context } = await openKv('Blocking');
    await openConsole(page);
    const c = consoleOf(page);
    const input = c.getByTestId('console-input');
    await input.fill('BLPOP never:filled 0');
    await input.press('Enter');
    const line = c.getByTestId('console-line').last();
    // The line waits for its own reply (no time-out), and Stop is the way out of it.
    const stop = line.getByRole('button', { name: 'Stop waiting' });
    await stop.waitFor();
    assert.equal(await line.getAttribute('data-state'), 'running');
    await checkedScreenshot(page, { path: join(shots, 'kv-blocking-light.png'), theme: 'light' });
    await stop.click();
    await c.locator('[data-testid="console-line"][data-state="left"]').waitFor();
    const blocked = () => redis.cli('CLIENT', 'LIST').includes('cmd=blpop');
    for (const until = Date.now() + 10000; blocked() && Date.now() < until;) await new Promise((r) => setTimeout(r, 20));
    assert.equal(blocked(), false, 'the server ended the BLPOP with its connection');
    redis.cli('RPUSH', 'never:filled', 'v');
    assert.equal(redis.cli('LLEN', 'never:filled').trim(), '1', 'no late BLPOP took the element');
    redis.cli('DEL', 'never:filled');
    const r = await run(page, 'PING');
    assert.deepEqual([r.state, r.text], ['ok', 'PONG']);
    await page.getByRole('button', { name: 'Refresh' }).click();
    await rows(page).first().waitFor();
    await context.close();
  });

  test('the key menu searches by prefixes, copies, and deletes a key', async () => {
    const { page, context, errors } = await openKv('Menu', { theme: 'dark' });
    redis.cli('HSET', 'users:42:name', 'first', 'Ada');
    redis.cli('SET', 'users:7', 'x');
    await page.getByTestId('kv-search').fill('users:42:name');
    await row(page, 'users:42:name').click({ button: 'right' });
    const menu = page.getByTestId('key-menu');
    await menu.getByRole('menuitem', { name: 'Search' }).hover();
    const search = page.getByTestId('key-search-menu');
    await search.waitFor();
    assert.deepEqual(await search.getByRole('menuitem').allInnerTexts(), ['Full Key Name', 'users', 'users:42']);
    assert.deepEqual(await search.locator('.menu-label').allInnerTexts(), ['Separator ":"']);
    await search.getByRole('menuitem', { name: 'users', exact: true }).click();
    assert.equal(await page.getByTestId('kv-search').inputValue(), 'users*');
    await page.waitForFunction(() => [...document.querySelectorAll('.kv-row-name')].map((e) => e.textContent).sort().join() === 'users:42:name,users:42:profile,users:7');

    await row(page, 'users:42:name').click();
    await shownDetail(page).getByTestId('value-text').waitFor();
    await row(page, 'users:42:name').click({ button: 'right' });
    await page.getByTestId('key-menu').getByRole('menuitem', { name: 'Delete' }).click();
    const dialog = page.getByRole('alertdialog');
    assert.equal(await dialog.locator('h2').textContent(), 'Delete');
    assert.match(await dialog.locator('p').textContent(), /users:42:name/);
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await row(page, 'users:42:name').waitFor({ state: 'detached' });
    assert.equal(redis.cli('EXISTS', 'users:42:name').trim(), '0');
    assert.equal(await page.locator('.db-tab').count(), 0, 'the deleted key\'s tab closed');

    // A key gone behind the page's back: the detail says so and offers to read again.
    await row(page, 'users:7').click();
    await shownDetail(page).getByTestId('value-text').waitFor();
    redis.cli('DEL', 'users:7');
    await shownDetail(page).getByRole('button', { name: 'Refresh' }).click();
    const failed = shownDetail(page).getByTestId('detail-error');
    await failed.waitFor();
    assert.match(await failed.innerText(), /Key does not exist/);
    assert.equal(await failed.getByRole('button', { name: 'Retry' }).count(), 1);
    assert.deepEqual(errors, []);
    await context.close();
  });

  // Once dropped without a word: a copy the clipboard refused, and a file path whose dialog
  // failed, did nothing at all.
  test('a copy or a file dialog that fails is told', async () => {
    const { page, context, errors } = await openKv('Refusals');
    const refuse = (command, text) => page.route((url) => decodeURIComponent(url.pathname).endsWith(`/ipc/${command}`),
      (route) => route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify(text) }));
    await refuse('plugin:clipboard-manager|write_text', 'the clipboard is held by another program');
    await page.getByTestId('kv-search').fill('greeting');
    await row(page, 'greeting').click({ button: 'right' });
    await page.getByTestId('key-menu').getByRole('menuitem', { name: 'Copy Key' }).click();
    assert.deepEqual(await dialogAnswer(page), { title: 'Error', text: 'the clipboard is held by another program' });

    await openConsole(page);
    const { line } = await run(page, 'PING');
    await line.getByRole('button', { name: 'Copy' }).click();
    assert.deepEqual(await dialogAnswer(page), { title: 'Error', text: 'the clipboard is held by another program' });

    await refuse('plugin:dialog|open', 'no file dialog could be shown');
    await consoleOf(page).getByRole('button', { name: 'Insert file path' }).click();
    assert.deepEqual(await dialogAnswer(page), { title: 'Error', text: 'no file dialog could be shown' });
    assert.equal(await consoleOf(page).getByTestId('console-input').inputValue(), '');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a read-only connection keeps Delete disabled and still runs console lines', async () => {
    const { page, context } = await openKv('Read only', { readonly: true });
    await page.getByTestId('kv-search').fill('tags');
    await row(page, 'tags').click({ button: 'right' });
    const del = page.getByTestId('key-menu').getByRole('menuitem', { name: 'Delete' });
    assert.equal(await del.getAttribute('data-disabled'), '');
    await page.keyboard.press('Escape');
    await openConsole(page);
    assert.equal((await run(page, 'SCARD tags')).state, 'ok');
    await context.close();
  });

  test('screenshots of the browser, a key and the console in both themes', async () => {
    for (const theme of ['light', 'dark']) {
      const { page, context } = await openKv(`Shots ${theme}`, { theme });
      await page.getByTestId('kv-search').fill('users:42:profile');
      await row(page, 'users:42:profile').click();
      await shownDetail(page).getByTestId('value-text').waitFor();
      await page.getByTestId('kv-search').fill('');
      await page.waitForFunction(() => document.querySelectorAll('.kv-row[data-row]').length > 5);
      await checkedScreenshot(page, { path: join(shots, `kv-detail-${theme}.png`), theme });
      await openConsole(page);
      await run(page, 'HGETALL users:42:profile');
      await run(page, 'LRANGE queue:jobs 0 -1');
      await run(page, 'NOSUCHCOMMAND');
      await runAsked(page, 'SET greeting hi');
      await checkedScreenshot(page, { path: join(shots, `kv-console-${theme}.png`), theme });
      await context.close();
    }
  });
});

// A large database: a million keys of which one matches, in database 2.
describe('searching a large Redis database', () => {
  before(() => {
    redis.cli('-n', '2', 'EVAL', "for i = 1, 1000000 do redis.call('SET', 'filler:' .. i, 'v') end", '0');
    redis.cli('-n', '2', 'SET', 'needle:one', 'found');
  });
  after(() => { redis.cli('-n', '2', 'FLUSHDB'); });

  // A search used to read one SCAN step per press of the down arrow, so the one match among a
  // million keys showed only after hundreds of presses, with nothing telling how far it had got.
  test('a search scans on by itself until it finds, shows how far it got, and Stop ends it', async () => {
    const { page, context, errors } = await openKv('Large');
    await page.getByRole('combobox', { name: 'Database' }).selectOption('2');
    await until(() => page.getByTestId('kv-count').textContent(), (text) => /^\d{3} of 1,000,001 keys read$/.test(text));

    // Progress shows while the scan goes on (recorded as it is drawn, however short).
    await page.evaluate(() => {
      window.__scanTexts = [];
      new MutationObserver(() => {
        const bar = document.querySelector('[data-testid="kv-scan"]');
        if (bar) window.__scanTexts.push(bar.textContent);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await page.getByTestId('kv-search').fill('needle:*');
    await until(() => rowNames(page), (names) => names.join() === 'needle:one', { timeout: 30000 });
    const seen = await page.evaluate(() => window.__scanTexts);
    assert.ok(seen.some((t) => /^Scanned [\d,]+ of 1,000,001 keys…Stop$/.test(t)), seen.slice(0, 5).join(' | '));
    await until(() => page.getByTestId('kv-scan').count(), (n) => n === 0);
    assert.equal(await page.getByTestId('kv-count').textContent(), '1 key read');

    // A search that matches nothing scans to the end and says so; Stop ends one on the way.
    // A whole scan of this database takes about a second, less than a busy machine may take to
    // see its bar and press Stop: its first page is held back from the host until Stop has been
    // pressed, so the scan is surely in flight when it is.
    const searched = [];
    let release;
    const held = new Promise((r) => { release = r; });
    let asked;
    const inFlight = new Promise((r) => { asked = r; });
    await page.route((url) => decodeURIComponent(url.pathname).endsWith('/ipc/kv_keys'), async (route) => {
      const args = JSON.parse(route.request().postData() ?? '{}');
      if (args.search === 'nowhere:*') {
        searched.push(args.cursor);
        if (searched.length === 1) { asked(); await held; }
      }
      await route.continue();
    });
    await page.getByTestId('kv-search').fill('nowhere:*');
    await inFlight;
    await page.getByTestId('kv-scan').waitFor();
    await page.getByTestId('kv-scan-stop').click();
    await until(() => page.getByTestId('kv-scan').count(), (n) => n === 0);
    release();
    assert.equal(await page.getByTestId('key-list').getAttribute('data-more'), 'true', 'stopped part way, the down arrow goes on');
    await page.locator('[data-testid="kv-more"]:enabled').waitFor();
    assert.deepEqual(searched, [null], 'the scan ended with the page that was in flight when Stop was pressed');
    await checkedScreenshot(page, { path: join(shots, 'kv-search-stopped-light.png'), theme: 'light' });
    await page.getByTestId('kv-more').click();
    await page.getByTestId('kv-no-result').waitFor({ timeout: 60000 });
    assert.deepEqual(errors, []);
    await context.close();
  });
});

// A long listing travels in few calls: an answer brings the pages the program read ahead after
// it. Each of them must still be listed once and in the server's order, dropped when the list
// begins again, and a failure on one of them must show as that page's failure.
describe('reading a long listing to its end', () => {
  const long = 5000;
  before(() => { redis.cli('-n', '3', 'EVAL', `for i = 1, ${long} do redis.call('SET', 'long:' .. i, 'v') end`, '0'); });
  after(() => { redis.cli('ACL', 'SETUSER', 'default', '+@all'); redis.cli('-n', '3', 'FLUSHDB'); });

  // The keys as SCAN gives them in pages of 100.
  const serverOrder = (db) => {
    const keys = [];
    let at = '0';
    do {
      const [next, ...page] = redis.cli('-n', db, 'SCAN', at, 'COUNT', '100').trim().split('\n');
      at = next;
      keys.push(...page.filter(Boolean));
    } while (at !== '0');
    return keys;
  };
  // Every row of the list, read by scrolling through it a screenful at a time.
  const listedNames = (page) => page.getByTestId('key-list').evaluate(async (el) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const names = [];
    for (let top = 0; ; top += el.clientHeight) {
      el.scrollTop = top;
      await frame();
      for (const r of el.querySelectorAll('.kv-row[data-row]')) names[Number(r.dataset.row)] = r.querySelector('.kv-row-name').textContent;
      if (top + el.clientHeight >= el.scrollHeight) return names;
    }
  });
  const count = (page) => page.getByTestId('kv-count').textContent();
  const read = async (page) => Number((await count(page)).replace(/,/g, '').match(/^\d+/)[0]);
  const readToEnd = async (page) => { await readAll(page); return read(page); };
  const all = new Intl.NumberFormat('en').format(long);
  // The list's first page as the server gives it: SCAN's count is a hint, and which buckets its
  // first call walks depends on the server's own hash seed, so it can hold a few more than 100.
  const firstPage = () => `${redis.cli('-n', '3', 'SCAN', '0', 'COUNT', '100').trim().split('\n').slice(1).filter(Boolean).length} of ${all} keys read`;

  test('lists every key once and in the server\'s order in far fewer calls than pages, and another database mid-read lists only its own', async () => {
    const { page, context, errors } = await openKv('Long');
    const calls = [];
    page.on('request', (r) => { if (decodeURIComponent(new URL(r.url()).pathname).endsWith('/ipc/kv_keys')) calls.push(r.postData()); });
    const database = page.getByRole('combobox', { name: 'Database' });
    await database.selectOption('3');
    await until(() => count(page), (text) => text === firstPage());
    // Part way into it, the first database: its keys alone, none of the pages brought before.
    await page.getByTestId('key-list').evaluate((el) => { el.scrollTop = el.scrollHeight; });
    await until(() => count(page), (text) => text !== firstPage());
    await database.selectOption('0');
    const first = Number(redis.cli('-n', '0', 'DBSIZE').trim());
    assert.equal(await readToEnd(page), first);
    const own = await listedNames(page);
    assert.equal(own.length, first);
    assert.deepEqual(own.filter((n) => n.startsWith('long:')), []);

    await database.selectOption('3');
    await until(() => count(page), (text) => text === firstPage());
    calls.length = 0;
    assert.equal(await readToEnd(page), long);
    assert.equal(await count(page), `${all} of ${all} keys read`);
    assert.deepEqual(await listedNames(page), serverOrder('3'));
    assert.ok(calls.length <= long / 100 / 2, `${calls.length} calls for ${long / 100} pages`);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('keys that are not text keep their place and show as bytes when their pages come beside an answer', async () => {
    // Three keys of raw bytes (not UTF-8) among 3,000 in database 4, and three of characters
    // that are two units of a page's text (😀) or one of two bytes (é).
    redis.cli('-n', '4', 'EVAL', "for i = 1, 3000 do redis.call('SET', 'text:' .. i, 'v') end for i = 1, 3 do redis.call('SET', 'b:\\255' .. i, 'v') redis.call('SET', 't:\\195\\169\\240\\159\\152\\128' .. i, 'v') end", '0');
    try {
      const hex = (i) => `0x${Buffer.from([...Buffer.from('b:'), 0xff, ...Buffer.from(String(i))]).toString('hex')}`;
      const { page, context, errors } = await openKv('Long bytes');
      await page.getByRole('combobox', { name: 'Database' }).selectOption('4');
      assert.equal(await readToEnd(page), 3006);
      // Every row, with whether it is drawn as bytes.
      const rowsRead = await page.getByTestId('key-list').evaluate(async (el) => {
        const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const seen = [];
        for (let top = 0; ; top += el.clientHeight) {
          el.scrollTop = top;
          await frame();
          for (const r of el.querySelectorAll('.kv-row[data-row]')) seen[Number(r.dataset.row)] = { name: r.querySelector('.kv-row-name').textContent, bytes: r.classList.contains('bytes') };
          if (top + el.clientHeight >= el.scrollHeight) return seen;
        }
      });
      assert.equal(rowsRead.length, 3006);
      const asBytes = rowsRead.flatMap((r, i) => (r.bytes ? [[i, r.name]] : []));
      assert.deepEqual(asBytes.map(([, name]) => name).sort(), [1, 2, 3].map(hex).sort());
      // Each in its place: where the server's pages put it among the text keys, and every text
      // key whole, in the server's order.
      const order = serverOrder('4');
      const places = order.flatMap((k, i) => (k.startsWith('b:') ? [i] : []));
      assert.deepEqual(asBytes.map(([i]) => i), places);
      const texts = (names) => names.filter((k, i) => !places.includes(i));
      assert.deepEqual(texts(rowsRead.map((r) => r.name)), texts(order));
      assert.deepEqual(texts(order).filter((k) => k.startsWith('t:')).sort(), [1, 2, 3].map((i) => `t:é😀${i}`));
      assert.ok(places.some((i) => i >= 200), `a key of bytes beyond the first pages: ${places}`);
      assert.deepEqual(errors, []);
      await context.close();
    } finally {
      redis.cli('-n', '4', 'FLUSHDB');
    }
  });

  test('a page that fails after the pages brought shows its failure on the list, and Retry reads on to the end', async () => {
    const expected = serverOrder('3');
    const { page, context } = await openKv('Long failing');
    await page.getByRole('combobox', { name: 'Database' }).selectOption('3');
    await until(() => count(page), (text) => text === firstPage());
    // The server refuses SCAN from now on: pages read ahead before still list, the next fails.
    redis.cli('ACL', 'SETUSER', 'default', '-scan');
    const failed = page.getByTestId('key-list').locator('.kv-tail.kv-failed');
    await until(async () => {
      await page.getByTestId('key-list').evaluate((el) => { el.scrollTop = el.scrollHeight; });
      return failed.count();
    }, (n) => n === 1);
    assert.match(await failed.locator('.kv-row-name').textContent(), /NOPERM/);
    const before = await read(page);
    assert.ok(before >= 100 && before < long, `${before} keys read before the failure`);
    assert.deepEqual((await listedNames(page)).slice(0, before), expected.slice(0, before));
    redis.cli('ACL', 'SETUSER', 'default', '+@all');
    await failed.getByRole('button', { name: 'Retry' }).click();
    assert.equal(await readToEnd(page), long);
    assert.deepEqual(await listedNames(page), expected);
    await context.close();
  });
});

describe('the key browser by keyboard', () => {
  // Rows took no focus and the arrows did nothing; after Ctrl+P → Console the focus stayed on
  // the Quick Search button, so what was typed next was lost.
  test('arrows move through the keys, Enter opens one, and Ctrl+P → Console types into the console', async () => {
    const { page, context, errors } = await openKv('Keyboard');
    await rows(page).first().waitFor();
    const names = await rowNames(page);
    await page.getByTestId('key-list').focus();
    await page.keyboard.press('ArrowDown'); // focusing the list puts the keyboard on its first key
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await until(() => shownDetail(page).getByTestId('detail-key').textContent(), (k) => k === names[2]);
    await page.getByTestId('key-list').focus();
    // The keys read before End: the list then scrolls to the last of them and reads on below it.
    const size = Number((await page.getByTestId('kv-count').textContent()).match(/^\d+/)[0]);
    await page.keyboard.press('End');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Enter');
    const beforeLast = await page.locator(`.kv-row[data-row="${size - 2}"] .kv-row-name`).textContent();
    await until(() => shownDetail(page).getByTestId('detail-key').textContent(), (k) => k === beforeLast);
    await page.getByTestId('key-list').focus();
    await checkedScreenshot(page, { path: join(shots, 'kv-keyboard-light.png'), theme: 'light' });
    const dark = await openKv('Keyboard dark', { theme: 'dark' });
    await rows(dark.page).first().waitFor();
    await dark.page.getByTestId('key-list').focus();
    await dark.page.keyboard.press('ArrowDown');
    await checkedScreenshot(dark.page, { path: join(shots, 'kv-keyboard-dark.png'), theme: 'dark' });
    await dark.context.close();

    await page.keyboard.press('Control+p');
    await page.getByTestId('quick-search').waitFor();
    await page.keyboard.type('Console');
    await page.keyboard.press('Enter');
    await consoleOf(page).waitFor();
    await page.getByTestId('quick-search').waitFor({ state: 'detached' });
    await page.keyboard.type('PING');
    assert.equal(await consoleOf(page).getByTestId('console-input').inputValue(), 'PING');
    await page.keyboard.press('Enter');
    await consoleOf(page).locator('[data-testid="console-line"][data-state="ok"]').waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('values the detail cannot show, and keys the console writes', () => {
  // A value that is not UTF-8 was a dead end: its text and a Retry that cannot help; a list
  // with one such element, and a HyperLogLog, opened as errors.
  test('a binary value shows escaped, copies as shown and is saved byte for byte', async () => {
    redis.cli('EVAL', "redis.call('SET', 'blob:png', '\\137PNG\\000\\255') redis.call('RPUSH', 'blob:list', 'ok', 'a\\255') return 1", '0');
    redis.cli('PFADD', 'blob:hll', 'a', 'b', 'c');
    const { page, context, errors } = await openKv('Binary');
    const target = join(saves, 'blob.png');
    await page.route((url) => decodeURIComponent(url.pathname).endsWith('/ipc/plugin:dialog|save'), (route) =>
      route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(target) }));
    const copies = [];
    await page.route((url) => decodeURIComponent(url.pathname).endsWith('/ipc/plugin:clipboard-manager|write_text'), (route) => {
      copies.push(JSON.parse(route.request().postData()).text);
      return route.fulfill({ status: 200, contentType: 'application/json', body: 'null' });
    });
    const open = async (name) => {
      await page.getByTestId('kv-search').fill(name);
      await row(page, name).click();
      const detail = shownDetail(page);
      await until(() => detail.getByTestId('detail-key').textContent({ timeout: 100 }).catch(() => ''), (t) => t === name);
      await detail.getByTestId('value-text').waitFor();
      return detail;
    };

    const png = await open('blob:png');
    assert.equal(await png.getByTestId('value-text').textContent(), '\\x89PNG\\x00\\xff');
    assert.match(await png.getByTestId('value-escaped').textContent(), /shown escaped/);
    assert.equal(await png.getByTestId('detail-error').count(), 0);
    await png.getByRole('button', { name: 'Copy the value' }).click();
    await until(() => copies.length, (n) => n === 1);
    assert.equal(copies[0], '\\x89PNG\\x00\\xff');
    await png.getByTestId('kv-download').click();
    await until(() => png.getByTestId('kv-download-outcome').textContent({ timeout: 100 }).catch(() => ''), (t) => t === `Saved to ${target}`);
    assert.deepEqual([...readFileSync(target)], [0x89, 0x50, 0x4e, 0x47, 0x00, 0xff]);
    await checkedScreenshot(page, { path: join(shots, 'kv-binary-light.png'), theme: 'light' });
    await setTheme(page, 'dark');
    await checkedScreenshot(page, { path: join(shots, 'kv-binary-dark.png'), theme: 'dark' });
    await setTheme(page, 'light');

    const list = await open('blob:list');
    assert.match(await list.getByTestId('value-text').textContent(), /"ok",\n\s+"a\\xff"/);
    const hll = await open('blob:hll');
    assert.match(await hll.getByTestId('value-text').textContent(), /^HYLL\\x01/);
    assert.match(await hll.getByTestId('detail-side').innerText(), /Type\s+string\b/);
    assert.deepEqual(errors, []);
    await context.close();
    redis.cli('DEL', 'blob:png', 'blob:list', 'blob:hll');
  });

  // A 20 MB value went into one element, which the page laid out for tens of seconds; a large
  // hash field the same.
  test('a large value and a large hash field show in pieces, and Copy takes the whole value', async () => {
    redis.cli('EVAL', "redis.call('SET', KEYS[1], string.rep('abcdefghij', 2097152)) redis.call('HSET', KEYS[2], 'small', 'x', 'large', string.rep('0123456789', 300000)) return 1", '2', 'huge:string', 'huge:hash');
    const { page, context, errors } = await openKv('Large values');
    const copies = [];
    await page.route((url) => decodeURIComponent(url.pathname).endsWith('/ipc/plugin:clipboard-manager|write_text'), (route) => {
      copies.push(JSON.parse(route.request().postData()).text);
      return route.fulfill({ status: 200, contentType: 'application/json', body: 'null' });
    });
    await page.getByTestId('kv-search').fill('huge:string');
    await row(page, 'huge:string').click();
    const detail = shownDetail(page);
    const cut = detail.getByTestId('text-cut');
    await cut.waitFor();
    assert.equal(await cut.locator('span').textContent(), 'The first 100,000 of 20,971,520 characters');
    const drawn = () => detail.getByTestId('value-text').locator('pre').evaluateAll((ps) => ps.map((p) => p.textContent.length));
    assert.deepEqual(await drawn(), [100_000]);
    await cut.getByRole('button', { name: 'Show 100,000 more characters' }).click();
    await until(drawn, (lengths) => lengths.join() === '100000,100000');
    assert.equal(await cut.locator('span').textContent(), 'The first 200,000 of 20,971,520 characters');
    await detail.getByRole('button', { name: 'Copy the value' }).click();
    await until(() => copies.length, (n) => n === 1);
    assert.equal(copies[0].length, 20_971_520);
    assert.ok(copies[0].startsWith('abcdefghijabc') && copies[0].endsWith('hij'));

    await page.getByTestId('kv-search').fill('huge:hash');
    await row(page, 'huge:hash').click();
    const hash = shownDetail(page);
    await until(() => hash.getByTestId('detail-key').textContent({ timeout: 100 }).catch(() => ''), (t) => t === 'huge:hash');
    const hashCut = hash.getByTestId('text-cut');
    await hashCut.waitFor();
    assert.match(await hashCut.locator('span').textContent(), /^The first 100,000 of 3,000,\d{3} characters$/);
    assert.match(await hash.getByTestId('value-text').locator('pre').first().textContent(), /^{\n  "type": "hash",/);
    assert.deepEqual(errors, []);
    await context.close();
    redis.cli('DEL', 'huge:string', 'huge:hash');
  });

  test('a collection shown in parts copies and saves whole', async () => {
    redis.cli('EVAL', "for i = 1, 1500 do redis.call('RPUSH', KEYS[1], 'e' .. i) end return 1", '1', 'parted:list');
    const whole = JSON.stringify({ type: 'list', value: Array.from({ length: 1500 }, (_, i) => `e${i + 1}`) }, null, 2);
    const { page, context, errors } = await openKv('Parted');
    const target = join(saves, 'parted.json');
    await page.route((url) => decodeURIComponent(url.pathname).endsWith('/ipc/plugin:dialog|save'), (route) =>
      route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(target) }));
    const copies = [];
    await page.route((url) => decodeURIComponent(url.pathname).endsWith('/ipc/plugin:clipboard-manager|write_text'), (route) => {
      copies.push(JSON.parse(route.request().postData()).text);
      return route.fulfill({ status: 200, contentType: 'application/json', body: 'null' });
    });
    await page.getByTestId('kv-search').fill('parted:list');
    await row(page, 'parted:list').click();
    const detail = shownDetail(page);
    await detail.getByTestId('value-lines').waitFor();
    assert.equal(await detail.getByTestId('value-parts').textContent(), '1,000 of 1,500 elements read; more as you scroll');
    await detail.getByRole('button', { name: 'Copy the value' }).click();
    await until(() => copies.length, (n) => n === 1);
    assert.equal(copies[0], whole);
    await detail.getByTestId('kv-download').click();
    await until(() => detail.getByTestId('kv-download-outcome').textContent({ timeout: 100 }).catch(() => ''), (t) => t === `Saved to ${target}`);
    assert.equal(readFileSync(target, 'utf8'), whole);
    assert.deepEqual(errors, []);
    await context.close();
    redis.cli('DEL', 'parted:list');
  });

  // A binary reply printed as mojibake (its bytes lost) and a value of megabytes took tens of
  // seconds to show; INFO's verbatim text was drawn as a list whose first item was "txt".
  test('the console prints a binary reply escaped, a long one in pieces, and INFO as its text', async () => {
    redis.cli('EVAL', "redis.call('SET', KEYS[1], string.rep('\\137PNG\\000\\255', 1000000)) return 1", '1', 'big:bin');
    const { page, context, errors } = await openKv('Console replies');
    await openConsole(page);
    const got = await run(page, 'GET big:bin');
    assert.equal(got.state, 'ok');
    const shown = await got.line.locator('.kv-reply-text pre').textContent();
    assert.equal(shown.length, 100_000);
    assert.ok(shown.startsWith('\\x89PNG\\x00\\xff\\x89PNG\\x00\\xff'), shown.slice(0, 40));
    assert.equal(await got.line.getByTestId('text-cut').locator('span').textContent(), 'The first 100,000 of 15,000,000 characters');
    await got.line.getByTestId('text-more').click();
    await until(() => got.line.locator('.kv-reply-text pre').count(), (n) => n === 2);
    assert.equal(await got.line.getByTestId('text-cut').locator('span').textContent(), 'The first 200,000 of 15,000,000 characters');
    await checkedScreenshot(page, { path: join(shots, 'kv-console-binary-light.png'), theme: 'light' });
    const info = await run(page, 'INFO keyspace');
    assert.equal(info.state, 'ok');
    assert.equal(await info.line.locator('.kv-reply-list').count(), 0);
    assert.match(info.text, /^# Keyspace/);
    assert.deepEqual(errors, []);
    await context.close();
    redis.cli('DEL', 'big:bin');
  });

  // RENAME onto an existing key, FLUSHDB and DEL of many ran without a question.
  test('a line that deletes or writes over keys asks first, naming them, and Cancel sends nothing', async () => {
    const c = (...args) => redis.cli('-n', '4', ...args);
    c('MSET', 'from', 'new value', 'onto', 'old value', 'k1', '1', 'k2', '2', 'k3', '3', 'k4', '4', 'k5', '5', 'k6', '6', 'k7', '7');
    const { page, context, errors } = await openKv('Asked');
    await openConsole(page);
    await consoleOf(page).getByRole('combobox', { name: 'Database' }).selectOption('4');
    const input = consoleOf(page).getByTestId('console-input');

    const cancelled = await runAsked(page, 'RENAME from onto', 'Cancel', { path: join(shots, 'kv-console-asked-light.png') });
    assert.deepEqual(cancelled.asked, { title: 'Run RENAME?', text: "RENAME writes over the key 'onto': its value is lost. This can't be undone." });
    assert.equal(c('GET', 'onto').trim(), 'old value', 'Cancel sent nothing');
    assert.equal(await input.inputValue(), 'RENAME from onto', 'the line stays to be changed');
    assert.equal(await consoleOf(page).getByTestId('console-line').count(), 0);

    const renamed = await runAsked(page, 'RENAME from onto');
    assert.equal(renamed.text, 'Done');
    assert.equal(c('GET', 'onto').trim(), 'new value');

    const deleted = await runAsked(page, 'DEL k1 k2 k3 k4 k5 k6 k7 gone');
    assert.equal(deleted.asked.text, "DEL deletes 7 keys: 'k1', 'k2', 'k3', 'k4', 'k5' and 2 more. This can't be undone.");
    assert.equal(deleted.text, '7');

    c('SET', 'last', 'x');
    const flushed = await runAsked(page, 'FLUSHDB');
    assert.equal(flushed.asked.text, "FLUSHDB deletes all 2 keys of database 4. This can't be undone.");
    assert.equal(c('DBSIZE').trim(), '0');

    // A line that loses nothing runs at once.
    assert.equal((await run(page, 'RENAME nothing here')).state, 'error');
    assert.equal((await run(page, 'SET fresh:asked 1')).text, 'Done');
    assert.deepEqual(errors, []);
    await context.close();
    c('FLUSHDB');
  });

  // A key the ACL refuses read "Pipeline failures: [(Index 1, error: NoPerm…) ×3]" with Retry
  // and Save beside it, and every database-0 title carried "(the server refuses CONFIG…)".
  test('a key or command the ACL refuses is named in the server\'s words, and the CONFIG note stands once', async () => {
    redis.cli('ACL', 'SETUSER', 'appreader', 'on', '>reader-e2e-secret', '~app:*', '+@read', '+@connection', '-@write', '-config');
    redis.cli('SET', 'secret:1', 's');
    redis.cli('SET', 'app:1', 'a');
    const config = configOf(redis);
    Object.assign(config.options, { username: 'appreader', password: 'reader-e2e-secret' });
    const { page, context, errors } = await openWindow(host, 'Refused', config);
    await page.getByTestId('key-list').waitFor();
    const chooser = page.getByRole('combobox', { name: 'Database' });
    assert.equal(await chooser.locator('option').first().textContent(), '0');
    assert.equal(await chooser.getAttribute('title'), 'Database: the server refuses CONFIG, so its databases were found by trying SELECT');

    await page.getByTestId('kv-search').fill('secret:1');
    await row(page, 'secret:1').click();
    const failed = shownDetail(page).getByTestId('detail-error');
    await failed.waitFor();
    assert.equal(await failed.locator('pre').textContent(), "Error: NOPERM this user has no permissions to access one of the keys used as arguments (the server refused TYPE, TTL and MEMORY USAGE of the key 'secret:1' to this user)");
    assert.equal(await failed.getByRole('button').count(), 0, 'no Retry, Reconnect or Save that cannot help');
    assert.match(await page.getByTestId('window-title').textContent(), /^0 -> secret:1 — Refused$/);
    await checkedScreenshot(page, { path: join(shots, 'kv-refused-light.png'), theme: 'light' });
    await setTheme(page, 'dark');
    await checkedScreenshot(page, { path: join(shots, 'kv-refused-dark.png'), theme: 'dark' });

    await openConsole(page);
    const set = await run(page, 'SET x 1');
    assert.equal(set.text, "Error: NOPERM this user has no permissions to run the 'set' command (the server refused SET to this user)");
    assert.equal(await consoleOf(page).getByRole('combobox', { name: 'Database' }).locator('option').first().textContent(), '0');
    assert.deepEqual(errors, []);
    await context.close();
    redis.cli('ACL', 'DELUSER', 'appreader');
    redis.cli('DEL', 'secret:1', 'app:1');
  });

  // A key set in the console did not show in the list until Refresh.
  test('a key set in the console shows in the list at once', async () => {
    const { page, context } = await openKv('Writes');
    await page.getByTestId('kv-search').fill('fresh:*');
    await page.getByTestId('kv-no-result').waitFor();
    await openConsole(page);
    assert.equal((await run(page, 'SET fresh:one 1')).state, 'ok');
    await until(() => rowNames(page), (names) => names.join() === 'fresh:one');
    await context.close();
    redis.cli('DEL', 'fresh:one');
  });

  // A connection that went away (a server restart, a dropped tunnel) left the list with a Retry
  // that could not help; Reconnect was only in Quick Search.
  test('a lost connection shows its text with Reconnect beside Retry', async () => {
    const gone = await startRedis();
    gone.cli('SET', 'soon:gone', '1');
    const config = configOf(gone);
    const { page, context } = await openWindow(host, 'Lost', config);
    await rows(page).first().waitFor();
    await gone.stop();
    await page.getByRole('button', { name: 'Refresh' }).click();
    const failed = page.getByTestId('key-browser').locator('.kv-failed');
    await failed.getByRole('button', { name: 'Reconnect' }).waitFor();
    assert.ok((await failed.locator('pre').textContent()).length > 0, 'the failure says what went wrong');
    assert.equal(await failed.getByRole('button', { name: 'Retry' }).count(), 1);
    await checkedScreenshot(page, { path: join(shots, 'kv-lost-light.png'), theme: 'light' });
    await context.close();
  });

  // A dropped SSH tunnel read as "The server closed the connection" on every action while the
  // badge stayed "connected".
  test('a dropped tunnel turns the badge, says the tunnel dropped and reconnects from the list', async () => {
    const sshd = await startSshd();
    sshd.trustIn(host);
    try {
      const config = configOf(redis);
      config.options.proxy = { type: 'ssh', options: { host: sshd.host, port: sshd.port, user: sshd.user, auth: { type: 'key', options: { key: sshd.clientKey, password: null } } } };
      for (const theme of ['light', 'dark']) {
        const { page, context, errors } = await openWindow(host, `Tunnelled ${theme}`, config, { theme });
        await rows(page).first().waitFor();
        assert.ok(sshd.dropSessions() > 0, 'the window has a session to drop');
        await page.getByRole('button', { name: 'Refresh' }).click();
        await page.locator('.db-badge[data-state="failed"]').waitFor();
        const failed = page.getByTestId('key-browser').locator('.kv-failed');
        await until(() => failed.innerText({ timeout: 100 }).catch(() => ''), (t) => t.includes("SSH proxy error: The tunnel's SSH connection dropped"));
        assert.doesNotMatch(await failed.innerText(), /server closed the connection/);
        await page.locator('.db-badge[data-state="failed"]').click();
        assert.equal(await page.locator('.db-error-text').textContent(), "SSH proxy error: The tunnel's SSH connection dropped");
        await page.keyboard.press('Escape');
        await checkedScreenshot(page, { path: join(shots, `kv-tunnel-dropped-${theme}.png`), theme });
        await failed.getByTestId('kv-reconnect').click();
        await page.locator('.db-badge[data-state="connected"]').waitFor();
        await until(() => rowNames(page), (names) => names.length > 0);
        assert.deepEqual(errors, []);
        await context.close();
      }
    } finally {
      await sshd.stop();
    }
  });
});
