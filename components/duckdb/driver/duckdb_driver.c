/* The DuckDB driver library: the `ts_` exports of duckdb/driver_abi.h over the engine's C API
 * in libduckdb.so (declared in engine_api.h). Only the `ts_` exports are visible.
 *
 * A connection handle owns one engine connection and shares its database with its clones: the
 * database is closed when the last handle on it is closed. A query keeps the engine's result;
 * cells are read from its chunks on request (`Query`, values.c), and the texts made for the
 * program are kept with the query until `ts_free_query`. A SELECT streams: the engine hands its
 * chunks over one by one, and `ts_query_within` stops fetching them (ending the statement) once
 * the chunks it keeps pass the byte limit it was given, so the engine never holds the whole
 * result first.
 */
#define _GNU_SOURCE
#include <stdatomic.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "duckdb/driver/engine_api.h"
#include "duckdb/driver/engine_text.h"
#include "duckdb/driver/values.h"
#include "duckdb/driver_abi.h"
#include "dylib/driver_support.h"

/* The engine's type names, by type number, for the column type text. */
static const char* const type_names[] = {
    "INVALID",
    "BOOLEAN",
    "TINYINT",
    "SMALLINT",
    "INTEGER",
    "BIGINT",
    "UTINYINT",
    "USMALLINT",
    "UINTEGER",
    "UBIGINT",
    "FLOAT",
    "DOUBLE",
    "TIMESTAMP",
    "DATE",
    "TIME",
    "INTERVAL",
    "HUGEINT",
    "VARCHAR",
    "BLOB",
    "DECIMAL",
    "TIMESTAMP_S",
    "TIMESTAMP_MS",
    "TIMESTAMP_NS",
    "ENUM",
    "LIST",
    "STRUCT",
    "MAP",
    "UUID",
    "UNION",
    "BIT",
    "TIME WITH TIME ZONE",
    "TIMESTAMP WITH TIME ZONE",
    "UHUGEINT",
    "ARRAY",
    "ANY",
    "BIGNUM",
    "NULL",
    "STRING_LITERAL",
    "INTEGER_LITERAL",
    "TIME_NS",
    "GEOMETRY",
    "VARIANT",
};

typedef struct SharedDatabase {
  duckdb_database db;
  atomic_int holders;
  TextSources texts; /* chunks lent for the engine's cast to text */
} SharedDatabase;

typedef struct Connection {
  SharedDatabase* shared;
  duckdb_connection conn;
  /* A second engine connection, made the first time a result needs the engine's text of its
   * cells (engine_text.h); it runs only those casts, under the same caller's turn. */
  duckdb_connection helper;
  int has_helper;
} Connection;

static void release_database(SharedDatabase* shared) {
  if (atomic_fetch_sub(&shared->holders, 1) == 1) {
    duckdb_close(&shared->db);
    text_sources_destroy(&shared->texts);
    free(shared);
  }
}

static Connection* connect_to(SharedDatabase* shared, TsDriverStr* error) {
  Connection* c = (Connection*)calloc(1, sizeof(Connection));
  if (!c) {
    set_error(error, ts_oom_text);
    return NULL;
  }
  if (duckdb_connect(shared->db, &c->conn) != DuckDBSuccess) {
    set_error(error, "could not connect to the database");
    free(c);
    return NULL;
  }
  atomic_fetch_add(&shared->holders, 1);
  c->shared = shared;
  return c;
}

