/* The `ts_` C interface of the DuckDB driver library (shared records in dylib/abi.h).
 *
 * | record            | size | fields (offset)                                               |
 * |-------------------|------|---------------------------------------------------------------|
 * | TsDuckDbQueryMeta | 32   | column_count (0), row_count (8), rows_affected (16),          |
 * |                   |      | elapsed_ms (24, u32), 4 bytes padding                         |
 *
 * Value kinds: 0 null, 1 boolean, 2 i8, 3 i16, 4 i32, 5 i64, 6 u8, 7 u16, 8 u32, 9 u64,
 * 10 f32, 11 f64, 12 text, 13 blob. Every other engine type arrives as the engine's text of the
 * value; a variant or a geometry, and a value holding one, as the engine's CAST(... AS VARCHAR).
 *
 * | export          | arguments                                      | result         |
 * |-----------------|------------------------------------------------|----------------|
 * | ts_connect      | path, read_only (u8), error                    | connection     |
 * | ts_execute      | connection, sql, error                         | none           |
 * | ts_query        | connection, sql, error                         | query          |
 * | ts_query_within | connection, sql, byte limit, over limit (u8 out), error | query |
 * | ts_query_meta   | meta to fill, query                            | none           |
 * | ts_query_column | column to fill, query, column index            | none           |
 * | ts_query_value  | value to fill, query, row index, column index  | none           |
 * | ts_free_query   | query                                          | none           |
 * | ts_free_error   | error as filled                                | none           |
 * | ts_clone        | connection, error                              | new connection |
 * | ts_close        | connection                                     | none           |
 * | ts_interrupt    | connection (from any thread, while a call runs on it) | none         |
 *
 * ts_query_within is ts_query that stops fetching rows once those it keeps pass the byte limit
 * (0: none): a SELECT's as the engine streams them, another statement's from the result the
 * engine has built. It then frees them, ends the statement, answers no query, sets over limit
 * to 1 and leaves the error empty. Older drivers lack it; their results are built whole.
 */
#ifndef TESSALUNE_DUCKDB_DRIVER_ABI_H
#define TESSALUNE_DUCKDB_DRIVER_ABI_H

#include "dylib/abi.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  TS_DUCKDB_NULL = 0,
  TS_DUCKDB_BOOL = 1,
  TS_DUCKDB_I8 = 2,
  TS_DUCKDB_I16 = 3,
  TS_DUCKDB_I32 = 4,
  TS_DUCKDB_I64 = 5,
  TS_DUCKDB_U8 = 6,
  TS_DUCKDB_U16 = 7,
  TS_DUCKDB_U32 = 8,
  TS_DUCKDB_U64 = 9,
  TS_DUCKDB_F32 = 10,
  TS_DUCKDB_F64 = 11,
  TS_DUCKDB_TEXT = 12,
  TS_DUCKDB_BLOB = 13,
};

typedef struct TsDuckDbQueryMeta {
  uint64_t column_count;
  uint64_t row_count;
  uint64_t rows_affected;
  uint32_t elapsed_ms;
} TsDuckDbQueryMeta;

TS_ABI_ASSERT(sizeof(TsDuckDbQueryMeta) == 32 && offsetof(TsDuckDbQueryMeta, elapsed_ms) == 24, "TsDuckDbQueryMeta layout");

typedef void* (*TsDuckDbConnectFn)(const TsDriverStr* path, uint8_t read_only, TsDriverStr* error);
typedef void (*TsDuckDbExecuteFn)(void* connection, const TsDriverStr* sql, TsDriverStr* error);
typedef void* (*TsDuckDbQueryFn)(void* connection, const TsDriverStr* sql, TsDriverStr* error);
typedef void* (*TsDuckDbQueryWithinFn)(void* connection, const TsDriverStr* sql, uint64_t limit, uint8_t* over_limit,
                                       TsDriverStr* error);
typedef void (*TsDuckDbQueryMetaFn)(TsDuckDbQueryMeta* meta, void* query);
typedef void (*TsDuckDbQueryColumnFn)(TsDriverColumn* column, void* query, uint64_t column_index);
typedef void (*TsDuckDbQueryValueFn)(TsDriverValue* value, void* query, uint64_t row, uint64_t column);
typedef void (*TsDuckDbFreeQueryFn)(void* query);
typedef void (*TsDuckDbFreeErrorFn)(TsDriverStr* error);
typedef void* (*TsDuckDbCloneFn)(void* connection, TsDriverStr* error);
typedef void (*TsDuckDbCloseFn)(void* connection);
/* Stops the query running on the connection (it fails with the engine's interrupt error). */
typedef void (*TsDuckDbInterruptFn)(void* connection);

#ifdef __cplusplus
}
#endif

#endif
