// The built-in word lists of the SQL editor's completion: statement phrases common to every
// kind, and each family's keywords, functions and data types where the server does not list them.
import { byKind, sqliteGroup, type SqlKind } from '../dialect/kinds';

// Statement phrases offered for every kind but those with a list of their own.
export const commonPhrases: readonly string[] = [
  'ADD COLUMN', 'ADD CONSTRAINT', 'ALTER COLUMN', 'ALTER TABLE', 'ALTER VIEW', 'BEGIN TRANSACTION', 'CASE WHEN', 'COMMIT TRANSACTION',
  'CREATE DATABASE', 'CREATE INDEX', 'CREATE OR REPLACE VIEW', 'CREATE SCHEMA', 'CREATE TABLE', 'CREATE TRIGGER', 'CREATE UNIQUE INDEX',
  'CREATE VIEW', 'CROSS JOIN', 'DELETE FROM', 'DROP COLUMN', 'DROP CONSTRAINT', 'DROP DATABASE', 'DROP INDEX', 'DROP SCHEMA',
  'DROP TABLE', 'DROP TRIGGER', 'DROP VIEW', 'EXCEPT ALL', 'FOREIGN KEY', 'FULL OUTER JOIN', 'GROUP BY', 'IF EXISTS', 'IF NOT EXISTS',
  'INNER JOIN', 'INSERT INTO', 'INTERSECT ALL', 'IS NOT NULL', 'IS NULL', 'LEFT JOIN', 'LEFT OUTER JOIN', 'NOT BETWEEN', 'NOT EXISTS',
  'NOT IN', 'NOT LIKE', 'NOT NULL', 'ON DELETE CASCADE', 'ON UPDATE CASCADE', 'ORDER BY', 'PARTITION BY', 'PRIMARY KEY', 'RENAME COLUMN',
  'RENAME TO', 'RIGHT JOIN', 'RIGHT OUTER JOIN', 'SELECT DISTINCT', 'SET DEFAULT', 'SET NULL', 'UNION ALL', 'UPDATE SET',
  'ROLLBACK TRANSACTION',
];

const sqlKeywords = [
  'ALL', 'AND', 'ANY', 'AS', 'ASC', 'BETWEEN', 'BY', 'CASCADE', 'CASE', 'CHECK', 'COLUMN', 'CONSTRAINT', 'CREATE', 'CROSS', 'DEFAULT',
  'DELETE', 'DESC', 'DISTINCT', 'DROP', 'ELSE', 'END', 'EXCEPT', 'EXISTS', 'FALSE', 'FROM', 'FULL', 'GROUP', 'HAVING', 'IN', 'INDEX',
  'INNER', 'INSERT', 'INTERSECT', 'INTO', 'IS', 'JOIN', 'KEY', 'LEFT', 'LIKE', 'LIMIT', 'NOT', 'NULL', 'OFFSET', 'ON', 'OR', 'ORDER',
  'OUTER', 'PRIMARY', 'REFERENCES', 'RIGHT', 'SELECT', 'SET', 'TABLE', 'THEN', 'TRUE', 'UNION', 'UNIQUE', 'UPDATE', 'VALUES', 'VIEW',
  'WHEN', 'WHERE', 'WITH',
];

