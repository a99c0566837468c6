// The tree benchmark's mark of the window's opening (bench/window/open_tree_bench): the frame
// that first draws the tree's rows, once per page. Off in every other window: one test of a
// missing global.
import { useLayoutEffect } from 'react';
import { benchSetup, stageMark } from '../runtime/stages';

let marked = false;
let unseen = false;

// Draws lists that no window shows (the rows drawn ahead in standby): they mark nothing.
export function drawnUnseen(draw: () => void): void {
  unseen = true;
  try { draw(); } finally { unseen = false; }
}

// `drawn` rows of a list of `total` are in the page: the frame that paints them is marked.
export function useFirstRowsMark(drawn: number, total: number): void {
  useLayoutEffect(() => {
    if (marked || unseen || drawn === 0 || !benchSetup()?.tree) return;
    marked = true;
    requestAnimationFrame(() => stageMark('tree', `${drawn} ${total}`));
  }, [drawn, total]);
}
