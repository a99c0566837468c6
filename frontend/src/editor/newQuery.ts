// A new empty saved query, from the query panel's "New Query" or the quick search's: named
// apart from the connection's other queries, and its editor takes the focus once its tab has
// loaded, so that what the user types next goes into it (not to the button that made it).
import * as commands from './commands';

export const newQueryBase = 'SQL Query';

// "SQL Query" while no query has that name, then the first free of "SQL Query 2", "SQL Query 3", …
export function newQueryName(taken: Iterable<string>): string {
  const names = new Set(taken);
  if (!names.has(newQueryBase)) return newQueryBase;
  for (let n = 2; ; n++) if (!names.has(`${newQueryBase} ${n}`)) return `${newQueryBase} ${n}`;
}

// The queries whose editor takes the focus when their tab has loaded its text (once each).
const focusOnLoad = new Set<string>();

// Whether the query's editor takes the focus now that its text is in (once each): not while the
// user has moved on to a dialog (the quick search) or to a field of their own meanwhile, where the
// keys they type are meant to go; a tab that is slow to load never takes them from there.
export function takeFocusOnLoad(qid: string): boolean {
  if (!focusOnLoad.delete(qid)) return false;
  const active = document.activeElement;
  if (!(active instanceof HTMLElement) || active === document.body) return true;
  return active.closest('[role="dialog"], [role="alertdialog"]') === null && !active.matches('input, textarea, select, [contenteditable="true"]');
}

// Creates the query for the connection `cid` and answers it; the names are read anew, since
// another window of the connection may have made queries since this one's list was read.
export async function createNewQuery(cid: string): Promise<commands.QueryItem> {
  const name = newQueryName((await commands.queryList(cid)).map((q) => q.name));
  const qid = await commands.createQuery(cid, name, '');
  focusOnLoad.add(qid);
  return { qid, name };
}
