/* The SQLite driver library, and with TS_SQLCIPHER defined the SQLCipher one: the engine
 * compiled into this shared object, reached only through the `ts_` exports of
 * sqlite/driver_abi.h. Every other symbol (the whole engine included) is hidden, so the
 * driver never binds to the program's own SQLite, nor the program to the driver's.
 *
 * A query runs to completion inside `ts_query`: every row of the last statement that has a
 * result set is copied into the query record, texts and blobs into one byte arena, so the
 * program can ask for cells in any order and the statement is finalised before it returns.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "sqlite3.h"
#include "sqlite/driver_abi.h"

#define TS_EXPORT __attribute__((visibility("default")))

/* One stored cell: numbers inline, texts and blobs as a range of the arena. */
typedef struct Cell {
  int32_t kind;
  union {
    int64_t i64;
    double f64;
    uint64_t offset;
  } v;
  uint64_t len;
} Cell;

typedef struct Query {
  uint64_t column_count;
  uint64_t row_count;
  uint64_t rows_affected;
  char** names;
  char** types;
  Cell* cells;
  uint64_t cell_capacity;
  char* arena;
  uint64_t arena_len;
  uint64_t arena_capacity;
} Query;

/* Handed out when a message cannot be copied; never freed. */
static const char oom_text[] = "out of memory";

static void set_error(TsDriverStr* error, const char* message) {
  if (!error) return;
  if (!message) message = "unknown error";
  size_t n = strlen(message);
  char* copy = (char*)malloc(n ? n : 1);
  if (!copy) {
    error->data = oom_text;
    error->len = sizeof oom_text - 1;
    return;
  }
  memcpy(copy, message, n);
  error->data = copy;
  error->len = n;
}

static char* copy_text(const char* data, uint64_t len) {
  char* out = (char*)malloc(len + 1);
  if (!out) return NULL;
  if (len) memcpy(out, data, len);
  out[len] = 0;
  return out;
}

/* Grows `*buffer` (element size `size`) to hold at least `need` elements. */
static int reserve(void** buffer, uint64_t* capacity, uint64_t need, size_t size) {
  if (need <= *capacity) return 1;
  uint64_t next = *capacity ? *capacity * 2 : 64;
  while (next < need) next *= 2;
  void* grown = realloc(*buffer, next * size);
  if (!grown) return 0;
  *buffer = grown;
  *capacity = next;
  return 1;
}

static void query_clear(Query* q) {
  if (q->names)
    for (uint64_t i = 0; i < q->column_count; ++i) free(q->names[i]);
  if (q->types)
    for (uint64_t i = 0; i < q->column_count; ++i) free(q->types[i]);
  free(q->names);
  free(q->types);
  free(q->cells);
  free(q->arena);
  memset(q, 0, sizeof *q);
}

