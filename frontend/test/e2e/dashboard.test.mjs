// A new user's first dashboard on a real PostgreSQL (started here on loopback in a temporary
// folder): a composed chart, a pie chart and a table built with the widget editor, moved and
// resized on the canvas, and found again where they were left after the window is reopened.
// Screenshots of the charts and the editor in both themes.
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { openPage, startHost, steady, until } from './host.mjs';
import { checkedScreenshot } from './picture.mjs';
import { configOf, startPostgres } from './servers.mjs';

const shots = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));
const regions = ['East', 'North', 'South', 'West'];

let pg;
let host;
let item;
before(async () => {
  pg = await startPostgres();
  pg.sql(`CREATE TABLE sales (region text, month int, amount int, orders int);
    INSERT INTO sales SELECT (ARRAY['North','South','East','West'])[1 + i % 4], 1 + i % 12, 100 + (i * 37) % 400, 1 + i % 9
      FROM generate_series(0, 95) AS i;`);
  host = await startHost();
  const config = configOf(pg);
  const cid = await host.call('create_connection', { name: 'Local PostgreSQL', config });
  item = { cid, name: 'Local PostgreSQL', config };
});
after(async () => {
  await host?.stop();
  await pg?.stop();
});

async function openDashboard(theme = 'light') {
  await host.call('new_database_window', { connection: item, closeConnectionsWindow: false, reopenIfExists: true });
  const opened = await openPage(host, { theme, page: 'database', label: item.cid });
  const { page } = opened;
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.locator('.db-badge[data-state="connected"]').waitFor();
  await page.getByRole('button', { name: 'Menu', exact: true }).click();
  await page.getByRole('menuitem', { name: 'Dashboard' }).click();
  await page.getByTestId('dashboard').waitFor();
  return opened;
}

// Waits until the view has come to rest (it moves to a new widget, and follows the wheel).
const settle = (page) => steady(() => page.locator('.react-flow__viewport').evaluate((v) => v.style.transform));

// Writes the source in step 1/2 of the editor and runs it.
async function writeSource(page, sql) {
  const dialog = page.getByRole('dialog');
  await dialog.locator('.dash-source .cm-content').click();
  await page.keyboard.press('Control+a');
  await page.keyboard.type(sql);
  await dialog.getByRole('button', { name: 'Run', exact: true }).click();
  await dialog.getByText('2/2').waitFor();
  return dialog;
}

async function newWidget(page, kind) {
  await page.getByRole('button', { name: 'New Widget' }).click();
  await page.getByRole('menuitem', { name: kind }).click();
  return page.getByRole('dialog');
}

const node = (page, wid) => page.locator(`.react-flow__node[data-id="${wid}"]`);

async function drag(page, from, dx, dy) {
  const box = await from.boundingBox();
  const x = box.x + 16, y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 8; i++) await page.mouse.move(x + (dx * i) / 8, y + (dy * i) / 8);
  await page.mouse.up();
}

// The stored list once `done` holds for it (stores follow a drag's end).
function storedWidgets(done) {
  return until(() => host.call('widget_list', { cid: item.cid }), done, { every: 100 });
}

