/* What every driver library's C code shares: the export marker, and the error and text
 * copies it hands to the program, which frees them with ts_free_error. */
#ifndef TESSALUNE_DYLIB_DRIVER_SUPPORT_H
#define TESSALUNE_DYLIB_DRIVER_SUPPORT_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "dylib/abi.h"

#define TS_EXPORT __attribute__((visibility("default")))

/* Handed out when a message cannot be copied; never freed. */
static const char ts_oom_text[] = "out of memory";

/* Fills `error` with a copy of `message`. */
static inline void set_error(TsDriverStr* error, const char* message) {
  if (!error) return;
  if (!message) message = "unknown error";
  size_t n = strlen(message);
  char* copy = (char*)malloc(n ? n : 1);
  if (!copy) {
    error->data = ts_oom_text;
    error->len = sizeof ts_oom_text - 1;
    return;
  }
  memcpy(copy, message, n);
  error->data = copy;
  error->len = n;
}

/* A NUL-terminated copy of `len` bytes, or NULL when memory runs out. */
static inline char* copy_text(const char* data, uint64_t len) {
  char* out = (char*)malloc(len + 1);
  if (!out) return NULL;
  if (len) memcpy(out, data, len);
  out[len] = 0;
  return out;
}

#endif
