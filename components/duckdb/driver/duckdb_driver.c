/* The DuckDB driver library: the `ts_` exports of duckdb/driver_abi.h over the engine's C API
 * in libduckdb.so. Only the `ts_` exports are visible.
 *
 * A connection handle owns one engine connection and shares its database with its clones: the
 * database is closed when the last handle on it is closed. A query keeps the engine's result;
 * cells are read from it on request (in place from its chunks where the column types allow, see
 * `Query`), and the texts made for the program are kept with the query until `ts_free_query`.
 * A SELECT whose every column is read in place streams: the engine hands its chunks over one by
 * one, and `ts_query_within` stops fetching them (ending the statement) once the chunks it keeps
 * pass the byte limit it was given, so the engine never holds the whole result first.
 */
#define _GNU_SOURCE
#include <stdatomic.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>

#include "duckdb/driver_abi.h"
#include "dylib/driver_support.h"

/* ---- The part of the engine's C API this driver calls, declared from its documented
 * signatures. ---- */
typedef uint64_t idx_t;
typedef struct _duckdb_database { void* internal_ptr; } * duckdb_database;
typedef struct _duckdb_connection { void* internal_ptr; } * duckdb_connection;
typedef struct _duckdb_config { void* internal_ptr; } * duckdb_config;
typedef enum { DuckDBSuccess = 0, DuckDBError = 1 } duckdb_state;
typedef int32_t duckdb_type; /* an enum in the engine's API, passed as int */
typedef struct {
  idx_t deprecated_column_count;
  idx_t deprecated_row_count;
  idx_t deprecated_rows_changed;
  void* deprecated_columns;
  char* deprecated_error_message;
  void* internal_data;
} duckdb_result;
typedef struct {
  void* data;
  idx_t size;
} duckdb_blob;
typedef struct {
  uint64_t lower;
  int64_t upper;
} duckdb_hugeint;
typedef struct {
  uint8_t width;
  uint8_t scale;
  duckdb_hugeint value;
} duckdb_decimal;
typedef struct _duckdb_logical_type { void* internal_ptr; } * duckdb_logical_type;
typedef struct _duckdb_data_chunk { void* internal_ptr; } * duckdb_data_chunk;
typedef struct _duckdb_vector { void* internal_ptr; } * duckdb_vector;
/* A text or blob in a chunk: up to 12 bytes inline, longer ones by pointer. */
typedef struct {
  union {
    struct {
      uint32_t length;
      char prefix[4];
      char* ptr;
    } pointer;
    struct {
      uint32_t length;
      char inlined[12];
    } inlined;
  } value;
} duckdb_string_t;

duckdb_state duckdb_create_config(duckdb_config* out_config);
duckdb_state duckdb_set_config(duckdb_config config, const char* name, const char* option);
void duckdb_destroy_config(duckdb_config* config);
duckdb_state duckdb_open_ext(const char* path, duckdb_database* out_database, duckdb_config config,
                             char** out_error);
