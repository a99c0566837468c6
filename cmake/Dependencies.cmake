# System libraries, found once here. Components link the imported targets by name.
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(fmt REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(PkgConfig REQUIRED)
include(GoogleTest)

# Libraries that ship only pkg-config files.
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET libssh)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(WEBKIT_EXTENSION REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
# Key and pointer events through the X server, for the tests that drive the real window.
pkg_check_modules(XTEST REQUIRED IMPORTED_TARGET x11 xtst)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(MARIADB REQUIRED IMPORTED_TARGET libmariadb)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
# WebKit's flags (from GModule's) export every symbol of a program, for programs that look their
# own functions up by name at run time (GtkBuilder's signal handlers); nothing here does. The
# program's ten thousand symbols, exported, took about a tenth of the time before main: at start
# the loader binds each of WebKit's libraries to its symbols, and looks in the program first.
foreach(target IN ITEMS PkgConfig::WEBKIT PkgConfig::WEBKIT_EXTENSION)
  get_target_property(options ${target} INTERFACE_LINK_OPTIONS)
  if(options)
    list(REMOVE_ITEM options "-Wl,--export-dynamic")
    set_property(TARGET ${target} PROPERTY INTERFACE_LINK_OPTIONS "${options}")
  endif()
endforeach()
# WebKit links every speech voice of its speech synthesis, and one of them (libflite_cmu_time_awb)
# binds 31,000 symbols of its own when it is loaded: the dynamic loader looks for each through
# the libraries before it in the process's list, and that voice comes sixtieth or so, after all
# of GTK and WebKit. That was three fifths of the loader's symbol look-ups, in this program and
# in each of WebKit's own processes, before any of them reached main. Loaded first, the voice
# finds its symbols at once: the program links it ahead of everything (app/), and hands it to
# WebKit's processes to load first (platform/gtk_app.cpp). Only where WebKit links it.
set(TESSALUNE_WEBKIT_FIRST_LIBRARY "")
foreach(library IN LISTS WEBKIT_LINK_LIBRARIES)
  if(library MATCHES "libwebkit2gtk-4\\.1\\.so$")
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${library} OUTPUT_VARIABLE webkit_headers ERROR_QUIET)
    if(webkit_headers MATCHES "NEEDED +(libflite_cmu_time_awb\\.so\\.[0-9]+)")
      set(TESSALUNE_WEBKIT_FIRST_LIBRARY ${CMAKE_MATCH_1})
    endif()
  endif()
endforeach()
# FreeTDS db-lib (SQL Server) ships no pkg-config file: found here only to say it is missing, as it
# is opened when first called (components/clients).
find_library(FREETDS_SYBDB sybdb REQUIRED)

# The libraries that only some connections or actions call (libcurl, MariaDB's client, FreeTDS,
# libssh, libsodium, Argon2, OpenSSL) are opened when first called, not linked: their stand-ins are
# the component components/clients (ts_curl, ts_mariadb, ts_freetds, ts_libssh, ts_sodium,
# ts_argon2, ts_openssl). OpenSSL is found above for its headers and version only.

# Boost.Asio, with one definition set for every unit of the build (set before any target, so
# that the precompiled headers of cmake/Precompiled.cmake fit every unit). Its implementation
# (the scheduler, the reactor, sockets, errors) is compiled once, into ts_asio (components/asio),
# instead of inline into each of the hundred-odd units that include it, where optimising it again
# was a third of such a unit's cost. The TLS streams' implementation is compiled by the one component that uses
# them (components/redis/asio_ssl.cpp).
add_compile_definitions(BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_HAS_CO_AWAIT BOOST_ASIO_SEPARATE_COMPILATION)
# Some libraries' pkg-config flags (RE2, GTK, WebKit, libsecret) compile their users with
# -pthread, which defines _REENTRANT for the standard library's headers; every unit is compiled
# so, which the threaded program needs anyway and a precompiled header needs to fit them all.
add_compile_options(-pthread)