export const keywords = byKind<readonly string[]>([
  [sqliteGroup, [...sqlKeywords, 'ABORT', 'AUTOINCREMENT', 'ATTACH', 'DETACH', 'GLOB', 'PRAGMA', 'REINDEX', 'REPLACE', 'ROWID', 'VACUUM', 'WITHOUT']],
  [['PostgreSQL', 'CockroachDB'], [...sqlKeywords, 'ILIKE', 'RETURNING', 'SIMILAR', 'LATERAL', 'MATERIALIZED', 'SERIAL', 'VACUUM', 'ANALYZE', 'EXPLAIN']],
  [['MySQL', 'MariaDB', 'Manticore Search'], [...sqlKeywords, 'AUTO_INCREMENT', 'ENGINE', 'REGEXP', 'REPLACE', 'SHOW', 'DESCRIBE', 'EXPLAIN', 'USE']],
  ['MSSQL', [...sqlKeywords, 'TOP', 'IDENTITY', 'NOLOCK', 'OUTPUT', 'MERGE', 'PIVOT', 'UNPIVOT', 'GO', 'EXEC']],
  // Kinds whose keyword list stands alone, without the common phrases.
  ['ClickHouse', ['SELECT', 'FROM', 'WHERE', 'PREWHERE', 'GROUP BY', 'ORDER BY', 'LIMIT', 'SETTINGS', 'FORMAT', 'FINAL', 'SAMPLE', 'ARRAY JOIN', 'GLOBAL', 'ANY', 'ALL', 'ASOF', 'ENGINE', 'PARTITION BY', 'TTL', 'ALTER TABLE', 'OPTIMIZE TABLE', 'INSERT INTO', 'CREATE TABLE', 'DROP TABLE', 'SHOW TABLES', 'DESCRIBE TABLE', 'WITH']],
  ['Workers Analytics Engine', ['SELECT', 'FROM', 'WHERE', 'GROUP BY', 'ORDER BY', 'LIMIT', 'OFFSET', 'AND', 'OR', 'NOT', 'AS', 'ASC', 'DESC', 'INTERVAL', 'SHOW TABLES', 'FORMAT', 'CASE', 'WHEN', 'THEN', 'ELSE', 'END', 'IN', 'BETWEEN', 'LIKE', 'IS NULL', 'IS NOT NULL', 'DISTINCT']],
  ['R2 SQL', ['SELECT', 'FROM', 'WHERE', 'GROUP BY', 'ORDER BY', 'LIMIT', 'OFFSET', 'AND', 'OR', 'NOT', 'AS', 'ASC', 'DESC', 'SHOW NAMESPACES', 'SHOW TABLES', 'DESCRIBE', 'IN', 'BETWEEN', 'LIKE', 'IS NULL', 'IS NOT NULL', 'DISTINCT', 'HAVING', 'CASE', 'WHEN', 'THEN', 'END']],
  ['*', sqlKeywords],
]);

// Kinds whose own keyword list is used alone.
export const ownKeywordsOnly: ReadonlySet<SqlKind> = new Set(['ClickHouse', 'Workers Analytics Engine', 'R2 SQL']);

const commonFunctions = [
  'ABS', 'AVG', 'CAST', 'CEIL', 'CEILING', 'COALESCE', 'CONCAT', 'COUNT', 'CURRENT_DATE', 'CURRENT_TIME', 'CURRENT_TIMESTAMP', 'EXP',
  'FLOOR', 'GREATEST', 'LEAST', 'LENGTH', 'LN', 'LOG', 'LOWER', 'LTRIM', 'MAX', 'MIN', 'MOD', 'NULLIF', 'POWER', 'REPLACE', 'ROUND',
  'RTRIM', 'SIGN', 'SQRT', 'SUBSTRING', 'SUM', 'TRIM', 'UPPER', 'ROW_NUMBER', 'RANK', 'DENSE_RANK', 'LAG', 'LEAD', 'FIRST_VALUE',
  'LAST_VALUE', 'NTILE', 'PERCENT_RANK', 'CUME_DIST',
];

