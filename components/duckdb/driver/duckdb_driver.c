/* The DuckDB driver library: the `ts_` exports of duckdb/driver_abi.h over the engine's C API
 * in libduckdb.so. Only the `ts_` exports are visible.
 *
 * A connection handle owns one engine connection and shares its database with its clones: the
 * database is closed when the last handle on it is closed. A query keeps the engine's result;
 * cells are read from its chunks on request (see `Query`), and the texts made for the program
 * are kept with the query until `ts_free_query`. A SELECT streams: the engine hands its chunks
 * over one by one, and `ts_query_within` stops fetching them (ending the statement) once the
 * chunks it keeps pass the byte limit it was given, so the engine never holds the whole result
 * first.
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

/* Single values, for the engine's own text of a cell of any type. */
typedef struct _duckdb_value {
  void* internal_ptr;
} * duckdb_value;
typedef struct {
  int32_t days;
} duckdb_date;
typedef struct {
  int64_t micros;
} duckdb_time;
typedef struct {
  int64_t nanos;
} duckdb_time_ns;
typedef struct {
  uint64_t bits;
} duckdb_time_tz;
typedef struct {
  int64_t micros;
} duckdb_timestamp;
typedef struct {
  int64_t seconds;
} duckdb_timestamp_s;
typedef struct {
  int64_t millis;
} duckdb_timestamp_ms;
typedef struct {
  int64_t nanos;
} duckdb_timestamp_ns;
typedef struct {
  int32_t months;
  int32_t days;
  int64_t micros;
} duckdb_interval;
typedef struct {
  uint64_t lower;
  uint64_t upper;
} duckdb_uhugeint;
typedef struct {
  uint8_t* data;
  idx_t size;
} duckdb_bit;
typedef struct {
  uint8_t* data;
  idx_t size;
  bool is_negative;
} duckdb_bignum;
typedef struct {
  uint64_t offset;
  uint64_t length;
} duckdb_list_entry;

duckdb_value duckdb_create_null_value(void);
duckdb_value duckdb_create_bool(bool input);
duckdb_value duckdb_create_int8(int8_t input);
duckdb_value duckdb_create_int16(int16_t input);
duckdb_value duckdb_create_int32(int32_t input);
duckdb_value duckdb_create_int64(int64_t input);
duckdb_value duckdb_create_uint8(uint8_t input);
duckdb_value duckdb_create_uint16(uint16_t input);
duckdb_value duckdb_create_uint32(uint32_t input);
duckdb_value duckdb_create_uint64(uint64_t input);
duckdb_value duckdb_create_float(float input);
duckdb_value duckdb_create_double(double input);
duckdb_value duckdb_create_varchar_length(const char* text, idx_t length);
duckdb_value duckdb_create_blob(const uint8_t* data, idx_t length);
duckdb_value duckdb_create_decimal(duckdb_decimal input);
duckdb_value duckdb_create_hugeint(duckdb_hugeint input);
duckdb_value duckdb_create_uhugeint(duckdb_uhugeint input);
duckdb_value duckdb_create_date(duckdb_date input);
duckdb_value duckdb_create_time(duckdb_time input);
duckdb_value duckdb_create_time_ns(duckdb_time_ns input);
duckdb_value duckdb_create_time_tz_value(duckdb_time_tz input);
duckdb_value duckdb_create_timestamp(duckdb_timestamp input);
duckdb_value duckdb_create_timestamp_tz(duckdb_timestamp input);
duckdb_value duckdb_create_timestamp_s(duckdb_timestamp_s input);
duckdb_value duckdb_create_timestamp_ms(duckdb_timestamp_ms input);
duckdb_value duckdb_create_timestamp_ns(duckdb_timestamp_ns input);
duckdb_value duckdb_create_interval(duckdb_interval input);
duckdb_value duckdb_create_uuid(duckdb_uhugeint input);
duckdb_value duckdb_create_bit(duckdb_bit input);
duckdb_value duckdb_create_bignum(duckdb_bignum input);
duckdb_value duckdb_create_enum_value(duckdb_logical_type type, uint64_t value);
duckdb_value duckdb_create_list_value(duckdb_logical_type type, duckdb_value* values, idx_t value_count);
duckdb_value duckdb_create_array_value(duckdb_logical_type type, duckdb_value* values, idx_t value_count);
duckdb_value duckdb_create_struct_value(duckdb_logical_type type, duckdb_value* values);
duckdb_value duckdb_create_map_value(duckdb_logical_type map_type, duckdb_value* keys, duckdb_value* values, idx_t entry_count);
duckdb_value duckdb_create_union_value(duckdb_logical_type union_type, idx_t tag_index, duckdb_value value);
char* duckdb_get_varchar(duckdb_value value);
void duckdb_destroy_value(duckdb_value* value);

