/* The SQLite driver library, and with TS_SQLCIPHER defined the SQLCipher one: the engine
 * compiled into this shared object, reached only through the `ts_` exports of
 * sqlite/driver_abi.h. Every other symbol (the whole engine included) is hidden, so the
 * driver never binds to the program's own SQLite, nor the program to the driver's.
 *
 * A query runs to completion inside `ts_query`: every row of the last statement that has a
 * result set is copied into the query record (its layout is described at `Region`), so the
 * program can ask for cells in any order and the statement is finalised before it returns.
 * `ts_query_within` stops stepping as soon as the kept rows pass the byte limit it is given.
 * `ts_query_into` keeps nothing: each row goes to the program's sink as it is stepped, so a
 * large result is written once, where the program keeps it.
 */
#define _GNU_SOURCE /* mremap */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "sqlite3.h"
#include "sqlite/driver_abi.h"
#include "dylib/driver_support.h"

/* A query's rows, stored row after row in one growing byte region:
 *
 * | cell          | bytes                                                  |
 * |---------------|--------------------------------------------------------|
 * | null          | kind (1)                                               |
 * | integer, real | kind (1), the 8 bytes of the i64 or f64                |
 * | text, blob    | kind (1), byte count (4, the engine caps values below  |
 * |               | 2^31), the bytes                                       |
 *
 * `row_starts` holds each row's offset. A cell is found by walking its row from the start;
 * the cell after the last one read is found directly, so reading a result in order, as the
 * program does, costs one step per cell. Both regions are mapped directly and grown in place
 * (mremap), with transparent huge pages where the system allows them: a large result is
 * written once, without the copies and the page faults of a heap buffer that doubles. */
typedef struct Region {
  unsigned char* data;
  uint64_t len;
  uint64_t capacity;
} Region;

typedef struct Query {
  uint64_t column_count;
  uint64_t row_count;
  uint64_t rows_affected;
  char** names;
  char** types;
  Region cells;
  Region row_starts; /* uint64_t per row */
  /* The cell after the last one read. */
  uint64_t next_row;
  uint64_t next_column;
  uint64_t next_offset;
  /* The most bytes the rows may hold (0: no limit), and whether they outgrew it. */
  uint64_t limit;
  int over_limit;
} Query;

enum {
  region_first_bytes = 64 * 1024, /* first mapping of a region; most results fit */
  huge_page_bytes = 2 * 1024 * 1024,
};

/* Makes room for `more` bytes past `len`. */
static int region_reserve(Region* r, uint64_t more) {
  if (r->capacity - r->len >= more) return 1;
  uint64_t next = r->capacity ? r->capacity * 2 : region_first_bytes;
  while (next - r->len < more) next *= 2;
  void* grown = r->data ? mremap(r->data, r->capacity, next, MREMAP_MAYMOVE)
                        : mmap(NULL, next, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (grown == MAP_FAILED) return 0;
  r->data = (unsigned char*)grown;
  r->capacity = next;
  if (next >= huge_page_bytes) (void)madvise(r->data, next, MADV_HUGEPAGE); /* advice only */
  return 1;
}

static void region_free(Region* r) {
  if (r->data) munmap(r->data, r->capacity);
  memset(r, 0, sizeof *r);
}

static void query_clear(Query* q) {
  const uint64_t limit = q->limit;
  const int over_limit = q->over_limit;
  if (q->names)
    for (uint64_t i = 0; i < q->column_count; ++i) free(q->names[i]);
  if (q->types)
    for (uint64_t i = 0; i < q->column_count; ++i) free(q->types[i]);
  free(q->names);
  free(q->types);
  region_free(&q->cells);
  region_free(&q->row_starts);
  memset(q, 0, sizeof *q);
  q->limit = limit;
  q->over_limit = over_limit;
}

/* Bytes of the largest cell: kind, count and nothing else beyond its payload. */
enum { cell_head_bytes = 1 + 4 };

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
    if (!region_reserve(&q->row_starts, sizeof(uint64_t))) goto oom;
    memcpy(q->row_starts.data + q->row_starts.len, &q->cells.len, sizeof(uint64_t));
    q->row_starts.len += sizeof(uint64_t);
    for (uint64_t c = 0; c < columns; ++c) {
      int type = sqlite3_column_type(stmt, (int)c);
      if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
        if (!region_reserve(&q->cells, 1 + 8)) goto oom;
        unsigned char* at = q->cells.data + q->cells.len;
        if (type == SQLITE_INTEGER) {
          sqlite3_int64 v = sqlite3_column_int64(stmt, (int)c);
          at[0] = TS_SQLITE_INTEGER;
          memcpy(at + 1, &v, 8);
        } else {
          double v = sqlite3_column_double(stmt, (int)c);
          at[0] = TS_SQLITE_REAL;
          memcpy(at + 1, &v, 8);
        }
        q->cells.len += 1 + 8;
      } else if (type == SQLITE_NULL) {
        if (!region_reserve(&q->cells, 1)) goto oom;
        q->cells.data[q->cells.len++] = TS_SQLITE_NULL;
      } else {
        int is_blob = type == SQLITE_BLOB;
        const void* bytes = is_blob ? sqlite3_column_blob(stmt, (int)c) : (const void*)sqlite3_column_text(stmt, (int)c);
        uint32_t n = (uint32_t)sqlite3_column_bytes(stmt, (int)c);
        if (!region_reserve(&q->cells, cell_head_bytes + (uint64_t)n)) goto oom;
        unsigned char* at = q->cells.data + q->cells.len;
        at[0] = is_blob ? TS_SQLITE_BLOB : TS_SQLITE_TEXT;
        memcpy(at + 1, &n, 4);
        if (n) memcpy(at + cell_head_bytes, bytes, n);
        q->cells.len += cell_head_bytes + (uint64_t)n;
      }
    }
    ++q->row_count;
    if (q->limit && q->cells.len + q->row_starts.len > q->limit) {
      /* Past the answer memory limit: stop stepping and let go of the rows at once. */
      q->over_limit = 1;
      query_clear(q);
      return 0;
    }
  }
