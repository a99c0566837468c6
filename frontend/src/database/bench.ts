// A window started for the run-to-rows benchmark connects (to the benchmark's server where it
// names one) and opens an empty query tab, as a user's New Query does; the benchmark then types
// the statement and presses Ctrl+Enter through the X server (the query tab marks when it is
// ready for it), or the table the setup names, or (the tree benchmark) no tab at all; a chat the setup gives is stored and its panel opened. Never reached in a window the program was not
// started for it.
import type { ConnectionConfig, ConnectionItem } from '../connections/kinds';
import * as commands from '../editor/commands';
import { invoke } from '../runtime/ipc';
import { benchSetup, stageMark, watchLandmarks, type BenchSetup } from '../runtime/stages';
import type { WindowStore } from '../window/store';
import { createChat, updateChatMessages } from './commands';

// Until the tree's rows are drawn (its mark written).
const treeDrawn = () => new Promise<void>((resolve) => {
  const look = () => (document.querySelector('[data-testid="tree-row"]') ? requestAnimationFrame(() => resolve()) : setTimeout(look, 20));
  look();
});

export async function startBench(store: WindowStore, connection: ConnectionItem, connectAnswered = false): Promise<void> {
  const bench = benchSetup()!;
  // From the start: a window test may watch what a refused connect shows.
  watchLandmarks();
  try {
    await store.connect(bench.config ? { ...connection, config: bench.config as ConnectionConfig } : connection, connectAnswered);
    // A window test that watches the page sees a refused connect as the user does.
    if (store.status !== 'connected' && bench.watch) return;
    if (store.status !== 'connected') throw new Error('not connected');
    if (bench.tree) {
      // The tree reads and draws itself; the completion list is read once it has.
      if (bench.completion) {
        await treeDrawn();
        stageMark('completion', String((await store.catalogue.completion()).length));
      }
      return;
    }
    if (bench.calls) {
      await benchCalls(bench.calls);
      return;
    }
    if (bench.keys !== undefined) {
      // With where the calls' time went in the program meanwhile: ms a call to the command, in
      // it and back to WebKit, and the calls.
      const bare = (window as unknown as { webkit?: { messageHandlers?: Record<string, { postMessage(m: string): Promise<unknown> }> } }).webkit?.messageHandlers?.tessalunebench;
      await bare?.postMessage('stages');
      const ms = await benchKeyList(bench.keys);
      const s = JSON.parse(((await bare?.postMessage('stages')) as string | undefined) ?? '{"calls":0}') as Record<string, number>;
      const perCall = (ns: number | undefined) => ((ns ?? 0) / 1e6 / Math.max(1, s.calls)).toFixed(3);
      stageMark('keys', `${ms} ${perCall(s.to_command)} ${perCall(s.in_command)} ${perCall(s.to_reply)} ${s.calls}`);
      return;
    }
    if (bench.chat) {
      const id = await createChat(connection.cid);
      await updateChatMessages(id, bench.chat);
      if (!store.getState().chatPanel) await store.toggleChatPanel();
    }
    if (bench.table) {
      store.openTab({ kind: 'preview', schema: bench.table.schema, table: bench.table.table, tableType: 'table' });
      return;
    }
    const qid = await commands.createQuery(connection.cid, 'bench', '');
    store.openTab({ kind: 'query', qid, name: 'bench' });
  } catch (e) {
    stageMark('failed', String(e instanceof Error ? e.message : e));
  }
}

// The call benchmark's rounds, of three sides in turn (the order turned round each round):
// - ours: the runtime's own invoke, as every page calls;
// - direct: the same frame ("{command}\n{arguments}") posted to the program's call handler
//   itself, and its answer read as the runtime reads one (its line, then the JSON after it):
//   ours less this is the runtime's own part in the page;
// - bare: that frame posted to the program's bare handler, which answers with the frame as it
//   came, read alike: what WebKit's own channel costs.
// The program's stages (ns sums) are read from the bare handler after each side. A round marks
// "callround" with each side's ms a call over the round ("ours", "direct", "bare"), the
// shortest step the page's clock showed ("tick"), and ours' stages in the program in ms a call
// ("toCommand", "inCommand", "toReply").
// The rounds start on a settled page: a window's start goes on after its connect (the tree is read
// and drawn, the page makes calls of its own), and a first round timed meanwhile shares the page
// and the program with it. So the tree is drawn first, then the page waits until the program has
// seen no call for `quietFrames` frames in a row (at most `settleFrames`), marked "callsettled"
// with "{frames waited} {settled: 1 or 0}"; then each side makes one round of calls untimed, in the
// first round's order, before the timed rounds.
const quietFrames = 10;
const settleFrames = 600;

