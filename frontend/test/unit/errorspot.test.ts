// Where an engine's error text places its fault in the statements sent, and the caret line
// drawn under it.
import { describe, expect, it } from 'vitest';
import { errorSpot, pointerText } from '../../src/ui/errorSpot';

describe('the spot an error names', () => {
  it.each([
    ['PostgreSQL counts characters from 1',
      'Severity: ERROR, Code: 42704, Message: type "nuumeric" does not exist, Position: 32', ['ALTER TABLE "t" ADD COLUMN "x" nuumeric'],
      { statement: 0, line: 'ALTER TABLE "t" ADD COLUMN "x" nuumeric', column: 31 }],
    ['PostgreSQL past a character of two UTF-16 units and a line break',
      'Severity: ERROR, Message: syntax error at or near "FORM", Position: 14', ["SELECT '😀'\n  FORM t"],
      { statement: 0, line: '  FORM t', column: 2 }],
    ['the MySQL family finds the quoted rest on its line',
      "Server error: ERROR 1064 (42000): You have an error in your SQL syntax; check the manual that corresponds to your MariaDB server version for the right syntax to use near 'FORM t' at line 2",
      ['SELECT 1;', 'SELECT a\nFORM t'], { statement: 1, line: 'FORM t', column: 0 }],
    ['the MySQL family at the end of the text',
      "Server error: ERROR 1064 (42000): ... to use near '' at line 1", ['SELECT a FROM'], { statement: 0, line: 'SELECT a FROM', column: 13 }],
    ['SQLite names the token', 'near "FORM": syntax error', ['SELECT a FORM t'], { statement: 0, line: 'SELECT a FORM t', column: 9 }],
  ])('%s', (_name, error, statements, spot) => {
    expect(errorSpot(error, statements)).toEqual(spot);
  });

  it.each([
    ['an error that names no place', "Server error: ERROR 1060 (42S21): Duplicate column name 'price'", ['ALTER TABLE t ADD price int']],
    ['a position that could be in any of several statements', 'Message: syntax error, Position: 3', ['SELECT 1', 'SELECT 2']],
    ['a position beyond the statement', 'Message: syntax error, Position: 99', ['SELECT 1']],
    ['a quoted rest the statement does not hold', "... near 'zzz' at line 1", ['SELECT 1']],
  ])('no spot for %s', (_name, error, statements) => {
    expect(errorSpot(error, statements)).toBeNull();
  });

  it('draws the caret under the fault, keeping the tabs before it', () => {
    expect(pointerText({ statement: 0, line: '\tSELECT x FORM t', column: 10 })).toBe('\tSELECT x FORM t\n\t         ^');
  });
});
