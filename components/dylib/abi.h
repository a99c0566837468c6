/* The records every driver library shares with the program across its `ts_` C interface.
 *
 * Layout: x86-64 C ABI, little-endian, natural alignment. Sizes and offsets are part of the
 * interface and pinned below, so a driver and a program built apart always agree.
 *
 * | record        | size | fields (offset)                                             |
 * |---------------|------|-------------------------------------------------------------|
 * | TsDriverStr   | 16   | data (0, no NUL), len (8)                                   |
 * | TsDriverColumn| 32   | name (0), type (16)                                         |
 * | TsDriverValue | 24   | kind (0, i32), payload (8, low bytes of its width), len (16)|
 *
 * Ownership (who frees what):
 *  - every text the program passes in is borrowed for the call only; the driver copies what
 *    it keeps;
 *  - the error out-parameter is cleared by the program before each call; a non-null `data`
 *    afterwards is a message owned by the driver, released once with `ts_free_error`;
 *  - texts handed back by `ts_query_column` / `ts_query_value` live until `ts_free_query`;
 *  - a `ts_query` that reports an error leaves nothing to free;
 *  - each connection handle is closed exactly once with `ts_close`.
 */
#ifndef TESSALUNE_DYLIB_ABI_H
#define TESSALUNE_DYLIB_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define TS_ABI_ASSERT(cond, what) static_assert(cond, what)
#else
#define TS_ABI_ASSERT(cond, what) _Static_assert(cond, what)
#endif

/* A borrowed byte string: UTF-8 for paths, keys, SQL and messages. A `len` of 0 is an empty
 * text and its `data` is not read. */
typedef struct TsDriverStr {
  const char* data;
  uint64_t len;
} TsDriverStr;

typedef struct TsDriverColumn {
  TsDriverStr name;
  TsDriverStr type; /* the engine's own name of the column's type */
} TsDriverColumn;

typedef struct TsDriverValue {
  int32_t kind; /* the driver family's value kind */
  union {
    uint8_t u8;
    int8_t i8;
    uint16_t u16;
    int16_t i16;
    uint32_t u32;
    int32_t i32;
    uint64_t u64;
    int64_t i64;
    float f32;
    double f64;
    const char* data; /* text or blob bytes */
  } payload;
  uint64_t len; /* byte count of a text or blob */
} TsDriverValue;

TS_ABI_ASSERT(sizeof(TsDriverStr) == 16 && offsetof(TsDriverStr, len) == 8, "TsDriverStr layout");
TS_ABI_ASSERT(sizeof(TsDriverColumn) == 32 && offsetof(TsDriverColumn, type) == 16, "TsDriverColumn layout");
TS_ABI_ASSERT(sizeof(TsDriverValue) == 24 && offsetof(TsDriverValue, payload) == 8 && offsetof(TsDriverValue, len) == 16,
              "TsDriverValue layout");

#ifdef __cplusplus
}
#endif

#endif