async function settled(bare: { postMessage(m: string): Promise<unknown> }): Promise<void> {
  await treeDrawn();
  const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));
  const calls = async () => (JSON.parse((await bare.postMessage('stages')) as string) as { calls: number }).calls;
  await calls();
  let quiet = 0;
  let frames = 0;
  while (quiet < quietFrames && frames < settleFrames) {
    await frame();
    frames++;
    quiet = (await calls()) === 0 ? quiet + 1 : 0;
  }
  stageMark('callsettled', `${frames} ${quiet >= quietFrames ? 1 : 0}`);
}

async function benchCalls(setup: NonNullable<BenchSetup['calls']>): Promise<void> {
  const handlers = (window as unknown as { webkit?: { messageHandlers?: Record<string, { postMessage(m: string): Promise<unknown> }> } }).webkit?.messageHandlers;
  const bare = handlers?.tessalunebench;
  const program = handlers?.tessalune;
  if (!bare || !program) throw new Error('no bare handler');
  const { command, calls, rounds } = setup;
  const posted = (to: { postMessage(m: string): Promise<unknown> }) => async (): Promise<unknown> => {
    const answer = (await to.postMessage(`${command}\n${JSON.stringify({})}`)) as string;
    const line = answer.indexOf('\n');
    return JSON.parse(answer.slice(line + 1));
  };
  const sides: Record<string, () => Promise<unknown>> = { ours: () => invoke(command, {}), direct: posted(program), bare: posted(bare) };
  let tick = Infinity;
  const side = async (call: () => Promise<unknown>) => {
    await bare.postMessage('stages');
    const t0 = performance.now();
    let last = t0;
    for (let i = 0; i < calls; i++) {
      await call();
      const now = performance.now();
      if (now > last && now - last < tick) tick = now - last;
      last = now;
    }
    const ms = (last - t0) / calls;
    const stages = JSON.parse((await bare.postMessage('stages')) as string) as Record<string, number>;
    return { ms, stages };
  };
  const names = Object.keys(sides);
  await settled(bare);
  for (const name of names) await side(sides[name]);
  tick = Infinity;
  for (let round = 0; round < rounds; round++) {
    const order = round % 2 === 0 ? names : [...names].reverse();
    const got: Record<string, { ms: number; stages: Record<string, number> }> = {};
    for (const name of order) got[name] = await side(sides[name]);
    const ours = got.ours.stages;
    const perCall = (ns: number) => ns / 1e6 / Math.max(1, ours.calls);
    stageMark('callround', JSON.stringify({
      round, ours: got.ours.ms, direct: got.direct.ms, bare: got.bare.ms, tick,
      toCommand: perCall(ours.to_command), inCommand: perCall(ours.in_command), toReply: perCall(ours.to_reply), timed: ours.calls,
    }));
  }
  stageMark('calls', String(rounds));
}

// The key list read to its end as the user sees it, in ms from Refresh: the list drawn anew with
// its first page, then the list's own "more" handler (what its button after the last key does:
// it reads the next page through the window's store, or does nothing while one is read) pressed
// again each time the page it read is listed, until the count shows `total` keys. The count is
// looked at, and a task let run, only every 16 presses: both are the benchmark's own work.
async function benchKeyList(total: number): Promise<number> {
  const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));
  const yieldTask = () => new Promise<void>((r) => { const c = new MessageChannel(); c.port1.onmessage = () => r(); c.port2.postMessage(0); });
  const count = () => document.querySelector('[data-testid="kv-count"]')?.textContent ?? '';
  const listed = () => /^[\d,]+ of /.test(count());
  while (!listed()) await frame();
  const all = new Intl.NumberFormat('en').format(total);
  const t0 = performance.now();
  const before = document.querySelector('[data-testid="key-list"]');
  (document.querySelector('.kv-bar button[aria-label="Refresh"]') as HTMLElement | null)?.click();
  const shown = () => { const l = document.querySelector('[data-testid="key-list"]'); return l !== before && l !== null && listed(); };
  while (!shown()) await frame();
  const list = document.querySelector('[data-testid="key-list"]') as HTMLElement;
  list.scrollTop = list.scrollHeight;
  let more: (() => Promise<void>) | null = null;
  while (!more) {
    await frame();
    const button = document.querySelector('[data-testid="kv-more"]') as (HTMLElement & Record<string, { onClick?: () => Promise<void> }>) | null;
    const props = button ? Object.keys(button).find((k) => k.startsWith('__reactProps$')) : undefined;
    more = props ? button![props].onClick ?? null : null;
  }
  for (let i = 1; ; i++) {
    await more();
    if (i % 16 !== 0) continue;
    if (count().startsWith(`${all} of`)) break;
    await yieldTask();
  }
  await frame();
  return performance.now() - t0;
}
