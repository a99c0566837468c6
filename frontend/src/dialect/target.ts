// The table a statement's rows come from, where the statement says so plainly: a SELECT from one
// table (or view), without joins, unions or a subquery in its FROM. An INSERT of such rows can
// name that table; any other statement's rows belong to no table this page can tell.
import { capabilities, nameQuote, type SqlKind } from './kinds';
import { hasSchemas, type Entry } from './quote';

// One name as the kind writes it: quoted (the quote doubled inside) or bare.
const namePattern: Record<string, string> = {
  double: '"(?:[^"]|"")+"',
  backtick: '`(?:[^`]|``)+`',
  bracket: '\\[(?:[^\\]]|\\]\\])+\\]',
  none: '(?!)',
};
const bare = '[A-Za-z_][A-Za-z0-9_$]*';
// What may follow the table: an alias, then the end or a clause that keeps the rows the table's.
const tail = String.raw`(?:\s+(?:AS\s+)?(?!(?:WHERE|ORDER|LIMIT|OFFSET|FETCH|GROUP|FOR|WINDOW|QUALIFY)\b)${bare})?\s*(?:(?:WHERE|ORDER|LIMIT|OFFSET|FETCH|FOR)\b[\s\S]*)?;?\s*$`;

function unquote(kind: SqlKind, name: string): string {
  const q = nameQuote(kind) ?? 'double';
  if (q === 'double' && name.startsWith('"')) return name.slice(1, -1).replaceAll('""', '"');
  if (q === 'backtick' && name.startsWith('`')) return name.slice(1, -1).replaceAll('``', '`');
  if (q === 'bracket' && name.startsWith('[')) return name.slice(1, -1).replaceAll(']]', ']');
  // A bare name is folded as the server folds it: to lower case in the PostgreSQL family.
  return capabilities.foldsNamesLower.has(kind) ? name.toLowerCase() : name;
}

export function selectTarget(kind: SqlKind, sql: string): Entry | null {
  const name = `(${namePattern[nameQuote(kind) ?? 'double']}|${bare})`;
  const re = new RegExp(String.raw`^\s*SELECT\s+(?:(?!\b(?:FROM|SELECT)\b)[\s\S])*?\bFROM\s+${name}(?:\s*\.\s*${name})?${tail}`, 'i');
  const text = stripComments(sql);
  // Rows of several selects are not one table's.
  if (/\b(?:UNION|INTERSECT|EXCEPT|MINUS)\b/i.test(text)) return null;
  const m = re.exec(text);
  if (!m) return null;
  const [first, second] = [m[1], m[2]];
  if (second === undefined) return { schema: '', table: unquote(kind, first) };
  return hasSchemas(kind) ? { schema: unquote(kind, first), table: unquote(kind, second) } : null;
}

// Comments before or after the statement do not hide its table; text inside quotes is kept.
function stripComments(sql: string): string {
  return sql.replace(/('(?:[^']|'')*'|"(?:[^"]|"")*"|`(?:[^`]|``)*`)|--[^\n]*|\/\*[\s\S]*?\*\//g, (all, quoted: string | undefined) => quoted ?? ' ');
}
