// A new user's second hour on a real PostgreSQL through the page host: column types read as they
// were declared in the structure tab, the diagram and the test-data dialog; new dashboard
// widgets each find a free place, the minimap covers none of them and date labels of an X axis
// never run into each other; the German interface is German throughout and its settings rows
// keep label and control apart at 110 % zoom. Screenshots in both themes go to
// TESSALUNE_SCREENSHOTS (or a temporary folder named in the output).
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openPage, openWindow, setTheme, startHost, steady, until } from './host.mjs';
import { checkedScreenshot } from './picture.mjs';
import { configOf, startPostgres } from './servers.mjs';

let host;
let pg;
const shots = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));

before(async () => {
  mkdirSync(shots, { recursive: true });
  [host, pg] = await Promise.all([startHost(), startPostgres()]);
  pg.sql(`CREATE TABLE products (id bigint PRIMARY KEY, price numeric(10,2) NOT NULL, code varchar(20), tags text[],
      weight double precision, flag boolean, size smallint, grade char(2), total numeric, made timestamptz);
    CREATE TABLE daily (day date PRIMARY KEY, amount integer NOT NULL);
    INSERT INTO daily SELECT d::date, (extract(doy FROM d)::int * 37) % 500 FROM generate_series('2026-01-01'::date, '2026-02-14', '1 day') d;`);
});
after(async () => { await host?.stop(); await pg?.stop(); console.log(`screenshots in ${shots}`); });

const declared = ['bigint', 'numeric(10,2)', 'varchar(20)', 'text[]', 'double precision', 'boolean', 'smallint', 'char(2)', 'numeric', 'timestamptz'];
const shown = (page) => page.locator('.db-tab-body:not([hidden])');
const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

describe('PostgreSQL types as declared', () => {
  test('the structure tab, the diagram and the test-data dialog show numeric(10,2), varchar(20), text[] and bigint', async () => {
    const w = await openWindow(host, 'Types', configOf(pg));
    const { page } = w;
    await page.getByTestId('tree-row').filter({ hasText: /^products$/ }).click();
    const view = shown(page).getByTestId('table-view');
    await view.getByTestId('result-grid').waitFor();

    // The test-data dialog.
    await view.getByRole('button', { name: 'Data Generation' }).click();
    const dialog = page.getByTestId('data-generation');
    await dialog.getByTestId('dg-column').nth(declared.length - 1).waitFor();
    assert.deepEqual(await dialog.locator('.dg-type').allTextContents(), declared);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });

    // The structure tab: the type fields hold the declared types.
    await view.getByRole('button', { name: 'Edit Table' }).click();
    const tab = page.getByTestId('edit-table');
    const rows = tab.getByTestId('designer-column');
    await rows.nth(declared.length - 1).waitFor();
    assert.deepEqual(await rows.locator('.td-type').evaluateAll((els) => els.map((e) => e.value)), declared);

    // The diagram of the schema.
    await page.getByTestId('schema-tree').getByRole('button', { name: 'Menu' }).click();
    await page.getByRole('menuitem', { name: 'Schema Manager' }).click();
    const node = shown(page).getByTestId('schema-diagram').locator('[data-table="products"]');
    await node.locator('.dg-type').nth(declared.length - 1).waitFor();
    assert.deepEqual(await node.locator('.dg-type').allTextContents(), declared);
    // Shown whole, not cut to "numeric(10,…".
    const cut = await node.locator('.dg-type').evaluateAll((els) => els.filter((e) => e.scrollWidth > e.clientWidth).map((e) => e.textContent));
    assert.deepEqual(cut, []);
    for (const theme of ['light', 'dark']) {
      await setTheme(page, theme);
      await checkedScreenshot(page, { path: join(shots, `types-diagram-${theme}.png`), theme });
    }
    assert.deepEqual(w.errors, []);
    await w.context.close();
  });
});

// ---- dashboard ----

async function openDashboard(theme) {
  const w = await openWindow(host, `Dashboard ${theme}`, configOf(pg), { theme, viewport: { width: 1280, height: 800 } });
  await w.page.getByTestId('schema-tree').getByRole('button', { name: 'Menu', exact: true }).click();
  await w.page.getByRole('menuitem', { name: 'Dashboard' }).click();
  await w.page.getByTestId('dashboard').waitFor();
  return w;
}

// A new widget of `kind` over `sql`, saved; `more` fills the rest of the editor.
async function addWidget(page, kind, sql, more = async () => {}) {
  await page.getByRole('button', { name: 'New Widget' }).click();
  await page.getByRole('menuitem', { name: kind }).click();
  const dialog = page.getByRole('dialog');
  await dialog.locator('.dash-source .cm-content').click();
  await page.keyboard.press('Control+a');
  await page.keyboard.type(sql);
  await dialog.getByRole('button', { name: 'Run', exact: true }).click();
  await dialog.getByText('2/2').waitFor();
  await more(dialog);
  await dialog.getByRole('button', { name: 'Save' }).click();
  await dialog.waitFor({ state: 'detached' });
}

