// Pictures of the list and a form in both themes, each checked for what a picture can show (drawn,
// in the theme's colours, nothing outside the window) and kept for a person to look at; the
// folder is TESSALUNE_SCREENSHOTS, or a temporary one named in the test's output.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { openPage, openWindow, startHost, steady, until } from './host.mjs';
import { checkedScreenshot, decodePng } from './picture.mjs';
import { configOf, makeSqliteFile } from './servers.mjs';

let host;
before(async () => {
  host = await startHost();
  const pg = { host: 'db.internal', port: 5432, user: 'app', password: 'x', database: 'orders', readonly: false, initial: null, tls: { mode: 'Preferred', config: { cert: null, key: null, ca: null } }, proxy: null };
  await host.call('create_connection', { name: 'Orders (production)', config: { type: 'PostgreSQL', options: pg } });
  await host.call('create_connection', { name: 'Analytics warehouse', config: { type: 'ClickHouse', options: { protocol: 'https', host: 'ch.internal', port: null, user: 'default', password: '', database: 'events', readonly: true, proxy: null } } });
  await host.call('create_connection', { name: 'Local scratch', config: { type: 'SQLite', options: { path: '/tmp/scratch.db', readonly: false, initial: null } } });
  await host.call('create_connection', { name: 'Session cache', config: { type: 'Redis', options: { host: null, port: null, username: null, password: null, readonly: false, tls: { enabled: false, insecure: false, config: { cert: null, key: null, ca: null } }, proxy: null } } });
});
after(async () => { await host?.stop(); });

test('the list and a form in the light and dark themes', async () => {
  const dir = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));
  mkdirSync(dir, { recursive: true });
  for (const theme of ['light', 'dark']) {
    const { page, context, errors } = await openPage(host, { theme });
    await page.locator('.list-item', { hasText: 'Orders (production)' }).click();
    await page.getByLabel('Host', { exact: true }).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
    await checkedScreenshot(page, { path: join(dir, `connections-${theme}.png`), theme });
    await page.getByRole('tab', { name: 'Security' }).click();
    await checkedScreenshot(page, { path: join(dir, `security-${theme}.png`), theme });
    assert.deepEqual(errors, []);
    await context.close();
  }
  console.log(`screenshots in ${dir}`);
});

// A page of the connection list in `theme` whose scripts wait until `release` is called, so its
// first frame can be looked at: the list's page as the shell gives it the theme before its
// scripts, its text edited by `edit` first.
async function heldFirstFrame(browser, url, theme, { edit = (text) => text, setup = async () => {} } = {}) {
  const context = await browser.newContext({ viewport: { width: 900, height: 600 }, colorScheme: theme });
  await setup(context);
  await context.route('**/connections.html*', async (route) => {
    const response = await route.fetch();
    const body = edit(await response.text()).replace('<html lang="en">', `<html lang="en" data-theme="${theme}" data-app-theme="${theme}">`);
    await route.fulfill({ response, body });
  });
  let release;
  const held = new Promise((r) => { release = r; });
  await context.route('**/assets/*.js', async (route) => { await held; await route.continue(); });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(`${url}connections.html?label=connections&theme=${theme}`, { waitUntil: 'commit' });
  return { context, page, errors, release };
}

