// `npm test`: the type check of the page code (tsc, counted as one test), the unit tests
// (Vitest), then the end-to-end tests (Playwright against the page host), quietly; failures
// are told in full. Ends with each file's wall time, slowest first, so the files that hold a
// run up are plain to see, then one line "N passed, N failed, N skipped"; exits non-zero when
// anything failed. A skipped test (or one marked to do) is counted as skipped, never as passed.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { run } from 'node:test';

const here = new URL('.', import.meta.url).pathname;
const frontend = join(here, '..');
let passed = 0;
let failed = 0;
let skipped = 0;
const times = []; // [milliseconds, file] for every test file, unit and end to end

// The type check: the whole page code and its unit tests, as frontend/tsconfig.json sets them.
const types = spawnSync(process.execPath, [join(frontend, 'node_modules/typescript/bin/tsc'), '--noEmit', '-p', frontend],
  { cwd: frontend, encoding: 'utf8' });
if (types.status === 0) passed += 1;
else {
  failed += 1;
  console.log(`FAIL type check (tsc --noEmit)\n${types.stdout}${types.stderr}${types.error ?? ''}`);
}

// Unit tests: Vitest writes its counts to a JSON report; its own output is shown only on failure.
const out = mkdtempSync(join(tmpdir(), 'tessalune-vitest-'));
const report = join(out, 'report.json');
const unit = spawnSync(process.execPath, [join(frontend, 'node_modules/vitest/vitest.mjs'), 'run', '--reporter=json', `--outputFile=${report}`],
  { cwd: frontend, encoding: 'utf8' });
try {
  const r = JSON.parse(readFileSync(report, 'utf8'));
  for (const file of r.testResults) times.push([file.endTime - file.startTime, relative(frontend, file.name)]);
  passed += r.numPassedTests;
  failed += r.numFailedTests;
  skipped += r.numPendingTests + r.numTodoTests;
  if (r.numFailedTests > 0 || unit.status !== 0) {
    for (const file of r.testResults) {
      for (const t of file.assertionResults) {
        if (t.status === 'failed') console.log(`FAIL ${file.name}: ${t.fullName}\n${t.failureMessages.join('\n')}`);
      }
      if (file.status === 'failed' && file.assertionResults.length === 0) console.log(`FAIL ${file.name}: ${file.message}`);
    }
    if (r.numFailedTests === 0) failed += 1; // a file that failed to load
  }
} catch {
  console.log(unit.stdout, unit.stderr);
  failed += 1;
}
rmSync(out, { recursive: true, force: true });

// End-to-end tests: node's test runner, counted from its events.
const e2eDir = join(here, 'e2e');
// Each file starts its own page host, browser and servers, and spends most of its time waiting
// on them, so a few files run at once: two on a two-core machine, up to four on more
// (TESSALUNE_PAGE_JOBS sets it). The files that take longest start first, so that none of them
// starts last and runs on alone.
const longest = ['perkind', 'firsthour', 'kv', 'settings', 'duckdb', 'diagram', 'dashboard', 'quicksearch', 'query'];
const rank = (f) => { const i = longest.indexOf(f.replace(/\.test\.mjs$/, '')); return i < 0 ? longest.length : i; };
const files = readdirSync(e2eDir).filter((f) => f.endsWith('.test.mjs'))
  .sort((a, b) => rank(a) - rank(b) || a.localeCompare(b)).map((f) => join(e2eDir, f));
const jobs = Number(process.env.TESSALUNE_PAGE_JOBS) || Math.max(2, Math.min(4, Math.floor(availableParallelism() / 2)));
if (files.length > 0) {
  const stream = run({ files, concurrency: jobs });
  for await (const event of stream) {
    // Each file runs in its own process; its closing event, named after the file, carries the
    // process's whole time, hooks and server start-up included.
    if (event.type === 'test:complete' && event.data.nesting === 0 && event.data.name === event.data.file) {
      times.push([event.data.details.duration_ms, relative(frontend, event.data.file)]);
    }
    // node's runner reports a skipped test as passed, with `skip` (or `todo`) set.
    if (event.type === 'test:pass' && event.data.details?.type !== 'suite') {
      if (event.data.skip !== undefined || event.data.todo !== undefined) skipped += 1;
      else passed += 1;
    }
    if (event.type === 'test:fail' && event.data.details?.type !== 'suite') {
      failed += 1;
      const err = event.data.details?.error;
      console.log(`FAIL ${event.data.file ?? ''}: ${event.data.name}\n${err?.cause?.stack ?? err?.stack ?? err}`);
    }
  }
}

console.log('Time per file, slowest first:');
for (const [ms, file] of times.sort((a, b) => b[0] - a[0])) console.log(`${(ms / 1000).toFixed(1).padStart(8)} s  ${file}`);
console.log(`${passed} passed, ${failed} failed, ${skipped} skipped`);
process.exit(failed === 0 ? 0 : 1);
