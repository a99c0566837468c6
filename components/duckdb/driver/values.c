/* The DuckDB driver's value reading over the chunks a query keeps (values.h). */
#define _GNU_SOURCE
#include <stdbool.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include "duckdb/driver/values.h"

char* text_space(Query* q, size_t n) {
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

void free_texts(Query* q) {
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
  unsigned __int128 magnitude =
      negative ? (unsigned __int128)0 - (unsigned __int128)signed_value : (unsigned __int128)signed_value;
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

void free_node(TypeNode* n) {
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
 * (`n` is then still freed by `free_node`). A type this driver cannot make a value of is
 * described by its number alone: a variant or a geometry is cast by the engine (engine_text.h),
 * a type newer than the driver reads as NULL. */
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

void select_chunk(Query* q, uint64_t row) {
  uint64_t low = 0, high = q->chunk_count; /* the last chunk whose first row is at most `row` */
  while (high - low > 1) {
    uint64_t mid = low + (high - low) / 2;
    if (q->chunk_starts[mid] <= row)
      low = mid;
    else
      high = mid;
  }
  q->current = low;
  for (uint64_t c = 0; c < q->column_count; ++c) {
    duckdb_vector vector = duckdb_data_chunk_get_vector(q->chunks[low], c);
    q->data[c] = duckdb_vector_get_data(vector);
    q->validity[c] = duckdb_vector_get_validity(vector);
  }
}

/* A decimal's stored integer: its width sets the storage size (4, 9, 18 or 38 digits). */
static duckdb_hugeint chunk_decimal(const void* data, uint64_t i, uint8_t width) {
  duckdb_hugeint out;
  int64_t small;
  if (width <= 4)
    small = ((const int16_t*)data)[i];
  else if (width <= 9)
    small = ((const int32_t*)data)[i];
  else if (width <= 18)
    memcpy(&small, (const char*)data + i * 8, 8);
  else {
    memcpy(&out, (const char*)data + i * 16, 16);
    return out;
  }
  out.lower = (uint64_t)small;
  out.upper = small < 0 ? -1 : 0;
  return out;
}

void chunk_value(Query* q, TsDriverValue* value, uint64_t row, uint64_t column) {
  if (row < q->chunk_starts[q->current] || row >= q->chunk_starts[q->current + 1]) select_chunk(q, row);
  const uint64_t i = row - q->chunk_starts[q->current];
  const uint64_t* validity = q->validity[column];
  if (validity && !(validity[i / 64] & ((uint64_t)1 << (i % 64)))) return; /* null */
  if (q->engine_texts && q->engine_texts[column]) {
    /* A variant, a geometry, or a value that holds one: the engine's own cast text. */
    const CellText text = q->engine_texts[column][row];
    if (!text.data) return;
    value->kind = TS_DUCKDB_TEXT;
    value->payload.data = text.data;
    value->len = text.len;
    return;
  }
  const void* data = q->data[column];
  duckdb_type type = q->types[column];
  switch (type) {
    case ENGINE_VARCHAR:
    case ENGINE_BLOB: {
      /* Inline bytes live in the chunk, longer ones in the result: both until `ts_free_query`. */
      const duckdb_string_t* text = (const duckdb_string_t*)data + i;
      const uint32_t n = text->value.inlined.length;
      value->kind = type == ENGINE_VARCHAR ? TS_DUCKDB_TEXT : TS_DUCKDB_BLOB;
      value->payload.data = n <= sizeof text->value.inlined.inlined ? text->value.inlined.inlined : text->value.pointer.ptr;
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
int describe(Query* q) {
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

uint64_t chunk_bytes(const Query* q, duckdb_data_chunk chunk) {
  const uint64_t rows = duckdb_data_chunk_get_size(chunk);
  uint64_t bytes = 0;
  for (uint64_t c = 0; c < q->column_count; ++c)
    bytes += vector_bytes(&q->nodes[c], duckdb_data_chunk_get_vector(chunk, c), rows);
  return bytes;
}