// The connection list's first frame, drawn before the page's scripts run: the page as it starts,
// in the window's theme (which the shell gives a page before its scripts) and language, taking
// no input until the page itself is there.
test('the first frame before the scripts, in both themes and the chosen language', async () => {
  const dir = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));
  mkdirSync(dir, { recursive: true });
  for (const [theme, language, text] of [['light', 'en', 'New Connection'], ['dark', 'de', 'Neue Verbindung']]) {
    const { context, page, errors, release } = await heldFirstFrame(host.browser, host.url, theme, {
      setup: (c) => c.addInitScript((l) => { if (localStorage.getItem('language') === null) localStorage.setItem('language', l); }, language),
    });
    const frameButton = page.locator('.first-frame .list-bar .btn.primary');
    await frameButton.waitFor();
    assert.equal(await frameButton.textContent(), text);
    // The English frame the page is served with is gone where the window's language is another.
    assert.equal(await page.locator('.first-frame').count(), 1);
    assert.equal(await page.evaluate(() => document.documentElement.lang), language);
    assert.equal(await page.getByRole('button', { name: text }).count(), 0, 'the frame is hidden from assistive tools');
    await checkedScreenshot(page, { path: join(dir, `first-frame-${theme}.png`), theme });
    release();
    await page.getByRole('button', { name: text }).waitFor();
    assert.equal(await page.locator('.first-frame').count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  }
  console.log(`screenshots in ${dir}`);
});

// The list's first page as the program serves it, with the list's first reads in it (the saved
// connections and the stored search, as the commands answer them, every "<" written \u003c):
// the first frame is drawn from them, so the page's first picture is the page as it settles,
// with nothing saved ("No connection") and with saved connections alike, in both themes.
async function servedReads(host) {
  const reads = { connection_list: await host.call('connection_list'), get_connections_search: await host.call('get_connections_search') };
  const element = `<script type="application/json" id="tessalune-first-reads">${JSON.stringify(reads).replaceAll('<', '\\u003c')}</script>`;
  return (text) => {
    assert.ok(text.includes('<!--first-reads-->'), 'the page has the place of the served reads');
    return text.replace('<!--first-reads-->', () => element);
  };
}

async function servedFrameAndSettled(host, theme, dir, name) {
  const { context, page, errors, release } = await heldFirstFrame(host.browser, host.url, theme, { edit: await servedReads(host) });
  await page.locator('.first-frame .list-bar').waitFor();
  // One frame: the one the page is served with, shown or drawn on, never beside another.
  assert.equal(await page.locator('.first-frame').count(), 1);
  const frame = await page.screenshot({ path: join(dir, `served-frame-${name}-${theme}.png`) });
  const frameNames = await page.locator('.first-frame .list-name').allTextContents();
  release();
  // The live page (the frame is hidden from assistive tools, the page is not).
  await page.getByRole('button', { name: 'New Connection' }).waitFor();
  assert.equal(await page.locator('.first-frame').count(), 0);
  // The settled page: the same picture several looks in a row.
  const settled = await steady(async () => (await page.screenshot()).toString('base64'));
  await page.screenshot({ path: join(dir, `served-settled-${name}-${theme}.png`) });
  assert.deepEqual(errors, []);
  await context.close();
  return { frame: decodePng(frame), settled: decodePng(Buffer.from(settled, 'base64')), frameNames };
}

test('the first frame of a page served with the list\'s first reads is the settled page, with and without saved connections', async () => {
  const dir = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));
  mkdirSync(dir, { recursive: true });
  const empty = await startHost();
  try {
    // The stored search of a list opened again in the same run: its field shows it, with the
    // search field's clear button, which the frame draws while empty as a plain field.
    for (const [name, h, names, search] of [
      ['nothing-saved', empty, [], ''],
      ['saved', host, ['Analytics warehouse', 'Local scratch', 'Orders (production)', 'Session cache'], ''],
      ['searched', host, ['Local scratch', 'Orders (production)'], 'or'],
    ]) {
      await h.call('set_connections_search', { value: search });
      for (const theme of ['light', 'dark']) {
        const { frame, settled, frameNames } = await servedFrameAndSettled(h, theme, dir, name);
        assert.deepEqual([...frameNames].sort(), names, `${name}, ${theme}: the frame lists what is saved`);
        assert.equal(frame.width, settled.width);
        let differ = 0;
        for (let i = 0; i < frame.pixels.length; i += 4) if (frame.pixels.readUInt32BE(i) !== settled.pixels.readUInt32BE(i)) differ++;
        assert.equal(differ, 0, `${name}, ${theme}: ${differ} pixels of the first frame differ from the settled page`);
      }
    }
  } finally {
    await host.call('set_connections_search', { value: '' });
    await empty.stop();
  }
  console.log(`screenshots in ${dir}`);
});