/* Copies the column list of `stmt` and every row it yields into `q`, replacing what `q` held. */
static int collect(sqlite3* db, sqlite3_stmt* stmt, Query* q, TsDriverStr* error) {
  query_clear(q);
  uint64_t columns = (uint64_t)sqlite3_column_count(stmt);
  q->column_count = columns;
  q->names = (char**)calloc(columns ? columns : 1, sizeof(char*));
  q->types = (char**)calloc(columns ? columns : 1, sizeof(char*));
  if (!q->names || !q->types) goto oom;
  for (uint64_t c = 0; c < columns; ++c) {
    const char* name = sqlite3_column_name(stmt, (int)c);
    const char* type = sqlite3_column_decltype(stmt, (int)c);
    q->names[c] = copy_text(name ? name : "", name ? strlen(name) : 0);
    q->types[c] = copy_text(type ? type : "", type ? strlen(type) : 0);
    if (!q->names[c] || !q->types[c]) goto oom;
  }
  for (;;) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return 1;
    if (rc != SQLITE_ROW) {
      set_error(error, sqlite3_errmsg(db));
      return 0;
    }
    if (!reserve((void**)&q->cells, &q->cell_capacity, (q->row_count + 1) * columns, sizeof(Cell)))
      goto oom;
    Cell* row = q->cells + q->row_count * columns;
    for (uint64_t c = 0; c < columns; ++c) {
      Cell* cell = &row[c];
      cell->len = 0;
      switch (sqlite3_column_type(stmt, (int)c)) {
        case SQLITE_INTEGER:
          cell->kind = TS_SQLITE_INTEGER;
          cell->v.i64 = sqlite3_column_int64(stmt, (int)c);
          break;
        case SQLITE_FLOAT:
          cell->kind = TS_SQLITE_REAL;
          cell->v.f64 = sqlite3_column_double(stmt, (int)c);
          break;
        case SQLITE_NULL:
          cell->kind = TS_SQLITE_NULL;
          break;
        default: {
          int is_blob = sqlite3_column_type(stmt, (int)c) == SQLITE_BLOB;
          const void* bytes = is_blob ? sqlite3_column_blob(stmt, (int)c)
                                      : (const void*)sqlite3_column_text(stmt, (int)c);
          uint64_t n = (uint64_t)sqlite3_column_bytes(stmt, (int)c);
          cell->kind = is_blob ? TS_SQLITE_BLOB : TS_SQLITE_TEXT;
          cell->v.offset = q->arena_len;
          cell->len = n;
          if (n) {
            if (!reserve((void**)&q->arena, &q->arena_capacity, q->arena_len + n, 1)) goto oom;
            memcpy(q->arena + q->arena_len, bytes, n);
            q->arena_len += n;
          }
          break;
        }
      }
    }
    ++q->row_count;
  }
oom:
  set_error(error, oom_text);
  return 0;
}

/* Runs every statement of `sql` in turn. With `q`, the rows of the last statement that has
 * columns are kept there. Returns 1 on success; on failure the error is set. */
static int run_statements(sqlite3* db, const char* sql, uint64_t len, Query* q,
                          TsDriverStr* error) {
  const char* at = len ? sql : "";
  const char* end = at + len;
  int have_result = 0;
  while (at < end) {
    sqlite3_stmt* stmt = NULL;
    const char* tail = NULL;
    if (sqlite3_prepare_v2(db, at, (int)(end - at), &stmt, &tail) != SQLITE_OK) {
      set_error(error, sqlite3_errmsg(db));
      return 0;
    }
    at = tail ? tail : end;
    if (!stmt) continue; /* white space or a comment */
    int ok;
    if (q && (sqlite3_column_count(stmt) > 0 || !have_result)) {
      ok = collect(db, stmt, q, error);
      if (sqlite3_column_count(stmt) > 0) have_result = 1;
    } else {
      int rc;
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      }
      ok = rc == SQLITE_DONE;
      if (!ok) set_error(error, sqlite3_errmsg(db));
    }
    sqlite3_finalize(stmt);
    if (!ok) return 0;
  }
  return 1;
}

TS_EXPORT void* ts_connect(const void* args_in, TsDriverStr* error) {
#ifdef TS_SQLCIPHER
  const TsSqlCipherConnectArgs* args = (const TsSqlCipherConnectArgs*)args_in;
#else
  const TsSqliteConnectArgs* args = (const TsSqliteConnectArgs*)args_in;
#endif
  char* path = copy_text(args->path.data, args->path.len);
  if (!path) {
    set_error(error, oom_text);
    return NULL;
  }
  int flags = args->read_only ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  sqlite3* db = NULL;
  /* The program serialises every call on one connection, so the engine's own per-connection
   * mutex would only cost time on each cell read. */
  int rc = sqlite3_open_v2(path, &db, flags | SQLITE_OPEN_NOMUTEX, NULL);
  free(path);
  if (rc != SQLITE_OK) {
    set_error(error, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);
    return NULL;
  }
  sqlite3_extended_result_codes(db, 0);
#ifdef TS_SQLCIPHER
  /* The key goes through the API as bytes, never into SQL text. An empty key leaves the file
   * unencrypted. A wrong key is found here, not at the first statement. */
  static const char key_check[] = "SELECT count(*) FROM sqlite_master;";
  if (args->key.len) {
    if (sqlite3_key_v2(db, "main", args->key.data, (int)args->key.len) != SQLITE_OK ||
        !run_statements(db, key_check, strlen(key_check), NULL, error)) {
      if (!error->data) set_error(error, sqlite3_errmsg(db));
      sqlite3_close(db);
      return NULL;
    }
  }
#endif
  return db;
}