duckdb_type duckdb_get_type_id(duckdb_logical_type type);
duckdb_logical_type duckdb_list_type_child_type(duckdb_logical_type type);
duckdb_logical_type duckdb_array_type_child_type(duckdb_logical_type type);
idx_t duckdb_array_type_array_size(duckdb_logical_type type);
duckdb_logical_type duckdb_map_type_key_type(duckdb_logical_type type);
duckdb_logical_type duckdb_map_type_value_type(duckdb_logical_type type);
idx_t duckdb_struct_type_child_count(duckdb_logical_type type);
duckdb_logical_type duckdb_struct_type_child_type(duckdb_logical_type type, idx_t index);
idx_t duckdb_union_type_member_count(duckdb_logical_type type);
duckdb_logical_type duckdb_union_type_member_type(duckdb_logical_type type, idx_t index);
duckdb_type duckdb_enum_internal_type(duckdb_logical_type type);
duckdb_vector duckdb_list_vector_get_child(duckdb_vector vector);
idx_t duckdb_list_vector_get_size(duckdb_vector vector);
duckdb_vector duckdb_struct_vector_get_child(duckdb_vector vector, idx_t index);
duckdb_vector duckdb_array_vector_get_child(duckdb_vector vector);

/* The engine's type numbers 1 to 11 equal the value kinds of the same meaning; BLOB is the
 * one other type with a kind of its own. */
enum {
  ENGINE_TIMESTAMP = 12,
  ENGINE_DATE = 13,
  ENGINE_TIME = 14,
  ENGINE_INTERVAL = 15,
  ENGINE_HUGEINT = 16,
  ENGINE_VARCHAR = 17,
  ENGINE_BLOB = 18,
  ENGINE_DECIMAL = 19,
  ENGINE_TIMESTAMP_S = 20,
  ENGINE_TIMESTAMP_MS = 21,
  ENGINE_TIMESTAMP_NS = 22,
  ENGINE_ENUM = 23,
  ENGINE_LIST = 24,
  ENGINE_STRUCT = 25,
  ENGINE_MAP = 26,
  ENGINE_UUID = 27,
  ENGINE_UNION = 28,
  ENGINE_BIT = 29,
  ENGINE_TIME_TZ = 30,
  ENGINE_TIMESTAMP_TZ = 31,
  ENGINE_UHUGEINT = 32,
  ENGINE_ARRAY = 33,
  ENGINE_BIGNUM = 35,
  ENGINE_SQLNULL = 36,
  ENGINE_TIME_NS = 39,
  ENGINE_GEOMETRY = 40,
};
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
    "STRING_LITERAL",
    "INTEGER_LITERAL",
    "TIME_NS",
    "GEOMETRY",
    "VARIANT",
};

/* A column's type with everything its cells need to be read from a chunk: the nested types'
 * members, a decimal's width and scale, an enum's index size, an array's length. */
typedef struct TypeNode {
  duckdb_type id;
  duckdb_logical_type type;
  uint8_t width, scale; /* DECIMAL */
  uint8_t index_bytes;  /* ENUM */
  uint64_t array_size;  /* ARRAY */
  uint64_t child_count;
  struct TypeNode* children; /* LIST and ARRAY: the element; MAP: key, value; STRUCT: fields;
                                UNION: members */
} TypeNode;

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
  struct TextBlock* texts; /* texts this driver writes, newest block first */
  /* Cells are read from the engine's result chunks, kept until `ts_free_query`: numbers,
   * booleans, texts and blobs in place, decimals as this driver writes them, every other type
   * as the engine's own text of a value made from the chunk. (The engine's older value calls
   * would make a second copy of the whole result, and give no text for most types.) */
  TypeNode* nodes; /* per column */
  duckdb_data_chunk* chunks;
  uint64_t* chunk_starts; /* first row of each chunk, then the row count */
  uint64_t chunk_count;
  uint64_t current;        /* the chunk that `data` and `validity` describe */
  const void** data;       /* per column, of the current chunk */
  const uint64_t** validity;
} Query;