void duckdb_close(duckdb_database* database);
duckdb_state duckdb_connect(duckdb_database database, duckdb_connection* out_connection);
void duckdb_disconnect(duckdb_connection* connection);
void duckdb_interrupt(duckdb_connection connection);
duckdb_state duckdb_query(duckdb_connection connection, const char* query, duckdb_result* out_result);
void duckdb_destroy_result(duckdb_result* result);
const char* duckdb_result_error(duckdb_result* result);
idx_t duckdb_column_count(duckdb_result* result);
idx_t duckdb_row_count(duckdb_result* result);
idx_t duckdb_rows_changed(duckdb_result* result);
const char* duckdb_column_name(duckdb_result* result, idx_t col);
duckdb_type duckdb_column_type(duckdb_result* result, idx_t col);
bool duckdb_value_is_null(duckdb_result* result, idx_t col, idx_t row);
bool duckdb_value_boolean(duckdb_result* result, idx_t col, idx_t row);
int8_t duckdb_value_int8(duckdb_result* result, idx_t col, idx_t row);
int16_t duckdb_value_int16(duckdb_result* result, idx_t col, idx_t row);
int32_t duckdb_value_int32(duckdb_result* result, idx_t col, idx_t row);
int64_t duckdb_value_int64(duckdb_result* result, idx_t col, idx_t row);
uint8_t duckdb_value_uint8(duckdb_result* result, idx_t col, idx_t row);
uint16_t duckdb_value_uint16(duckdb_result* result, idx_t col, idx_t row);
uint32_t duckdb_value_uint32(duckdb_result* result, idx_t col, idx_t row);
uint64_t duckdb_value_uint64(duckdb_result* result, idx_t col, idx_t row);
float duckdb_value_float(duckdb_result* result, idx_t col, idx_t row);
double duckdb_value_double(duckdb_result* result, idx_t col, idx_t row);
char* duckdb_value_varchar(duckdb_result* result, idx_t col, idx_t row);
const char* duckdb_value_varchar_internal(duckdb_result* result, idx_t col, idx_t row);
duckdb_decimal duckdb_value_decimal(duckdb_result* result, idx_t col, idx_t row);
duckdb_logical_type duckdb_column_logical_type(duckdb_result* result, idx_t col);
uint8_t duckdb_decimal_width(duckdb_logical_type type);
uint8_t duckdb_decimal_scale(duckdb_logical_type type);
void duckdb_destroy_logical_type(duckdb_logical_type* type);
idx_t duckdb_result_chunk_count(duckdb_result result);
duckdb_data_chunk duckdb_result_get_chunk(duckdb_result result, idx_t chunk_index);
idx_t duckdb_data_chunk_get_size(duckdb_data_chunk chunk);
duckdb_vector duckdb_data_chunk_get_vector(duckdb_data_chunk chunk, idx_t col_idx);
void* duckdb_vector_get_data(duckdb_vector vector);
uint64_t* duckdb_vector_get_validity(duckdb_vector vector);
void duckdb_destroy_data_chunk(duckdb_data_chunk* chunk);
duckdb_blob duckdb_value_blob(duckdb_result* result, idx_t col, idx_t row);
void duckdb_free(void* ptr);
typedef struct _duckdb_prepared_statement { void* internal_ptr; } * duckdb_prepared_statement;
typedef struct _duckdb_extracted_statements { void* internal_ptr; } * duckdb_extracted_statements;
typedef int32_t duckdb_statement_type; /* an enum in the engine's API, passed as int */
idx_t duckdb_extract_statements(duckdb_connection connection, const char* query,
                                duckdb_extracted_statements* out_extracted_statements);
duckdb_state duckdb_prepare_extracted_statement(duckdb_connection connection,
                                                duckdb_extracted_statements extracted_statements, idx_t index,
                                                duckdb_prepared_statement* out_prepared_statement);
void duckdb_destroy_extracted(duckdb_extracted_statements* extracted_statements);
const char* duckdb_prepare_error(duckdb_prepared_statement prepared_statement);
void duckdb_destroy_prepare(duckdb_prepared_statement* prepared_statement);
duckdb_state duckdb_execute_prepared(duckdb_prepared_statement prepared_statement, duckdb_result* out_result);
duckdb_state duckdb_execute_prepared_streaming(duckdb_prepared_statement prepared_statement,
                                               duckdb_result* out_result);
duckdb_data_chunk duckdb_fetch_chunk(duckdb_result result);
duckdb_statement_type duckdb_prepared_statement_type(duckdb_prepared_statement statement);
idx_t duckdb_prepared_statement_column_count(duckdb_prepared_statement prepared_statement);
duckdb_type duckdb_prepared_statement_column_type(duckdb_prepared_statement prepared_statement, idx_t col_idx);

/* The engine's type numbers 1 to 11 equal the value kinds of the same meaning; BLOB is the
 * one other type with a kind of its own. */
enum { ENGINE_VARCHAR = 17, ENGINE_BLOB = 18, ENGINE_DECIMAL = 19 };
enum { ENGINE_STATEMENT_SELECT = 1 };

/* The engine's type names, by type number, for the column type text. */
static const char* const type_names[] = {
    "INVALID",      "BOOLEAN",   "TINYINT",      "SMALLINT",     "INTEGER",     "BIGINT",
    "UTINYINT",     "USMALLINT", "UINTEGER",     "UBIGINT",      "FLOAT",       "DOUBLE",
    "TIMESTAMP",    "DATE",      "TIME",         "INTERVAL",     "HUGEINT",     "VARCHAR",
    "BLOB",         "DECIMAL",   "TIMESTAMP_S",  "TIMESTAMP_MS", "TIMESTAMP_NS", "ENUM",
    "LIST",         "STRUCT",    "MAP",          "UUID",         "UNION",       "BIT",
    "TIME WITH TIME ZONE", "TIMESTAMP WITH TIME ZONE", "UHUGEINT", "ARRAY",   "ANY",
    "BIGNUM",       "NULL",
};