const settle = (page) => steady(() => page.locator('.react-flow__viewport').evaluate((v) => v.style.transform));
const boxes = (locator) => locator.evaluateAll((els) => els.map((e) => {
  const r = e.getBoundingClientRect();
  return { x: r.x, y: r.y, width: r.width, height: r.height, text: e.textContent };
}));

describe('dashboard', () => {
  for (const theme of ['light', 'dark']) {
    test(`new widgets each find a free place, the minimap covers none, and date labels stay apart (${theme})`, async () => {
      const w = await openDashboard(theme);
      const { page } = w;
      const cid = w.cid;
      await addWidget(page, 'Composed Chart', 'SELECT day::timestamp::text AS day, amount FROM daily ORDER BY day', async (dialog) => {
        await dialog.locator('#dash-category').selectOption('day');
        await dialog.getByRole('button', { name: 'Add Bars' }).click();
        await page.getByRole('menuitem', { name: 'amount' }).click();
      });
      await addWidget(page, 'Table', 'SELECT * FROM daily');
      await addWidget(page, 'Pie Chart', 'SELECT amount % 3 AS part, count(*)::int AS n FROM daily GROUP BY 1');
      const stored = await until(() => host.call('widget_list', { cid }), (l) => l.length === 3);
      // No two widgets share a place, and none lies on another.
      for (let i = 0; i < stored.length; i++) for (let j = i + 1; j < stored.length; j++) {
        assert.ok(!overlap(stored[i], stored[j]), `widgets ${i} and ${j} overlap: ${JSON.stringify([stored[i], stored[j]])}`);
      }
      assert.deepEqual({ x: stored[0].x, y: stored[0].y }, { x: 100, y: 100 }, 'the first widget at its usual place');

      await settle(page);
      const nodes = await boxes(page.locator('.react-flow__node'));
      assert.equal(nodes.length, 3);
      // The view moved to the last widget: the minimap, where shown, covers no widget.
      const minimap = await page.locator('.react-flow__minimap').boundingBox();
      if (minimap) for (const n of nodes) assert.ok(!overlap(minimap, n), `the minimap ${JSON.stringify(minimap)} covers ${JSON.stringify(n)}`);
      // Scrolled so that the chart sits at the bottom right corner: the minimap moves away from it.
      const chart = page.locator(`.react-flow__node[data-id="${stored[0].wid}"]`);
      const pane = await page.locator('.react-flow').boundingBox();
      await page.mouse.move(pane.x + pane.width / 2, pane.y + pane.height / 2);
      // The wheel pans the canvas (by less than the wheel's distance): pan until the chart is there.
      const moved = await until(async () => {
        const b = await chart.boundingBox();
        const dx = pane.x + pane.width - 40 - b.width - b.x, dy = pane.y + pane.height - 40 - b.height - b.y;
        if (Math.abs(dx) > 20 || Math.abs(dy) > 20) await page.mouse.wheel(-dx, -dy);
        return b;
      }, (b) => b.x + b.width > pane.x + pane.width - 80 && b.y + b.height > pane.y + pane.height - 80, { every: 100 });
      await settle(page);
      assert.ok(moved.width > 0);
      const after = await page.locator('.react-flow__minimap').boundingBox();
      if (after) for (const n of await boxes(page.locator('.react-flow__node'))) assert.ok(!overlap(after, n), `the minimap ${JSON.stringify(after)} covers ${JSON.stringify(n)}`);

      // 45 timestamps along a 300-pixel chart: the labels drawn never touch one another.
      const ticks = await until(() => boxes(chart.locator('.recharts-xAxis-tick-labels .recharts-cartesian-axis-tick-value')), (t) => t.length > 1);
      for (let i = 1; i < ticks.length; i++) {
        assert.ok(ticks[i - 1].x + ticks[i - 1].width <= ticks[i].x, `labels ${ticks[i - 1].text} and ${ticks[i].text} run into each other`);
      }
      assert.equal(ticks[0].text, '2026-01-01 00:00:00');
      await checkedScreenshot(page, { path: join(shots, `dashboard-placed-${theme}.png`), theme });
      assert.deepEqual(w.errors, []);
      for (const s of stored) await host.call('delete_widget', { wid: s.wid });
      await w.context.close();
    });
  }
});

// ---- German ----

// English texts that a German page must not show.
const english = ['Light', 'Dark', 'Update', 'About', "What's new?", 'Bug report & Feature request', 'Follow Tessalune', 'Privacy policy',
  'Filter tables', 'New Query', 'Schema Manager', 'Refresh', 'Answer memory limit (MiB)', 'Close', 'Menu', 'Options', 'New Connection',
  'Import from URL', 'Settings'];