/* Texts the driver writes itself (decimals, the engine's texts of other values), kept with the query in blocks mapped directly,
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

static void free_node(TypeNode* n);
static int fetch_chunks(Query* q, uint64_t limit);
static uint64_t chunk_bytes(const Query* q, duckdb_data_chunk chunk);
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

/* Bytes of one value of a type stored at a fixed width in a chunk; 0 for the others. */
static uint8_t fixed_bytes(duckdb_type type) {
  switch (type) {
    case TS_DUCKDB_BOOL:
    case TS_DUCKDB_I8:
    case TS_DUCKDB_U8: return 1;
    case TS_DUCKDB_I16:
    case TS_DUCKDB_U16: return 2;
    case TS_DUCKDB_I32:
    case TS_DUCKDB_U32:
    case TS_DUCKDB_F32:
    case ENGINE_DATE: return 4;
    case TS_DUCKDB_I64:
    case TS_DUCKDB_U64:
    case TS_DUCKDB_F64:
    case ENGINE_TIMESTAMP:
    case ENGINE_TIME:
    case ENGINE_TIMESTAMP_S:
    case ENGINE_TIMESTAMP_MS:
    case ENGINE_TIMESTAMP_NS:
    case ENGINE_TIME_TZ:
    case ENGINE_TIMESTAMP_TZ:
    case ENGINE_TIME_NS: return 8;
    case ENGINE_INTERVAL:
    case ENGINE_HUGEINT:
    case ENGINE_UUID:
    case ENGINE_UHUGEINT: return 16;
    default: return 0;
  }
}

/* Types held as the engine's strings: inline up to 12 bytes, longer ones by pointer. */
static int held_as_string(duckdb_type type) {
  return type == ENGINE_VARCHAR || type == ENGINE_BLOB || type == ENGINE_BIT || type == ENGINE_BIGNUM || type == ENGINE_GEOMETRY;
}

static uint8_t decimal_bytes(uint8_t width) { return width <= 4 ? 2 : width <= 9 ? 4 : width <= 18 ? 8 : 16; }

static void free_node(TypeNode* n) {
  for (uint64_t i = 0; i < n->child_count; ++i) free_node(&n->children[i]);
  free(n->children);
  if (n->type) duckdb_destroy_logical_type(&n->type);
  memset(n, 0, sizeof *n);
}

static int build_node(TypeNode* n, duckdb_logical_type type);

static int build_children(TypeNode* n, uint64_t count) {
  n->children = (TypeNode*)calloc(count ? count : 1, sizeof(TypeNode));
  if (!n->children) return 0;
  n->child_count = count;
  return 1;
}

/* Describes `type`, which `n` takes over, down to its last member; false when out of memory
 * (`n` is then still freed by `free_node`). A type this driver cannot make a value of (a variant,
 * a type newer than the driver) is described by its number alone; its cells read as NULL. */
