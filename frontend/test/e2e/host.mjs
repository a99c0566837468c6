// The page host and a headless Chromium for the end-to-end tests: the host runs on loopback
// with its configuration folder in a new temporary folder, the browser with a new empty
// profile. Both end with the test process.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';

const frontend = resolve(new URL('../..', import.meta.url).pathname);
export const pageHostPath = process.env.TESSALUNE_PAGE_HOST
  ?? resolve(frontend, '../build/relwithdebinfo/tools/page-host/tessalune-page-host');
// Debian's headless shell: the same Blink as the browser without the browser around it, it
// takes about half the browser's CPU time for the same page tests (TESSALUNE_CHROMIUM names
// another Chromium, the full browser say).
const chromiumPath = process.env.TESSALUNE_CHROMIUM ?? '/usr/bin/chromium-headless-shell';

// 32 printable ASCII characters: the key the host seals saved configurations with.
const sealingKey = 'e2e-sealing-key-0123456789abcdef';

// `files`: folders the host's file facility serves (what a save dialog's answer may name);
// `env`: further environment of the host (a fake service's origin, for instance);
// `sealingKey`: null starts the host without a key setting (and with what `env` gives of a
// session bus);
// `requests`: every call of the pages made as a request of its own, as a test needs that
// intercepts or watches them (page.route, waitForRequest); otherwise calls travel on each
// page's call socket once it is open;
// `args`: further arguments of the host (--update-install FILE, say).
export async function startHost({ files = [], env = {}, sealingKey: key = sealingKey, requests = false, args = [] } = {}) {
  if (!existsSync(pageHostPath)) throw new Error(`page host not found at ${pageHostPath}: build it, or set TESSALUNE_PAGE_HOST`);
  if (!existsSync(chromiumPath)) throw new Error(`Chromium not found at ${chromiumPath}: install Debian's chromium-headless-shell`);
  const dir = mkdtempSync(join(tmpdir(), 'tessalune-e2e-'));
  const hostEnv = { ...process.env, ...env, XDG_CONFIG_HOME: join(dir, 'config'), TESSALUNE_SEALING_KEY: key };
  if (key === null) delete hostEnv.TESSALUNE_SEALING_KEY;
  const child = spawn(pageHostPath, ['--port', '0', ...files.flatMap((f) => ['--files', f]), ...(requests ? ['--no-call-socket'] : []), ...args], {
    env: hostEnv,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const url = await new Promise((ok, fail) => {
    let out = '';
    // A limit, not a wait: on a machine busy starting servers beside it the host can take a while.
    const timer = setTimeout(() => fail(new Error(`page host did not start within 60 s: ${stderr}`)), 60000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /^(http:\/\/127\.0\.0\.1:\d+\/)$/m.exec(out);
      if (m) { clearTimeout(timer); ok(m[1]); }
    });
    child.on('exit', (code) => { clearTimeout(timer); fail(new Error(`page host exited with ${code}: ${stderr}`)); });
    // A host that cannot be started at all (not executable, say) ends here, not in a crash.
    child.on('error', (e) => { clearTimeout(timer); fail(new Error(`page host could not start: ${e.message}`)); });
  }).catch((e) => {
    // A host that never came up leaves no folder behind.
    child.kill('SIGTERM');
    rmSync(dir, { recursive: true, force: true });
    throw e;
  });
  const browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
    // Playwright gives the browser a new empty --user-data-dir of its own for each launch.
  });
  return {
    url,
    dir,
    browser,
    // Calls a command of the host as a window would.
    async call(command, args = {}, label = 'connections') {
      const r = await fetch(`${url}ipc/${command}`, { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Window-Label': label }, body: JSON.stringify(args) })
        // fetch's own "fetch failed" says nothing: what the socket said is in its cause.
        .catch((e) => { throw new Error(`${command}: ${e.message}: ${e.cause?.code ?? ''} ${e.cause?.message ?? ''}; host said: ${stderr.slice(-2000)}`); });
      const text = await r.text();
      if (!r.ok) throw new Error(`${command}: ${r.status} ${text}`);
      return text === '' ? null : JSON.parse(text);
    },
    async stop() {
      await browser.close().catch(() => {});
      child.kill('SIGTERM');
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// `prepare(context)` runs before the page loads (to route its calls, say).
export async function openPage(host, { theme = 'light', page = 'connections', label = 'connections', permissions = [], prepare } = {}) {
  const context = await host.browser.newContext({ viewport: { width: 900, height: 600 }, colorScheme: theme });
  if (permissions.length) await context.grantPermissions(permissions, { origin: host.url });
  await prepare?.(context);
  const p = await context.newPage();
  const errors = [];
  p.on('pageerror', (e) => errors.push(e));
  await p.goto(`${host.url}${page}.html?label=${label}&theme=${theme}`);
  return { page: p, context, errors };
}

// Reads `read()` until `check` accepts what it answered (a predicate, or an assertion that
// throws), and answers that. After `timeout` ms it fails with the last check's complaint: a
// test waits for the state it then checks, never a fixed time. The default limit is Playwright's
// own for a locator's wait: on a two-core machine running two test files at once, a window that
// opens and reads its first page can take more than 15 s.
export const waitLimit = 30000;
export async function until(read, check = (v) => v !== undefined && v !== null && v !== false, { timeout = waitLimit, every = 50 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await read();
    let complaint;
    try {
      if (check(value) !== false) return value;
      complaint = new Error(`not the state waited for within ${timeout} ms: ${JSON.stringify(value)?.slice(0, 2000)}`);
    } catch (e) {
      complaint = e;
    }
    if (Date.now() > deadline) throw complaint;
    await new Promise((r) => setTimeout(r, every));
  }
}

// Reads `read()` until it answers the same (as JSON) `times` reads in a row and answers that:
// what a page shows once an animation or a layout has come to rest.
export async function steady(read, { times = 4, timeout = waitLimit, every = 50 } = {}) {
  let last;
  let same = 0;
  return until(async () => {
    const now = JSON.stringify(await read());
    same = now === last ? same + 1 : 1;
    last = now;
    return { now, same };
  }, (s) => s.same >= times, { timeout, every }).then((s) => JSON.parse(s.now));
}

// A database window of a new saved connection `name`, opened as the connections window would,
// once it is connected (unless `connected` is false). `viewport` sizes the page, `permissions`
// are granted to it, `prepare` is openPage's.
export async function openWindow(host, name, config, { theme = 'light', connected = true, viewport, permissions = [], prepare } = {}) {
  const cid = await host.call('create_connection', { name, config });
  const connection = { cid, name, config };
  await host.call('new_database_window', { connection, closeConnectionsWindow: false, reopenIfExists: false });
  const opened = await openPage(host, { page: 'database', label: cid, theme, permissions, prepare });
  if (viewport) await opened.page.setViewportSize(viewport);
  if (connected) await opened.page.locator('.db-badge[data-state="connected"]').waitFor();
  return { ...opened, cid, connection };
}

// The connections window with the form of a new connection of `kind`.
export async function newForm(host, kind) {
  const opened = await openPage(host);
  await opened.page.getByRole('button', { name: 'New Connection' }).click();
  await opened.page.getByRole('menuitem', { name: kind, exact: true }).click();
  return opened;
}

export const fill = (page, label, value) => page.getByLabel(label, { exact: true }).fill(value);

// The answer dialog's title and text, dismissed.
export async function dialogAnswer(page) {
  const dialog = page.getByRole('alertdialog');
  await dialog.waitFor();
  const answer = { title: await dialog.locator('h2').textContent(), text: await dialog.locator('p').textContent() };
  await dialog.getByRole('button', { name: 'OK' }).click();
  await dialog.waitFor({ state: 'detached' });
  return answer;
}

// Clicks a connection form's Test and answers what the dialog said.
export async function testAnswer(page) {
  await page.getByRole('button', { name: 'Test', exact: true }).click();
  return dialogAnswer(page);
}

// The form's Proxy tab set to an SSH tunnel into `sshd` (servers.mjs's startSshd), its private
// key (`key`, the server's client key unless told) imported from a file as a user does.
export async function setTunnel(page, sshd, key = sshd.clientKey) {
  await page.getByRole('tab', { name: 'Proxy' }).click();
  await page.getByRole('group', { name: 'Proxy' }).getByRole('button', { name: 'SSH', exact: true }).click();
  await fill(page, 'Host', sshd.host);
  await fill(page, 'Port', String(sshd.port));
  await fill(page, 'User', sshd.user);
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Import Private Key' }).click();
  await (await chooser).setFiles({ name: 'id_ed25519', mimeType: 'text/plain', buffer: Buffer.from(key) });
  await page.getByRole('button', { name: 'Private Key' }).waitFor();
}

// Switches the page's colour scheme as the desktop would, and waits until the page has taken it
// (its root names the theme), so that a picture taken next shows that theme.
export async function setTheme(page, theme) {
  await page.emulateMedia({ colorScheme: theme });
  await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
}
