#pragma once
// Shared by the engine layer's tests that start a statement, stop or close it while it runs, and
// watch what follows: the statement runs on the test's io_context while the test drives it.
#include <chrono>
#include <functional>

#include <boost/asio/io_context.hpp>

#include "testsupport/run.hpp"

namespace tessalune::database::testing {

using testsupport::ready;
using testsupport::start_on;

// Runs `io` until `done` holds; false when `limit` passes first.
inline bool drive_until(boost::asio::io_context& io, const std::function<bool()>& done,
                        std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    io.restart();
    io.run_one_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace tessalune::database::testing
