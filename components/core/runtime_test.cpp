#include "core/async_mutex.hpp"
#include "core/blocking.hpp"
#include "core/runtime.hpp"
#include "testsupport/testsupport.hpp"

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using tessalune::Task;
using tessalune::core::AsyncMutex;
using tessalune::core::AsyncMutexGuard;
using tessalune::core::run_blocking;
using tessalune::core::run_until_complete;
using tessalune::core::Runtime;
using tessalune::core::sleep_for;
using tessalune::core::spawn;

TEST(RunBlocking, ReturnsTheValueFromAnotherThread) {
  const auto caller = std::this_thread::get_id();
  auto result = run_until_complete([]() -> Task<tessalune::Result<std::thread::id, tessalune::core::JoinError>> {
    co_return co_await run_blocking([] { return std::this_thread::get_id(); });
  }());
  ASSERT_TRUE(result);
  EXPECT_NE(*result, caller);
}

TEST(RunBlocking, AThrowingTaskBecomesAJoinError) {
  struct Case {
    std::function<int()> fn;
    std::string text;
  };
  const std::vector<Case> cases = {
      {[]() -> int { throw std::runtime_error("disk gone"); }, "task panicked with message \"disk gone\""},
      {[]() -> int { throw 42; }, "task panicked"},
  };
  for (const auto& c : cases) {
    auto result = run_until_complete([](std::function<int()> fn) -> Task<tessalune::Result<int, tessalune::core::JoinError>> {
      co_return co_await run_blocking(fn);
    }(c.fn));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is_panic());
    EXPECT_EQ(result.error().display(), c.text);
  }
  EXPECT_EQ(tessalune::core::JoinError::cancelled().display(), "task was cancelled");
}

TEST(RunBlocking, LongTasksDoNotStallEachOther) {
  // Four tasks that each wait for all four to have started: a pool that ran them one at a
  // time would never finish.
  Runtime rt(2);
  std::atomic<int> started{0};
  auto all = [](std::atomic<int>* started) -> Task<int> {
    auto one = [started]() {
      started->fetch_add(1);
      for (int i = 0; i < 10000 && started->load() < 4; ++i) std::this_thread::sleep_for(1ms);
      return started->load();
    };
    auto a = run_blocking(one);
    auto b = run_blocking(one);
    auto c = run_blocking(one);
    auto d = run_blocking(one);
    auto results = co_await (std::move(a) && std::move(b) && std::move(c) && std::move(d));
    co_return *std::get<0>(results) + *std::get<3>(results);
  };
  EXPECT_EQ(tessalune::core::block_on(rt, all(&started)), 8);
}

// The standard error stream, taken over for a while: what is written to it is kept for the
// test, and the stream is given back when this goes.
class CapturedStderr {
 public:
  CapturedStderr() {
    std::fflush(stderr);
    saved_ = ::dup(2);
    int fds[2];
    if (saved_ < 0 || ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    ::dup2(fds[1], 2);
    ::close(fds[1]);
    read_end_ = fds[0];
  }
  ~CapturedStderr() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      ::dup2(saved_, 2);
      ::close(saved_);
    }
    if (read_end_ >= 0) ::close(read_end_);
  }
  // Everything written so far once it holds `text`, or after ten seconds without it.
  std::string wait_for(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (written_.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{read_end_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[512];
      const ssize_t n = ::read(read_end_, buffer, sizeof buffer);
      if (n > 0) written_.append(buffer, static_cast<std::size_t>(n));
    }
    return written_;
  }

 private:
  int saved_ = -1;
  int read_end_ = -1;
  std::string written_;
};

// A program confined to two processors (pinned, or given two by its container) runs two
// threads, however many the machine has.
TEST(Runtime, IsSizedByTheProcessorsItMayRunOn) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
  unsigned threads = 0;
  {
    tessalune::core::Runtime runtime;
    threads = runtime.thread_count();
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(threads, 2u);
}

TEST(Runtime, ASpawnedTaskThatThrowsIsReportedAndTheRunTimeGoesOn) {
  // What a task threw, and the line the report writes for it.
  struct Case {
    std::function<void()> fail;
    std::string report;
  };
  const std::vector<Case> cases = {
      {[] { throw std::runtime_error("boom"); }, "background task failed: boom\n"},
      {[] { throw 42; }, "background task failed\n"},
  };
  for (const auto& c : cases) {
    Runtime rt(2);
    CapturedStderr captured;
    spawn(rt.executor(), [](std::function<void()> fail) -> Task<void> {
      fail();
      co_return;
    }(c.fail));
    EXPECT_EQ(captured.wait_for(c.report), c.report);
    // The run time still takes work (a failure let out of its task would end the process).
    auto ran = tessalune::core::block_on(rt, []() -> Task<int> {
      co_await sleep_for(1ms);
      co_return 7;
    }());
    EXPECT_EQ(ran, 7);
  }
}

