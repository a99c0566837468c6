// A table tab of a database window, driven as a user drives it: opened from the schema tree with
// every column at one stored width, so that each cell's place on the grid is known; a cell
// edited by double-click in the cell viewer; the question about unsaved work answered.
import { steady } from './host.mjs';

// The grid's geometry once every column has the same stored width.
export const grid = { header: 32, row: 32, numbers: 56, width: 150, fkMark: 18 };

export const shownTable = (page) => page.locator('.db-tab-body:not([hidden]) [data-testid="table-view"]');

// Opens `table` of `schema` from the tree, the named columns all `grid.width` wide.
export async function openTable(page, table, { schema = 'public', columns = ['id', 'name', 'city'] } = {}) {
  await page.evaluate(([key, n, width]) => {
    sessionStorage.setItem(`ResizeView-${key}`, JSON.stringify(Object.fromEntries(n.map((c) => [c, width]))));
  }, [`${schema}.${table}`, columns, grid.width]);
  await page.getByTestId('tree-row').filter({ hasText: new RegExp(`^${table}$`) }).click();
  const view = shownTable(page);
  await view.getByTestId('result-grid').waitFor();
  return view;
}

// A point in a cell of the shown grid (row from 0, column from 0), or on its foreign-key mark.
export async function cellPoint(view, row, col, mark = false) {
  // Right after a tab switch the grid may still be laying out: its box is read once it shows
  // and has come to rest (on a busy machine the view's later reads can still move it, and a
  // double-click then lands on the row below the one meant).
  const scroller = view.locator('.grid-scroller');
  await scroller.waitFor({ state: 'visible' });
  const box = await steady(() => scroller.boundingBox());
  const right = grid.numbers + grid.width * (col + 1);
  const x = mark ? right - 4 - grid.fkMark / 2 : right - grid.width / 2;
  return { x: box.x + x, y: box.y + grid.header + row * grid.row + grid.row / 2 };
}

// Types `text` into a cell through the cell viewer; the commit card then offers the edit.
export async function editCell(page, view, row, col, text) {
  const p = await cellPoint(view, row, col);
  await page.mouse.dblclick(p.x, p.y);
  await page.locator('.cell-viewer .cell-text').fill(text);
  await page.locator('.cell-viewer').getByRole('button', { name: 'Ok' }).click();
  await view.getByTestId('commit-card').waitFor();
}

// The dialog that asks about unsaved work, answered with one of its buttons; answers its text.
export async function answerUnsaved(page, button) {
  const dialog = page.getByRole('alertdialog');
  await dialog.getByRole('heading', { name: 'Unsaved Changes' }).waitFor();
  const text = await dialog.locator('p').textContent();
  await dialog.getByRole('button', { name: button, exact: true }).click();
  await dialog.waitFor({ state: 'detached' });
  return text;
}
