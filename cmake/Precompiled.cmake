# Precompiled headers: the system headers that nearly every unit reads (the standard library,
# fmt, Boost.Asio with its coroutine support, and for tests GoogleTest and GoogleMock) are parsed
# once per build instead of once per unit, where they were most of a unit's cost.
#
# Two headers serve the whole build, each compiled by a host target of its own and reused by
# every component (ts_component) or test binary (ts_test): GCC accepts a precompiled header only
# in a unit compiled with the same code-generation flags, and the components are compiled as
# position-independent code while the test binaries are not. The build's definitions are set
# for every unit (cmake/Dependencies.cmake), so both fit every unit of their kind.
#
# The lists hold system headers only: they change with the machine's packages, not with our
# sources, so editing a header of ours never rebuilds the precompiled ones, and the generated
# header names no path inside the checkout, which keeps the compiler cache serving a clone in
# another folder (the cache's settings for precompiled headers are in the top CMakeLists.txt).
#
# TESSALUNE_PCH=OFF builds without them: every unit then reads its own includes, which shows a
# missing include that the precompiled header hid.
option(TESSALUNE_PCH "Precompile the system headers most units include" ON)

set(TESSALUNE_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstring> <deque> <expected>
  <filesystem> <fstream> <functional> <future> <map> <memory> <mutex> <optional> <set> <span>
  <string> <string_view> <thread> <utility> <variant> <vector>
  <fmt/format.h>
  <boost/asio/any_io_executor.hpp> <boost/asio/as_tuple.hpp> <boost/asio/awaitable.hpp>
  <boost/asio/co_spawn.hpp> <boost/asio/detached.hpp> <boost/asio/io_context.hpp>
  <boost/asio/ip/tcp.hpp> <boost/asio/post.hpp> <boost/asio/steady_timer.hpp>
  <boost/asio/strand.hpp> <boost/asio/this_coro.hpp> <boost/asio/use_awaitable.hpp>
  <boost/asio/use_future.hpp> <boost/asio/experimental/awaitable_operators.hpp>)
set(TESSALUNE_TEST_PCH_HEADERS ${TESSALUNE_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)

# _ts_pch_host(NAME PIC LIBS HEADERS...): a target whose only work is compiling the precompiled
# header that the targets of one kind reuse, with their warnings, code-generation flags and the
# usage requirements of the libraries LIBS whose headers it holds.
function(_ts_pch_host name pic libs)
  add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch_host.cpp)
  target_compile_options(${name} PRIVATE ${TESSALUNE_WARNINGS})
  target_link_libraries(${name} PRIVATE ${libs})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ${pic})
  set(headers)
  foreach(h IN LISTS ARGN)
    list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:${h}>")
  endforeach()
  target_precompile_headers(${name} PRIVATE ${headers})
endfunction()

if(TESSALUNE_PCH)
  _ts_pch_host(ts_pch_component ON "ts_asio;fmt::fmt" ${TESSALUNE_PCH_HEADERS})
  _ts_pch_host(ts_pch_test OFF "ts_asio;fmt::fmt;GTest::gmock" ${TESSALUNE_TEST_PCH_HEADERS})
  target_compile_options(ts_pch_test PRIVATE ${TESSALUNE_TEST_OPTIMISE})
endif()

# ts_use_pch(TARGET KIND): TARGET's C++ units start from the precompiled header of KIND
# (component or test).
function(ts_use_pch target kind)
  if(TESSALUNE_PCH)
    target_precompile_headers(${target} REUSE_FROM ts_pch_${kind})
  endif()
endfunction()