// Holds the lock for a while, records its arrival order.
Task<void> take_in_turn(AsyncMutex* mutex, std::vector<int>* order, int who) {
  auto guard = co_await mutex->lock();
  order->push_back(who);
  co_await sleep_for(2ms);
}

TEST(AsyncMutex, WaitersGetTheLockInArrivalOrder) {
  Runtime rt(4);
  AsyncMutex mutex;
  std::vector<int> order;
  tessalune::core::block_on(rt, [](AsyncMutex* mutex, std::vector<int>* order) -> Task<void> {
    auto first = co_await mutex->lock();
    auto ex = co_await boost::asio::this_coro::executor;
    std::vector<std::future<void>> done;
    for (int who = 1; who <= 5; ++who) {
      done.push_back(boost::asio::co_spawn(ex, take_in_turn(mutex, order, who), boost::asio::use_future));
      // Each one is in the queue before the next arrives, however slow the machine.
      while (mutex->waiting() < static_cast<std::size_t>(who)) co_await sleep_for(1ms);
    }
    first.unlock();
    for (auto& f : done) {
      while (f.wait_for(0s) != std::future_status::ready) co_await sleep_for(1ms);
    }
  }(&mutex, &order));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_FALSE(mutex.is_locked());
}

TEST(AsyncMutex, AnAbandonedWaiterNeverTakesTheLock) {
  AsyncMutex mutex;
  std::vector<std::string> events;
  run_until_complete([](AsyncMutex* mutex, std::vector<std::string>* events) -> Task<void> {
    auto held = co_await mutex->lock();
    // The timer wins, so the lock wait is cancelled while queued.
    auto outcome = co_await (mutex->lock() || sleep_for(5ms));
    events->push_back(outcome.index() == 0 ? "abandoned waiter got the lock" : "gave up");
    auto ex = co_await boost::asio::this_coro::executor;
    auto next = boost::asio::co_spawn(
        ex,
        [](AsyncMutex* mutex, std::vector<std::string>* events) -> Task<void> {
          auto g = co_await mutex->lock();
          events->push_back("next waiter");
        }(mutex, events),
        boost::asio::use_awaitable);
    co_await sleep_for(2ms);
    EXPECT_TRUE(mutex->is_locked());
    held.unlock();
    co_await std::move(next);
  }(&mutex, &events));
  EXPECT_EQ(events, (std::vector<std::string>{"gave up", "next waiter"}));
  EXPECT_FALSE(mutex.is_locked());
}

TEST(AsyncMutex, TryLockRespectsHoldersAndGuardsRelease) {
  AsyncMutex mutex;
  auto a = mutex.try_lock();
  ASSERT_TRUE(a);
  EXPECT_FALSE(mutex.try_lock());
  AsyncMutexGuard moved = std::move(*a);
  EXPECT_FALSE(a->owns_lock());
  EXPECT_TRUE(mutex.is_locked());
  moved.unlock();
  moved.unlock();
  EXPECT_FALSE(mutex.is_locked());
  EXPECT_TRUE(mutex.try_lock());
}

// A free lock is taken where the caller stands: a turn through the executor's queue would let
// the run time hand the caller to another of its threads, whose wake-up is most of a short
// command's time. A held one is still waited for in the queue.
TEST(AsyncMutex, AFreeLockIsTakenWithoutATurnThroughTheQueue) {
  AsyncMutex mutex;
  std::vector<std::string> events;
  run_until_complete([](AsyncMutex* mutex, std::vector<std::string>* events) -> Task<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    boost::asio::post(ex, [events] { events->push_back("queued before the lock"); });
    auto guard = co_await mutex->lock();
    events->push_back("locked");
    auto waited = std::make_shared<bool>(false);
    boost::asio::co_spawn(
        ex,
        [](AsyncMutex* mutex, std::vector<std::string>* events, std::shared_ptr<bool> waited) -> Task<void> {
          auto g = co_await mutex->lock();
          events->push_back("waiter locked");
          *waited = true;
        }(mutex, events, waited),
        boost::asio::detached);
    // The waiter in the queue, and the turn queued before the lock taken: this task gives the
    // queue its turns until both are there (the context runs on this one thread).
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    auto turn = [ex] { return boost::asio::post(ex, boost::asio::use_awaitable); };
    while ((mutex->waiting() < 1 || events->size() < 2) && std::chrono::steady_clock::now() < deadline) co_await turn();
    events->push_back("unlocking");
    guard.unlock();
    while (!*waited && std::chrono::steady_clock::now() < deadline) co_await turn();
  }(&mutex, &events));
  EXPECT_EQ(events, (std::vector<std::string>{"locked", "queued before the lock", "unlocking", "waiter locked"}));
  EXPECT_FALSE(mutex.is_locked());
}

