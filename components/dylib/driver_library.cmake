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
# Files a driver needs beside it in the drivers folder, by the names its NEEDED entries give.
# Each is published in the same folder as {stem}-{target}-{version}.so (the version of the
# driver that needs it), fetched and checked against its own digest like the driver, and
# loaded from the checked file before the driver is.
set(TS_DRIVER_COMPANIONS_duckdb libduckdb.so)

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
  # A driver never looks for a library in the build tree: what it needs sits beside it.
  set_target_properties(ts_driver_${name} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "")
  if(TS_DRIVER_COMPANIONS_${name})
    set_target_properties(ts_driver_${name} PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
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

# ts_driver_companion(DRIVER FILE SOURCE): publishes SOURCE in the build's driver folder as FILE
# (where the built driver finds it through $ORIGIN) and under its download name.
function(ts_driver_companion driver file source)
  set(folder ${TS_DRIVER_ORIGIN_DIR}/drivers)
  string(REGEX REPLACE "\\.so$" "" stem ${file})
  set(published ${folder}/${stem}-${TS_DRIVER_TARGET}-${TS_DRIVER_VERSION_${driver}}.so)
  add_custom_command(
    OUTPUT ${folder}/${file} ${published}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${source} ${folder}/${file}
    COMMAND ${CMAKE_COMMAND} -E create_symlink ${file} ${published}
    DEPENDS ${source}
    COMMENT "Publishing ${file} beside the ${driver} driver"
    VERBATIM)
  add_custom_target(ts_driver_${driver}_${stem} DEPENDS ${folder}/${file} ${published})
  add_dependencies(ts_driver_${driver} ts_driver_${driver}_${stem})
endfunction()
