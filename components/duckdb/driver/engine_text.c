/* The engine's own text of the cells the driver cannot read itself (engine_text.h). */
#define _GNU_SOURCE
#include "duckdb/driver/engine_text.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dylib/driver_support.h"

/* Fills a query's per-column text arrays by having the engine cast the cells, one kept chunk at a
   time. `engine_texts` picks the columns, builds one select list and calls `cast_chunk` per chunk;
   that links a stack-held source into the shared `lent` list, runs the query and unlinks it. While
   the query runs, the engine calls back into bind, init and scan, which reach the chunk through
   its token. `take_texts` then copies the answer into the query's own memory. The lock guards the
   list, the token counter and the registration flag. */
static const char function_name[] = "ts_engine_text";
static const char not_lent_text[] = "ts_engine_text reads only the cells the driver lends it";

/* One chunk lent to the table function while the helper connection casts its cells. */
typedef struct TextSource {
  /* Link in the `lent` list, read and changed under the lock. */
  struct TextSource* next;
  int64_t token;
  /* Bind and scan read its `engine_texts`: a non-NULL entry marks a cast column, so both walk the
     same columns in the same order. */
  const Query* q;
  duckdb_data_chunk chunk;
} TextSource;

void text_sources_init(TextSources* sources) {
  memset(sources, 0, sizeof *sources);
  pthread_mutex_init(&sources->lock, NULL);
  /* Tokens start at 1 because the bind falls back to 0 when it gets no parameter, and 0 must match
     no source. */
  sources->next_token = 1;
}

void text_sources_destroy(TextSources* sources) { pthread_mutex_destroy(&sources->lock); }

/* Searches the type tree depth first, so one deep member decides for the whole column: a list of
   structs with a geometry field gives 1, a list of integers 0. */
int needs_engine_text(const TypeNode* n) {
  if (n->id == ENGINE_VARIANT || n->id == ENGINE_GEOMETRY) return 1;
  for (uint64_t i = 0; i < n->child_count; ++i)
    if (needs_engine_text(&n->children[i])) return 1;
  return 0;
}

/* The bind: finds the lent chunk by its token and declares one column per cast column, named
 * c{index} after the result's column, of the result's own type. */
static void bind_lent(duckdb_bind_info info) {
  TextSources* sources = (TextSources*)duckdb_bind_get_extra_info(info);
  duckdb_value parameter = duckdb_bind_get_parameter(info, 0);
  const int64_t token = parameter ? duckdb_get_int64(parameter) : 0;
  if (parameter) duckdb_destroy_value(&parameter);
  const TextSource* found = NULL;
  pthread_mutex_lock(&sources->lock);
  for (const TextSource* s = sources->lent; s; s = s->next)
    if (s->token == token) found = s;
  pthread_mutex_unlock(&sources->lock);
  if (!found) {
    duckdb_bind_set_error(info, not_lent_text);
    return;
  }
  /* The source stays lent until the query that binds it has run to its end. */
  duckdb_bind_set_bind_data(info, (void*)found, NULL);
  /* Room for "c", the 20 digits of the largest 64-bit index and the ending zero: 22 bytes. */
  char name[32];
  for (uint64_t c = 0; c < found->q->column_count; ++c) {
    if (!found->q->engine_texts[c]) continue;
    snprintf(name, sizeof name, "c%llu", (unsigned long long)c);
    duckdb_bind_add_result_column(info, name, found->q->nodes[c].type);
  }
}

static void init_lent(duckdb_init_info info) {
  /* A zeroed flag for each run of the function; the engine releases it with `free`. */
  int* done = (int*)calloc(1, sizeof(int));
  duckdb_init_set_init_data(info, done, free);
}

