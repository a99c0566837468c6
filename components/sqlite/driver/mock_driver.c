/* A scripted driver for the ownership rules of the SQLite-family interface: it counts the
 * calls the program makes and fails on request. SQL texts steer it:
 *   "fail"   every call with an error out-parameter reports "mock failure"
 *   "huge"   a query whose meta claims more rows than memory can hold
 *   "badutf8" an execute whose message holds a byte that is not UTF-8
 * Anything else succeeds with one row of one text cell. Built once more without each of the
 * query exports (TS_MOCK_WITHOUT_...), to show that a query handle is never left unfreed. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "sqlite/driver_abi.h"

#define TS_EXPORT __attribute__((visibility("default")))

typedef struct MockCounts {
  int connects, closes, queries, free_queries, free_errors, transactions;
  uint64_t last_statement_count;
  int close_delay_ms; /* how long ts_close takes, for the tests of who waits for a close */
} MockCounts;

static MockCounts counts;
static int handle_token;

TS_EXPORT MockCounts* ts_mock_counts(void) { return &counts; }

static int is(const TsDriverStr* s, const char* text) { return s->len == strlen(text) && memcmp(s->data, text, s->len) == 0; }

static void fail(TsDriverStr* error) {
  char* m = (char*)malloc(12);
  memcpy(m, "mock failure", 12);
  error->data = m;
  error->len = 12;
}

TS_EXPORT void* ts_connect(const void* args, TsDriverStr* error) {
  const TsSqliteConnectArgs* a = (const TsSqliteConnectArgs*)args;
  ++counts.connects;
  if (is(&a->path, "fail")) {
    fail(error);
    return (void*)1; /* must be ignored */
  }
  return &handle_token;
}

TS_EXPORT void ts_execute(void* c, const TsDriverStr* sql, TsDriverStr* error) {
  (void)c;
  if (is(sql, "fail")) fail(error);
  if (is(sql, "badutf8")) {
    /* A message with a byte that is not UTF-8, as an engine may echo from a file. */
    char* m = (char*)malloc(10);
    memcpy(m, "bad \xff byte", 10);
    error->data = m;
    error->len = 10;
  }
}

TS_EXPORT void* ts_query(void* c, const TsDriverStr* sql, TsDriverStr* error) {
  (void)c;
  ++counts.queries;
  if (is(sql, "fail")) {
    fail(error);
    return NULL;
  }
  return is(sql, "huge") ? (void*)2 : (void*)1;
}

#ifndef TS_MOCK_WITHOUT_QUERY_META
TS_EXPORT void ts_query_meta(TsSqliteQueryMeta* meta, void* q) {
  meta->column_count = 1;
  meta->row_count = q == (void*)2 ? UINT64_MAX / 4 : 1;
  meta->rows_affected = 0;
}
#endif

#ifndef TS_MOCK_WITHOUT_QUERY_COLUMN
TS_EXPORT void ts_query_column(TsDriverColumn* column, void* q, uint64_t i) {
  (void)q;
  (void)i;
  column->name.data = "c";
  column->name.len = 1;
  column->type.data = "";
  column->type.len = 0;
}
#endif

#ifndef TS_MOCK_WITHOUT_QUERY_VALUE
TS_EXPORT void ts_query_value(TsDriverValue* v, void* q, uint64_t r, uint64_t c) {
  (void)q;
  (void)r;
  (void)c;
  static const char cell_text[] = "ok";
  v->kind = TS_SQLITE_TEXT;
  v->payload.data = cell_text;
  v->len = 2;
}
#endif

#ifndef TS_MOCK_WITHOUT_FREE_QUERY
TS_EXPORT void ts_free_query(void* q) {
  (void)q;
  ++counts.free_queries;
}
#endif

TS_EXPORT void ts_free_error(TsDriverStr* error) {
  ++counts.free_errors;
  free((void*)error->data);
}

TS_EXPORT void ts_transaction(void* c, const TsDriverStr* statements, uint64_t count, TsDriverStr* error) {
  (void)c;
  (void)statements;
  (void)error;
  ++counts.transactions;
  counts.last_statement_count = count;
}

TS_EXPORT void ts_close(void* c) {
  (void)c;
  if (counts.close_delay_ms > 0) {
    struct timespec pause = {counts.close_delay_ms / 1000, (long)(counts.close_delay_ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
  }
  ++counts.closes;
}