TS_EXPORT void* ts_connect(const TsDriverStr* path_in, uint8_t read_only, TsDriverStr* error) {
  char* path = copy_text(path_in->data, path_in->len);
  SharedDatabase* shared = (SharedDatabase*)calloc(1, sizeof(SharedDatabase));
  duckdb_config config = NULL;
  if (!path || !shared || duckdb_create_config(&config) != DuckDBSuccess) {
    set_error(error, ts_oom_text);
    free(path);
    free(shared);
    return NULL;
  }
  if (read_only) duckdb_set_config(config, "access_mode", "READ_ONLY");
  char* open_error = NULL;
  /* An empty path opens a database in memory. */
  duckdb_state state = duckdb_open_ext(path_in->len ? path : NULL, &shared->db, config, &open_error);
  duckdb_destroy_config(&config);
  free(path);
  if (state != DuckDBSuccess) {
    set_error(error, open_error ? open_error : "could not open the database");
    if (open_error) duckdb_free(open_error);
    free(shared);
    return NULL;
  }
  atomic_init(&shared->holders, 1);
  text_sources_init(&shared->texts);
  Connection* c = connect_to(shared, error);
  release_database(shared); /* the connection holds it now, or nothing does */
  return c;
}

TS_EXPORT void* ts_clone(void* connection, TsDriverStr* error) { return connect_to(((Connection*)connection)->shared, error); }

/* Safe from another thread while the connection is open (the caller keeps it open). */
TS_EXPORT void ts_interrupt(void* connection) { duckdb_interrupt(((Connection*)connection)->conn); }

TS_EXPORT void ts_close(void* connection) {
  Connection* c = (Connection*)connection;
  if (!c) return;
  if (c->has_helper) duckdb_disconnect(&c->helper);
  duckdb_disconnect(&c->conn);
  release_database(c->shared);
  free(c);
}

static uint32_t elapsed_ms_since(const struct timespec* start) {
  struct timespec end;
  clock_gettime(CLOCK_MONOTONIC, &end);
  int64_t ms = (int64_t)(end.tv_sec - start->tv_sec) * 1000 + (end.tv_nsec - start->tv_nsec) / 1000000;
  if (ms < 0) ms = 0;
  return ms > (int64_t)UINT32_MAX ? UINT32_MAX : (uint32_t)ms;
}

/* Runs `sql` into `result`; on failure sets the error and leaves nothing to destroy. */
static int run(Connection* c, const TsDriverStr* sql, duckdb_result* result, TsDriverStr* error) {
  char* text = copy_text(sql->data, sql->len);
  if (!text) {
    set_error(error, ts_oom_text);
    return 0;
  }
  memset(result, 0, sizeof *result);
  duckdb_state state = duckdb_query(c->conn, text, result);
  free(text);
  if (state != DuckDBSuccess) {
    set_error(error, duckdb_result_error(result));
    duckdb_destroy_result(result);
    return 0;
  }
  return 1;
}

TS_EXPORT void ts_execute(void* connection, const TsDriverStr* sql, TsDriverStr* error) {
  duckdb_result result;
  if (run((Connection*)connection, sql, &result, error)) duckdb_destroy_result(&result);
}

TS_EXPORT void ts_free_query(void* query);

TS_EXPORT void ts_query_meta(TsDuckDbQueryMeta* meta, void* query) {
  const Query* q = (const Query*)query;
  memset(meta, 0, sizeof *meta);
  meta->column_count = q->column_count;
  meta->row_count = q->row_count;
  meta->rows_affected = q->rows_affected;
  meta->elapsed_ms = q->elapsed_ms;
}

TS_EXPORT void ts_query_column(TsDriverColumn* column, void* query, uint64_t index) {
  Query* q = (Query*)query;
  memset(column, 0, sizeof *column);
  if (index >= q->column_count) return;
  const char* name = duckdb_column_name(&q->result, index);
  duckdb_type type = q->types[index];
  const char* type_name = type >= 0 && (size_t)type < sizeof type_names / sizeof type_names[0] ? type_names[type] : "UNKNOWN";
  column->name.data = name ? name : "";
  column->name.len = name ? strlen(name) : 0;
  column->type.data = type_name;
  column->type.len = strlen(type_name);
}

/* Fetches the chunks of a whole result, until the bytes they hold pass `limit` (0: none): the
 * engine has built the result already, but each chunk fetched is a copy of its part. Returns 1
 * when every chunk is kept, 0 when the engine gives none back for an index or out of memory, -1
 * past the limit. */
