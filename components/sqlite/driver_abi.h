/* The `ts_` C interface of the SQLite and SQLCipher driver libraries (shared records in
 * dylib/abi.h).
 *
 * | record               | size | fields (offset)                                          |
 * |----------------------|------|----------------------------------------------------------|
 * | TsSqliteConnectArgs  | 24   | path (0), read_only (16, u8), 7 bytes padding            |
 * | TsSqlCipherConnectArgs| 40  | the same, then key (24)                                   |
 * | TsSqliteQueryMeta    | 24   | column_count (0), row_count (8), rows_affected (16)      |
 *
 * Value kinds: 0 null, 1 integer (i64), 2 real (f64), 3 blob, 4 text.
 *
 * | export          | arguments                                             | result        |
 * |-----------------|-------------------------------------------------------|---------------|
 * | ts_connect      | args, error                                           | connection    |
 * | ts_execute      | connection, sql, error                                | none          |
 * | ts_query        | connection, sql, error                                | query         |
 * | ts_query_within | connection, sql, byte limit, over limit (u8 out), error | query       |
 * | ts_query_into   | connection, sql, sink, rows affected (u64 out), stopped (u8 out), error | none |
 * | ts_query_meta   | meta to fill, query                                   | none          |
 * | ts_query_column | column to fill, query, column index                   | none          |
 * | ts_query_value  | value to fill, query, row index, column index         | none          |
 * | ts_query_release| query, row count                                      | none          |
 * | ts_free_query   | query                                                 | none          |
 * | ts_free_error   | error as filled                                       | none          |
 * | ts_transaction  | connection, statements, statement count, error        | none          |
 * | ts_close        | connection                                            | none          |
 * | ts_interrupt    | connection (from any thread, while a call runs on it) | none          |
 * | ts_in_transaction | connection                                          | u8            |
 *
 * ts_interrupt stops the statement running on the connection, which then fails with
 * "interrupted"; with none running it does nothing. Older drivers lack it.
 *
 * ts_in_transaction answers 1 while the connection is inside a transaction its statements began
 * (a BEGIN not yet committed or rolled back), 0 otherwise; it only reads the connection's
 * state. Older drivers lack it.
 *
 * ts_query_within is ts_query that stops stepping rows once the rows it keeps pass the byte
 * limit (0: none): it then frees them and answers no query, sets over limit to 1 and leaves the
 * error empty. Older drivers lack it; their results are built whole.
 *
 * ts_query_into runs the query as ts_query does, but hands each row to the program's sink as the
 * engine steps it instead of keeping the rows: `begin` for each statement whose rows count
 * (what the sink held before goes), `column` for each of its columns, then per row `row` and
 * one `cell` per column, in order. The texts a call lends live until the call returns. Where
 * `row` answers 0 the stepping ends there: stopped is set to 1 and the error left empty. Older
 * drivers lack it.
 *
 * ts_query_release tells the driver that every row before the given one has been read: their
 * memory may go back to the system, and they are not read again (a value of theirs then reads
 * as zeros). Reading the rows in order, the program holds only the rows not yet read beside
 * its own copy. Older drivers lack it.
 */
#ifndef TESSALUNE_SQLITE_DRIVER_ABI_H
#define TESSALUNE_SQLITE_DRIVER_ABI_H

#include "dylib/abi.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  TS_SQLITE_NULL = 0,
  TS_SQLITE_INTEGER = 1,
  TS_SQLITE_REAL = 2,
  TS_SQLITE_BLOB = 3,
  TS_SQLITE_TEXT = 4,
};

typedef struct TsSqliteConnectArgs {
  TsDriverStr path;
  uint8_t read_only;
} TsSqliteConnectArgs;

typedef struct TsSqlCipherConnectArgs {
  TsDriverStr path;
  uint8_t read_only;
  TsDriverStr key;
} TsSqlCipherConnectArgs;

typedef struct TsSqliteQueryMeta {
  uint64_t column_count;
  uint64_t row_count;
  uint64_t rows_affected;
} TsSqliteQueryMeta;

TS_ABI_ASSERT(sizeof(TsSqliteConnectArgs) == 24 && offsetof(TsSqliteConnectArgs, read_only) == 16, "TsSqliteConnectArgs layout");
TS_ABI_ASSERT(sizeof(TsSqlCipherConnectArgs) == 40 && offsetof(TsSqlCipherConnectArgs, key) == 24,
              "TsSqlCipherConnectArgs layout");
TS_ABI_ASSERT(sizeof(TsSqliteQueryMeta) == 24 && offsetof(TsSqliteQueryMeta, rows_affected) == 16, "TsSqliteQueryMeta layout");

/* The program's receiver of a query's rows (ts_query_into). */
typedef struct TsRowSink {
  void* context;
  void (*begin)(void* context, uint64_t column_count);
  void (*column)(void* context, const TsDriverColumn* column);
  int (*row)(void* context); /* 0: no more rows */
  void (*cell)(void* context, const TsDriverValue* value);
} TsRowSink;
typedef void* (*TsSqliteConnectFn)(const void* args, TsDriverStr* error);
typedef void (*TsSqliteExecuteFn)(void* connection, const TsDriverStr* sql, TsDriverStr* error);
typedef void* (*TsSqliteQueryFn)(void* connection, const TsDriverStr* sql, TsDriverStr* error);
typedef void* (*TsSqliteQueryWithinFn)(void* connection, const TsDriverStr* sql, uint64_t limit, uint8_t* over_limit,
                                       TsDriverStr* error);
typedef void (*TsSqliteQueryIntoFn)(void* connection, const TsDriverStr* sql, const TsRowSink* sink, uint64_t* rows_affected,
                                    uint8_t* stopped, TsDriverStr* error);
typedef void (*TsSqliteQueryMetaFn)(TsSqliteQueryMeta* meta, void* query);
typedef void (*TsQueryColumnFn)(TsDriverColumn* column, void* query, uint64_t column_index);
typedef void (*TsQueryValueFn)(TsDriverValue* value, void* query, uint64_t row, uint64_t column);
typedef void (*TsQueryReleaseFn)(void* query, uint64_t rows);
typedef void (*TsFreeQueryFn)(void* query);
typedef void (*TsFreeErrorFn)(TsDriverStr* error);
typedef void (*TsTransactionFn)(void* connection, const TsDriverStr* statements, uint64_t count, TsDriverStr* error);
typedef void (*TsCloseFn)(void* connection);
typedef void (*TsInterruptFn)(void* connection);
typedef uint8_t (*TsInTransactionFn)(void* connection);

#ifdef __cplusplus
}
#endif

#endif
