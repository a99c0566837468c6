// Where in a statement an engine's error text places the fault, when it places it at all:
// PostgreSQL's "Position: N" (characters from 1), the MySQL family's "near '…' at line N" (the
// text from the fault on, cut by the server), SQLite's `near "…": syntax error` (the token).
// Errors that name no place (a duplicate column, a missing table) have no spot.

export interface ErrorSpot {
  statement: number; // which of the statements given
  line: string; // the statement's line that holds the fault
  column: number; // characters into `line`
}

const pgPosition = /(?:^|, )Position: (\d+)(?:,|$)/;
const mysqlNear = /near '([\s\S]*)' at line (\d+)/;
const sqliteNear = /near "([^"]*)": syntax error/;

// The offset into `sql` (UTF-16 units) of the fault, or null.
export function faultOffset(error: string, sql: string): number | null {
  const pg = pgPosition.exec(error);
  if (pg) {
    const chars = Array.from(sql);
    const at = Number(pg[1]) - 1;
    return at >= 0 && at <= chars.length ? chars.slice(0, at).join('').length : null;
  }
  const my = mysqlNear.exec(error);
  if (my) {
    const lineStart = sql.split('\n').slice(0, Number(my[2]) - 1).reduce((n, l) => n + l.length + 1, 0);
    if (my[1] === '') return sql.trimEnd().length; // the statement ended too soon
    const at = sql.indexOf(my[1], lineStart);
    return at >= 0 ? at : null;
  }
  const lite = sqliteNear.exec(error);
  if (lite) {
    const at = sql.indexOf(lite[1]);
    return at >= 0 ? at : null;
  }
  return null;
}

// The spot in the one statement it can belong to; a position that could belong to several of
// them (PostgreSQL's counts within the failed statement only) is pointed at only when one was sent.
export function errorSpot(error: string, statements: readonly string[]): ErrorSpot | null {
  const positional = pgPosition.test(error);
  if (positional && statements.length !== 1) return null;
  for (let i = 0; i < statements.length; i++) {
    const sql = statements[i];
    const at = faultOffset(error, sql);
    if (at === null) continue;
    const start = sql.lastIndexOf('\n', at - 1) + 1;
    const end = sql.indexOf('\n', at);
    return { statement: i, line: sql.slice(start, end < 0 ? undefined : end), column: at - start };
  }
  return null;
}

// The line with a caret under the fault; tabs before it are kept so the caret lines up.
export function pointerText(spot: ErrorSpot): string {
  const lead = Array.from(spot.line.slice(0, spot.column)).map((c) => (c === '\t' ? '\t' : ' ')).join('');
  return `${spot.line}\n${lead}^`;
}
