/*
 * Drives BasicConnectionStore with fake clients instead of a real database, checking who gets a
 * connection, when a client is released, and how overlapping connects and closes of one window
 * settle. A connect is started in the background with an open routine that waits on a Gate; the
 * test then closes, reconnects or reads while it is pending, and opens the gate to let it end.
 * Results come back through shared optionals or futures, and stay empty until the work has
 * finished. The fake clients write their release to one shared log, which also shows whether the
 * store's lock was held at that moment.
 */
#include "database/store.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <future>
#include <stdexcept>

#include "core/runtime.hpp"
#include "testsupport/eventually_async.hpp"
#include "testsupport/testsupport.hpp"

namespace tessalune::database {
namespace {

using namespace std::chrono_literals;

// gtest's ASSERT_* return from a plain function; inside a coroutine the test ends by co_return.
#define CO_ASSERT(cond)                \
  if (!(cond)) {                       \
    ADD_FAILURE() << "failed: " #cond; \
    co_return;                         \
  }

// Shared by the clients of one Fixture and has no lock of its own, so releases must not overlap.
// The tests on several threads keep to this by closing their windows one after another.
struct ReleaseLog {
  std::vector<std::string> released;  // names of fake clients, in release order
  // Sticky: one release under the lock sets it for the rest of the test, so a single check at the
  // end covers the releases before it.
  bool released_under_lock = false;
};

// A fake engine client that notes its release, and whether the registry's lock was held then.
struct FakeClient {
  // Inside the initializers the moved names are the parameters, not the members of the same name.
  FakeClient(std::string name, std::shared_ptr<ReleaseLog> log, std::function<bool()> lock_held)
      : name(std::move(name)), log(std::move(log)), lock_held(std::move(lock_held)) {}
  // A copy would log the same name a second time when it died. Deleting the copy also removes the
  // implicit move, so one client gives exactly one log entry.
  FakeClient(const FakeClient&) = delete;
  std::string name;
  std::shared_ptr<ReleaseLog> log;
  std::function<bool()> lock_held;
  // Runs when the last shared_ptr to the client goes, wherever that happens, so the lock is asked
  // about at the very moment of release.
  ~FakeClient() {
    log->released.push_back(name);
    if (lock_held()) log->released_under_lock = true;
  }
};
using FakeConnection = std::shared_ptr<FakeClient>;
using Store = BasicConnectionStore<FakeConnection>;
using ConnectResult = Result<void, DatabaseCommandError>;

// A connect that waits until the test opens its gate (or, so that a failed test still ends, a
// few seconds have passed).
struct Gate {
  // The five seconds count from the gate's construction, not from the first wait on it.
  explicit Gate(boost::asio::any_io_executor ex) : timer(std::make_shared<boost::asio::steady_timer>(ex)) {
    timer->expires_after(5s);
  }
  // Both steps are needed. The cancel wakes a wait that is already pending, but leaves the expiry
  // as it was; a wait that starts later would still sleep until then if the flag did not let it
  // through.
  void open() {
    *opened = true;
    timer->cancel();
  }
  Task<void> wait() const {
    // The local copies keep the timer and the flag alive in the coroutine's frame, even if the
    // Gate it was called on goes away during the wait.
    auto t = timer;
    auto o = opened;
    if (*o) co_return;
    boost::system::error_code ignored;
    // A cancelled timer completes with an error, which would be thrown here without
    // redirect_error. Opening and timing out therefore look the same to the caller, and the
    // connect goes on in both cases.
    co_await t->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
  }
  // Held by shared_ptr, like the flag, so that copies of a Gate are one gate: the test opens its
  // own copy and the copy captured by a connect's open routine wakes.
  std::shared_ptr<boost::asio::steady_timer> timer;
  std::shared_ptr<bool> opened = std::make_shared<bool>(false);
};

struct Fixture {
  Store store;
  std::shared_ptr<ReleaseLog> log = std::make_shared<ReleaseLog>();

  FakeConnection client(std::string name) {
    // The probe keeps its own copy of the store, so a client can ask about the lock without
    // reaching back into the Fixture.
    return std::make_shared<FakeClient>(std::move(name), log, [s = store] { return s.lock_held(); });
  }

