/*
 * Checks `on_blocking_pool` from both ends, driving a small coroutine to completion each time: a
 * store call must run on another thread and return its own result, and a job that throws must come
 * back as an error value.
 */
#include "app/client/blocking.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "app/client/client.hpp"
#include "app/client/crypto.hpp"
#include "app/client/test_support.hpp"
#include "core/runtime.hpp"

namespace tessalune::client {
namespace {

using namespace tessalune::client::testing;

TEST(OnBlockingPool, RunsTheStoreOffTheCallingThreadAndHandsBackItsResult) {
  ScopedEnv key(sealing_key_variable, test_key);
  TempFolder folder;
  Client client = open_store(folder);
  Client* shared = &client;
  const auto caller = std::this_thread::get_id();

  // The pointer and thread id are parameters, so the coroutine frame holds them; captures would
  // stay in the closure object.
  auto qid = core::run_until_complete([](Client* c, std::thread::id caller_id) -> Task<Result<std::string, LocalDataError>> {
    co_return co_await on_blocking_pool([c, caller_id]() -> Result<std::string, LocalDataError> {
      // A wrong thread becomes an error result, so the assertion below fails with this text.
      if (std::this_thread::get_id() == caller_id) return Unexpected(LocalDataError::io("ran on the caller"));
      return c->insert_query("c1", "q", "SELECT 1");
    });
  }(shared, caller));
  ASSERT_TRUE(qid) << qid.error().display();
  EXPECT_EQ(client.read_query_content(*qid).value(), "SELECT 1");
}

TEST(OnBlockingPool, AJobThatCannotFinishIsABackgroundTaskFailure) {
  auto out = core::run_until_complete([]() -> Task<Result<void, LocalDataError>> {
    // The exception's own text is dropped: the awaiter sees only the fixed IO error.
    co_return co_await on_blocking_pool([]() -> Result<void, LocalDataError> { throw std::runtime_error("boom"); });
  }());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().display(), "Local data IO: background task failed");
}

}  // namespace
}  // namespace tessalune::client
