// Big and binary cells of a table view on a real PostgreSQL, through the page host in Chromium:
// a 10 MB text opens in the cell viewer a piece at a time (a text box holding it all took seconds
// to show), and takes the keys at once; typing into the viewer of a bytea cell never turns the
// binary value into text.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openWindow, startHost, until } from './host.mjs';
import { configOf, startPostgres } from './servers.mjs';
import { cellPoint, openTable } from './tabletab.mjs';

const big = 10 * 1024 * 1024;
const medium = 150_000;
let host;
let pg;
before(async () => {
  [host, pg] = await Promise.all([startHost(), startPostgres()]);
  pg.sql(`CREATE TABLE docs (id int PRIMARY KEY, body text, data bytea);
    INSERT INTO docs VALUES (1, repeat(E'line of a long text\\n', ${big / 20}), '\\x00ff10'), (2, repeat('m', ${medium}), NULL);`);
});
after(async () => { await host?.stop(); await pg?.stop(); });

test('a 10 MB text opens in pieces, and a bytea cell takes no typed text', async () => {
  const { page, context, errors } = await openWindow(host, 'Docs', configOf(pg), { viewport: { width: 1200, height: 760 } });
  const view = await openTable(page, 'docs', { columns: ['id', 'body', 'data'] });
  const viewer = page.locator('.cell-viewer');

  let p = await cellPoint(view, 0, 1);
  await page.mouse.dblclick(p.x, p.y);
  const pieces = viewer.locator('.cell-pieces');
  await pieces.waitFor();
  assert.equal(await viewer.locator('textarea').count(), 0);
  // It holds the keys, and all of the text once its last piece is in.
  assert.ok(await pieces.evaluate((el) => document.activeElement === el));
  await viewer.locator('.cell-pieces[data-complete="true"]').waitFor();
  assert.equal(await pieces.evaluate((el) => el.textContent.length), big);
  assert.match(await viewer.textContent(), /10485760 characters, shown read-only/);
  await viewer.getByRole('button', { name: 'Ok' }).click();
  await viewer.waitFor({ state: 'detached' });
  assert.equal(await view.getByTestId('commit-card').count(), 0);

  // A big text is edited as a whole only when asked.
  p = await cellPoint(view, 1, 1);
  await page.mouse.dblclick(p.x, p.y);
  await viewer.getByRole('button', { name: 'Edit Text' }).click();
  const box = viewer.locator('textarea');
  assert.equal((await box.inputValue()).length, medium);
  await box.press('End');
  await box.pressSequentially('!');
  await viewer.getByRole('button', { name: 'Ok' }).click();
  await view.getByTestId('commit-card').waitFor();

  // Typing into the bytea cell's viewer changes nothing.
  p = await cellPoint(view, 0, 2);
  await page.mouse.dblclick(p.x, p.y);
  await viewer.waitFor();
  assert.ok(await viewer.locator('textarea').evaluate((el) => document.activeElement === el), 'the viewer takes the keys');
  await page.keyboard.type('abc');
  assert.equal(await viewer.locator('textarea').inputValue(), '');
  assert.match(await viewer.locator('textarea').getAttribute('placeholder'), /^3 B$/);
  await viewer.getByRole('button', { name: 'Ok' }).click();
  await viewer.waitFor({ state: 'detached' });
  assert.equal(pg.sql("SELECT encode(data, 'hex') FROM docs WHERE id = 1;").trim(), '00ff10');
  assert.deepEqual(errors, []);
  await context.close();
});
