// Statements in flight at once for the engines reached through independent requests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "database/concurrent.hpp"

namespace {

using namespace tessalune;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using database::DatabaseError;
using Outcome = Result<void, DatabaseError>;

// `count` statements of one row each, the row being its own number: "(1)", "(2)", ...
batch_insert::BatchInsertStatements numbered(std::uint64_t count) {
  batch_insert::BatchInsertOptions options;
  options.entry = "t";
  // Equal bounds make every generated value 7, so the statements' texts are all alike and one can
  // be compared with a fixed string.
  options.columns.push_back({"n", {batch_insert::RandomInteger{.min = 7, .max = 7}}});
  options.count = count;
  auto generator = batch_insert::batch_insert_generator_new(std::move(options), batch_insert::LiteralStyle::standard);
  return batch_insert::BatchInsertStatements(std::move(*generator), 1, count);
}

// What the statements saw, shared by every run of the action.
struct Log {
  std::mutex lock;
  int started = 0;
  int in_flight = 0;
  int most_in_flight = 0;
  int cancelled = 0;
  std::vector<std::string> texts;
};

Task<Outcome> sleep_then(std::shared_ptr<Log> log, std::string text, std::chrono::milliseconds pause, bool fail) {
  int number;
  {
    std::lock_guard hold(log->lock);
    // Numbers count from 0 in start order, so the third statement reports itself as "statement 2".
    number = log->started++;
    log->most_in_flight = std::max(log->most_in_flight, ++log->in_flight);
    log->texts.push_back(std::move(text));
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, pause);
  // as_tuple hands a cancelled wait back as an error value instead of throwing, so the
  // cancellation can be counted below.
  auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  // Locked again only after the wait: the coroutine may resume on another thread, and a mutex must
  // be released by the thread that took it.
  std::lock_guard hold(log->lock);
  --log->in_flight;
  if (error) {
    ++log->cancelled;
    co_return Unexpected(DatabaseError::io(database::IoError::other("cancelled")));
  }
  if (fail) co_return Unexpected(DatabaseError::io(database::IoError::other("statement " + std::to_string(number) + " failed")));
  co_return Outcome();
}

Outcome run_on_pool(Task<Outcome> task) {
  asio::thread_pool pool(4);
  auto future = asio::co_spawn(pool, std::move(task), asio::use_future);
  auto outcome = future.get();
  // The batch's result can arrive while cancelled statements are still unwinding; join waits for
  // them, so the tests can then read the log's final counts without its lock.
  pool.join();
  return outcome;
}

TEST(ExecuteConcurrently, KeepsTheLimitStartsInOrderAndRunsEveryStatement) {
  auto log = std::make_shared<Log>();
  auto calls = std::make_shared<int>(0);  // the action is called on one strand
  database::StatementAction action = [log, calls](std::string text) {
    // Uneven pauses, so statements finish out of order.
    const auto pause = std::chrono::milliseconds(1 + (*calls)++ % 3 * 4);
    return sleep_then(log, std::move(text), pause, false);
  };
  auto statements = numbered(25);
  auto outcome = run_on_pool(database::execute_concurrently(std::move(statements), 4, std::move(action)));
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(log->started, 25);
  // The loop fills all four slots before it first waits, and a statement leaves in_flight before
  // its slot is freed, so the peak is exactly the limit.
  EXPECT_EQ(log->most_in_flight, 4);
  ASSERT_EQ(log->texts.size(), 25u);
  EXPECT_EQ(log->texts.front(), "INSERT INTO t (n)\nVALUES\n(7);");
}

TEST(ExecuteConcurrently, FirstFailureCancelsTheOthersAndWritesNoMoreStatements) {
  auto log = std::make_shared<Log>();
  auto calls = std::make_shared<int>(0);
  database::StatementAction action = [log, calls](std::string text) {
    const bool third = (*calls)++ == 2;
    // The first two would take long; the third fails at once.
    return sleep_then(log, std::move(text), third ? 1ms : 20000ms, third);
  };
  auto statements = numbered(10);
  auto outcome = run_on_pool(database::execute_concurrently(std::move(statements), 3, std::move(action)));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().display(), "IO error: statement 2 failed");
  EXPECT_EQ(log->started, 3) << "a statement was written after the failure";
  EXPECT_EQ(log->cancelled, 2) << "the running statements were waited for instead of cancelled";
}

TEST(ExecuteConcurrently, EmptyBatchAndLimitZero) {
  auto log = std::make_shared<Log>();
  database::StatementAction action = [log](std::string text) { return sleep_then(log, std::move(text), 1ms, false); };
  auto none = numbered(0);
  // The action is copied, not moved, because the second run uses it again with the same log.
  EXPECT_TRUE(run_on_pool(database::execute_concurrently(std::move(none), 5, action)));
  EXPECT_EQ(log->started, 0);

  auto some = numbered(3);
  // Taken literally, a limit of 0 would start nothing and still report success, so the count of
  // started statements matters here as much as the outcome.
  EXPECT_TRUE(run_on_pool(database::execute_concurrently(std::move(some), 0, action)));
  EXPECT_EQ(log->started, 3);
  EXPECT_EQ(log->most_in_flight, 1);
}

}  // namespace