TS_EXPORT void ts_execute(void* connection, const TsDriverStr* sql, TsDriverStr* error) {
  run_statements((sqlite3*)connection, sql->data, sql->len, NULL, error);
}

TS_EXPORT void* ts_query(void* connection, const TsDriverStr* sql, TsDriverStr* error) {
  sqlite3* db = (sqlite3*)connection;
  Query* q = (Query*)calloc(1, sizeof(Query));
  if (!q) {
    set_error(error, oom_text);
    return NULL;
  }
  sqlite3_int64 before = sqlite3_total_changes64(db);
  if (!run_statements(db, sql->data, sql->len, q, error)) {
    query_clear(q);
    free(q);
    return NULL;
  }
  q->rows_affected = (uint64_t)(sqlite3_total_changes64(db) - before);
  return q;
}

TS_EXPORT void ts_query_meta(TsSqliteQueryMeta* meta, void* query) {
  const Query* q = (const Query*)query;
  meta->column_count = q->column_count;
  meta->row_count = q->row_count;
  meta->rows_affected = q->rows_affected;
}

TS_EXPORT void ts_query_column(TsDriverColumn* column, void* query, uint64_t index) {
  const Query* q = (const Query*)query;
  memset(column, 0, sizeof *column);
  if (index >= q->column_count) return;
  column->name.data = q->names[index];
  column->name.len = strlen(q->names[index]);
  column->type.data = q->types[index];
  column->type.len = strlen(q->types[index]);
}

TS_EXPORT void ts_query_value(TsDriverValue* value, void* query, uint64_t row, uint64_t column) {
  const Query* q = (const Query*)query;
  memset(value, 0, sizeof *value);
  if (row >= q->row_count || column >= q->column_count) return; /* null */
  const Cell* cell = &q->cells[row * q->column_count + column];
  value->kind = cell->kind;
  switch (cell->kind) {
    case TS_SQLITE_INTEGER: value->payload.i64 = cell->v.i64; break;
    case TS_SQLITE_REAL: value->payload.f64 = cell->v.f64; break;
    case TS_SQLITE_BLOB:
    case TS_SQLITE_TEXT:
      value->payload.data = cell->len ? q->arena + cell->v.offset : NULL;
      value->len = cell->len;
      break;
    default: break;
  }
}

TS_EXPORT void ts_free_query(void* query) {
  if (!query) return;
  query_clear((Query*)query);
  free(query);
}

TS_EXPORT void ts_free_error(TsDriverStr* error) {
  if (!error || !error->data) return;
  if (error->data != oom_text) free((void*)error->data);
  error->data = NULL;
  error->len = 0;
}

TS_EXPORT void ts_transaction(void* connection, const TsDriverStr* statements, uint64_t count,
                              TsDriverStr* error) {
  sqlite3* db = (sqlite3*)connection;
  if (!run_statements(db, "BEGIN;", 6, NULL, error)) return;
  for (uint64_t i = 0; i < count; ++i) {
    if (!run_statements(db, statements[i].data, statements[i].len, NULL, error)) {
      sqlite3_exec(db, "ROLLBACK;", NULL, NULL, NULL);
      return;
    }
  }
  if (!run_statements(db, "COMMIT;", 7, NULL, error)) {
    /* A failed COMMIT leaves the transaction open; end it so the connection stays usable. */
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK;", NULL, NULL, NULL);
  }
}

TS_EXPORT void ts_close(void* connection) { sqlite3_close_v2((sqlite3*)connection); }