/* Hands the lent chunk's cast columns over once, as references to its own vectors. */
static void scan_lent(duckdb_function_info info, duckdb_data_chunk output) {
  const TextSource* source = (const TextSource*)duckdb_function_get_bind_data(info);
  int* done = (int*)duckdb_function_get_init_data(info);
  /* The engine calls the scan until it gets an empty chunk: with 1500 lent rows the first call
     sets 1500 and the next sets 0. */
  if (!done || *done) {
    duckdb_data_chunk_set_size(output, 0);
    return;
  }
  *done = 1;
  idx_t out = 0;
  for (uint64_t c = 0; c < source->q->column_count; ++c) {
    /* `out` advances only for cast columns: if columns 1 and 2 of three are cast, they become
       outputs 0 and 1. */
    if (!source->q->engine_texts[c]) continue;
    duckdb_vector_reference_vector(duckdb_data_chunk_get_vector(output, out++), duckdb_data_chunk_get_vector(source->chunk, c));
  }
  duckdb_data_chunk_set_size(output, duckdb_data_chunk_get_size(source->chunk));
}

static int ensure_registered(TextSources* sources, duckdb_connection helper) {
  /* Held across the whole registration, so two threads cannot both register the name. After a
     failure the flag stays 0 and the next call tries again. */
  pthread_mutex_lock(&sources->lock);
  int ok = sources->registered;
  if (!ok) {
    duckdb_table_function function = duckdb_create_table_function();
    duckdb_logical_type token = duckdb_create_logical_type(TS_DUCKDB_I64);
    if (function && token) {
      duckdb_table_function_set_name(function, function_name);
      duckdb_table_function_add_parameter(function, token);
      duckdb_table_function_set_extra_info(function, sources, NULL);
      duckdb_table_function_set_bind(function, bind_lent);
      duckdb_table_function_set_init(function, init_lent);
      duckdb_table_function_set_function(function, scan_lent);
      ok = duckdb_register_table_function(helper, function) == DuckDBSuccess;
    }
    if (token) duckdb_destroy_logical_type(&token);
    if (function) duckdb_destroy_table_function(&function);
    sources->registered = ok;
  }
  pthread_mutex_unlock(&sources->lock);
  return ok;
}

/* Copies the helper's answer, one VARCHAR column per cast column, into the rows from `first`. */
static int take_texts(Query* q, duckdb_result* answer, uint64_t first, uint64_t* bytes) {
  const idx_t chunks = duckdb_result_chunk_count(*answer);
  uint64_t row = first;
  for (idx_t k = 0; k < chunks; ++k) {
    duckdb_data_chunk chunk = duckdb_result_get_chunk(*answer, k);
    if (!chunk) return 0;
    const idx_t size = duckdb_data_chunk_get_size(chunk);
    idx_t out = 0;
    for (uint64_t c = 0; c < q->column_count; ++c) {
      if (!q->engine_texts[c]) continue;
      duckdb_vector vector = duckdb_data_chunk_get_vector(chunk, out++);
      const duckdb_string_t* texts = (const duckdb_string_t*)duckdb_vector_get_data(vector);
      const uint64_t* validity = duckdb_vector_get_validity(vector);
      for (idx_t i = 0; i < size && row + i < q->row_count; ++i) {
        /* The entry keeps its zeroes from `calloc`; its NULL `data` is what `chunk_value` takes
           for a null. */
        if (validity && !((validity[i / 64] >> (i % 64)) & 1)) continue; /* null */
        const uint32_t len = texts[i].value.inlined.length;
        const char* from =
            len <= sizeof texts[i].value.inlined.inlined ? texts[i].value.inlined.inlined : texts[i].value.pointer.ptr;
        /* An empty text gets a non-NULL pointer, so it stays distinct from a null cell and takes
           no block space. */
        char* to = len ? text_space(q, len) : (char*)"";
        if (!to) {
          duckdb_destroy_data_chunk(&chunk);
          return 0;
        }
        memcpy(to, from, len);
        q->engine_texts[c][row + i] = (CellText){to, len};
        *bytes += len;
      }
    }
    /* The answer may be split differently from the lent chunk, so rows are counted on across its
       chunks: starting at 2048, an answer chunk of 1000 rows makes the next one start at 3048. */
    row += size;
    duckdb_destroy_data_chunk(&chunk);
  }
  return 1;
}