static int fetch_chunks(Query* q, uint64_t limit) {
  q->chunk_count = duckdb_result_chunk_count(q->result);
  q->chunks = (duckdb_data_chunk*)calloc(q->chunk_count ? q->chunk_count : 1, sizeof(duckdb_data_chunk));
  q->chunk_starts = (uint64_t*)calloc(q->chunk_count + 1, sizeof(uint64_t));
  q->data = (const void**)calloc(q->column_count ? q->column_count : 1, sizeof(void*));
  q->validity = (const uint64_t**)calloc(q->column_count ? q->column_count : 1, sizeof(uint64_t*));
  if (!q->chunks || !q->chunk_starts || !q->data || !q->validity) return 0;
  uint64_t rows = 0;
  uint64_t held = 0;
  for (uint64_t i = 0; i < q->chunk_count; ++i) {
    q->chunks[i] = duckdb_result_get_chunk(q->result, i);
    if (!q->chunks[i]) return 0;
    q->chunk_starts[i] = rows;
    rows += duckdb_data_chunk_get_size(q->chunks[i]);
    held += chunk_bytes(q, q->chunks[i]);
    if (limit && held > limit) return -1;
  }
  q->chunk_starts[q->chunk_count] = rows;
  q->row_count = rows;
  if (q->chunk_count) select_chunk(q, 0);
  return 1;
}

static void free_chunks(Query* q) {
  if (q->chunks)
    for (uint64_t i = 0; i < q->chunk_count; ++i)
      if (q->chunks[i]) duckdb_destroy_data_chunk(&q->chunks[i]);
  free(q->chunks);
  free(q->chunk_starts);
  free((void*)q->data);
  free((void*)q->validity);
}

/* Runs a prepared statement that only its effect is wanted of, reading its rows chunk by chunk
 * so none is kept. */
static int run_for_effect(duckdb_prepared_statement prepared, TsDriverStr* error) {
  duckdb_result result;
  memset(&result, 0, sizeof result);
  if (duckdb_execute_prepared_streaming(prepared, &result) != DuckDBSuccess) {
    set_error(error, duckdb_result_error(&result));
    duckdb_destroy_result(&result);
    return 0;
  }
  for (duckdb_data_chunk chunk; (chunk = duckdb_fetch_chunk(result));) duckdb_destroy_data_chunk(&chunk);
  const char* failed = duckdb_result_error(&result);
  if (failed) set_error(error, failed);
  duckdb_destroy_result(&result);
  return failed == NULL;
}

/* Whether the last statement streams: a SELECT. Other statements (which report changed rows)
 * are read from the engine's materialised result. */
static int streams(duckdb_prepared_statement prepared) {
  return duckdb_prepared_statement_type(prepared) == ENGINE_STATEMENT_SELECT;
}

/* Fetches the streaming result's chunks and keeps them, until the bytes kept pass `limit` (0:
 * none). Returns 1 when every chunk is kept, 0 when out of memory or failed (error set), -1 past
 * the limit. */
