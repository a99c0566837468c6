/* A scripted DuckDB-interface driver for the ownership rules: it counts the query handles it
 * makes and frees, and answers one row of one text cell. Built once without each of the query
 * exports (TS_MOCK_WITHOUT_...), to show that a query handle is never left unfreed. */
#include <stdint.h>

#include "duckdb/driver_abi.h"

#define TS_EXPORT __attribute__((visibility("default")))

typedef struct MockCounts {
  int connects, closes, queries, free_queries;
} MockCounts;

static MockCounts counts;
static int handle_token;

TS_EXPORT MockCounts* ts_mock_counts(void) { return &counts; }

TS_EXPORT void* ts_connect(const TsDriverStr* path, uint8_t read_only, TsDriverStr* error) {
  (void)path;
  (void)read_only;
  (void)error;
  ++counts.connects;
  return &handle_token;
}

TS_EXPORT void ts_close(void* connection) {
  (void)connection;
  ++counts.closes;
}

TS_EXPORT void ts_execute(void* connection, const TsDriverStr* sql, TsDriverStr* error) {
  (void)connection;
  (void)sql;
  (void)error;
}

TS_EXPORT void* ts_query(void* connection, const TsDriverStr* sql, TsDriverStr* error) {
  (void)connection;
  (void)sql;
  (void)error;
  ++counts.queries;
  return &counts;
}

#ifndef TS_MOCK_WITHOUT_QUERY_META
TS_EXPORT void ts_query_meta(TsDuckDbQueryMeta* meta, void* query) {
  (void)query;
  meta->column_count = 1;
  meta->row_count = 1;
  meta->rows_affected = 0;
  meta->elapsed_ms = 0;
}
#endif

#ifndef TS_MOCK_WITHOUT_QUERY_COLUMN
TS_EXPORT void ts_query_column(TsDriverColumn* column, void* query, uint64_t index) {
  (void)query;
  (void)index;
  column->name.data = "c";
  column->name.len = 1;
  column->type.data = "VARCHAR";
  column->type.len = 7;
}
#endif

#ifndef TS_MOCK_WITHOUT_QUERY_VALUE
TS_EXPORT void ts_query_value(TsDriverValue* value, void* query, uint64_t row, uint64_t column) {
  static const char cell_text[] = "ok";
  (void)query;
  (void)row;
  (void)column;
  value->kind = TS_DUCKDB_TEXT;
  value->payload.data = cell_text;
  value->len = 2;
}
#endif

#ifndef TS_MOCK_WITHOUT_FREE_QUERY
TS_EXPORT void ts_free_query(void* query) {
  (void)query;
  ++counts.free_queries;
}
#endif

TS_EXPORT void ts_free_error(TsDriverStr* error) { (void)error; }