TEST(AsyncMutex, ManyThreadsNeverOverlap) {
  Runtime rt(4);
  AsyncMutex mutex;
  int inside = 0;
  int max_inside = 0;
  int total = 0;
  tessalune::core::block_on(rt, [](AsyncMutex* mutex, int* inside, int* max_inside, int* total) -> Task<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    std::vector<std::future<void>> done;
    for (int i = 0; i < 200; ++i) {
      done.push_back(boost::asio::co_spawn(
          ex,
          [](AsyncMutex* mutex, int* inside, int* max_inside, int* total) -> Task<void> {
            auto g = co_await mutex->lock();
            ++*inside;
            *max_inside = std::max(*max_inside, *inside);
            auto here = co_await boost::asio::this_coro::executor;
            co_await boost::asio::post(here, boost::asio::use_awaitable);
            ++*total;
            --*inside;
          }(mutex, inside, max_inside, total),
          boost::asio::use_future));
    }
    for (auto& f : done) {
      while (f.wait_for(0s) != std::future_status::ready) co_await sleep_for(1ms);
    }
  }(&mutex, &inside, &max_inside, &total));
  EXPECT_EQ(total, 200);
  EXPECT_EQ(max_inside, 1);
}

// The run time's end at the program's exit: a job waits for it, as a driver's check or a file's
// open still going when the last window closed would.
struct EndingJob {
  Runtime* rt;
  std::atomic<bool>* started;
  std::atomic<bool>* done;
  void operator()() const {
    started->store(true);
    while (!rt->context().stopped()) std::this_thread::yield();
    done->store(true);
  }
};

// A task that hands `job` to the pool and keeps `witness` in its frame while it waits.
template <class F>
Task<void> awaiting(F job, std::shared_ptr<int> witness, std::atomic<bool>* submitting, std::atomic<bool>* resumed) {
  submitting->store(true);
  (void)co_await run_blocking(std::move(job));
  resumed->store(true);
  (void)witness;
}

TEST(RuntimeEnd, WaitsForTheRunningJobDropsTheQueuedOnesAndDestroysTheWaitingTasks) {
  Runtime rt(2);
  tessalune::core::set_blocking_threads(rt.context(), 1);  // the second job queues behind the first
  std::atomic<bool> started{false}, done{false}, second_ran{false};
  std::atomic<bool> submitted[2] = {false, false}, resumed[2] = {false, false};
  auto first_witness = std::make_shared<int>(1), second_witness = std::make_shared<int>(2);
  const std::weak_ptr<int> first = first_witness, second = second_witness;
  spawn(rt.executor(), awaiting(EndingJob{&rt, &started, &done}, std::move(first_witness), &submitted[0], &resumed[0]));
  ASSERT_TRUE(tessalune::testsupport::eventually([&] { return started.load(); }));
  spawn(rt.executor(), awaiting([&second_ran] { second_ran = true; }, std::move(second_witness), &submitted[1], &resumed[1]));
  // Once it is set, the step that submits the job ends before the run time's threads stop.
  ASSERT_TRUE(tessalune::testsupport::eventually([&] { return submitted[1].load(); }));

  EXPECT_TRUE(rt.end(60s));
  EXPECT_TRUE(done) << "the running job ended before the run time did";
  EXPECT_FALSE(second_ran) << "a job not yet started is dropped";
  EXPECT_TRUE(first.expired() && second.expired()) << "the tasks that waited were destroyed by the end, not later";
  EXPECT_FALSE(resumed[0] || resumed[1]);
}

// A job that does not end (a connect to a server that never answers) is left running: the end
// says so, and destroys nothing the job or its task may still use.
TEST(RuntimeEnd, AJobStillRunningAtTheBoundIsLeftWithEverythingItUses) {
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::atomic<bool> started{false}, done{false}, submitted{false}, resumed{false};
  std::weak_ptr<int> witness;
  {
    Runtime rt(2);
    auto held = std::make_shared<int>(1);
    witness = held;
    auto job = [&started, &done, in = gate[0]] {
      started = true;
      char byte;
      (void)::read(in, &byte, 1);
      done = true;
    };
    spawn(rt.executor(), awaiting(job, std::move(held), &submitted, &resumed));
    ASSERT_TRUE(tessalune::testsupport::eventually([&] { return started.load(); }));
    EXPECT_FALSE(rt.end(50ms));
    EXPECT_FALSE(done);
    EXPECT_FALSE(witness.expired()) << "the task waiting for the job was destroyed under it";
    ASSERT_EQ(::write(gate[1], "x", 1), 1);
  }
  EXPECT_TRUE(done) << "the run time's destruction waited for the job as before";
  EXPECT_TRUE(witness.expired());
  EXPECT_FALSE(resumed);
  ::close(gate[0]);
  ::close(gate[1]);
}

}  // namespace