  // Starts a connect of `label` that opens `name` (or fails when `fail`) once `gate` opens.
  std::shared_ptr<std::optional<ConnectResult>> start_connect(boost::asio::any_io_executor ex, std::string label, Gate gate,
                                                              std::string name, bool fail = false) {
    auto done = std::make_shared<std::optional<ConnectResult>>();
    // Captures the Fixture by pointer, so the Fixture must outlive the connect. The gate and the
    // name are copies. The client is made only after the gate opens, so a failing connect never
    // creates one and has nothing to release.
    auto open = [this, gate, name, fail]() -> Task<Result<FakeConnection, DatabaseError>> {
      co_await gate.wait();
      if (fail) co_return Unexpected(DatabaseError::mysql("Access denied for " + name));
      co_return client(name);
    };
    // The call returns without waiting for the connect. The exception is dropped here, so a test
    // that needs to see a throw has to spawn its connect itself.
    boost::asio::co_spawn(ex, store.connect(std::move(label), open),
                          [done](std::exception_ptr, ConnectResult r) { *done = std::move(r); });
    return done;
  }
};

// Gives other coroutines about 20 ms, in twenty suspensions, to get as far as they can. It checks
// no condition, which suits tests that must show something has not happened yet.
Task<void> settle() {
  for (int i = 0; i < 20; ++i) co_await core::sleep_for(1ms);
}

// Turns both outcomes into one string, so a test can compare a client name or an error text in a
// single line. It does not wait for a connect in flight, and its copy of the connection is gone
// once it returns, so it does not delay a release.
Task<std::string> text_of(Store store, std::string label) {
  auto found = co_await store.get_window_connection(std::move(label));
  if (!found) co_return found.error().display();
  co_return (*found)->name;
}

TEST(DatabaseStore, WindowsWithoutAConnectionAreNotConnected) {
  core::run_until_complete([]() -> Task<void> {
    Fixture f;
    auto ex = co_await boost::asio::this_coro::executor;
    EXPECT_EQ(co_await text_of(f.store, "w1"), "Database not connected");

    Gate gate(ex);
    auto done = f.start_connect(ex, "w1", gate, "a");
    // Lets the connect begin and stop at its gate, so the next check sees a window in mid-connect
    // and not one that was never touched.
    co_await settle();
    EXPECT_EQ(co_await text_of(f.store, "w1"), "Database not connected") << "still connecting";
    gate.open();
    co_await settle();
    CO_ASSERT(done->has_value() && (*done)->has_value());
    EXPECT_EQ(co_await text_of(f.store, "w1"), "a");
    EXPECT_EQ(co_await text_of(f.store, "W1"), "Database not connected") << "labels keep their case";

    // A copy in use survives the window's close; the client goes when the copy does.
    auto copy = co_await f.store.get_window_connection("w1");
    co_await f.store.close_window_connection("w1");
    EXPECT_EQ(co_await text_of(f.store, "w1"), "Database not connected");
    // The store has dropped its reference, but the copy still holds the client, so nothing may be
    // logged yet.
    EXPECT_TRUE(f.log->released.empty());
    // Overwriting the copy with an error drops the last reference inside this statement, so the
    // release is already in the log for the check that follows.
    copy = Unexpected(DatabaseCommandError::not_connected());
    EXPECT_EQ(f.log->released, std::vector<std::string>{"a"});
  }());
}

TEST(DatabaseStore, CloseDuringConnectCancelsItAndReleasesTheNewClient) {
  core::run_until_complete([]() -> Task<void> {
    Fixture f;
    auto ex = co_await boost::asio::this_coro::executor;
    Gate gate(ex);
    auto done = f.start_connect(ex, "w", gate, "late");
    co_await settle();
    // The close comes while the open routine still waits at its gate. That routine is not
    // interrupted: it later makes its client, and the store must then refuse it.
    co_await f.store.close_window_connection("w");
    gate.open();
    co_await settle();
    CO_ASSERT(done->has_value());
    CO_ASSERT(!(*done)->has_value());
    EXPECT_EQ((*done)->error().display(), "Database connection has been cancelled");
    // The client was made after the close, so an entry here proves the store let it go and did not
    // put it in a slot nobody would close.
    EXPECT_EQ(f.log->released, std::vector<std::string>{"late"});
    EXPECT_FALSE(f.log->released_under_lock);
    EXPECT_EQ(co_await text_of(f.store, "w"), "Database not connected");
  }());
}

TEST(DatabaseStore, OvertakenConnectIsCancelledEvenWhenItFailed) {
  for (bool first_fails : {false, true}) {
    // The flag is a parameter and not a capture: a parameter is copied into the coroutine's frame,
    // while captures live in the closure object.
    core::run_until_complete([](bool first_fails) -> Task<void> {
      Fixture f;
      auto ex = co_await boost::asio::this_coro::executor;
      Gate first_gate(ex), second_gate(ex);
      auto first = f.start_connect(ex, "w", first_gate, "first", first_fails);
      // The first connect must have begun before the second one starts, or it would not be the one
      // overtaken.
      co_await settle();
      auto second = f.start_connect(ex, "w", second_gate, "second");
      co_await settle();
      first_gate.open();  // the older connect ends while the newer one still runs
      co_await settle();
      CO_ASSERT(first->has_value());
      // When first_fails is true the open routine answers "Access denied for first", yet the
      // caller must see the cancellation: being overtaken wins over the connect's own outcome.
      EXPECT_EQ((*first)->error().display(), "Database connection has been cancelled");
      // A failed open made no client, so the log is empty; a successful one made "first", which
      // must be released because the newer connect owns the window.
      EXPECT_EQ(f.log->released, first_fails ? std::vector<std::string>{} : std::vector<std::string>{"first"});
      second_gate.open();
      co_await settle();
      CO_ASSERT(second->has_value() && (*second)->has_value());
      // The end of the older connect must not have removed or replaced the slot of the newer one.
      EXPECT_EQ(co_await text_of(f.store, "w"), "second");
      EXPECT_FALSE(f.log->released_under_lock);
    }(first_fails));
  }
}

TEST(DatabaseStore, ReconnectReleasesThePreviousClientWhenItBegins) {
  core::run_until_complete([]() -> Task<void> {
    Fixture f;
    auto ex = co_await boost::asio::this_coro::executor;
    // Opened before use, so this connect passes its gate without waiting and only the second one
    // is held back.
    Gate open_now(ex);
    open_now.open();
    f.start_connect(ex, "w", open_now, "old");
    co_await settle();
    CO_ASSERT(co_await text_of(f.store, "w") == "old");

    Gate gate(ex);
    auto done = f.start_connect(ex, "w", gate, "new");
    co_await settle();
    // The second gate is still closed here, so "old" can only have been released by the start of
    // the reconnect. Until the gate opens the window has neither client.
    EXPECT_EQ(f.log->released, std::vector<std::string>{"old"}) << "released at begin, not at the end";
    EXPECT_FALSE(f.log->released_under_lock);
    EXPECT_EQ(co_await text_of(f.store, "w"), "Database not connected");
    gate.open();
    co_await settle();
    EXPECT_EQ(co_await text_of(f.store, "w"), "new");
  }());
}

TEST(DatabaseStore, FailedConnectLeavesNoSlotAndCloseIsHarmless) {
  core::run_until_complete([]() -> Task<void> {
    Fixture f;
    auto ex = co_await boost::asio::this_coro::executor;
    Gate gate(ex);
    gate.open();
    auto done = f.start_connect(ex, "w", gate, "x", /*fail=*/true);
    co_await settle();
    CO_ASSERT(done->has_value());
    // Nothing overtook or closed this connect, so its own error text reaches the caller, unlike in
    // the overtaken case.
    EXPECT_EQ((*done)->error().display(), "Access denied for x");
    EXPECT_EQ(co_await text_of(f.store, "w"), "Database not connected");
    // Closing a window that has no slot must do nothing, and so must closing it again.
    co_await f.store.close_window_connection("w");
    co_await f.store.close_window_connection("w");
    EXPECT_EQ(co_await text_of(f.store, "w"), "Database not connected");
  }());
}

TEST(DatabaseStore, ConnectsOfManyWindowsOnSeveralThreadsEachKeepTheirOwn) {
  // Declared before the Fixture so that it is destroyed after it.
  core::Runtime runtime(4);
  Fixture f;
  constexpr int windows = 64;
  std::vector<std::future<ConnectResult>> connects;
  for (int i = 0; i < windows; ++i) {
    auto label = "w" + std::to_string(i);
    // Names each client after its window, so a mix-up between windows shows up as a wrong name:
    // window w7 must read back "w7". The raw pointer to the Fixture holds because the futures are
    // waited for below.
    auto open = [fp = &f, label]() -> Task<Result<FakeConnection, DatabaseError>> { co_return fp->client(label); };
    connects.push_back(boost::asio::co_spawn(runtime.executor(), f.store.connect(label, open), boost::asio::use_future));
  }
  for (auto& c : connects) EXPECT_TRUE(c.get().has_value());
  for (int i = 0; i < windows; ++i) {
    auto label = "w" + std::to_string(i);
    EXPECT_EQ(core::block_on(runtime, text_of(f.store, label)), label);
  }
  // One close at a time, since the release log is not guarded against several threads.
  for (int i = 0; i < windows; ++i) core::block_on(runtime, f.store.close_window_connection("w" + std::to_string(i)));
  // One entry for each of the 64 windows: fewer would mean a client is still held somewhere.
  EXPECT_EQ(f.log->released.size(), static_cast<std::size_t>(windows));
  EXPECT_FALSE(f.log->released_under_lock);
  runtime.shutdown();
}

// Starts a read of `label` that waits for a connect in flight; `done` holds its answer (the
// connection's name, or the failure's text) once it has one.
std::shared_ptr<std::optional<std::string>> start_read(boost::asio::any_io_executor ex, Store store, std::string label) {
  auto done = std::make_shared<std::optional<std::string>>();
  // Captures nothing and takes its data as parameters, which move into the coroutine's frame, so
  // the read can go on after this function has returned and the lambda is gone.
  auto read = [](Store store, std::string label) -> Task<std::string> {
    auto found = co_await store.connection_after_connect(std::move(label));
    if (!found) co_return found.error().display();
    co_return (*found)->name;
  };
  boost::asio::co_spawn(ex, read(std::move(store), std::move(label)),
                        [done](std::exception_ptr, std::string answer) { *done = std::move(answer); });
  return done;
}

TEST(DatabaseStore, AReadWithNoConnectInFlightIsAnsweredAtOnceAsBefore) {
  core::run_until_complete([]() -> Task<void> {
    Fixture f;
    auto ex = co_await boost::asio::this_coro::executor;
    auto none = co_await f.store.connection_after_connect("w");
    CO_ASSERT(!none);
    EXPECT_EQ(none.error().display(), "Database not connected");
    Gate open_now(ex);
    open_now.open();
    auto done = f.start_connect(ex, "w", open_now, "a");
    CO_ASSERT(co_await testsupport::eventually_async([&]() -> Task<bool> { co_return done->has_value(); }));
    auto found = co_await f.store.connection_after_connect("w");
    CO_ASSERT(found.has_value());
    EXPECT_EQ((*found)->name, "a");
    // A read that was answered at once must not stay counted as waiting.
    EXPECT_EQ(co_await f.store.reads_waiting(), 0u);
  }());
}

// A read that comes while its window connects runs on the connection that connect makes, and on
// no other: whatever ends that connect otherwise answers it at once as an unconnected window's.
TEST(DatabaseStore, AReadDuringAConnectIsAnsweredByThatConnectsOutcome) {
  enum class End { succeeds, fails, window_closes, newer_connect_begins };
  struct Case {
    const char* name;
    End end;
    const char* answer;
  };
  for (const Case c :
       {Case{"the connect succeeds", End::succeeds, "first"}, Case{"the connect fails", End::fails, "Database not connected"},
        Case{"the window closes", End::window_closes, "Database not connected"},
        Case{"a newer connect begins", End::newer_connect_begins, "Database not connected"}}) {
    core::run_until_complete([](Case c) -> Task<void> {
      SCOPED_TRACE(c.name);
      Fixture f;
      auto ex = co_await boost::asio::this_coro::executor;
      Gate first_gate(ex), second_gate(ex);
      // Only the "fails" case makes the first connect fail; in the others it would succeed if left
      // alone.
      auto first = f.start_connect(ex, "w", first_gate, "first", c.end == End::fails);
      // Shares the first gate but has another label, so it is in flight too while "w" is closed or
      // reconnected, and must come through untouched.
      auto other = f.start_connect(ex, "other", first_gate, "other window's");
      auto read = start_read(ex, f.store, "w");
      // Waits until the read is registered with the store. Acting earlier could end the connect
      // before the read came, which would test a different path.
      CO_ASSERT(co_await testsupport::eventually_async([&]() -> Task<bool> { co_return co_await f.store.reads_waiting() == 1; }));
      EXPECT_FALSE(read->has_value());

      std::shared_ptr<std::optional<ConnectResult>> second;
      std::shared_ptr<std::optional<std::string>> read_of_second;
      switch (c.end) {
        case End::succeeds:
        case End::fails: first_gate.open(); break;
        // The gate stays closed, so the read must be answered by the close itself and not by the
        // end of the connect.
        case End::window_closes: co_await f.store.close_window_connection("w"); break;
        case End::newer_connect_begins:
          second = f.start_connect(ex, "w", second_gate, "second");
          // Answered before the first connect has ended: it waits no longer for a connection
          // the window will not keep.
          CO_ASSERT(co_await testsupport::eventually_async([&]() -> Task<bool> { co_return read->has_value(); }));
          // With the first read already answered, the count of one below can only be this read,
          // now waiting behind the second connect.
          read_of_second = start_read(ex, f.store, "w");
          CO_ASSERT(
              co_await testsupport::eventually_async([&]() -> Task<bool> { co_return co_await f.store.reads_waiting() == 1; }));
          first_gate.open();
          second_gate.open();
          break;
      }
      CO_ASSERT(co_await testsupport::eventually_async([&]() -> Task<bool> { co_return read->has_value(); }));
      EXPECT_EQ(**read, c.answer);
      // Set only in the case of a newer connect; in the others it is a null pointer.
      if (read_of_second) {
        CO_ASSERT(co_await testsupport::eventually_async([&]() -> Task<bool> { co_return read_of_second->has_value(); }));
        EXPECT_EQ(**read_of_second, "second") << "a read that came behind the newer connect runs on its connection";
      }
      // Needed after a window close, where the gate is still shut. In the other cases it is open
      // already, and opening it twice changes nothing.
      first_gate.open();
      // The open routines use the Fixture through a raw pointer, so both connects have to end
      // before it goes out of scope.
      CO_ASSERT(
          co_await testsupport::eventually_async([&]() -> Task<bool> { co_return first->has_value() && other->has_value(); }));
      if (second) CO_ASSERT(co_await testsupport::eventually_async([&]() -> Task<bool> { co_return second->has_value(); }));
      EXPECT_EQ(co_await f.store.reads_waiting(), 0u);
      EXPECT_EQ(co_await text_of(f.store, "other"), "other window's") << "another window's connect is its own";
      EXPECT_FALSE(f.log->released_under_lock);
    }(c));
  }
}

// A connect that ends by an exception (a fault of its open, not a failure it answers) still ends
// the reads that waited for it, and leaves the window unconnected.
TEST(DatabaseStore, AConnectThatThrowsStillAnswersTheReadsWaitingForIt) {
  core::run_until_complete([]() -> Task<void> {
    Fixture f;
    auto ex = co_await boost::asio::this_coro::executor;
    Gate gate(ex);
    auto thrown = std::make_shared<bool>(false);
    auto open = [gate]() -> Task<Result<FakeConnection, DatabaseError>> {
      co_await gate.wait();
      throw std::runtime_error("the driver went");
    };
    // Spawned by hand because start_connect ignores the exception, which is what this test needs
    // to see.
    boost::asio::co_spawn(ex, f.store.connect("w", open),
                          [thrown](std::exception_ptr e, ConnectResult) { *thrown = e != nullptr; });
    auto read = start_read(ex, f.store, "w");
    CO_ASSERT(co_await testsupport::eventually_async([&]() -> Task<bool> { co_return co_await f.store.reads_waiting() == 1; }));
    gate.open();
    CO_ASSERT(co_await testsupport::eventually_async([&]() -> Task<bool> { co_return read->has_value(); }));
    EXPECT_EQ(**read, "Database not connected");
    // The read can be answered before the connect's completion handler has run, so the exception
    // is waited for separately.
    CO_ASSERT(co_await testsupport::eventually_async([&]() -> Task<bool> { co_return *thrown; }));
    EXPECT_EQ(co_await text_of(f.store, "w"), "Database not connected");
  }());
}

// Reads of many windows, each behind its window's connect, on several threads: each is answered
// its own window's connection. (Each connect and its gate keep to a strand of their own.)
TEST(DatabaseStore, ReadsWaitingOnSeveralThreadsEachGetTheirOwnWindowsConnection) {
  core::Runtime runtime(4);
  Fixture f;
  constexpr int windows = 32;
  // A timer must not be used by two threads at once. With one strand for each window, the wait and
  // the cancel of its gate cannot overlap, though four threads run the whole.
  std::vector<boost::asio::strand<boost::asio::any_io_executor>> strands;
  std::vector<Gate> gates;
  std::vector<std::future<ConnectResult>> connects;
  std::vector<std::future<std::string>> reads;
  for (int i = 0; i < windows; ++i) {
    auto label = "w" + std::to_string(i);
    strands.push_back(boost::asio::make_strand(runtime.executor()));
    gates.emplace_back(strands.back());
    auto open = [fp = &f, label, gate = gates.back()]() -> Task<Result<FakeConnection, DatabaseError>> {
      co_await gate.wait();
      co_return fp->client(label);
    };
    connects.push_back(boost::asio::co_spawn(strands.back(), f.store.connect(label, open), boost::asio::use_future));
  }
  // The reads come once every window's connect is in flight (each began on its own thread).
  ASSERT_TRUE(testsupport::eventually([&] {
    // An empty answer from has_slot_now counts as "not yet", so the check is simply tried again.
    for (int i = 0; i < windows; ++i)
      if (!f.store.has_slot_now("w" + std::to_string(i)).value_or(false)) return false;
    return true;
  }));
  for (int i = 0; i < windows; ++i) {
    auto read = [](Store store, std::string label) -> Task<std::string> {
      auto found = co_await store.connection_after_connect(std::move(label));
      co_return found ? (*found)->name : found.error().display();
    };
    // Runs on the runtime's executor and not on the window's strand, so a waiting read and the
    // connect that answers it may be on different threads.
    reads.push_back(boost::asio::co_spawn(runtime.executor(), read(f.store, "w" + std::to_string(i)), boost::asio::use_future));
  }
  // An EXPECT and not an ASSERT, so after a miss the gates below are still opened and the futures
  // still get their values.
  EXPECT_TRUE(testsupport::eventually([&] { return core::block_on(runtime, f.store.reads_waiting()) == windows; }));
  for (int i = 0; i < windows; ++i) {
    // Posted to the strand so that the cancel cannot run beside the wait. The lambda is mutable
    // because open() is not const, and its copy of the gate shares the timer and flag.
    boost::asio::post(strands[i], [gate = gates[i]]() mutable { gate.open(); });
  }
  for (auto& c : connects) EXPECT_TRUE(c.get().has_value());
  for (int i = 0; i < windows; ++i) EXPECT_EQ(reads[i].get(), "w" + std::to_string(i));
  for (int i = 0; i < windows; ++i) core::block_on(runtime, f.store.close_window_connection("w" + std::to_string(i)));
  EXPECT_FALSE(f.log->released_under_lock);
  runtime.shutdown();
}

}  // namespace
}  // namespace tessalune::database