static int stream_chunks(Query* q, uint64_t limit, TsDriverStr* error) {
  uint64_t capacity = 16;
  q->chunks = (duckdb_data_chunk*)calloc(capacity, sizeof(duckdb_data_chunk));
  q->chunk_starts = (uint64_t*)calloc(capacity + 1, sizeof(uint64_t));
  q->data = (const void**)calloc(q->column_count ? q->column_count : 1, sizeof(void*));
  q->validity = (const uint64_t**)calloc(q->column_count ? q->column_count : 1, sizeof(uint64_t*));
  if (!q->chunks || !q->chunk_starts || !q->data || !q->validity) goto oom;
  uint64_t rows = 0;
  uint64_t held = 0;
  for (duckdb_data_chunk chunk; (chunk = duckdb_fetch_chunk(q->result));) {
    if (q->chunk_count == capacity) {
      duckdb_data_chunk* chunks = (duckdb_data_chunk*)realloc(q->chunks, 2 * capacity * sizeof(duckdb_data_chunk));
      if (chunks) q->chunks = chunks;
      uint64_t* starts = chunks ? (uint64_t*)realloc(q->chunk_starts, (2 * capacity + 1) * sizeof(uint64_t)) : NULL;
      if (starts) q->chunk_starts = starts;
      if (!chunks || !starts) {
        duckdb_destroy_data_chunk(&chunk);
        goto oom;
      }
      capacity *= 2;
    }
    q->chunks[q->chunk_count] = chunk;
    q->chunk_starts[q->chunk_count] = rows;
    ++q->chunk_count;
    rows += duckdb_data_chunk_get_size(chunk);
    held += chunk_bytes(q, chunk);
    /* Past the answer memory limit: stop fetching; the caller lets go of what is held, which
     * also ends the statement in the engine. */
    if (limit && held > limit) return -1;
  }
  const char* failed = duckdb_result_error(&q->result);
  if (failed) {
    set_error(error, failed);
    return 0;
  }
  q->chunk_starts[q->chunk_count] = rows;
  q->row_count = rows;
  if (q->chunk_count) select_chunk(q, 0);
  return 1;
oom:
  set_error(error, ts_oom_text);
  return 0;
}

/* The prepared statement run into q's result, streamed or whole: 1, or 0 with the error set. */
static int execute_into(Query* q, duckdb_prepared_statement prepared, int streamed, TsDriverStr* error) {
  memset(&q->result, 0, sizeof q->result);
  const duckdb_state state =
      streamed ? duckdb_execute_prepared_streaming(prepared, &q->result) : duckdb_execute_prepared(prepared, &q->result);
  if (state != DuckDBSuccess) {
    set_error(error, duckdb_result_error(&q->result));
    duckdb_destroy_result(&q->result);
    memset(&q->result, 0, sizeof q->result);
    return 0;
  }
  if (!describe(q)) {
    set_error(error, ts_oom_text);
    return 0;
  }
  return 1;
}

/* A whole result's changed-row count and its chunks, kept up to `limit`: 1, 0 with the error
 * set, or -1 past the limit. */
static int take_whole(Query* q, uint64_t limit, TsDriverStr* error) {
  q->rows_affected = duckdb_rows_changed(&q->result);
  const int fetched = fetch_chunks(q, limit);
  if (fetched == 0) set_error(error, "could not read the query result");
  return fetched;
}

/* Gives the kept rows' variants and geometries (and values holding them) the engine's text,
 * counted against `limit` with the chunks (0: none). 1, 0 with the error set, or -1 past the
 * limit. */
static int cast_to_text(Connection* c, Query* q, uint64_t limit, TsDriverStr* error) {
  int any = 0;
  for (uint64_t i = 0; i < q->column_count; ++i) any |= needs_engine_text(&q->nodes[i]);
  if (!any) return 1;
  if (!c->has_helper) {
    if (duckdb_connect(c->shared->db, &c->helper) != DuckDBSuccess) {
      set_error(error, "could not connect to the database");
      return 0;
    }
    c->has_helper = 1;
  }
  uint64_t bytes = 0;
  for (uint64_t i = 0; i < q->chunk_count; ++i) bytes += chunk_bytes(q, q->chunks[i]);
  if (!engine_texts(&c->shared->texts, c->helper, q, &bytes, error)) return 0;
  return limit && bytes > limit ? -1 : 1;
}

/* Runs the statements of `sql` in turn and keeps the last one's result in `q`. Returns 1 on
 * success, 0 on failure (error set), -1 past the limit. */