test('build three widgets over real queries, move and resize them, and find them after reopening', async () => {
  const { page, context, errors } = await openDashboard();
  await page.getByText('No Widget').waitFor();

  // A composed chart of bars and a line by month.
  let dialog = await newWidget(page, 'Composed Chart');
  assert.ok(await dialog.getByRole('button', { name: 'Run', exact: true }).isDisabled(), 'nothing to run while the source is blank');
  await page.keyboard.press('Escape');
  assert.ok(await dialog.isVisible(), 'Escape does not close the editor');
  await writeSource(page, 'SELECT month, sum(amount)::int AS amount, sum(orders)::int AS orders FROM sales GROUP BY month ORDER BY month');
  await dialog.locator('#dash-name').fill('Monthly sales');
  await dialog.locator('#dash-category').selectOption('month');
  await dialog.getByRole('button', { name: 'Add Bars' }).click();
  await page.getByRole('menuitem', { name: 'amount' }).click();
  await dialog.getByRole('button', { name: 'Add Lines' }).click();
  await page.getByRole('menuitem', { name: 'orders' }).click();
  assert.equal(await dialog.locator('.dash-preview .recharts-bar-rectangle').count(), 12);
  await checkedScreenshot(page, { path: join(shots, 'dashboard-editor-light.png'), theme: 'light' });
  await dialog.getByRole('button', { name: 'Save' }).click();
  await dialog.waitFor({ state: 'detached' });
  let [chart] = await storedWidgets((l) => l.length === 1);
  assert.deepEqual({ x: chart.x, y: chart.y, width: chart.width, height: chart.height }, { x: 100, y: 100, width: 300, height: 300 });
  assert.equal(chart.config.options.type, 'composed');
  assert.deepEqual(chart.config.options.config.bars.map((b) => [b.dataKey, b.barSize]), [['amount', 20]]);
  assert.deepEqual(chart.config.options.config.lines.map((l) => [l.dataKey, l.type]), [['orders', 'linear']]);
  await node(page, chart.wid).locator('.recharts-bar-rectangle').first().waitFor();
  await settle(page);
  // Dragged past the left edge, it stops at x 0.
  await drag(page, node(page, chart.wid).locator('.dash-widget-header'), -240, 0);
  [chart] = await storedWidgets((l) => l[0].x === 0);
  assert.equal(chart.x, 0);
  assert.equal(chart.y, 96, 'the position lies on the 12-pixel grid');

  // A pie chart: with both keys empty it labels by the text column and sizes by the number one.
  dialog = await newWidget(page, 'Pie Chart');
  await writeSource(page, 'SELECT region, sum(amount)::int AS total FROM sales GROUP BY region ORDER BY region');
  assert.equal(await dialog.locator('#dash-pie-name').inputValue(), 'region');
  assert.equal(await dialog.locator('#dash-pie-value').inputValue(), 'total');
  await dialog.getByRole('button', { name: 'Save' }).click();
  await dialog.waitFor({ state: 'detached' });
  let list = await storedWidgets((l) => l.length === 2);
  const pie = list.find((w) => w.config.options.type === 'pie');
  assert.deepEqual({ nameKey: pie.config.options.config.nameKey, dataKey: pie.config.options.config.dataKey }, { nameKey: 'region', dataKey: 'total' });
  assert.equal(pie.config.interval, 20);
  await node(page, pie.wid).locator('.recharts-pie-sector').first().waitFor();
  assert.equal(await node(page, pie.wid).locator('.recharts-pie-sector').count(), regions.length);
  await settle(page);
  // The chart still covers the usual place of a new widget: the pie goes where there is room.
  assert.ok(pie.x >= chart.x + chart.width || pie.y >= chart.y + chart.height, `pie at ${pie.x}, ${pie.y}`);
  await drag(page, node(page, pie.wid).locator('.dash-widget-header'), 400, 0);
  list = await storedWidgets((l) => l.find((w) => w.wid === pie.wid).x !== pie.x);
  const movedPie = list.find((w) => w.wid === pie.wid);
  assert.equal(movedPie.x % 12, 0, `x ${movedPie.x} lies on the 12-pixel grid`);
  assert.ok(movedPie.x > pie.x + 300 && movedPie.x <= pie.x + 400 + 6, `x ${movedPie.x} from ${pie.x}`);

  // A table of every row.
  dialog = await newWidget(page, 'Table');
  await writeSource(page, 'SELECT * FROM sales ORDER BY month, region');
  await dialog.locator('#dash-name').fill('All sales');
  await dialog.locator('#dash-interval').selectOption('0');
  await dialog.getByRole('button', { name: 'Save' }).click();
  await dialog.waitFor({ state: 'detached' });
  list = await storedWidgets((l) => l.length === 3);
  const table = list.find((w) => w.config.options.type === 'table');
  assert.equal(table.config.interval, 0);
  await node(page, table.wid).locator('[data-testid="result-grid"]').waitFor();
  await settle(page);
  await drag(page, node(page, table.wid).locator('.dash-widget-header'), 0, 360);
  list = await storedWidgets((l) => l.find((w) => w.wid === table.wid).y !== table.y);
  const movedTable = list.find((w) => w.wid === table.wid);
  assert.ok(movedTable.y > table.y + 260 && movedTable.y <= table.y + 360 + 6 && movedTable.y % 12 === 0, `y ${movedTable.y} from ${table.y}`);
  // The chart, found by its name (the view is at the table, placed beside it), then resized from
  // its bottom right corner.
  await page.getByLabel('Search widgets').fill('Monthly');
  await page.keyboard.press('Enter');
  await settle(page);
  await node(page, chart.wid).locator('.dash-widget-header').click({ position: { x: 12, y: 12 } });
  const corner = node(page, chart.wid).locator('.react-flow__resize-control.handle.bottom.right');
  const box = await corner.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  for (let i = 1; i <= 8; i++) await page.mouse.move(box.x + box.width / 2 + 15 * i, box.y + box.height / 2 + 5 * i);
  await page.mouse.up();
  const shownWidth = await until(() => node(page, chart.wid).evaluate((el) => parseFloat(el.style.width)), (w) => w > 300);
  assert.ok(shownWidth > 330 && shownWidth <= 420, `shown ${shownWidth} wide`);
  list = await storedWidgets((l) => l.find((w) => w.wid === chart.wid).width !== 300);
  const resized = list.find((w) => w.wid === chart.wid);
  assert.equal(resized.width, shownWidth, 'the size is stored when the resize ends');
  assert.equal(resized.x, 0);

  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => { document.documentElement.dataset.theme = t; }, theme);
    await checkedScreenshot(page, { path: join(shots, `dashboard-${theme}.png`), theme });
  }
  assert.deepEqual(errors, []);
  await context.close();

  // Reopened, the window finds the three widgets where they were left, drawn again.
  const again = await openDashboard('dark');
  for (const w of list) {
    await node(again.page, w.wid).waitFor();
    const transform = await node(again.page, w.wid).evaluate((el) => el.style.transform);
    assert.equal(transform, `translate(${w.x}px, ${w.y}px)`);
  }
  await node(again.page, chart.wid).locator('.recharts-line-curve').waitFor();
  await node(again.page, pie.wid).locator('.recharts-pie-sector').first().waitFor();
  assert.equal(await node(again.page, chart.wid).locator('.dash-widget-name').textContent(), 'Monthly sales');
  await checkedScreenshot(again.page, { path: join(shots, 'dashboard-reopened-dark.png'), theme: 'dark' });
  assert.deepEqual(again.errors, []);
  await again.context.close();
});

