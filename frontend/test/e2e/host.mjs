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
const chromiumPath = process.env.TESSALUNE_CHROMIUM ?? '/usr/bin/chromium';

// 32 printable ASCII characters: the key the host seals saved configurations with.
const sealingKey = 'e2e-sealing-key-0123456789abcdef';

// `files`: folders the host's file facility serves (what a save dialog's answer may name);
// `env`: further environment of the host (a fake service's origin, for instance).
export async function startHost({ files = [], env = {} } = {}) {
  if (!existsSync(pageHostPath)) throw new Error(`page host not found at ${pageHostPath}: build it, or set TESSALUNE_PAGE_HOST`);
  if (!existsSync(chromiumPath)) throw new Error(`Chromium not found at ${chromiumPath}: install Debian's chromium`);
  const dir = mkdtempSync(join(tmpdir(), 'tessalune-e2e-'));
  const child = spawn(pageHostPath, ['--port', '0', ...files.flatMap((f) => ['--files', f])], {
    env: { ...process.env, ...env, XDG_CONFIG_HOME: join(dir, 'config'), TESSALUNE_SEALING_KEY: sealingKey },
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
      const r = await fetch(`${url}ipc/${command}`, { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Window-Label': label }, body: JSON.stringify(args) });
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

export async function openPage(host, { theme = 'light', page = 'connections', label = 'connections', permissions = [] } = {}) {
  const context = await host.browser.newContext({ viewport: { width: 900, height: 600 }, colorScheme: theme });
  if (permissions.length) await context.grantPermissions(permissions, { origin: host.url });
  const p = await context.newPage();
  const errors = [];
  p.on('pageerror', (e) => errors.push(e));
  await p.goto(`${host.url}${page}.html?label=${label}&theme=${theme}`);
  return { page: p, context, errors };
}