static int run_within(Connection* c, const TsDriverStr* sql, uint64_t limit, Query* q, TsDriverStr* error) {
  char* text = copy_text(sql->data, sql->len);
  if (!text) {
    set_error(error, ts_oom_text);
    return 0;
  }
  duckdb_extracted_statements extracted = NULL;
  const idx_t count = duckdb_extract_statements(c->conn, text, &extracted);
  if (count == 0) {
    /* No statement, or text the parser refuses: the engine's own answer to it. */
    duckdb_destroy_extracted(&extracted);
    int ok = run(c, sql, &q->result, error);
    free(text);
    if (!ok) return 0;
    if (!describe(q)) {
      set_error(error, ts_oom_text);
      return 0;
    }
    const int taken = take_whole(q, limit, error);
    return taken == 1 ? cast_to_text(c, q, limit, error) : taken;
  }
  free(text);
  int outcome = 1;
  for (idx_t i = 0; i < count && outcome == 1; ++i) {
    duckdb_prepared_statement prepared = NULL;
    if (duckdb_prepare_extracted_statement(c->conn, extracted, i, &prepared) != DuckDBSuccess) {
      set_error(error, duckdb_prepare_error(prepared));
      duckdb_destroy_prepare(&prepared);
      outcome = 0;
      break;
    }
    if (i + 1 < count) {
      outcome = run_for_effect(prepared, error);
    } else if (streams(prepared)) {
      outcome = execute_into(q, prepared, 1, error);
      if (outcome) outcome = stream_chunks(q, limit, error); /* -1 past the limit */
    } else {
      /* The engine builds the results of other statements whole even when asked to stream
       * them (an INSERT ... RETURNING among them): only the chunks read from it stop at the
       * limit. */
      outcome = execute_into(q, prepared, 0, error);
      if (outcome) outcome = take_whole(q, limit, error); /* -1 past the limit */
    }
    duckdb_destroy_prepare(&prepared);
  }
  duckdb_destroy_extracted(&extracted);
  if (outcome == 1) outcome = cast_to_text(c, q, limit, error);
  return outcome;
}

TS_EXPORT void* ts_query_within(void* connection, const TsDriverStr* sql, uint64_t limit, uint8_t* over_limit,
                                TsDriverStr* error) {
  if (over_limit) *over_limit = 0;
  Query* q = (Query*)calloc(1, sizeof(Query));
  if (!q) {
    set_error(error, ts_oom_text);
    return NULL;
  }
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const int outcome = run_within((Connection*)connection, sql, limit, q, error);
  if (outcome != 1) {
    ts_free_query(q); /* every chunk kept, and the statement with its result */
    if (outcome < 0) {
      if (over_limit)
        *over_limit = 1;
      else
        set_error(error, "the result is larger than the byte limit");
    }
    return NULL;
  }
  q->elapsed_ms = elapsed_ms_since(&start);
  return q;
}

TS_EXPORT void* ts_query(void* connection, const TsDriverStr* sql, TsDriverStr* error) {
  return ts_query_within(connection, sql, 0, NULL, error);
}

TS_EXPORT void ts_query_value(TsDriverValue* value, void* query, uint64_t row, uint64_t column) {
  Query* q = (Query*)query;
  memset(value, 0, sizeof *value);
  if (row >= q->row_count || column >= q->column_count) return; /* null */
  chunk_value(q, value, row, column);
}

TS_EXPORT void ts_free_query(void* query) {
  Query* q = (Query*)query;
  if (!q) return;
  free_chunks(q);
  free_engine_texts(q);
  free_texts(q);
  if (q->nodes)
    for (uint64_t i = 0; i < q->column_count; ++i) free_node(&q->nodes[i]);
  free(q->nodes);
  free(q->types);
  duckdb_destroy_result(&q->result);
  free(q);
}

TS_EXPORT void ts_free_error(TsDriverStr* error) {
  if (!error || !error->data) return;
  if (error->data != ts_oom_text) free((void*)error->data);
  error->data = NULL;
  error->len = 0;
}
