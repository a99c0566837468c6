// Windows of the key-value stores that run no Redis, as a new user meets them through the page
// host, from one table: a Workers KV window on the scripted Cloudflare API and an S3 window on
// s3rver behind the front that verifies every request's signature. Each lists its keys, opens
// one with its value, downloads it to the file the save dialog names, and deletes another, which
// is then gone from the store. Screenshots of a key in both themes go to TESSALUNE_SCREENSHOTS
// (or a temporary folder named in the output).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startWorkersKv } from './cloudfakes.mjs';
import { openWindow, startHost, until } from './host.mjs';
import { checkedScreenshot } from './picture.mjs';
import { startS3rver } from './servers.mjs';

const shots = process.env.TESSALUNE_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'tessalune-screenshots-'));
const saves = mkdtempSync(join(tmpdir(), 'tessalune-kv-saves-')); // where the save dialog answers
const greeting = 'hello from the store, ünïcode ✓';
// The keys of each store: one to open and download, one to delete per theme, and the rest.
const stored = { greeting, 'old-light': 'to go', 'old-dark': 'to go too', 'users.json': '{"id":42}' };

let host;
let kv;
let s3;
before(async () => {
  mkdirSync(shots, { recursive: true });
  kv = await startWorkersKv({ values: { 'ns-main': Object.fromEntries(Object.entries(stored).map(([k, value]) => [k, { value, metadata: { owner: 'ada' } }])) } });
  [host, s3] = await Promise.all([startHost({ files: [saves], env: { TESSALUNE_CLOUDFLARE_API_ORIGIN: kv.origin }, requests: true }), startS3rver()]);
  // The objects are put by the AWS CLI, so that the store holds them as the service's own client
  // writes them.
  const body = join(saves, 'body');
  for (const [key, value] of Object.entries(stored)) {
    writeFileSync(body, value);
    aws('s3api', 'put-object', '--bucket', 'files', '--key', key, '--body', body, '--content-type', 'text/plain; charset=utf-8');
  }
  rmSync(body);
});
after(async () => {
  await host?.stop(); await kv?.stop(); await s3?.stop();
  rmSync(saves, { recursive: true, force: true });
  console.log(`screenshots in ${shots}`);
});

function aws(...args) {
  return execFileSync('/usr/bin/aws', ['--endpoint-url', s3.endpoint, ...args], {
    encoding: 'utf8',
    env: { ...process.env, AWS_ACCESS_KEY_ID: s3.accessKey, AWS_SECRET_ACCESS_KEY: s3.secretKey, AWS_DEFAULT_REGION: 'us-east-1',
      AWS_CONFIG_FILE: '/dev/null', AWS_SHARED_CREDENTIALS_FILE: '/dev/null' },
  });
}

// Each kind: its window's saved `config`, and `keys()`, the keys its store holds now.
const kinds = [
  {
    name: 'Workers KV',
    config: () => ({ type: 'Cloudflare Workers KV', options: { account_id: 'e2e-account', api_token: 'kv-secret', default_namespace: 'main', readonly: false } }),
    keys: () => Object.keys(kv.values['ns-main']).sort(),
  },
  {
    name: 'S3',
    config: () => ({ type: 'S3', options: { access_key: s3.accessKey, secret_key: s3.secretKey, endpoint: s3.endpoint, region: 'us-east-1',
      default_bucket: 'files', list_all_buckets: false, readonly: false } }),
    keys: () => (JSON.parse(aws('s3api', 'list-objects-v2', '--bucket', 'files')).Contents ?? []).map((o) => o.Key).sort(),
  },
];

const rows = (page) => page.getByTestId('key-list').locator('.kv-row[data-row]');
const row = (page, name) => rows(page).filter({ has: page.locator('.kv-row-name', { hasText: new RegExp(`^${name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`) }) });
const shownDetail = (page) => page.locator('.db-tab-body:not([hidden]) [data-testid="key-detail"]');

describe('key-value windows of the scripted and the verified stores', () => {
  for (const k of kinds) {
    test(`a ${k.name} window lists its keys, opens one, downloads it and deletes another`, async () => {
      for (const theme of ['light', 'dark']) {
        const { page, context, errors } = await openWindow(host, `${k.name} ${theme}`, k.config(), { theme, viewport: { width: 1200, height: 760 } });
        const listed = await until(() => rows(page).locator('.kv-row-name').allTextContents(), (names) => names.length > 0);
        assert.deepEqual([...listed].sort(), k.keys());

        // Open the greeting: its value, read from the store.
        await row(page, 'greeting').click();
        const detail = shownDetail(page);
        assert.equal(await detail.getByTestId('detail-key').textContent(), 'greeting');
        assert.equal(await detail.getByTestId('value-text').textContent(), greeting);
        await checkedScreenshot(page, { path: join(shots, `kv-window-${k.name.replace(/ /g, '-')}-${theme}.png`), theme });

        // Download it to the file the save dialog names.
        const target = join(saves, `${k.name.replace(/ /g, '-')}-${theme}.txt`);
        await page.route((url) => decodeURIComponent(url.pathname).endsWith('/ipc/plugin:dialog|save'), (route) =>
          route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(target) }));
        await detail.getByTestId('kv-download').click();
        await detail.getByTestId('kv-download-outcome').filter({ hasText: target }).waitFor();
        assert.equal(readFileSync(target, 'utf8'), greeting);

        // Delete one key from its menu: the list and the store no longer hold it.
        const doomed = `old-${theme}`;
        await row(page, doomed).click({ button: 'right' });
        await page.getByTestId('key-menu').getByRole('menuitem', { name: 'Delete' }).click();
        const dialog = page.getByRole('alertdialog');
        assert.match(await dialog.locator('p').textContent(), new RegExp(doomed));
        await dialog.getByRole('button', { name: 'Delete' }).click();
        await row(page, doomed).waitFor({ state: 'detached' });
        assert.ok(!k.keys().includes(doomed), `${doomed} is still in the store`);
        assert.ok(k.keys().includes('greeting'), 'only the one key went');
        assert.deepEqual(errors, []);
        await context.close();
      }
    });
  }
});