oom:
  set_error(error, ts_oom_text);
  return 0;
}

/* The size of the stored cell at `offset`. */
static uint64_t cell_size(const Query* q, uint64_t offset) {
  switch (q->cells.data[offset]) {
    case TS_SQLITE_INTEGER:
    case TS_SQLITE_REAL: return 1 + 8;
    case TS_SQLITE_BLOB:
    case TS_SQLITE_TEXT: {
      uint32_t n;
      memcpy(&n, q->cells.data + offset + 1, 4);
      return cell_head_bytes + (uint64_t)n;
    }
    default: return 1;
  }
}

/* Hands the column list of `stmt` and every row it yields to `sink`, which lets go of what it
 * held. Returns 1 on success; 0 on failure (the error set) or where the sink stopped the rows
 * (`*stopped` set). */
static int stream(sqlite3* db, sqlite3_stmt* stmt, const TsRowSink* sink, uint8_t* stopped, TsDriverStr* error) {
  const uint64_t columns = (uint64_t)sqlite3_column_count(stmt);
  sink->begin(sink->context, columns);
  for (uint64_t c = 0; c < columns; ++c) {
    const char* name = sqlite3_column_name(stmt, (int)c);
    const char* type = sqlite3_column_decltype(stmt, (int)c);
    TsDriverColumn column;
    column.name.data = name ? name : "";
    column.name.len = name ? strlen(name) : 0;
    column.type.data = type ? type : "";
    column.type.len = type ? strlen(type) : 0;
    sink->column(sink->context, &column);
  }
  for (;;) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return 1;
    if (rc != SQLITE_ROW) {
      set_error(error, sqlite3_errmsg(db));
      return 0;
    }
    if (!sink->row(sink->context)) {
      *stopped = 1;
      return 0;
    }
    for (uint64_t c = 0; c < columns; ++c) {
      TsDriverValue v;
      v.len = 0;
      v.payload.u64 = 0;
      switch (sqlite3_column_type(stmt, (int)c)) {
        case SQLITE_INTEGER:
          v.kind = TS_SQLITE_INTEGER;
          v.payload.i64 = sqlite3_column_int64(stmt, (int)c);
          break;
        case SQLITE_FLOAT:
          v.kind = TS_SQLITE_REAL;
          v.payload.f64 = sqlite3_column_double(stmt, (int)c);
          break;
        case SQLITE_NULL: v.kind = TS_SQLITE_NULL; break;
        case SQLITE_BLOB:
          v.kind = TS_SQLITE_BLOB;
          v.payload.data = (const char*)sqlite3_column_blob(stmt, (int)c);
          v.len = (uint64_t)sqlite3_column_bytes(stmt, (int)c);
          break;
        default:
          v.kind = TS_SQLITE_TEXT;
          v.payload.data = (const char*)sqlite3_column_text(stmt, (int)c);
          v.len = (uint64_t)sqlite3_column_bytes(stmt, (int)c);
          break;
      }
      if (!v.payload.data) v.len = 0;
      sink->cell(sink->context, &v);
    }
  }
}

/* Runs every statement of `sql` in turn. With `q`, the rows of the last statement that has
 * columns are kept there; with `sink`, they go to it as they come. Returns 1 on success; on
 * failure the error is set. */
