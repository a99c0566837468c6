// Opening the client libraries on first use (loader.hpp).
#include "loader.hpp"

#include <cstdio>
#include <cstdlib>

namespace tessalune::clients {

namespace {

// Shared end of both failures below. It does not return, so the callers need no error path and
// their results are never null. dlerror may itself give null, hence the fallback text.
[[noreturn]] void missing(const char* what) {
  std::fprintf(stderr, "tessalune: error while loading shared libraries: %s\n", what ? what : "unknown error");
  std::fflush(stderr);
  // Leaves without running static destructors or atexit handlers, which could call into a library
  // that never opened; stdio is not flushed either, so the message is flushed first. 127 is the
  // status the dynamic loader exits with when a program's library is missing.
  std::_Exit(127);
}

}  // namespace

// The handle is never closed here, so function pointers found through it stay valid for the life
// of the process.
void* open_library(const char* soname) {
  // RTLD_NOW binds the library's undefined functions at once, so an unresolved one fails here
  // rather than in the middle of a later call. RTLD_LOCAL keeps its names out of the scope that
  // libraries opened later search.
  void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) missing(::dlerror());
  return library;
}

// Clears any older dlerror text first, so that a message printed on failure is about this lookup.
// A symbol that exists but has the value null also counts as missing: dlerror then gives null and
// the text printed is "unknown error".
void* find_function(void* library, const char* name) {
  ::dlerror();
  void* function = ::dlsym(library, name);
  if (function == nullptr) missing(::dlerror());
  return function;
}

}  // namespace tessalune::clients