export const functions = byKind<readonly string[]>([
  [sqliteGroup, [...commonFunctions, 'char', 'date', 'datetime', 'glob', 'hex', 'ifnull', 'iif', 'instr', 'json', 'json_extract', 'json_object', 'json_array', 'julianday', 'last_insert_rowid', 'likelihood', 'printf', 'quote', 'random', 'randomblob', 'strftime', 'substr', 'time', 'total', 'typeof', 'unhex', 'unicode', 'unixepoch', 'zeroblob', 'group_concat', 'changes']],
  [['MySQL', 'MariaDB', 'Manticore Search'], [...commonFunctions, 'CONCAT_WS', 'CURDATE', 'CURTIME', 'DATE_ADD', 'DATE_FORMAT', 'DATE_SUB', 'DATEDIFF', 'FIND_IN_SET', 'FROM_UNIXTIME', 'GROUP_CONCAT', 'IF', 'IFNULL', 'INSTR', 'JSON_EXTRACT', 'JSON_OBJECT', 'JSON_ARRAY', 'LAST_INSERT_ID', 'LOCATE', 'LPAD', 'MD5', 'NOW', 'RAND', 'RPAD', 'SHA2', 'STR_TO_DATE', 'SUBSTRING_INDEX', 'UNIX_TIMESTAMP', 'UUID', 'YEAR', 'MONTH', 'DAY']],
  ['MSSQL', [...commonFunctions, 'CHARINDEX', 'CONVERT', 'DATEADD', 'DATEDIFF', 'DATENAME', 'DATEPART', 'FORMAT', 'GETDATE', 'GETUTCDATE', 'IIF', 'ISNULL', 'LEFT', 'LEN', 'NEWID', 'PATINDEX', 'QUOTENAME', 'RIGHT', 'SCOPE_IDENTITY', 'STRING_AGG', 'STUFF', 'SYSDATETIME', 'TRY_CAST', 'TRY_CONVERT', 'OBJECT_ID', 'DB_NAME', 'SCHEMA_NAME', 'STRING_SPLIT', 'JSON_VALUE']],
  ['Workers Analytics Engine', [...commonFunctions, 'quantileWeighted', 'toStartOfInterval', 'toUnixTimestamp', 'toDateTime', 'intDiv', 'if', 'now', 'formatDateTime', 'extract', 'position', 'toString', 'toUInt32', 'toFloat64', 'countIf', 'sumIf', 'avgIf', 'bitAnd', 'bitOr', 'bitXor', 'startsWith', 'endsWith', 'argMin', 'argMax', 'topK', 'min', 'max', 'uniq', 'toStartOfDay', 'toStartOfHour']],
  ['*', [...commonFunctions, 'ARRAY_AGG', 'DATE_TRUNC', 'EXTRACT', 'NOW', 'REGEXP_REPLACE', 'SPLIT_PART', 'STRING_AGG', 'TO_CHAR', 'TO_DATE', 'TO_TIMESTAMP', 'POSITION', 'LPAD', 'RPAD', 'MD5', 'RANDOM', 'LEFT', 'RIGHT', 'REVERSE', 'INITCAP', 'CHR', 'ASCII', 'GENERATE_SERIES', 'JSON_AGG', 'JSONB_BUILD_OBJECT', 'ROW_TO_JSON', 'UNNEST', 'AGE', 'TRUNC', 'PI']],
]);

export const dataTypes = byKind<readonly string[]>([
  [sqliteGroup, ['integer', 'text', 'blob', 'real']],
  [['PostgreSQL', 'CockroachDB'], ['bigint', 'bigserial', 'boolean', 'bytea', 'char', 'date', 'double precision', 'inet', 'integer', 'interval', 'json', 'jsonb', 'numeric', 'real', 'serial', 'smallint', 'text', 'time', 'timestamp', 'timestamptz', 'uuid', 'varchar']],
  [['MySQL', 'MariaDB', 'Manticore Search'], ['bigint', 'binary', 'bit', 'blob', 'char', 'date', 'datetime', 'decimal', 'double', 'enum', 'float', 'int', 'json', 'longblob', 'longtext', 'mediumint', 'mediumtext', 'set', 'smallint', 'text', 'time', 'timestamp', 'tinyint', 'varbinary', 'varchar', 'year']],
  ['MSSQL', ['bigint', 'binary', 'bit', 'char', 'date', 'datetime', 'datetime2', 'datetimeoffset', 'decimal', 'float', 'image', 'int', 'money', 'nchar', 'ntext', 'numeric', 'nvarchar', 'real', 'smalldatetime', 'smallint', 'text', 'time', 'tinyint', 'uniqueidentifier', 'varbinary', 'varchar', 'xml']],
  [['ClickHouse', 'Databend'], ['Array', 'Bool', 'Date', 'Date32', 'DateTime', 'DateTime64', 'Decimal', 'Enum8', 'FixedString', 'Float32', 'Float64', 'Int8', 'Int16', 'Int32', 'Int64', 'IPv4', 'IPv6', 'JSON', 'LowCardinality', 'Map', 'Nullable', 'String', 'Tuple', 'UInt8', 'UInt16', 'UInt32', 'UInt64', 'UUID']],
  ['BigQuery', ['ARRAY', 'BIGNUMERIC', 'BOOL', 'BYTES', 'DATE', 'DATETIME', 'FLOAT64', 'GEOGRAPHY', 'INT64', 'INTERVAL', 'JSON', 'NUMERIC', 'RANGE', 'STRING', 'STRUCT', 'TIME', 'TIMESTAMP']],
  ['Workers Analytics Engine', []],
  ['*', ['bigint', 'boolean', 'char', 'date', 'decimal', 'double', 'integer', 'interval', 'json', 'real', 'smallint', 'time', 'timestamp', 'tinyint', 'varbinary', 'varchar']],
]);