static int run_statements_into(sqlite3* db, const char* sql, uint64_t len, Query* q, const TsRowSink* sink, uint8_t* stopped,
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
    if ((q || sink) && (sqlite3_column_count(stmt) > 0 || !have_result)) {
      ok = sink ? stream(db, stmt, sink, stopped, error) : collect(db, stmt, q, error);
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

static int run_statements(sqlite3* db, const char* sql, uint64_t len, Query* q, TsDriverStr* error) {
  return run_statements_into(db, sql, len, q, NULL, NULL, error);
}

static sqlite3* open_file(const char* path, int flags, TsDriverStr* error) {
  sqlite3* db = NULL;
  /* The program serialises every call on one connection, so the engine's own per-connection
   * mutex would only cost time on each cell read. */
  int rc = sqlite3_open_v2(path, &db, flags | SQLITE_OPEN_NOMUTEX, NULL);
  if (rc != SQLITE_OK) {
    set_error(error, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);
    return NULL;
  }
  sqlite3_extended_result_codes(db, 0);
  return db;
}

#ifdef TS_SQLCIPHER
/* The older file formats a key is tried with after the current one fails to read the file,
 * newest first: the engine's `cipher_compatibility` settings (page size, key derivation
 * rounds and hash of each major version). A connection keeps the format that read its file,
 * so what it writes stays readable by the program that made the file. */
static const int older_formats[] = {3, 2, 1};

static const char wrong_key_text[] =
    "The key does not open this file: the key is wrong, or the file is not an SQLCipher database";
static const char not_encrypted_text[] = "The file is an SQLite database without encryption: leave the key empty to open it";

/* Keys `db` (with an older file format when `format` is not 0) and reads its schema, which is
 * where a wrong key or format shows. Answers the engine's result code. */
static int open_with_key(sqlite3* db, const TsDriverStr* key, int format) {
  int rc = sqlite3_key_v2(db, "main", key->data, (int)key->len);
  if (rc == SQLITE_OK && format) {
    char pragma[48];
    snprintf(pragma, sizeof pragma, "PRAGMA cipher_compatibility = %d;", format);
    rc = sqlite3_exec(db, pragma, NULL, NULL, NULL);
  }
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master;", NULL, NULL, NULL);
  return rc;
}

/* Whether the file at `path` begins as an unencrypted SQLite database does. */
static int plain_sqlite_file(const char* path) {
  static const char header[16] = "SQLite format 3";
  char first[sizeof header];
  FILE* file = fopen(path, "rb");
  if (!file) return 0;
  const size_t got = fread(first, 1, sizeof first, file);
  fclose(file);
  return got == sizeof first && memcmp(first, header, sizeof header) == 0;
}

/* Opens `path` with `key`: in the current file format, else in each older one. A wrong key is
 * found here, not at the first statement, and told apart from a file that is not encrypted. */
static sqlite3* open_keyed(const char* path, int flags, const TsDriverStr* key, TsDriverStr* error) {
  for (size_t attempt = 0; attempt <= sizeof older_formats / sizeof older_formats[0]; ++attempt) {
    sqlite3* db = open_file(path, flags, error);
    if (!db) return NULL;
    const int rc = open_with_key(db, key, attempt ? older_formats[attempt - 1] : 0);
    if (rc == SQLITE_OK) return db;
    /* Any failure but an unreadable first page (busy, I/O) is the engine's own to report. */
    if (rc != SQLITE_NOTADB) {
      set_error(error, sqlite3_errmsg(db));
      sqlite3_close(db);
      return NULL;
    }
    sqlite3_close(db);
  }
  set_error(error, plain_sqlite_file(path) ? not_encrypted_text : wrong_key_text);
  return NULL;
}
#endif

TS_EXPORT void* ts_connect(const void* args_in, TsDriverStr* error) {
#ifdef TS_SQLCIPHER
  const TsSqlCipherConnectArgs* args = (const TsSqlCipherConnectArgs*)args_in;
#else
  const TsSqliteConnectArgs* args = (const TsSqliteConnectArgs*)args_in;
#endif
  char* path = copy_text(args->path.data, args->path.len);
  if (!path) {
    set_error(error, ts_oom_text);
    return NULL;
  }
  int flags = args->read_only ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  sqlite3* db;
#ifdef TS_SQLCIPHER
  /* The key goes through the API as bytes, never into SQL text. An empty key leaves the file
   * unencrypted (and lets the initial statement key it). */
  db = args->key.len ? open_keyed(path, flags, &args->key, error) : open_file(path, flags, error);
#else
  db = open_file(path, flags, error);
#endif
  free(path);
  return db;
}

TS_EXPORT void ts_execute(void* connection, const TsDriverStr* sql, TsDriverStr* error) {
  run_statements((sqlite3*)connection, sql->data, sql->len, NULL, error);
}

TS_EXPORT void* ts_query_within(void* connection, const TsDriverStr* sql, uint64_t limit, uint8_t* over_limit,
                                TsDriverStr* error) {
  sqlite3* db = (sqlite3*)connection;
  if (over_limit) *over_limit = 0;
  Query* q = (Query*)calloc(1, sizeof(Query));
  if (!q) {
    set_error(error, ts_oom_text);
    return NULL;
  }
  q->limit = limit;
  sqlite3_int64 before = sqlite3_total_changes64(db);
  if (!run_statements(db, sql->data, sql->len, q, error)) {
    if (q->over_limit) {
      if (over_limit)
        *over_limit = 1;
      else
        set_error(error, "the result is larger than the byte limit");
    }
    query_clear(q);
    free(q);
    return NULL;
  }
  q->rows_affected = (uint64_t)(sqlite3_total_changes64(db) - before);
  return q;
}

TS_EXPORT void* ts_query(void* connection, const TsDriverStr* sql, TsDriverStr* error) {
  return ts_query_within(connection, sql, 0, NULL, error);
}

TS_EXPORT void ts_query_into(void* connection, const TsDriverStr* sql, const TsRowSink* sink, uint64_t* rows_affected,
                             uint8_t* stopped, TsDriverStr* error) {
  sqlite3* db = (sqlite3*)connection;
  *stopped = 0;
  *rows_affected = 0;
  sqlite3_int64 before = sqlite3_total_changes64(db);
  if (run_statements_into(db, sql->data, sql->len, NULL, sink, stopped, error))
    *rows_affected = (uint64_t)(sqlite3_total_changes64(db) - before);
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
  Query* q = (Query*)query;
  memset(value, 0, sizeof *value);
  if (row >= q->row_count || column >= q->column_count) return; /* null */
  uint64_t offset;
  uint64_t at_column;
  if (row == q->next_row && column >= q->next_column) {
    offset = q->next_offset;
    at_column = q->next_column;
  } else {
    memcpy(&offset, q->row_starts.data + row * sizeof(uint64_t), sizeof(uint64_t));
    at_column = 0;
  }
  for (; at_column < column; ++at_column) offset += cell_size(q, offset);
  const unsigned char* cell = q->cells.data + offset;
  const uint64_t size = cell_size(q, offset);
  /* The next cell in reading order: the next column, or the next row's first. */
  if (column + 1 < q->column_count) {
    q->next_row = row;
    q->next_column = column + 1;
  } else {
    q->next_row = row + 1;
    q->next_column = 0;
  }
  q->next_offset = offset + size;
  value->kind = cell[0];
  switch (cell[0]) {
    case TS_SQLITE_INTEGER: memcpy(&value->payload.i64, cell + 1, 8); break;
    case TS_SQLITE_REAL: memcpy(&value->payload.f64, cell + 1, 8); break;
    case TS_SQLITE_BLOB:
    case TS_SQLITE_TEXT:
      value->len = size - cell_head_bytes;
      value->payload.data = value->len ? (const char*)cell + cell_head_bytes : NULL;
      break;
    default: break;
  }
}

/* Gives the whole pages of `r` before `end` back to the system; reading them again reads zeros. */
static void region_release_before(Region* r, uint64_t end) {
  const uint64_t page = (uint64_t)sysconf(_SC_PAGESIZE);
  if (!r->data || end > r->len) return;
  const uint64_t whole = end - end % page;
  if (whole) (void)madvise(r->data, whole, MADV_DONTNEED);
}

TS_EXPORT void ts_query_release(void* query, uint64_t rows) {
  Query* q = (Query*)query;
  if (!q || rows == 0 || !q->cells.data) return;
  uint64_t end = q->cells.len;
  if (rows < q->row_count) memcpy(&end, q->row_starts.data + rows * sizeof(uint64_t), sizeof(uint64_t));
  region_release_before(&q->cells, end);
  /* The entry of row `rows` itself stays: it lies at or past the last whole page released. */
  region_release_before(&q->row_starts, (rows < q->row_count ? rows : q->row_count) * sizeof(uint64_t));
}

TS_EXPORT void ts_free_query(void* query) {
  if (!query) return;
  query_clear((Query*)query);
  free(query);
}

TS_EXPORT void ts_free_error(TsDriverStr* error) {
  if (!error || !error->data) return;
  if (error->data != ts_oom_text) free((void*)error->data);
  error->data = NULL;
  error->len = 0;
}

TS_EXPORT void ts_transaction(void* connection, const TsDriverStr* statements, uint64_t count, TsDriverStr* error) {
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

/* Safe from another thread while the connection is open (the caller keeps it open). */
TS_EXPORT void ts_interrupt(void* connection) { sqlite3_interrupt((sqlite3*)connection); }

/* Reads the connection's autocommit flag only; the caller holds the connection open. */
TS_EXPORT uint8_t ts_in_transaction(void* connection) { return sqlite3_get_autocommit((sqlite3*)connection) ? 0 : 1; }