async function germanPage(page, theme, zoom = '110') {
  const opened = await host.browser.newContext({ viewport: { width: 900, height: 640 }, colorScheme: theme });
  await opened.addInitScript(([z]) => { localStorage.setItem('language', 'de'); localStorage.setItem('zoom', z); }, [zoom]);
  const p = await opened.newPage();
  const errors = [];
  p.on('pageerror', (e) => errors.push(e));
  await p.goto(`${host.url}${page}&theme=${theme}`);
  return { page: p, context: opened, errors };
}

const visibleTexts = (page) => page.evaluate(() => {
  const out = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const t = n.textContent.trim();
    if (t && n.parentElement.checkVisibility()) out.push(t);
  }
  for (const el of document.querySelectorAll('input[placeholder], [aria-label], [title]')) {
    for (const a of ['placeholder', 'aria-label', 'title']) if (el.getAttribute(a)) out.push(el.getAttribute(a));
  }
  return out;
});

describe('German', () => {
  for (const theme of ['light', 'dark']) {
    test(`the settings window is German, and at 110 % its update row keeps label and message apart (${theme})`, async () => {
      const { page, context, errors } = await germanPage('settings.html?label=settings', theme);
      await page.locator('main[data-tab="general"]').waitFor();
      await page.getByText('Prüfe auf Aktualisierungen...').waitFor({ state: 'detached' });
      const texts = await visibleTexts(page);
      for (const e of english) assert.ok(!texts.includes(e), `"${e}" stays English: ${JSON.stringify(texts)}`);
      for (const d of ['Hell', 'Dunkel', 'Über', 'Neuigkeiten', 'Datenschutzerklärung']) assert.ok(texts.includes(d), `"${d}" missing: ${JSON.stringify(texts)}`);

      // The update row: its label whole beside its control, the message neutral (no update
      // server is set up for this build, the normal case), never in the colour of an error.
      const row = page.locator('.set-row', { has: page.locator('label', { hasText: 'Aktualisierung' }) });
      const label = await row.locator('label').evaluate((el) => {
        const r = el.getBoundingClientRect();
        return { x: r.x, y: r.y, width: r.width, height: r.height, scroll: el.scrollWidth, client: el.clientWidth };
      });
      const control = await row.locator('.set-control > *').first().boundingBox();
      assert.ok(label.scroll <= label.client, `the label is cut or runs over: ${JSON.stringify(label)}`);
      assert.ok(label.x + label.width <= control.x, `label ${JSON.stringify(label)} runs into ${JSON.stringify(control)}`);
      assert.equal(await row.locator('.set-error').count(), 0, 'no error is shown for a build without an update server');
      assert.equal((await row.locator('.set-control').textContent()).trim(), 'Dieser Build sucht nicht nach Aktualisierungen.');
      // Under the page host the zoom is the document's own, which makes the page taller than the
      // window: the picture is taken as it is, for a person to look at.
      await page.screenshot({ path: join(shots, `settings-german-110-${theme}.png`) });
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  test('the connection list is German, its buttons\' names included', async () => {
    await host.call('create_connection', { name: 'Liste', config: configOf(pg) });
    const { page, context, errors } = await germanPage('connections.html?label=connections', 'light', '100');
    await page.getByRole('button', { name: 'Neue Verbindung' }).waitFor();
    await page.getByText('Liste', { exact: true }).first().waitFor();
    const texts = await visibleTexts(page);
    for (const e of english) assert.ok(!texts.includes(e), `"${e}" stays English: ${JSON.stringify(texts)}`);
    assert.ok(texts.includes('Menü'), JSON.stringify(texts));
    await checkedScreenshot(page, { path: join(shots, 'connections-german-light.png'), theme: 'light' });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the database window is German: tree, tabs and menus', async () => {
    const cid = await host.call('create_connection', { name: 'Deutsch', config: configOf(pg) });
    await host.call('new_database_window', { connection: { cid, name: 'Deutsch', config: configOf(pg) }, closeConnectionsWindow: false, reopenIfExists: false });
    const { page, context, errors } = await germanPage(`database.html?label=${cid}`, 'light', '100');
    await page.locator('.db-badge[data-state="connected"]').waitFor();
    await page.getByTestId('tree-row').filter({ hasText: /^products$/ }).waitFor();
    await page.getByTestId('schema-tree').getByRole('button', { name: 'Menü' }).click();
    await page.getByRole('menu').waitFor();
    const texts = await visibleTexts(page);
    for (const e of english) assert.ok(!texts.includes(e), `"${e}" stays English: ${JSON.stringify(texts)}`);
    assert.ok(texts.includes('Tabellen filtern'), JSON.stringify(texts));
    await checkedScreenshot(page, { path: join(shots, 'database-german-light.png'), theme: 'light' });
    assert.deepEqual(errors, []);
    await context.close();
  });
});
