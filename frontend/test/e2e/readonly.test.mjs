// A read-only connection is read-only at the server, as a user meets it in the query tab of a
// database window on a real PostgreSQL and a real MariaDB: a write the page's statement check
// cannot see (a SELECT of a function that deletes) reaches the server, which
// refuses it and the tab shows the server's error; the rows stay. A plain UPDATE is refused by
// the tab itself before it is sent.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openPage, startHost } from './host.mjs';
import { configOf, startMariaDb, startPostgres } from './servers.mjs';

let host;
let pg;
let maria;
before(async () => {
  [host, pg, maria] = await Promise.all([startHost(), startPostgres(), startMariaDb()]);
  pg.sql(`CREATE TABLE kept (id integer PRIMARY KEY); INSERT INTO kept VALUES (1), (2);
    CREATE FUNCTION wipe_kept() RETURNS integer LANGUAGE plpgsql AS $$ BEGIN DELETE FROM kept; RETURN 1; END $$;`);
  maria.sql(`CREATE DATABASE shop; CREATE TABLE shop.kept (id int PRIMARY KEY); INSERT INTO shop.kept VALUES (1), (2);
    DELIMITER //
    CREATE FUNCTION shop.wipe_kept() RETURNS int MODIFIES SQL DATA BEGIN DELETE FROM shop.kept; RETURN 1; END//
    DELIMITER ;`);
});
after(async () => { await host?.stop(); await pg?.stop(); await maria?.stop(); });

async function openReadOnlyWindow(name, config) {
  config.options.readonly = true;
  const cid = await host.call('create_connection', { name, config });
  const connection = { cid, name, config };
  await host.call('new_database_window', { connection, closeConnectionsWindow: false, reopenIfExists: false });
  const opened = await openPage(host, { page: 'database', label: cid });
  await opened.page.locator('.db-badge[data-state="connected"]').waitFor();
  const panel = opened.page.locator('section[aria-label="Query"]');
  await panel.getByRole('button', { name: 'New Query' }).click();
  await opened.page.locator('.query-tab .cm-content').waitFor();
  return opened;
}

// Runs `sql` in the query tab and hands back the error the tab shows for it: an error still
// shown from the statement before is not taken for this one's.
async function runError(page, sql) {
  const error = page.locator('.query-tab .result-error');
  const before = (await error.count()) > 0 ? await error.textContent() : null;
  await page.locator('.query-tab .cm-content').click();
  await page.keyboard.press('Control+a');
  await page.keyboard.type(sql);
  await page.keyboard.press('Control+Enter');
  await page.waitForFunction((previous) => {
    const shown = document.querySelector('.query-tab .result-error');
    return shown !== null && shown.textContent !== previous;
  }, before);
  return error.textContent();
}

describe('read-only connections', () => {
  test('PostgreSQL refuses a function that deletes, and the tab shows the server error', async () => {
    const { page, context, errors } = await openReadOnlyWindow('Read-only PostgreSQL', configOf(pg));
    assert.match(await runError(page, 'SELECT wipe_kept();'), /Code: 25006, Message: cannot execute DELETE in a read-only transaction/);
    assert.equal(pg.sql('SELECT count(*) FROM kept;').trim(), '2');
    assert.equal(await runError(page, 'DELETE FROM kept;'), "Error: The current connection is 'Read-only' mode");
    assert.equal(pg.sql('SELECT count(*) FROM kept;').trim(), '2');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('MariaDB refuses a function that deletes, and the tab shows the server error', async () => {
    const config = configOf(maria);
    config.options.database = 'shop';
    const { page, context, errors } = await openReadOnlyWindow('Read-only MariaDB', config);
    assert.match(await runError(page, 'SELECT wipe_kept();'), /ERROR 1792 \(25006\): Cannot execute statement in a READ ONLY transaction/);
    assert.equal(maria.sql('SELECT COUNT(*) FROM shop.kept').trim(), '2');
    assert.deepEqual(errors, []);
    await context.close();
  });
});
