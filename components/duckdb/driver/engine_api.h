/* The part of the engine's C API (libduckdb.so) that the DuckDB driver calls, declared here
 * from its documented signatures rather than taken from the engine's own header, so that the
 * driver depends on the calls it makes and nothing else. Handles are the engine's; each is
 * destroyed by the engine's matching destroy call. */
#ifndef TESSALUNE_DUCKDB_DRIVER_ENGINE_API_H
#define TESSALUNE_DUCKDB_DRIVER_ENGINE_API_H

#include <stdbool.h>
#include <stdint.h>

/* Binds the driver to the engine at the C ABI level, so every struct layout, parameter type and
   enum number here has to match the loaded library. The driver goes from a config to a database to
   connections. SQL text then becomes extracted statements, prepared statements and a result, which
   is read as chunks, vectors and raw column memory. A second group of calls goes the other way,
   building single values or serving lent chunks through a table function so that the engine can
   turn cells into text. Chunks, values, logical types and results each need their own destroy
   call, while vectors and the pointers read from them live only as long as their chunk. */
typedef uint64_t idx_t;
typedef struct _duckdb_database {
  void* internal_ptr;
} * duckdb_database;
typedef struct _duckdb_connection {
  void* internal_ptr;
} * duckdb_connection;
typedef struct _duckdb_config {
  void* internal_ptr;
} * duckdb_config;
typedef enum { DuckDBSuccess = 0, DuckDBError = 1 } duckdb_state;
/* Signed and open-ended: an engine may report a number this header has no name for, so
   ts_query_column range-checks it before indexing type_names. */
typedef int32_t duckdb_type; /* an enum in the engine's API, passed as int */
/* Callers allocate this struct themselves and some calls take it by value, so its size and field
   order must stay exact even though the driver reads no field directly. */
typedef struct {
  idx_t deprecated_column_count;
  idx_t deprecated_row_count;
  idx_t deprecated_rows_changed;
  void* deprecated_columns;
  char* deprecated_error_message;
  void* internal_data;
} duckdb_result;
/* The number is upper * 2^64 + lower, with the sign in upper only. For example, -1 is upper = -1
   with every bit of lower set. */