// A user who starts typing a search the moment the list shows: keys given to the first frame go
// nowhere (it takes none), and a search typed as soon as the live page takes keys stays in the
// field and picks the list's rows, whatever the page's own first reads answer meanwhile.
test('a search typed as soon as the live page takes keys stays and picks the rows', async () => {
  const { context, page, errors, release } = await heldFirstFrame(host.browser, host.url, 'light', { edit: await servedReads(host) });
  await page.locator('.first-frame .list-bar').waitFor();
  await page.mouse.click(120, 65);
  await page.keyboard.type('zzz');
  release();
  const field = page.getByRole('searchbox', { name: 'Search' });
  await field.click();
  await page.keyboard.type('cache');
  const names = () => page.locator('.list .list-name').allTextContents();
  await until(names, (n) => n.length === 1);
  assert.equal(await field.inputValue(), 'cache');
  assert.deepEqual(await names(), ['Session cache']);
  assert.deepEqual(errors, []);
  await context.close();
});

// A database window's page loaded ahead in standby lays out, unseen, the texts its window's first
// connected draw will show (so their fonts are ready when a window takes it): its picture is the
// same with them as without them, in both themes, and once a window takes it they are gone and
// the window is drawn as any other.
test('a database page waiting in standby shows nothing of the texts it lays out ahead, and drops them once woken', async () => {
  const dir = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));
  mkdirSync(dir, { recursive: true });
  const file = makeSqliteFile('CREATE TABLE invoices (id INTEGER PRIMARY KEY); CREATE TABLE customers (id INTEGER PRIMARY KEY);');
  try {
    for (const theme of ['light', 'dark']) {
      const { page, context, errors } = await openWindow(host, `Standby ${theme}`, configOf(file), {
        theme, connected: false, prepare: (c) => c.addInitScript(() => { window.__TESSALUNE_STANDBY__ = true; }),
      });
      await until(() => page.locator('.texts-ahead').count(), (n) => n === 1);
      assert.equal(await page.locator('#app .db-badge').getAttribute('data-state'), 'connecting', 'the page waits with no window');
      // The page at rest (its spinners standing still): the same picture with the texts as without.
      const still = async () => decodePng(Buffer.from(await steady(async () => (await page.screenshot({ animations: 'disabled' })).toString('base64')), 'base64'));
      const withTexts = await still();
      await page.screenshot({ path: join(dir, `standby-${theme}.png`), animations: 'disabled' });
      await page.evaluate(() => { document.querySelector('.texts-ahead').style.display = 'none'; });
      const without = await still();
      await page.evaluate(() => { document.querySelector('.texts-ahead').style.display = ''; });
      let differ = 0;
      for (let i = 0; i < withTexts.pixels.length; i += 4) if (withTexts.pixels.readUInt32BE(i) !== without.pixels.readUInt32BE(i)) differ++;
      assert.equal(differ, 0, `${theme}: ${differ} pixels show the texts laid out ahead`);
      assert.equal(await page.getByText('Transaction open').isVisible(), false);

      assert.equal(await page.evaluate(() => window.__TESSALUNE_WAKE__()), true);
      await page.locator('.db-badge[data-state="connected"]').waitFor();
      await page.getByTestId('tree-row').filter({ hasText: 'invoices' }).waitFor();
      assert.equal(await page.locator('.texts-ahead').count(), 0);
      await checkedScreenshot(page, { path: join(dir, `standby-woken-${theme}.png`), theme });
      assert.deepEqual(errors, []);
      await context.close();
    }
  } finally {
    file.stop();
  }
  console.log(`screenshots in ${dir}`);
});
