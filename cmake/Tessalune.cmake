# Helpers that every component's CMakeLists.txt uses, so each one stays a few lines.

# A warning stops the builds that the tests and CI make (RelWithDebInfo; Debug for developers),
# so none goes unseen there. A user's or a packager's optimised build (Release, MinSizeRel) shows
# its warnings and goes on: GCC 12 at -O3 reports false alarms (-Wstringop-overflow inside
# libstdc++'s string and vector code) that no source change can keep away for good, and such a
# build must never fail on one. TESSALUNE_WERROR sets it either way.
if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Debug)$")
  set(tessalune_werror_default ON)
else()
  set(tessalune_werror_default OFF)
endif()
option(TESSALUNE_WERROR "Treat compiler warnings as errors" ${tessalune_werror_default})
set(TESSALUNE_WARNINGS -Wall -Wextra)
if(TESSALUNE_WERROR)
  list(APPEND TESSALUNE_WARNINGS -Werror -Wno-error=deprecated-declarations)
endif()
# GCC 12's optimiser reports -Wrestrict and -Warray-bounds inside libstdc++'s own std::string
# and std::copy, where nothing overlaps or overruns ("forming offset [32, 49] is out of the
# bounds [0, 32]" for a string built by concatenation): known false positives of that compiler,
# fixed in GCC 13. Whether one appears depends on inlining choices that any include order, and
# even the length of the checkout's path compiled into a test, can tip, so as errors they failed
# builds of correct code in some folders. For GCC 12 they stay warnings, still shown in the log.
if(TESSALUNE_WERROR AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND TESSALUNE_WARNINGS -Wno-error=restrict -Wno-error=array-bounds)
endif()

# GCC 12 reports Boost.Asio's coroutine frames, recycled and freed by their own class's operator
# delete, as a new/delete mismatch once a coroutine is inlined into its caller, and cannot see
# that a counting operator new (the benchmarks') pairs malloc with free: false alarms in every
# target that runs coroutines, so the components, tests, benchmarks and fuzz targets made by the
# functions below leave that warning out (after their other options, so that it wins).
set(TESSALUNE_COROUTINE_WARNINGS -Wno-mismatched-new-delete)

