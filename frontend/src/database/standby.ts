// A database window's page can be loaded ahead of its window, in standby: the program builds the
// next window's view a while after a window opened and loads this page in it with
// __TESSALUNE_STANDBY__ set and no connection. The page's scripts are then read, parsed and run,
// and it waits; it calls nothing (it belongs to no window yet) and sends nothing early: its one
// message to the call handler, which readies WebKit's way there, is no call, and the program
// refuses it (runtime/earlyCalls.ts, readyCallHandler). When a window takes it, the program runs
// the window's own scripts in it (its __CONNECTION among them) and then __TESSALUNE_WAKE__, which
// starts the page as if it had just loaded for that window. A page loaded for its window (every
// later load, and everywhere outside the program) starts at once.
//
// What the page draws in standby (the window's frame, before it has a connection) may call the
// program as it mounts; those calls wait for the wake and then go out, in their order, after the
// window's own start (runtime/ipc.ts, holdCalls).

import { holdCalls } from '../runtime/ipc';
import { stageMark } from '../runtime/stages';

declare global {
  // eslint-disable-next-line no-var
  var __TESSALUNE_STANDBY__: boolean | undefined;
  // eslint-disable-next-line no-var
  var __TESSALUNE_WAKE__: (() => boolean) | undefined;
  // eslint-disable-next-line no-var
  var __TESSALUNE_TAKEN_AT__: number | undefined;
}

export const inStandby = (): boolean => globalThis.__TESSALUNE_STANDBY__ === true;

// When the page was handed its window (ms since the epoch, as performance.timeOrigin); none for
// a page loaded for its window.
export const takenAt = (): number | undefined => globalThis.__TESSALUNE_TAKEN_AT__;

// Runs `start` now, or, on a page in standby, when its window takes it: once, however often the
// wake is called (it answers whether this call started the page). `ahead` is what a page in
// standby does before it is taken (it settles once done); its calls go out after the wake.
export function startWhenTaken(start: () => void, ahead?: () => Promise<void>): void {
  if (!inStandby()) {
    start();
    return;
  }
  let taken = () => {};
  holdCalls(new Promise<void>((resolve) => { taken = resolve; }));
  globalThis.__TESSALUNE_WAKE__ = () => {
    if (!inStandby()) return false;
    globalThis.__TESSALUNE_STANDBY__ = false;
    globalThis.__TESSALUNE_WAKE__ = undefined;
    globalThis.__TESSALUNE_TAKEN_AT__ = performance.timeOrigin + performance.now();
    try {
      start();
    } finally {
      taken();
    }
    return true;
  };
  // The window tests and the tree benchmark wait for the page to be ready before opening a window.
  const ready = () => stageMark('standby');
  if (ahead) void ahead().then(ready, ready);
  else ready();
}