static int build_node(TypeNode* n, duckdb_logical_type type) {
  memset(n, 0, sizeof *n);
  n->type = type;
  if (!type) return 0;
  n->id = duckdb_get_type_id(type);
  switch (n->id) {
    case ENGINE_DECIMAL:
      n->width = duckdb_decimal_width(type);
      n->scale = duckdb_decimal_scale(type);
      return 1;
    case ENGINE_ENUM: {
      const duckdb_type index = duckdb_enum_internal_type(type);
      n->index_bytes = index == TS_DUCKDB_U8 ? 1 : index == TS_DUCKDB_U16 ? 2 : index == TS_DUCKDB_U32 ? 4 : 0;
      return 1;
    }
    case ENGINE_LIST: return build_children(n, 1) && build_node(&n->children[0], duckdb_list_type_child_type(type));
    case ENGINE_ARRAY:
      n->array_size = duckdb_array_type_array_size(type);
      return build_children(n, 1) && build_node(&n->children[0], duckdb_array_type_child_type(type));
    case ENGINE_MAP:
      return build_children(n, 2) && build_node(&n->children[0], duckdb_map_type_key_type(type)) &&
             build_node(&n->children[1], duckdb_map_type_value_type(type));
    case ENGINE_STRUCT:
    case ENGINE_UNION: {
      const int is_struct = n->id == ENGINE_STRUCT;
      const idx_t count = is_struct ? duckdb_struct_type_child_count(type) : duckdb_union_type_member_count(type);
      if (!build_children(n, count)) return 0;
      for (idx_t i = 0; i < count; ++i)
        if (!build_node(&n->children[i],
                        is_struct ? duckdb_struct_type_child_type(type, i) : duckdb_union_type_member_type(type, i)))
          return 0;
      return 1;
    }
    default: return 1;
  }
}

static int valid_at(duckdb_vector vector, uint64_t i) {
  const uint64_t* validity = duckdb_vector_get_validity(vector);
  return !validity || ((validity[i / 64] >> (i % 64)) & 1);
}

static duckdb_hugeint chunk_decimal(const void* data, uint64_t i, uint8_t width);
static duckdb_value cell_value(const TypeNode* n, duckdb_vector vector, uint64_t i);

static void destroy_values(duckdb_value* values, uint64_t count) {
  for (uint64_t k = 0; k < count; ++k) duckdb_destroy_value(&values[k]);
  free(values);
}

/* The values of `count` cells from `first` on, in a new array; NULL on failure. */
static duckdb_value* cell_values(const TypeNode* n, duckdb_vector vector, uint64_t first, uint64_t count) {
  duckdb_value* values = (duckdb_value*)calloc(count ? count : 1, sizeof(duckdb_value));
  if (!values) return NULL;
  for (uint64_t k = 0; k < count; ++k) {
    values[k] = cell_value(n, vector, first + k);
    if (!values[k]) {
      destroy_values(values, k);
      return NULL;
    }
  }
  return values;
}

/* A bignum as the engine keeps it: three header bytes (the top bit set for a number not below
 * zero, the byte count below it), then the magnitude's bytes, most significant first; a negative
 * number has every byte inverted. The value call wants the magnitude and the sign. */
static duckdb_value bignum_value(const uint8_t* bytes, uint32_t len) {
  if (len < 3) return NULL;
  const bool negative = (bytes[0] & 0x80) == 0;
  const uint32_t n = len - 3;
  uint8_t* magnitude = (uint8_t*)malloc(n ? n : 1);
  if (!magnitude) return NULL;
  for (uint32_t k = 0; k < n; ++k) magnitude[k] = negative ? (uint8_t)~bytes[3 + k] : bytes[3 + k];
  const duckdb_bignum value = {magnitude, n, negative};
  duckdb_value out = duckdb_create_bignum(value);
  free(magnitude);
  return out;
}

/* The engine's value of one cell of a chunk's vector, nested members included; NULL when the
 * engine could not make it. */