typedef struct {
  uint64_t lower;
  int64_t upper;
} duckdb_hugeint;
/* The number is value / 10^scale: value 12345 with scale 2 means 123.45. */
typedef struct {
  uint8_t width;
  uint8_t scale;
  duckdb_hugeint value;
} duckdb_decimal;
typedef struct _duckdb_logical_type {
  void* internal_ptr;
} * duckdb_logical_type;
typedef struct _duckdb_data_chunk {
  void* internal_ptr;
} * duckdb_data_chunk;
typedef struct _duckdb_vector {
  void* internal_ptr;
} * duckdb_vector;
/* A text or blob in a chunk: up to 12 bytes inline, longer ones by pointer. */
typedef struct {
  /* Both arms begin with length, so it can be read before choosing one: 12 bytes or fewer use
     inlined, 13 or more use pointer. The bytes have no terminating zero, so length must always go
     with them. */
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
/* On failure out_error may receive a message that the caller releases with duckdb_free, as
   ts_connect does after copying it. */
duckdb_state duckdb_open_ext(const char* path, duckdb_database* out_database, duckdb_config config, char** out_error);
void duckdb_close(duckdb_database* database);
duckdb_state duckdb_connect(duckdb_database database, duckdb_connection* out_connection);
void duckdb_disconnect(duckdb_connection* connection);
void duckdb_interrupt(duckdb_connection connection);
/* A failed query still fills out_result with the error, so the result must be destroyed on both
   outcomes. */
duckdb_state duckdb_query(duckdb_connection connection, const char* query, duckdb_result* out_result);
void duckdb_destroy_result(duckdb_result* result);
/* The text belongs to the result, so it has to be copied before duckdb_destroy_result. NULL means
   there was no error, which stream_chunks relies on once fetching ends. */
const char* duckdb_result_error(duckdb_result* result);
idx_t duckdb_column_count(duckdb_result* result);
idx_t duckdb_row_count(duckdb_result* result);
idx_t duckdb_rows_changed(duckdb_result* result);
/* The name is owned by the result; ts_query_column hands out this pointer uncopied, so it is valid
   only until the query is freed. */
const char* duckdb_column_name(duckdb_result* result, idx_t col);
duckdb_type duckdb_column_type(duckdb_result* result, idx_t col);
/* Returns a new handle that the caller ends with duckdb_destroy_logical_type. */
duckdb_logical_type duckdb_column_logical_type(duckdb_result* result, idx_t col);
uint8_t duckdb_decimal_width(duckdb_logical_type type);
uint8_t duckdb_decimal_scale(duckdb_logical_type type);
void duckdb_destroy_logical_type(duckdb_logical_type* type);
idx_t duckdb_result_chunk_count(duckdb_result result);
/* Each call returns a chunk the caller owns; fetch_chunks keeps them in the query and free_chunks
   destroys them. */
duckdb_data_chunk duckdb_result_get_chunk(duckdb_result result, idx_t chunk_index);
idx_t duckdb_data_chunk_get_size(duckdb_data_chunk chunk);
duckdb_vector duckdb_data_chunk_get_vector(duckdb_data_chunk chunk, idx_t col_idx);
void* duckdb_vector_get_data(duckdb_vector vector);
/* May be NULL, meaning every row is valid. Otherwise a set bit marks a non-null row: row 70 is bit
   6 of word 1 (70 / 64 = 1, 70 % 64 = 6). */
uint64_t* duckdb_vector_get_validity(duckdb_vector vector);
void duckdb_destroy_data_chunk(duckdb_data_chunk* chunk);
void duckdb_free(void* ptr);
typedef struct _duckdb_prepared_statement {
  void* internal_ptr;
} * duckdb_prepared_statement;
typedef struct _duckdb_extracted_statements {
  void* internal_ptr;
} * duckdb_extracted_statements;
typedef int32_t duckdb_statement_type; /* an enum in the engine's API, passed as int */
/* Returns 0 both for text without statements and for text that does not parse. The extracted
   handle must be destroyed even then, as run_within does before falling back to run. */
idx_t duckdb_extract_statements(duckdb_connection connection, const char* query,
                                duckdb_extracted_statements* out_extracted_statements);
/* Statements are prepared one at a time, just before they run, so a later one can use a table that
   an earlier one creates. A failed prepare still leaves a handle that holds the error text and
   needs duckdb_destroy_prepare. */
duckdb_state duckdb_prepare_extracted_statement(duckdb_connection connection, duckdb_extracted_statements extracted_statements,
                                                idx_t index, duckdb_prepared_statement* out_prepared_statement);
void duckdb_destroy_extracted(duckdb_extracted_statements* extracted_statements);
const char* duckdb_prepare_error(duckdb_prepared_statement prepared_statement);
void duckdb_destroy_prepare(duckdb_prepared_statement* prepared_statement);
duckdb_state duckdb_execute_prepared(duckdb_prepared_statement prepared_statement, duckdb_result* out_result);
duckdb_state duckdb_execute_prepared_streaming(duckdb_prepared_statement prepared_statement, duckdb_result* out_result);
/* NULL means either the end of the rows or a failure midway, so duckdb_result_error must be
   checked after the loop. Each chunk returned belongs to the caller. */
duckdb_data_chunk duckdb_fetch_chunk(duckdb_result result);
duckdb_statement_type duckdb_prepared_statement_type(duckdb_prepared_statement statement);

/* Single values, for the engine's own text of a cell of any type. */
typedef struct _duckdb_value {
  void* internal_ptr;
} * duckdb_value;
/* Days since 1970-01-01, negative before it: 1 is 1970-01-02. */
typedef struct {
  int32_t days;
} duckdb_date;
typedef struct {
  int64_t micros;
} duckdb_time;
typedef struct {
  int64_t nanos;
} duckdb_time_ns;
/* Packs the time of day in microseconds into 40 bits and the zone offset into the other 24, so it
   cannot be read as a plain count. */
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
/* The three parts stay separate because a month has no fixed number of days, nor a day a fixed
   number of hours across clock changes. */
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
/* A list cell is a range of rows in the child vector: offset 3 with length 2 covers child rows 3
   and 4. */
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
/* Takes the plain 128 bits of the UUID, whereas a vector cell stores them with the top bit flipped
   so that signed comparison sorts them correctly. */
duckdb_value duckdb_create_uuid(duckdb_uhugeint input);
duckdb_value duckdb_create_bit(duckdb_bit input);
duckdb_value duckdb_create_bignum(duckdb_bignum input);
duckdb_value duckdb_create_enum_value(duckdb_logical_type type, uint64_t value);
/* The type here is that of the elements, not of the list; the struct, map and union calls below
   take the whole type instead. */
duckdb_value duckdb_create_list_value(duckdb_logical_type type, duckdb_value* values, idx_t value_count);
duckdb_value duckdb_create_array_value(duckdb_logical_type type, duckdb_value* values, idx_t value_count);
duckdb_value duckdb_create_struct_value(duckdb_logical_type type, duckdb_value* values);
duckdb_value duckdb_create_map_value(duckdb_logical_type map_type, duckdb_value* keys, duckdb_value* values, idx_t entry_count);
duckdb_value duckdb_create_union_value(duckdb_logical_type union_type, idx_t tag_index, duckdb_value value);
/* The returned text is the caller's to release with duckdb_free. */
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
/* Tells which unsigned integer width the vector stores enum codes in, which must be known before
   reading a cell. */
duckdb_type duckdb_enum_internal_type(duckdb_logical_type type);
duckdb_vector duckdb_list_vector_get_child(duckdb_vector vector);
idx_t duckdb_list_vector_get_size(duckdb_vector vector);
/* Children share the parent's row numbers. A union is laid out as a struct whose child 0 is the
   tag, so member i is child i + 1. */
duckdb_vector duckdb_struct_vector_get_child(duckdb_vector vector, idx_t index);
/* Array rows have no offsets: with size 3, row 2 occupies child rows 6 to 8. */
duckdb_vector duckdb_array_vector_get_child(duckdb_vector vector);

/* A table function, through which the engine reads chunks the driver lends it (engine_text.h). */
typedef struct _duckdb_table_function {
  void* internal_ptr;
} * duckdb_table_function;
typedef struct _duckdb_bind_info {
  void* internal_ptr;
} * duckdb_bind_info;
typedef struct _duckdb_init_info {
  void* internal_ptr;
} * duckdb_init_info;
typedef struct _duckdb_function_info {
  void* internal_ptr;
} * duckdb_function_info;
typedef void (*duckdb_delete_callback_t)(void* data);
duckdb_table_function duckdb_create_table_function(void);
void duckdb_destroy_table_function(duckdb_table_function* table_function);
void duckdb_table_function_set_name(duckdb_table_function table_function, const char* name);
void duckdb_table_function_add_parameter(duckdb_table_function table_function, duckdb_logical_type type);
void duckdb_table_function_set_extra_info(duckdb_table_function table_function, void* extra_info,
                                          duckdb_delete_callback_t destroy);
void duckdb_table_function_set_bind(duckdb_table_function table_function, void (*bind)(duckdb_bind_info info));
void duckdb_table_function_set_init(duckdb_table_function table_function, void (*init)(duckdb_init_info info));
void duckdb_table_function_set_function(duckdb_table_function table_function,
                                        void (*function)(duckdb_function_info info, duckdb_data_chunk output));
duckdb_state duckdb_register_table_function(duckdb_connection con, duckdb_table_function function);
void* duckdb_bind_get_extra_info(duckdb_bind_info info);
void duckdb_bind_add_result_column(duckdb_bind_info info, const char* name, duckdb_logical_type type);
duckdb_value duckdb_bind_get_parameter(duckdb_bind_info info, idx_t index);
void duckdb_bind_set_bind_data(duckdb_bind_info info, void* bind_data, duckdb_delete_callback_t destroy);
void duckdb_bind_set_error(duckdb_bind_info info, const char* error);
void duckdb_init_set_init_data(duckdb_init_info info, void* init_data, duckdb_delete_callback_t destroy);
void* duckdb_function_get_bind_data(duckdb_function_info info);
void* duckdb_function_get_init_data(duckdb_function_info info);
/* A table function ends its output by setting size 0; until then the engine calls it again for
   more rows. */
void duckdb_data_chunk_set_size(duckdb_data_chunk chunk, idx_t size);
/* Shares the source vector's data instead of copying the cells, so both vectors must have the same
   type. */
void duckdb_vector_reference_vector(duckdb_vector to_vector, duckdb_vector from_vector);
duckdb_logical_type duckdb_create_logical_type(duckdb_type type);
int64_t duckdb_get_int64(duckdb_value value);

/* The engine's type numbers 1 to 11 equal the value kinds of the same meaning; BLOB is the
 * one other type with a kind of its own. */
enum {
  /* These numbers also index type_names in duckdb_driver.c, for example 26 gives "MAP", so the two
     must change together. */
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
  ENGINE_VARIANT = 41,
};
/* The statement type that streams() tests for; any other type is executed whole. */
enum { ENGINE_STATEMENT_SELECT = 1 };

#endif