/* Casts the cells of one kept chunk on the helper; 1, or 0 with the error set. */
static int cast_chunk(TextSources* sources, duckdb_connection helper, Query* q, uint64_t index, const char* select_list,
                      uint64_t* bytes, TsDriverStr* error) {
  TextSource source = {NULL, 0, q, q->chunks[index]};
  pthread_mutex_lock(&sources->lock);
  source.token = (int64_t)sources->next_token++;
  source.next = sources->lent;
  sources->lent = &source;
  /* The lock must be free before the query runs, since `bind_lent` takes it during that query. */
  pthread_mutex_unlock(&sources->lock);

  char* sql = NULL;
  int ok = 0;
  if (asprintf(&sql, "SELECT %s FROM %s(%lld)", select_list, function_name, (long long)source.token) >= 0) {
    duckdb_result answer;
    /* Zeroed so that the destroy below is valid however the query ends. */
    memset(&answer, 0, sizeof answer);
    if (duckdb_query(helper, sql, &answer) != DuckDBSuccess)
      set_error(error, duckdb_result_error(&answer));
    else if (!(ok = take_texts(q, &answer, q->chunk_starts[index], bytes)))
      set_error(error, ts_oom_text);
    duckdb_destroy_result(&answer);
    free(sql);
  } else {
    set_error(error, ts_oom_text);
  }

  /* The source lives in this stack frame, so every path must come through here before returning.
     Other sources may have been linked in front meanwhile, hence the search instead of popping the
     head. */
  pthread_mutex_lock(&sources->lock);
  for (TextSource** at = &sources->lent; *at; at = &(*at)->next)
    if (*at == &source) {
      *at = source.next;
      break;
    }
  pthread_mutex_unlock(&sources->lock);
  return ok;
}

int engine_texts(TextSources* sources, duckdb_connection helper, Query* q, uint64_t* bytes, TsDriverStr* error) {
  int any = 0;
  for (uint64_t c = 0; c < q->column_count; ++c) any |= needs_engine_text(&q->nodes[c]);
  /* With no such column `engine_texts` is left alone and no query is run. */
  if (!any) return 1;
  q->engine_texts = (CellText**)calloc(q->column_count, sizeof(CellText*));
  /* The select list: CAST(c{index} AS VARCHAR) for each cast column; a column number takes at
   * most 20 digits. */
  char* select_list = (char*)calloc(q->column_count, 48);
  /* On failure, arrays already hung on `q` stay there for `free_engine_texts`; only the select
     list is freed here. */
  if (!q->engine_texts || !select_list) goto oom;
  size_t used = 0;
  for (uint64_t c = 0; c < q->column_count; ++c) {
    if (!needs_engine_text(&q->nodes[c])) continue;
    q->engine_texts[c] = (CellText*)calloc(q->row_count ? q->row_count : 1, sizeof(CellText));
    if (!q->engine_texts[c]) goto oom;
    /* At most 40 characters per column (2 for the separator, 6, 20 digits, 12), so 48 each also
       leaves room for the ending zero. */
    used += (size_t)sprintf(select_list + used, "%sCAST(c%llu AS VARCHAR)", used ? ", " : "", (unsigned long long)c);
  }
  /* Comes after the arrays are filled in, because bind and scan read them to choose their columns. */
  if (!ensure_registered(sources, helper)) {
    free(select_list);
    set_error(error, "could not make the engine's text of VARIANT and GEOMETRY values");
    return 0;
  }
  for (uint64_t i = 0; i < q->chunk_count; ++i)
    if (!cast_chunk(sources, helper, q, i, select_list, bytes, error)) {
      free(select_list);
      return 0;
    }
  free(select_list);
  return 1;
oom:
  free(select_list);
  set_error(error, ts_oom_text);
  return 0;
}

/* Also handles a half-built set, as unfilled entries are NULL, and a second call finds nothing to
   do. It needs `column_count` unchanged since the arrays were made. */
void free_engine_texts(Query* q) {
  if (!q->engine_texts) return;
  for (uint64_t c = 0; c < q->column_count; ++c) free(q->engine_texts[c]);
  free(q->engine_texts);
  q->engine_texts = NULL;
}