typedef struct SharedDatabase {
  duckdb_database db;
  atomic_int holders;
} SharedDatabase;

typedef struct Connection {
  SharedDatabase* shared;
  duckdb_connection conn;
} Connection;

typedef struct Query {
  duckdb_result result;
  uint64_t column_count;
  uint64_t row_count;
  uint64_t rows_affected;
  uint32_t elapsed_ms;
  duckdb_type* types;
  uint8_t* scales; /* of DECIMAL columns */
  uint8_t* widths; /* of DECIMAL columns */
  void** owned;    /* engine-allocated texts and blobs handed to the program */
  uint64_t owned_len;
  uint64_t owned_capacity;
  struct TextBlock* texts; /* texts this driver writes, newest block first */
  /* When every column is a number, a boolean, VARCHAR, BLOB or DECIMAL, cells are read in
   * place from the engine's result chunks, kept until `ts_free_query`; otherwise through the
   * engine's value calls, which make a second copy of the whole result first. The engine
   * allows only one of the two on a result. */
  int by_chunks;
  duckdb_data_chunk* chunks;
  uint64_t* chunk_starts; /* first row of each chunk, then the row count */
  uint64_t chunk_count;
  uint64_t current;        /* the chunk that `data` and `validity` describe */
  const void** data;       /* per column, of the current chunk */
  const uint64_t** validity;
} Query;

/* Texts the driver writes itself (decimals), kept with the query in blocks mapped directly,
 * so a large result adds no small allocation per cell. A text never spans two blocks. */
typedef struct TextBlock {
  struct TextBlock* next;
  size_t used;
  size_t capacity; /* bytes of `data` */
  char data[];
} TextBlock;

enum { text_block_bytes = 4 * 1024 * 1024 };

static char* text_space(Query* q, size_t n) {
  TextBlock* b = q->texts;
  if (!b || b->capacity - b->used < n) {
    size_t size = text_block_bytes;
    while (size - sizeof(TextBlock) < n) size *= 2;
    void* mapped = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return NULL;
    (void)madvise(mapped, size, MADV_HUGEPAGE); /* advice only */
    b = (TextBlock*)mapped;
    b->next = q->texts;
    b->used = 0;
    b->capacity = size - sizeof(TextBlock);
    q->texts = b;
  }
  char* at = b->data + b->used;
  b->used += n;
  return at;
}

static void free_texts(Query* q) {
  for (TextBlock* b = q->texts; b;) {
    TextBlock* next = b->next;
    munmap(b, b->capacity + sizeof(TextBlock));
    b = next;
  }
  q->texts = NULL;
}

/* The engine's text form of a decimal: optional "-", the integer digits ("0" when there are
 * none, unless the type has no integer digits at all), then "." and exactly `scale` fraction
 * digits when the scale is not 0. */
static size_t format_decimal(char* out, duckdb_hugeint v, uint8_t width, uint8_t scale) {
  __int128 signed_value = (__int128)(((unsigned __int128)(uint64_t)v.upper << 64) | v.lower);
  int negative = signed_value < 0;
  unsigned __int128 magnitude = negative ? (unsigned __int128)0 - (unsigned __int128)signed_value
                                         : (unsigned __int128)signed_value;
  char digits[40];
  size_t n = 0;
  do {
    digits[n++] = (char)('0' + (int)(magnitude % 10));
    magnitude /= 10;
  } while (magnitude);
  while (n < scale) digits[n++] = '0';
  if (n == scale && width > scale) digits[n++] = '0';
  size_t len = 0;
  if (negative) out[len++] = '-';
  for (size_t i = n; i-- > 0;) {
    if (scale && i + 1 == scale) out[len++] = '.'; /* before the first fraction digit */
    out[len++] = digits[i];
  }
  return len;
}