# ts_component(NAME SOURCES a.cpp b.cpp [DEPS lib ...] [PRIVATE_DEPS lib ...])
# A static library `ts_NAME` with alias `tessalune::NAME`; its headers are included as
# "NAME/header.hpp" from the components/ folder (or app/ for the application's parts).
function(ts_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(ts_${name} STATIC ${ARG_SOURCES})
  add_library(tessalune::${name} ALIAS ts_${name})
  target_include_directories(ts_${name} PUBLIC ${PROJECT_SOURCE_DIR}/components ${PROJECT_SOURCE_DIR})
  target_compile_options(ts_${name} PRIVATE ${TESSALUNE_WARNINGS})
  target_link_libraries(ts_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  set_target_properties(ts_${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  ts_use_pch(ts_${name} component)
  target_compile_options(ts_${name} PRIVATE ${TESSALUNE_COROUTINE_WARNINGS})
endfunction()

# ts_test(NAME SOURCES a_test.cpp ... DEPS lib ... [LABEL unit|integration] [TIMEOUT s] [ONE_PROCESS])
# One GoogleTest binary per component; every test case is registered with ctest under the label
# and runs as a process of its own, held to TIMEOUT seconds.
# ONE_PROCESS registers the whole binary as one ctest entry instead: for binaries that start real
# servers, which a process started once then serves every case, where a process per case would
# set each server up again for every case. Each case is still held to TIMEOUT seconds, by the
# binary itself (testsupport/case_limit.cpp), and a failure's output names its case. Such an
# entry runs for long, so ctest starts it before the short ones.
# TESSALUNE_ONE_PROCESS_TESTS=OFF registers their cases one by one instead, a process each, as
# for the other binaries (to pick one case with ctest -R, or to measure what that costs).
option(TESSALUNE_ONE_PROCESS_TESTS "Run each ONE_PROCESS test binary as one ctest entry" ON)
# A test binary's own units (the cases, fakes and fixtures: GoogleTest's and Asio's templates
# instantiated for them) compile at -O1 in the shared optimised configuration: they are over half
# of a cold build's compile time, -O2 costs each about a quarter more, and the product code they
# call lies in the components, still compiled as users get it. The precompiled header the test
# units read is compiled the same way (GCC takes it only for units with the same -O option).
set(TESSALUNE_TEST_OPTIMISE $<$<CONFIG:RelWithDebInfo>:-O1>)
set(TESSALUNE_ONE_PROCESS_TIMEOUT 1800)
function(ts_test name)
  cmake_parse_arguments(ARG "ONE_PROCESS" "LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name})
  # The sources are joined once the folder is read, when every per-file setting is known.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _ts_test_sources [[${name}]] [[${ARG_SOURCES}]])")
  target_compile_options(${name} PRIVATE ${TESSALUNE_WARNINGS} ${TESSALUNE_TEST_OPTIMISE})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock_main GTest::gmock)
  ts_use_pch(${name} test)
  if(ARG_ONE_PROCESS)
    target_link_libraries(${name} PRIVATE ts_case_limit)
  endif()
  if(ARG_ONE_PROCESS AND TESSALUNE_ONE_PROCESS_TESTS)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
      LABELS ${ARG_LABEL}
      TIMEOUT ${TESSALUNE_ONE_PROCESS_TIMEOUT}
      ENVIRONMENT TESSALUNE_CASE_TIMEOUT=${ARG_TIMEOUT}
      COST 1000)
  else()
    gtest_discover_tests(${name}
      PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT}
      DISCOVERY_TIMEOUT 60)
  endif()
  target_compile_options(${name} PRIVATE ${TESSALUNE_COROUTINE_WARNINGS})
endfunction()

# A test binary's sources compile in batches of a few files, each batch one translation unit:
# our own headers are then read, and the templates that GoogleTest, GoogleMock and Asio's
# coroutines instantiate for them compiled, once a batch, not once a file (the system headers
# themselves come precompiled, cmake/Precompiled.cmake). A batch file names its sources relative to the
# checkout, so the compiler cache still serves a clone in another folder. A file with settings
# of its own (a macro, an option, or SKIP_UNITY_BUILD_INCLUSION where its helpers share names
# with another file's) compiles alone, and so does any file when
# TESSALUNE_BATCH_TESTS is OFF (to find which file a compile error comes from, say).
option(TESSALUNE_BATCH_TESTS "Compile a test binary's sources a few files to a unit" ON)
set(TESSALUNE_TEST_BATCH 6)
function(_ts_test_sources name sources)
  set(alone)
  set(batched)
  foreach(src IN LISTS sources)
    get_source_file_property(defs ${src} COMPILE_DEFINITIONS)
    get_source_file_property(opts ${src} COMPILE_OPTIONS)
    get_source_file_property(skip ${src} SKIP_UNITY_BUILD_INCLUSION)
    get_filename_component(abs ${src} ABSOLUTE)
    if(NOT TESSALUNE_BATCH_TESTS OR defs OR opts OR skip OR NOT abs MATCHES "\\.cpp$"
       OR NOT abs MATCHES "^${PROJECT_SOURCE_DIR}/")
      list(APPEND alone ${src})
    else()
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
      list(APPEND batched ${rel})
    endif()
  endforeach()
  list(LENGTH batched count)
  if(count LESS 2)
    target_sources(${name} PRIVATE ${sources})
    return()
  endif()
  set(units)
  set(index 0)
  set(start 0)
  while(start LESS count)
    list(SUBLIST batched ${start} ${TESSALUNE_TEST_BATCH} part)
    set(text "")
    foreach(rel IN LISTS part)
      string(APPEND text "#include \"${rel}\"\n")
    endforeach()
    set(unit ${CMAKE_CURRENT_BINARY_DIR}/${name}_batch${index}.cpp)
    file(CONFIGURE OUTPUT ${unit} CONTENT "${text}" @ONLY)
    list(APPEND units ${unit})
    math(EXPR index "${index} + 1")
    math(EXPR start "${start} + ${TESSALUNE_TEST_BATCH}")
  endwhile()
  target_sources(${name} PRIVATE ${alone} ${units})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  # A test's helpers in an unnamed namespace are used by templates from the headers; GCC warns
  # of that only when the helper's file is not the unit's main file, as it is not in a batch.
  target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
endfunction()

# ts_bench(NAME SOURCES a_bench.cpp ... DEPS lib ...): a Google Benchmark binary, never run by the tests.
function(ts_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${TESSALUNE_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  if(TARGET benchmarks)
    add_dependencies(benchmarks ${name})
  endif()
  target_compile_options(${name} PRIVATE ${TESSALUNE_COROUTINE_WARNINGS})
endfunction()

# ts_source_path(SOURCE NAME PATH): the C++ macro NAME holds PATH, a path inside the checkout, in
# the one source file that reads it, relative to the build tree's top (the test reads it through
# testsupport::in_build_tree). The unit then compiles the same wherever the checkout lies, and the
# compiler cache serves it, and the other files of its target, to a clone in another folder.
function(ts_source_path source name path)
  file(RELATIVE_PATH relative "${CMAKE_BINARY_DIR}" "${path}")
  set_property(SOURCE ${source} APPEND PROPERTY COMPILE_DEFINITIONS "${name}=\"${relative}\"")
endfunction()

# ts_built_path(TARGET NAME PATH): the C++ macro NAME holds PATH, a file the build makes (a
# generator expression such as $<TARGET_FILE:x>), relative to the build tree's top, for the units
# of TARGET, for the same reason.
function(ts_built_path target name path)
  target_compile_definitions(${target} PRIVATE "${name}=\"$<PATH:RELATIVE_PATH,${path},${CMAKE_BINARY_DIR}>\"")
endfunction()

# ts_fuzz(NAME SOURCES a_fuzz.cpp ... DEPS lib ... [INCLUDES dir ...]): a fuzz target, built only
# when TESSALUNE_FUZZ is on (scripts/fuzz builds them with AFL++), under AddressSanitizer and
# UndefinedBehaviorSanitizer. scripts/fuzz starts it from fuzz/corpus in the folder that calls
# this. Headers are included as from a component ("NAME/header.hpp"); INCLUDES adds folders.
function(ts_fuzz name)
  if(NOT TESSALUNE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;INCLUDES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/components ${PROJECT_SOURCE_DIR} ${ARG_INCLUDES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined ${TESSALUNE_WARNINGS}
                         ${TESSALUNE_COROUTINE_WARNINGS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()
