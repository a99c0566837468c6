/* The engine's own text of cells that the driver cannot read itself: a VARIANT, a GEOMETRY,
 * and any nested value that holds one (a list of variants, a struct with a geometry).
 *
 * The engine's C API makes no value of such a cell, so the engine casts them: each kept chunk
 * is lent to a table function, `ts_engine_text(token)`, registered once per database, and a
 * second engine connection of the driver's runs `SELECT CAST(cN AS VARCHAR), ... FROM
 * ts_engine_text(token)` over it. The texts are copied into the query's text blocks, so the
 * program reads exactly what `CAST(... AS VARCHAR)` gives. The function answers only a token
 * lent at that moment; any other call fails in its bind.
 */
#ifndef TESSALUNE_DUCKDB_DRIVER_ENGINE_TEXT_H
#define TESSALUNE_DUCKDB_DRIVER_ENGINE_TEXT_H

#include <pthread.h>
#include <stdint.h>

#include "duckdb/driver/values.h"

/* The chunks lent to the table function of one database, and whether it is registered. */
typedef struct TextSources {
  pthread_mutex_t lock;
  struct TextSource* lent;
  uint64_t next_token;
  int registered;
} TextSources;

void text_sources_init(TextSources* sources);
void text_sources_destroy(TextSources* sources);

/* Whether a column of this type travels as the engine's cast text. */
int needs_engine_text(const TypeNode* n);

/* Casts the cells of every column of `q` that needs the engine's text, chunk by chunk, on
 * `helper` (an engine connection of the same database that runs nothing else meanwhile).
 * Adds the bytes of the texts to `*bytes`. 1 on success, 0 with the error set. */
int engine_texts(TextSources* sources, duckdb_connection helper, Query* q, uint64_t* bytes, TsDriverStr* error);

/* Frees what `engine_texts` gave the query (its texts live in the query's text blocks). */
void free_engine_texts(Query* q);

#endif