static duckdb_value cell_value(const TypeNode* n, duckdb_vector vector, uint64_t i) {
  if (n->id == ENGINE_SQLNULL || !valid_at(vector, i)) return duckdb_create_null_value();
  const char* data = (const char*)duckdb_vector_get_data(vector);
  const uint8_t size = fixed_bytes(n->id);
  int64_t i64 = 0;
  duckdb_hugeint wide = {0, 0};
  if (size == 8) memcpy(&i64, data + i * 8, 8);
  if (size == 16) memcpy(&wide, data + i * 16, 16);
  switch (n->id) {
    case TS_DUCKDB_BOOL: return duckdb_create_bool(data[i] != 0);
    case TS_DUCKDB_I8: return duckdb_create_int8(((const int8_t*)data)[i]);
    case TS_DUCKDB_I16: return duckdb_create_int16(((const int16_t*)data)[i]);
    case TS_DUCKDB_I32: return duckdb_create_int32(((const int32_t*)data)[i]);
    case TS_DUCKDB_I64: return duckdb_create_int64(i64);
    case TS_DUCKDB_U8: return duckdb_create_uint8(((const uint8_t*)data)[i]);
    case TS_DUCKDB_U16: return duckdb_create_uint16(((const uint16_t*)data)[i]);
    case TS_DUCKDB_U32: return duckdb_create_uint32(((const uint32_t*)data)[i]);
    case TS_DUCKDB_U64: return duckdb_create_uint64((uint64_t)i64);
    case TS_DUCKDB_F32: return duckdb_create_float(((const float*)data)[i]);
    case TS_DUCKDB_F64: {
      double d;
      memcpy(&d, &i64, 8);
      return duckdb_create_double(d);
    }
    case ENGINE_DATE: {
      duckdb_date d;
      memcpy(&d.days, data + i * 4, 4);
      return duckdb_create_date(d);
    }
    case ENGINE_TIME: return duckdb_create_time((duckdb_time){i64});
    case ENGINE_TIME_NS: return duckdb_create_time_ns((duckdb_time_ns){i64});
    case ENGINE_TIME_TZ: return duckdb_create_time_tz_value((duckdb_time_tz){(uint64_t)i64});
    case ENGINE_TIMESTAMP: return duckdb_create_timestamp((duckdb_timestamp){i64});
    case ENGINE_TIMESTAMP_TZ: return duckdb_create_timestamp_tz((duckdb_timestamp){i64});
    case ENGINE_TIMESTAMP_S: return duckdb_create_timestamp_s((duckdb_timestamp_s){i64});
    case ENGINE_TIMESTAMP_MS: return duckdb_create_timestamp_ms((duckdb_timestamp_ms){i64});
    case ENGINE_TIMESTAMP_NS: return duckdb_create_timestamp_ns((duckdb_timestamp_ns){i64});
    case ENGINE_INTERVAL: {
      duckdb_interval v;
      memcpy(&v, data + i * 16, 16);
      return duckdb_create_interval(v);
    }
    case ENGINE_HUGEINT: return duckdb_create_hugeint(wide);
    case ENGINE_UHUGEINT: return duckdb_create_uhugeint((duckdb_uhugeint){wide.lower, (uint64_t)wide.upper});
    case ENGINE_UUID:
      /* Kept with the top bit flipped, so that UUIDs order as their texts do. */
      return duckdb_create_uuid((duckdb_uhugeint){wide.lower, (uint64_t)wide.upper ^ ((uint64_t)1 << 63)});
    case ENGINE_DECIMAL: {
      const duckdb_decimal d = {n->width, n->scale, chunk_decimal(data, i, n->width)};
      return duckdb_create_decimal(d);
    }
    case ENGINE_ENUM: {
      uint64_t index = 0;
      if (n->index_bytes == 0) return NULL;
      if (n->index_bytes == 1)
        index = ((const uint8_t*)data)[i];
      else if (n->index_bytes == 2)
        index = ((const uint16_t*)data)[i];
      else
        index = ((const uint32_t*)data)[i];
      return duckdb_create_enum_value(n->type, index);
    }
    case ENGINE_VARCHAR:
    case ENGINE_BLOB:
    case ENGINE_BIT:
    case ENGINE_BIGNUM: {
      const duckdb_string_t* text = (const duckdb_string_t*)data + i;
      const uint32_t len = text->value.inlined.length;
      const char* bytes = len <= sizeof text->value.inlined.inlined ? text->value.inlined.inlined : text->value.pointer.ptr;
      if (n->id == ENGINE_VARCHAR) return duckdb_create_varchar_length(bytes, len);
      if (n->id == ENGINE_BLOB) return duckdb_create_blob((const uint8_t*)bytes, len);
      if (n->id == ENGINE_BIT) return duckdb_create_bit((duckdb_bit){(uint8_t*)bytes, len});
      return bignum_value((const uint8_t*)bytes, len);
    }
    case ENGINE_LIST:
    case ENGINE_MAP: {
      const duckdb_list_entry entry = ((const duckdb_list_entry*)data)[i];
      duckdb_vector child = duckdb_list_vector_get_child(vector);
      if (n->id == ENGINE_LIST) {
        duckdb_value* values = cell_values(&n->children[0], child, entry.offset, entry.length);
        if (!values) return NULL;
        duckdb_value out = duckdb_create_list_value(n->children[0].type, values, entry.length);
        destroy_values(values, entry.length);
        return out;
      }
      duckdb_value* keys = cell_values(&n->children[0], duckdb_struct_vector_get_child(child, 0), entry.offset, entry.length);
      if (!keys) return NULL;
      duckdb_value* values = cell_values(&n->children[1], duckdb_struct_vector_get_child(child, 1), entry.offset, entry.length);
      if (!values) {
        destroy_values(keys, entry.length);
        return NULL;
      }
      duckdb_value out = duckdb_create_map_value(n->type, keys, values, entry.length);
      destroy_values(keys, entry.length);
      destroy_values(values, entry.length);
      return out;
    }
    case ENGINE_ARRAY: {
      duckdb_value* values =
          cell_values(&n->children[0], duckdb_array_vector_get_child(vector), i * n->array_size, n->array_size);
      if (!values) return NULL;
      duckdb_value out = duckdb_create_array_value(n->children[0].type, values, n->array_size);
      destroy_values(values, n->array_size);
      return out;
    }
    case ENGINE_STRUCT: {
      duckdb_value* values = (duckdb_value*)calloc(n->child_count ? n->child_count : 1, sizeof(duckdb_value));
      if (!values) return NULL;
      for (uint64_t k = 0; k < n->child_count; ++k) {
        values[k] = cell_value(&n->children[k], duckdb_struct_vector_get_child(vector, k), i);
        if (!values[k]) {
          destroy_values(values, k);
          return NULL;
        }
      }
      duckdb_value out = duckdb_create_struct_value(n->type, values);
      destroy_values(values, n->child_count);
      return out;
    }
    case ENGINE_UNION: {
      /* Held as a struct whose first member is the tag, the union's members after it. */
      const uint8_t tag = ((const uint8_t*)duckdb_vector_get_data(duckdb_struct_vector_get_child(vector, 0)))[i];
      if (tag >= n->child_count) return NULL;
      duckdb_value member = cell_value(&n->children[tag], duckdb_struct_vector_get_child(vector, tag + 1), i);
      if (!member) return NULL;
      duckdb_value out = duckdb_create_union_value(n->type, tag, member);
      duckdb_destroy_value(&member);
      return out;
    }
    default: return NULL;
  }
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
    case ENGINE_BLOB:
    case ENGINE_GEOMETRY: {
      /* Inline bytes live in the chunk, longer ones in the result: both until `ts_free_query`.
       * A geometry has no value of its own here: it travels as the bytes the engine keeps
       * (well-known binary). */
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
      const TypeNode* n = &q->nodes[column];
      value->len = format_decimal(out, chunk_decimal(data, i, n->width), n->width, n->scale);
      return;
    }
    case TS_DUCKDB_BOOL:
      value->kind = TS_DUCKDB_BOOL;
      value->payload.u8 = ((const uint8_t*)data)[i] ? 1 : 0;
      return;
    default: break;
  }
  if (type >= TS_DUCKDB_I8 && type <= TS_DUCKDB_F64) {
    const uint8_t size = fixed_bytes(type);
    value->kind = type;
    memcpy(&value->payload, (const char*)data + i * size, size);
    return;
  }
  /* Every other type travels as the engine's own text of the cell's value, copied into the
   * query's text blocks. */
  duckdb_value cell = cell_value(&q->nodes[column], duckdb_data_chunk_get_vector(q->chunks[q->current], column), i);
  if (!cell) return;
  char* text = duckdb_get_varchar(cell);
  duckdb_destroy_value(&cell);
  if (!text) return;
  const size_t len = strlen(text);
  char* out = text_space(q, len);
  if (out) {
    memcpy(out, text, len);
    value->kind = TS_DUCKDB_TEXT;
    value->payload.data = out;
    value->len = len;
  }
  duckdb_free(text);
}