static void release_database(SharedDatabase* shared) {
  if (atomic_fetch_sub(&shared->holders, 1) == 1) {
    duckdb_close(&shared->db);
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
  Connection* c = connect_to(shared, error);
  release_database(shared); /* the connection holds it now, or nothing does */
  return c;
}

TS_EXPORT void* ts_clone(void* connection, TsDriverStr* error) {
  return connect_to(((Connection*)connection)->shared, error);
}

/* Safe from another thread while the connection is open (the caller keeps it open). */
TS_EXPORT void ts_interrupt(void* connection) { duckdb_interrupt(((Connection*)connection)->conn); }

TS_EXPORT void ts_close(void* connection) {
  Connection* c = (Connection*)connection;
  if (!c) return;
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

static int readable_by_chunks(duckdb_type type);
static int fetch_chunks(Query* q);
static void free_chunks(Query* q);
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
  const char* type_name =
      type >= 0 && (size_t)type < sizeof type_names / sizeof type_names[0] ? type_names[type] : "UNKNOWN";
  column->name.data = name ? name : "";
  column->name.len = name ? strlen(name) : 0;
  column->type.data = type_name;
  column->type.len = strlen(type_name);
}

/* Keeps an engine allocation with the query; false when there is no room to keep it. */
static int keep(Query* q, void* pointer) {
  if (q->owned_len == q->owned_capacity) {
    uint64_t next = q->owned_capacity ? q->owned_capacity * 2 : 256;
    void** grown = (void**)realloc(q->owned, next * sizeof(void*));
    if (!grown) return 0;
    q->owned = grown;
    q->owned_capacity = next;
  }
  q->owned[q->owned_len++] = pointer;
  return 1;
}

/* Bytes of one value of the engine types 1 to 11 in a chunk. */
static const uint8_t chunk_value_bytes[] = {0, 1, 1, 2, 4, 8, 1, 2, 4, 8, 4, 8};

static int readable_by_chunks(duckdb_type type) {
  return (type >= TS_DUCKDB_BOOL && type <= TS_DUCKDB_F64) || type == ENGINE_VARCHAR || type == ENGINE_BLOB ||
         type == ENGINE_DECIMAL;
}

static void select_chunk(Query* q, uint64_t row) {
  uint64_t low = 0, high = q->chunk_count; /* the last chunk whose first row is at most `row` */
  while (high - low > 1) {
    uint64_t mid = low + (high - low) / 2;
    if (q->chunk_starts[mid] <= row) low = mid;
    else high = mid;
  }
  q->current = low;
  for (uint64_t c = 0; c < q->column_count; ++c) {
    duckdb_vector vector = duckdb_data_chunk_get_vector(q->chunks[low], c);
    q->data[c] = duckdb_vector_get_data(vector);
    q->validity[c] = duckdb_vector_get_validity(vector);
  }
}

/* Fetches every chunk of the result; false when the engine gives none back for an index. */
static int fetch_chunks(Query* q) {
  q->chunk_count = duckdb_result_chunk_count(q->result);
  q->chunks = (duckdb_data_chunk*)calloc(q->chunk_count ? q->chunk_count : 1, sizeof(duckdb_data_chunk));
  q->chunk_starts = (uint64_t*)calloc(q->chunk_count + 1, sizeof(uint64_t));
  q->data = (const void**)calloc(q->column_count ? q->column_count : 1, sizeof(void*));
  q->validity = (const uint64_t**)calloc(q->column_count ? q->column_count : 1, sizeof(uint64_t*));
  if (!q->chunks || !q->chunk_starts || !q->data || !q->validity) return 0;
  uint64_t rows = 0;
  for (uint64_t i = 0; i < q->chunk_count; ++i) {
    q->chunks[i] = duckdb_result_get_chunk(q->result, i);
    if (!q->chunks[i]) return 0;
    q->chunk_starts[i] = rows;
    rows += duckdb_data_chunk_get_size(q->chunks[i]);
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

/* A decimal's stored integer: its width sets the storage size (4, 9, 18 or 38 digits). */
static duckdb_hugeint chunk_decimal(const void* data, uint64_t i, uint8_t width) {
  duckdb_hugeint out;
  int64_t small;
  if (width <= 4) small = ((const int16_t*)data)[i];
  else if (width <= 9) small = ((const int32_t*)data)[i];
  else if (width <= 18) memcpy(&small, (const char*)data + i * 8, 8);
  else {
    memcpy(&out, (const char*)data + i * 16, 16);
    return out;
  }
  out.lower = (uint64_t)small;
  out.upper = small < 0 ? -1 : 0;
  return out;
}

static void chunk_value(Query* q, TsDriverValue* value, uint64_t row, uint64_t column) {
  if (row < q->chunk_starts[q->current] || row >= q->chunk_starts[q->current + 1]) select_chunk(q, row);
  const uint64_t i = row - q->chunk_starts[q->current];
  const uint64_t* validity = q->validity[column];
  if (validity && !(validity[i / 64] & ((uint64_t)1 << (i % 64)))) return; /* null */
  const void* data = q->data[column];
  duckdb_type type = q->types[column];
  switch (type) {
    case ENGINE_VARCHAR:
    case ENGINE_BLOB: {
      /* Inline bytes live in the chunk, longer ones in the result: both until `ts_free_query`. */
      const duckdb_string_t* text = (const duckdb_string_t*)data + i;
      const uint32_t n = text->value.inlined.length;
      value->kind = type == ENGINE_VARCHAR ? TS_DUCKDB_TEXT : TS_DUCKDB_BLOB;
      value->payload.data = n <= sizeof text->value.inlined.inlined ? text->value.inlined.inlined
                                                                      : text->value.pointer.ptr;
      value->len = n;
      return;
    }
    case ENGINE_DECIMAL: {
      char* out = text_space(q, 40);
      if (!out) return;
      value->kind = TS_DUCKDB_TEXT;
      value->payload.data = out;
      value->len = format_decimal(out, chunk_decimal(data, i, q->widths[column]), q->widths[column],
                                  q->scales[column]);
      return;
    }
    case TS_DUCKDB_BOOL:
      value->kind = TS_DUCKDB_BOOL;
      value->payload.u8 = ((const uint8_t*)data)[i] ? 1 : 0;
      return;
    default: {
      const uint8_t size = chunk_value_bytes[type];
      value->kind = type;
      memcpy(&value->payload, (const char*)data + i * size, size);
      return;
    }
  }
}

/* Reads the result's column list and chooses how its cells are read. False when out of memory. */
static int describe(Query* q) {
  q->column_count = duckdb_column_count(&q->result);
  const uint64_t n = q->column_count ? q->column_count : 1;
  q->types = (duckdb_type*)calloc(n, sizeof(duckdb_type));
  q->scales = (uint8_t*)calloc(n, 1);
  q->widths = (uint8_t*)calloc(n, 1);
  if (!q->types || !q->scales || !q->widths) return 0;
  for (uint64_t i = 0; i < q->column_count; ++i) {
    q->types[i] = duckdb_column_type(&q->result, i);
    if (q->types[i] == ENGINE_DECIMAL) {
      duckdb_logical_type type = duckdb_column_logical_type(&q->result, i);
      q->scales[i] = duckdb_decimal_scale(type);
      q->widths[i] = duckdb_decimal_width(type);
      duckdb_destroy_logical_type(&type);
    }
  }
  q->by_chunks = 1;
  for (uint64_t i = 0; i < q->column_count; ++i)
    if (!readable_by_chunks(q->types[i])) q->by_chunks = 0;
  return 1;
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

/* Whether the last statement streams: a SELECT whose every column is read in place from its
 * chunks. Anything else (statements that report changed rows, other column types) is read
 * from the engine's materialised result, as before. */
static int streams(duckdb_prepared_statement prepared) {
  if (duckdb_prepared_statement_type(prepared) != ENGINE_STATEMENT_SELECT) return 0;
  const idx_t columns = duckdb_prepared_statement_column_count(prepared);
  for (idx_t i = 0; i < columns; ++i)
    if (!readable_by_chunks(duckdb_prepared_statement_column_type(prepared, i))) return 0;
  return 1;
}

/* Bytes a chunk holds for the program: each value's width, and the bytes of every text or blob
 * too long to sit inside its value. */
static uint64_t chunk_bytes(const Query* q, duckdb_data_chunk chunk) {
  const uint64_t rows = duckdb_data_chunk_get_size(chunk);
  uint64_t bytes = 0;
  for (uint64_t c = 0; c < q->column_count; ++c) {
    const duckdb_type type = q->types[c];
    if (type == ENGINE_VARCHAR || type == ENGINE_BLOB) {
      duckdb_vector vector = duckdb_data_chunk_get_vector(chunk, c);
      const duckdb_string_t* texts = (const duckdb_string_t*)duckdb_vector_get_data(vector);
      const uint64_t* validity = duckdb_vector_get_validity(vector);
      bytes += rows * sizeof(duckdb_string_t);
      for (uint64_t i = 0; i < rows; ++i) {
        if (validity && !(validity[i / 64] & ((uint64_t)1 << (i % 64)))) continue;
        const uint32_t n = texts[i].value.inlined.length;
        if (n > sizeof texts[i].value.inlined.inlined) bytes += n;
      }
    } else if (type == ENGINE_DECIMAL) {
      const uint8_t width = q->widths[c];
      bytes += rows * (width <= 4 ? 2 : width <= 9 ? 4 : width <= 18 ? 8 : 16);
    } else {
      bytes += rows * chunk_value_bytes[type];
    }
  }
  return bytes;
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

/* A whole result's counts, and its chunks where its columns are read by chunks. */
static int take_whole(Query* q, TsDriverStr* error) {
  q->row_count = duckdb_row_count(&q->result);
  q->rows_affected = duckdb_rows_changed(&q->result);
  if (q->by_chunks && !fetch_chunks(q)) {
    set_error(error, "could not read the query result");
    return 0;
  }
  return 1;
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
    return take_whole(q, error);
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
      if (outcome) {
        q->by_chunks = 1;
        outcome = stream_chunks(q, limit, error);
      }
    } else {
      outcome = execute_into(q, prepared, 0, error) && take_whole(q, error);
    }
    duckdb_destroy_prepare(&prepared);
  }
  duckdb_destroy_extracted(&extracted);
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
      if (over_limit) *over_limit = 1;
      else set_error(error, "the result is larger than the byte limit");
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
  if (q->by_chunks) {
    chunk_value(q, value, row, column);
    return;
  }
  duckdb_result* r = &q->result;
  if (duckdb_value_is_null(r, column, row)) return;
  duckdb_type type = q->types[column];
  switch (type) {
    case TS_DUCKDB_BOOL: value->payload.u8 = duckdb_value_boolean(r, column, row) ? 1 : 0; break;
    case TS_DUCKDB_I8: value->payload.i8 = duckdb_value_int8(r, column, row); break;
    case TS_DUCKDB_I16: value->payload.i16 = duckdb_value_int16(r, column, row); break;
    case TS_DUCKDB_I32: value->payload.i32 = duckdb_value_int32(r, column, row); break;
    case TS_DUCKDB_I64: value->payload.i64 = duckdb_value_int64(r, column, row); break;
    case TS_DUCKDB_U8: value->payload.u8 = duckdb_value_uint8(r, column, row); break;
    case TS_DUCKDB_U16: value->payload.u16 = duckdb_value_uint16(r, column, row); break;
    case TS_DUCKDB_U32: value->payload.u32 = duckdb_value_uint32(r, column, row); break;
    case TS_DUCKDB_U64: value->payload.u64 = duckdb_value_uint64(r, column, row); break;
    case TS_DUCKDB_F32: value->payload.f32 = duckdb_value_float(r, column, row); break;
    case TS_DUCKDB_F64: value->payload.f64 = duckdb_value_double(r, column, row); break;
    case ENGINE_BLOB: {
      duckdb_blob blob = duckdb_value_blob(r, column, row);
      if (blob.data && !keep(q, blob.data)) {
        duckdb_free(blob.data);
        return;
      }
      value->kind = TS_DUCKDB_BLOB;
      value->payload.data = (const char*)blob.data;
      value->len = blob.size;
      return;
    }
    case ENGINE_VARCHAR: {
      /* Read in place: the engine keeps the text with the result until `ts_free_query`. */
      const char* text = duckdb_value_varchar_internal(r, column, row);
      if (!text) return;
      value->kind = TS_DUCKDB_TEXT;
      value->payload.data = text;
      value->len = strlen(text);
      return;
    }
    case ENGINE_DECIMAL: {
      /* At most 38 digits, a sign and a point. */
      char* text = text_space(q, 40);
      if (!text) return;
      value->kind = TS_DUCKDB_TEXT;
      value->payload.data = text;
      value->len = format_decimal(text, duckdb_value_decimal(r, column, row).value, q->widths[column],
                                  q->scales[column]);
      return;
    }
    default: {
      /* Every type without a kind of its own (dates, decimals, nested values) travels as the
       * engine's text form, made for this call and kept with the query. */
      char* text = duckdb_value_varchar(r, column, row);
      if (!text) return;
      if (!keep(q, text)) {
        duckdb_free(text);
        return;
      }
      value->kind = TS_DUCKDB_TEXT;
      value->payload.data = text;
      value->len = strlen(text);
      return;
    }
  }
  value->kind = type;
}

TS_EXPORT void ts_free_query(void* query) {
  Query* q = (Query*)query;
  if (!q) return;
  for (uint64_t i = 0; i < q->owned_len; ++i) duckdb_free(q->owned[i]);
  free(q->owned);
  free_chunks(q);
  free_texts(q);
  free(q->scales);
  free(q->widths);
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
