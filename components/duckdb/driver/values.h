/* The DuckDB driver's record of a query, and the reading of its kept result: the columns' types
 * described down to their members, the bytes a chunk holds, and the value of one cell.
 *
 * Nothing here sets an error for the program: the out-of-memory text is told apart by its
 * address when the program frees an error, and that text is the exports' own
 * (dylib/driver_support.h gives each file a copy). A reading that fails leaves a null value.
 */
#ifndef TESSALUNE_DUCKDB_DRIVER_VALUES_H
#define TESSALUNE_DUCKDB_DRIVER_VALUES_H

#include <stddef.h>
#include <stdint.h>

#include "duckdb/driver/engine_api.h"
#include "duckdb/driver_abi.h"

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

/* A cell's text as the engine cast it; `data` is null for a null cell. */
typedef struct CellText {
  const char* data;
  uint32_t len;
} CellText;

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
  uint64_t current;  /* the chunk that `data` and `validity` describe */
  const void** data; /* per column, of the current chunk */
  const uint64_t** validity;
  /* Per column, for the columns whose cells the engine casts to text (engine_text.h): each
   * row's text; NULL for the other columns, or when none needs it. */
  CellText** engine_texts;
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

/* Reads the result's column list and describes each column's type. False when out of memory. */
int describe(Query* q);

/* Frees a column type's description, members included, and clears it. */
void free_node(TypeNode* n);

/* `n` bytes in the query's text blocks, kept until `ts_free_query`; NULL when out of memory. */
char* text_space(Query* q, size_t n);

/* Unmaps every text block the query holds. */
void free_texts(Query* q);

/* Bytes the cells of a chunk hold for the program, every column's members included. */
uint64_t chunk_bytes(const Query* q, duckdb_data_chunk chunk);

/* Makes the kept chunk that holds `row` the current one, with each column's data and validity. */
void select_chunk(Query* q, uint64_t row);

/* Fills `value` with the cell at `row`, `column` (both within the result); left null when the
 * cell is null or its value cannot be made. */
void chunk_value(Query* q, TsDriverValue* value, uint64_t row, uint64_t column);

#endif