/* Reads the result's column list and describes each column's type. False when out of memory. */
static int describe(Query* q) {
  q->column_count = duckdb_column_count(&q->result);
  const uint64_t n = q->column_count ? q->column_count : 1;
  q->types = (duckdb_type*)calloc(n, sizeof(duckdb_type));
  q->nodes = (TypeNode*)calloc(n, sizeof(TypeNode));
  if (!q->types || !q->nodes) return 0;
  for (uint64_t i = 0; i < q->column_count; ++i) {
    q->types[i] = duckdb_column_type(&q->result, i);
    if (!build_node(&q->nodes[i], duckdb_column_logical_type(&q->result, i))) return 0;
  }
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

/* Whether the last statement streams: a SELECT. Other statements (which report changed rows)
 * are read from the engine's materialised result. */
static int streams(duckdb_prepared_statement prepared) {
  return duckdb_prepared_statement_type(prepared) == ENGINE_STATEMENT_SELECT;
}

/* Bytes the first `rows` cells of a vector hold for the program: each value's width, the bytes
 * of every string too long to sit inside its value, and the members of nested values. */
static uint64_t vector_bytes(const TypeNode* n, duckdb_vector vector, uint64_t rows) {
  if (held_as_string(n->id)) {
    const duckdb_string_t* texts = (const duckdb_string_t*)duckdb_vector_get_data(vector);
    uint64_t bytes = rows * sizeof(duckdb_string_t);
    for (uint64_t i = 0; i < rows; ++i) {
      if (!valid_at(vector, i)) continue;
      const uint32_t len = texts[i].value.inlined.length;
      if (len > sizeof texts[i].value.inlined.inlined) bytes += len;
    }
    return bytes;
  }
  switch (n->id) {
    case ENGINE_DECIMAL: return rows * decimal_bytes(n->width);
    case ENGINE_ENUM: return rows * n->index_bytes;
    case ENGINE_LIST:
    case ENGINE_MAP: {
      duckdb_vector child = duckdb_list_vector_get_child(vector);
      const uint64_t members = duckdb_list_vector_get_size(vector);
      uint64_t bytes = rows * sizeof(duckdb_list_entry);
      if (n->id == ENGINE_LIST) return bytes + vector_bytes(&n->children[0], child, members);
      return bytes + vector_bytes(&n->children[0], duckdb_struct_vector_get_child(child, 0), members) +
             vector_bytes(&n->children[1], duckdb_struct_vector_get_child(child, 1), members);
    }
    case ENGINE_ARRAY: return vector_bytes(&n->children[0], duckdb_array_vector_get_child(vector), rows * n->array_size);
    case ENGINE_STRUCT:
    case ENGINE_UNION: {
      const uint64_t first = n->id == ENGINE_UNION ? 1 : 0; /* a union's tag comes first */
      uint64_t bytes = first * rows;
      for (uint64_t k = 0; k < n->child_count; ++k)
        bytes += vector_bytes(&n->children[k], duckdb_struct_vector_get_child(vector, k + first), rows);
      return bytes;
    }
    default: {
      /* A type without a value here (a variant, a newer type) is counted as wide as a string. */
      const uint8_t size = fixed_bytes(n->id);
      return rows * (size || n->id == ENGINE_SQLNULL ? size : sizeof(duckdb_string_t));
    }
  }
}

static uint64_t chunk_bytes(const Query* q, duckdb_data_chunk chunk) {
  const uint64_t rows = duckdb_data_chunk_get_size(chunk);
  uint64_t bytes = 0;
  for (uint64_t c = 0; c < q->column_count; ++c)
    bytes += vector_bytes(&q->nodes[c], duckdb_data_chunk_get_vector(chunk, c), rows);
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

/* A whole result's changed-row count and its chunks, kept up to `limit`: 1, 0 with the error
 * set, or -1 past the limit. */
static int take_whole(Query* q, uint64_t limit, TsDriverStr* error) {
  q->rows_affected = duckdb_rows_changed(&q->result);
  const int fetched = fetch_chunks(q, limit);
  if (fetched == 0) set_error(error, "could not read the query result");
  return fetched;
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
    return take_whole(q, limit, error);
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
  chunk_value(q, value, row, column);
}

TS_EXPORT void ts_free_query(void* query) {
  Query* q = (Query*)query;
  if (!q) return;
  free_chunks(q);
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
