// Stage marks of the run-to-rows benchmark (bench/window): when the program was started for it,
// it hands each window the benchmark's setup (for a server, the connection to run on), and the
// page writes one console line per stage of the answer, on the wall clock that the program's
// own marks use:
//
//   tessalune-stage {stage} {milliseconds since the Unix epoch} [{detail}]
//
// Off in every other window: a mark is then one test of a missing global.
export interface BenchSetup {
  // The server to run it on, in place of the window's own connection: a connection's record as
  // the connection list stores it (the database window reads it as such).
  config?: unknown;
  // A table to open in place of the empty query tab.
  table?: { schema: string; table: string };
  // A chat to store on the connection, its messages as the chat panel stores them, and the
  // panel to open on it.
  chat?: unknown[];
  // Parts of the page to report as the window tests drive it: name to CSS selector. Each time
  // the first visible element a selector finds appears, changes its text or place, or goes, a
  // "seen" mark says so: {"name":…,"text":…,"box":[left,top,width,height]}, or {"name":…} once gone.
  watch?: Record<string, string>;
  // Frames to move the result grid from its first row to its end over, once the rows are drawn
  // (as a drag of its scrollbar moves it); a "scrolled" mark then gives the longest time between
  // two of those frames and the 95th percentile: "{longest} {p95}".
  scroll?: number;
  // The window's opening as the tree benchmark times it: the window connects and opens no tab,
  // the schema tree marks "tree" in the frame that first draws its rows ("{rows drawn} {tables}"),
  // and each catalogue read marks "read" with its statement as JSON, for the benchmark to give
  // the engine's own client the same reads. With `completion`, the completion list is then read
  // as a query tab reads it and marked "completion" with its length.
  tree?: boolean;
  completion?: boolean;
  // The call benchmark (bench/window/call_bench): once connected, the window opens no tab and
  // calls `command` (no arguments) `calls` times in a row as the pages call, in `rounds` rounds,
  // each beside the same calls to the program's bare script-message handler; a "callround" mark
  // per round, then "calls".
  calls?: { command: string; calls: number; rounds: number };
  // The key list benchmark (bench/window/call_bench): once the key browser has listed its first
  // keys, Refresh is pressed and the list read to its end as the user reads it, by the list's own
  // "more" button after each page, until its count shows all `keys`; a "keys" mark then gives the
  // ms from Refresh.
  keys?: number;
}

export function benchSetup(): BenchSetup | null {
  return typeof window === 'undefined' ? null : window.__TESSALUNE_BENCH__ ?? null;
}

export function stageMark(stage: string, detail?: string): void {
  if (!benchSetup()) return;
  const at = (performance.timeOrigin + performance.now()).toFixed(3);
  console.log(`tessalune-stage ${stage} ${at}${detail === undefined ? '' : ` ${detail}`}`);
}

// The longest time between two frames from now until `stop` is called, marked as "frame"
// with when that wait ended (ms from now).
export function watchFrames(): () => void {
  if (!benchSetup()) return () => {};
  const start = performance.now();
  let last = start;
  let longest = 0;
  let endedAt = 0; // when the longest wait ended, from the start of the watch
  let on = true;
  const tick = () => {
    const now = performance.now();
    if (now - last > longest) { longest = now - last; endedAt = now - start; }
    last = now;
    if (on) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  return () => {
    on = false;
    tick();
    stageMark('frame', `${longest.toFixed(1)} ${endedAt.toFixed(1)}`);
  };
}

// Moves `scroller` from its top to its end in even steps over `frames` frames, one step a frame,
// and marks the time between frames as "scrolled".
export function scrollToEnd(scroller: HTMLElement, frames: number): void {
  const end = scroller.scrollHeight - scroller.clientHeight;
  const gaps: number[] = [];
  let step = 0;
  let last = 0;
  const next = (now: number) => {
    if (step > 0) gaps.push(now - last);
    last = now;
    if (step > frames) {
      gaps.sort((a, b) => a - b);
      stageMark('scrolled', `${gaps[gaps.length - 1].toFixed(1)} ${gaps[Math.floor((gaps.length - 1) * 0.95)].toFixed(1)}`);
      return;
    }
    scroller.scrollTop = Math.round((end * step) / frames);
    step++;
    requestAnimationFrame(next);
  };
  requestAnimationFrame(next);
}

// Starts the marks of the bench setup's `watch` list; they follow the page until it unloads.
export function watchLandmarks(): void {
  const watch = benchSetup()?.watch;
  if (!watch) return;
  const last = new Map<string, string>();
  let queued = false;
  const look = () => {
    queued = false;
    for (const [name, selector] of Object.entries(watch)) {
      // What the user can neither see nor reach (the results pane made ready out of sight, under
      // `inert`) is not a landmark of theirs.
      const el = [...document.querySelectorAll(selector)].find((e) => e instanceof HTMLElement && e.checkVisibility() && !e.closest('[inert]'));
      const r = el?.getBoundingClientRect();
      const seen = el && r ? JSON.stringify({ name, text: (el.textContent ?? '').trim(), box: [r.left, r.top, r.width, r.height].map(Math.round) })
        : JSON.stringify({ name });
      if (last.get(name) === seen || (!el && !last.has(name))) continue;
      last.set(name, seen);
      stageMark('seen', seen);
    }
  };
  // Looked at once per frame at most, after the page changed.
  const queue = () => { if (!queued) { queued = true; requestAnimationFrame(look); } };
  new MutationObserver(queue).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  window.addEventListener('resize', queue);
  queue();
}

declare global {
  interface Window {
    __TESSALUNE_BENCH__?: BenchSetup;
  }
}
