#pragma once
// Libraries that only some connections or actions need (libcurl, MariaDB's client, FreeTDS,
// libssh, libsodium, Argon2, libssl and libcrypto) are opened when the program first calls them, not when it starts:
// most bring further libraries of their own (LDAP, SASL, GnuTLS and the rest), and loading them
// all before the first window is drawn made every start slower, for a user who may never open
// such a connection.
//
// The program calls these libraries by their own names, as if linked to them: the functions
// here have those names and the headers' own declarations, and each forwards to the library's
// function, looked up once. The program does not export them (the linker's --exclude-libs, set
// where they are built), so that the libraries, once open, still reach their own functions and
// nothing else in the process reaches ours.
#include <dlfcn.h>

namespace tessalune::clients {

// Opens the library named `soname` (each library's forwards keep what it gives, so it is
// opened once) and finds its functions. A library that cannot be opened or lacks a function ends
// the program with the dynamic loader's own message, as a library missing at start would have.
void* open_library(const char* soname);
void* find_function(void* library, const char* name);

// The function `name` of `library` as the function pointer type F.
template <class F>
F find_function(void* library, const char* name) {
  return reinterpret_cast<F>(find_function(library, name));
}

}  // namespace tessalune::clients

// Defines LIBRARY() for the forwards of the including file: the library `soname`, opened on the
// first call.
#define TS_CLIENT_LIBRARY(soname)                                          \
  namespace {                                                              \
  void* LIBRARY() {                                                        \
    static void* const library = tessalune::clients::open_library(soname); \
    return library;                                                        \
  }                                                                        \
  }

// Defines `name` as a forward to the function of that name in the library of TS_CLIENT_LIBRARY,
// `params` and `args` the parameter list and the arguments it passes on. A definition that
// differs from the header's declaration does not compile.
#define TS_CLIENT_FORWARD(ret, name, params, args)                                                 \
  extern "C" ret name params {                                                                     \
    static const auto real = tessalune::clients::find_function<decltype(&name)>(LIBRARY(), #name); \
    return real args;                                                                              \
  }
