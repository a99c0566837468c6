# Building the driver libraries that the program loads at run time.
#
# Each driver is a shared object named as the download server names it,
# {name}-x86_64-unknown-linux-gnu-{version}.so, written to ${TS_DRIVER_ORIGIN_DIR}/drivers.
# That folder, as a file:// URL, is a local build's default download origin, so a freshly
# built program finds its drivers without any network. Only the `ts_` exports are visible.

set(TS_DRIVER_ORIGIN_DIR ${CMAKE_BINARY_DIR}/driver-origin)
set(TS_DRIVER_TARGET x86_64-unknown-linux-gnu)
# The driver table: name and version of each driver the program asks for.
set(TS_DRIVER_VERSION_sqlite 20260315)
set(TS_DRIVER_VERSION_sqlcipher 20260315)
set(TS_DRIVER_VERSION_duckdb 20260323)

# ts_driver_library(NAME SOURCES a.c ... [DEPS lib ...] [DEFINITIONS d ...])
# Makes target ts_driver_NAME.
function(ts_driver_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;DEFINITIONS" ${ARGN})
  set(version ${TS_DRIVER_VERSION_${name}})
  add_library(ts_driver_${name} MODULE ${ARG_SOURCES})
  target_include_directories(ts_driver_${name} PRIVATE ${PROJECT_SOURCE_DIR}/components)
  target_compile_definitions(ts_driver_${name} PRIVATE ${ARG_DEFINITIONS})
  target_compile_options(ts_driver_${name} PRIVATE ${TESSALUNE_WARNINGS})
  target_link_libraries(ts_driver_${name} PRIVATE ${ARG_DEPS})
  target_link_options(ts_driver_${name} PRIVATE
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/components/dylib/driver_exports.map
    -Wl,--exclude-libs,ALL -Wl,-z,defs)
  set_target_properties(ts_driver_${name} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${name}-${TS_DRIVER_TARGET}-${version}
    SUFFIX .so
    LIBRARY_OUTPUT_DIRECTORY ${TS_DRIVER_ORIGIN_DIR}/drivers
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${PROJECT_SOURCE_DIR}/components/dylib/driver_exports.map)
endfunction()