test('a widget reports a failing query in its body, and its menu renames, duplicates and deletes it', async () => {
  const config = { name: 'Gone', source: 'SELECT * FROM gone_table', interval: 0, options: { type: 'table', config: {} } };
  const wid = await host.call('create_widget', { cid: item.cid, x: 600, y: 420, width: 240, height: 200, config }, item.cid);
  const { page, context, errors } = await openDashboard();
  const widget = node(page, wid);
  await widget.getByRole('alert').filter({ hasText: 'gone_table' }).waitFor();

  // The editor shows a failing run and stays on its first step.
  const dialog = await newWidget(page, 'Table');
  await dialog.locator('.dash-source .cm-content').click();
  await page.keyboard.press('Control+a');
  await page.keyboard.type('SELECT * FROM no_such_table');
  await dialog.getByRole('button', { name: 'Run', exact: true }).click();
  await dialog.getByRole('alert').filter({ hasText: 'no_such_table' }).waitFor();
  assert.equal(await dialog.getByText('1/2').count(), 1);
  await dialog.getByRole('button', { name: 'Cancel' }).first().click();
  await dialog.waitFor({ state: 'detached' });

  const before = await host.call('widget_list', { cid: item.cid });
  await widget.getByRole('button', { name: 'Widget menu' }).click();
  await page.getByRole('menuitem', { name: 'Rename' }).click();
  await page.locator('#dash-rename').fill('One');
  await page.getByRole('button', { name: 'Save' }).click();
  await widget.locator('.dash-widget-name', { hasText: 'One' }).waitFor();
  // Stored just after the name shows.
  const renamed = (await storedWidgets((l) => l.find((w) => w.wid === wid).config.name === 'One')).find((w) => w.wid === wid);
  assert.deepEqual(renamed.config, { ...config, name: 'One' });

  await widget.getByRole('button', { name: 'Widget menu' }).click();
  await page.getByRole('menuitem', { name: 'Duplicate' }).click();
  const withCopy = await storedWidgets((l) => l.length === before.length + 1);
  const copy = withCopy.find((w) => !before.some((b) => b.wid === w.wid));
  assert.deepEqual({ x: copy.x, y: copy.y, width: copy.width, height: copy.height }, { x: 636, y: 456, width: 240, height: 200 });
  await node(page, copy.wid).getByRole('alert').filter({ hasText: 'gone_table' }).waitFor();

  await node(page, copy.wid).getByRole('button', { name: 'Widget menu' }).click();
  await page.getByRole('menuitem', { name: 'Delete' }).click();
  await page.getByText("Are you sure you want to delete 'One'?").waitFor();
  await page.getByRole('button', { name: 'Delete', exact: true }).click();
  await node(page, copy.wid).waitFor({ state: 'detached' });
  await storedWidgets((l) => l.length === before.length);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a chart over more rows than it has pixels shows the row under the pointer with its real values, as a short one does', async () => {
  const source = (rows) => `SELECT 'day ' || i AS day, (i * 37) % 101 AS amount, i % 30 AS orders FROM generate_series(0, ${rows - 1}) AS i`;
  const options = { type: 'composed', config: {
    axis: { x: { hidden: false }, y: { hidden: false } }, layout: 'horizontal', categoryDataKey: 'day',
    bars: [], lines: [{ dataKey: 'orders', stroke: '#DC2626', type: 'linear' }], areas: [{ dataKey: 'amount', fill: '#16A34A', type: 'monotone' }],
  } };
  const rows = 6000;
  const long = await host.call('create_widget', { cid: item.cid, x: 0, y: 900, width: 420, height: 300,
    config: { name: 'Long', source: source(rows), interval: 0, options } }, item.cid);
  const short = await host.call('create_widget', { cid: item.cid, x: 432, y: 900, width: 420, height: 300,
    config: { name: 'Short', source: source(40), interval: 0, options } }, item.cid);
  const { page, context, errors } = await openDashboard();
  // Scrolled down to them, clear of the widgets of the tests before.
  const canvas = await page.getByTestId('dashboard').boundingBox();
  await page.mouse.move(canvas.x + canvas.width - 200, canvas.y + canvas.height - 60);
  await page.mouse.wheel(0, 1400); // the canvas pans half as far as the wheel turns
  await node(page, long).locator('.recharts-area-curve').waitFor();
  await settle(page);
  const expected = (i) => `day ${i}amount : ${(i * 37) % 101}orders : ${i % 30}`;
  // The row under a point `share` of the way along a chart's plot, and the tooltip shown there.
  async function hover(wid, share, n) {
    const curve = node(page, wid).locator('.recharts-area-curve');
    await curve.waitFor();
    const plot = await node(page, wid).locator('.recharts-cartesian-grid').boundingBox();
    const x = plot.x + plot.width * share;
    await page.mouse.move(x, plot.y + plot.height * 0.3);
    const tip = node(page, wid).locator('.dash-chart-tooltip, .recharts-tooltip-wrapper').filter({ hasText: 'orders' });
    await tip.waitFor();
    return { text: await tip.textContent(), row: Math.round(share * (n - 1)) };
  }
  // The short chart is drawn by the chart itself, its tooltip its own.
  const few = await hover(short, 0.3, 40);
  assert.equal(few.text, expected(few.row));
  for (const share of [0.01, 0.37, 0.62, 0.99]) {
    const { text, row } = await hover(long, share, rows);
    // The category under the pointer, give or take the pixel the pointer is on.
    const at = Number(/^day (\d+)/.exec(text)?.[1]);
    assert.ok(Math.abs(at - row) <= rows / 300, `row ${at} near ${row}`);
    assert.equal(text, expected(at), 'the row\'s own values, in the short chart\'s form');
  }
  // The long chart draws far fewer points than rows.
  const points = await node(page, long).locator('.recharts-line-curve').evaluate((p) => (p.getAttribute('d').match(/L/g) ?? []).length);
  assert.ok(points < rows / 3, `${points} points`);
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => { document.documentElement.dataset.theme = t; }, theme);
    await checkedScreenshot(page, { path: join(shots, `dashboard-long-${theme}.png`), theme });
  }
  assert.deepEqual(errors, []);
  await context.close();
  for (const wid of [long, short]) await host.call('delete_widget', { wid });
});
