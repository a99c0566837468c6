// A connection's life against the scripted servers on loopback: opening, the initial
// statement, what a broken link or a reply abandoned in the middle does (a new client with the
// initial statement run again), what a server's error does (nothing), and the close request
// when the last holder lets go.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <boost/asio/this_coro.hpp>

#include "core/runtime.hpp"
#include "quenbase/connection.hpp"
#include "quenbase/scripted_server/server.hpp"
#include "quenbase/wire.hpp"
#include "testsupport/run.hpp"
#include "testsupport/testsupport.hpp"

namespace tessalune::quenbase {
namespace {

using namespace quenbase::testing;
using Bytes = std::vector<std::uint8_t>;

std::shared_ptr<const QuenbaseSettings> settings_for(std::uint16_t port, std::string password = "secret",
                                                     std::optional<std::string> initial = std::nullopt,
                                                     std::string path = ":memory:") {
  auto s = std::make_shared<QuenbaseSettings>();
  s->host = "127.0.0.1";
  s->port = port;
  s->password = std::move(password);
  s->path = std::move(path);
  s->initial = std::move(initial);
  return s;
}

// One run time for the whole test binary: a connection's socket belongs to the context that
// opened it.
core::Runtime& runtime() {
  static core::Runtime instance(1);
  return instance;
}

const testsupport::Runner run{runtime()};

std::string connect_error_text(const QuenbaseConnectError& e) { return e.client ? e.client->display() : e.text; }

Result<QuenbaseConnection, std::string> open(std::shared_ptr<const QuenbaseSettings> settings) {
  auto task = [](std::shared_ptr<const QuenbaseSettings> s) -> Task<Result<QuenbaseConnection, std::string>> {
    auto client = co_await quenbase_connect(s);
    if (!client) co_return Unexpected(connect_error_text(client.error()));
    co_return QuenbaseConnection(s, std::move(*client));
  };
  return run(task(std::move(settings)));
}

// Runs `sql` as a query on the connection and answers the first cell of the first row as text
// ("" for none), or the error's text prefixed by "error: ".
std::string first_text(const QuenbaseConnection& connection, std::string sql) {
  auto task = [](QuenbaseConnection c, std::string q) -> Task<std::string> {
    auto set = co_await c.query(std::move(q));
    co_await c.settle();  // a reconnect it started asked for the lock first
    if (!set) co_return "error: " + set.error().display();
    auto rows = quenbase_split_rows(std::move(set->values), set->columns.size());
    if (!rows || rows->empty()) co_return "";
    if (auto* t = std::get_if<std::string>(&(*rows)[0][0])) co_return *t;
    if (auto* i = std::get_if<std::int64_t>(&(*rows)[0][0])) co_return std::to_string(*i);
    co_return "?";
  };
  return run(task(connection, std::move(sql)));
}

std::string execute(const QuenbaseConnection& connection, std::string sql) {
  auto task = [](QuenbaseConnection c, std::string q) -> Task<std::string> {
    auto done = co_await c.execute(std::move(q));
    co_await c.settle();
    co_return done ? "ok" : done.error().display();
  };
  return run(task(connection, std::move(sql)));
}

// Whether the server's side of session `index` has ended within ten seconds: it has closed
// its socket, so the client's next read finds the end of the stream.
bool session_ended(const ScriptedQuenbase& server, std::size_t index) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const auto sessions = server.sessions();
    if (index < sessions.size() && sessions[index].ended) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(QuenbaseConnection, OpensWithTheProofRunsTheInitialStatementAndAnswers) {
  ScriptedQuenbaseOptions options;
  options.memory_kib = 16;
  options.passes = 2;
  options.lanes = 2;
  ScriptedQuenbase server(options);
  auto connection = open(settings_for(server.port(), "secret", "CREATE TABLE t(a)"));
  ASSERT_TRUE(connection) << connection.error();
  EXPECT_EQ(execute(*connection, "INSERT INTO t VALUES (-5), ('x')"), "ok");
  EXPECT_EQ(first_text(*connection, "SELECT a FROM t ORDER BY rowid"), "-5");
  const auto sessions = server.sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_TRUE(sessions[0].proof_accepted);
  EXPECT_EQ(sessions[0].path, ":memory:");
  EXPECT_EQ(sessions[0].open_flags, 0x8046u);
  EXPECT_EQ(sessions[0].requests.front(), (RecordedRequest{2, {"CREATE TABLE t(a)"}}));
}

TEST(QuenbaseConnection, OpeningFailures) {
  ScriptedQuenbase server;
  EXPECT_EQ(open(settings_for(server.port(), "wrong")).error(), "Response: invalid password");
  EXPECT_EQ(open(settings_for(server.port(), "secret", "SELEC 1")).error(), "Response: near \"SELEC\": syntax error");
  auto read_only = settings_for(server.port());
  const_cast<QuenbaseSettings&>(*read_only).readonly = true;
  const_cast<QuenbaseSettings&>(*read_only).path = "/nonexistent/db.sqlite";
  EXPECT_EQ(open(read_only).error(), "Response: unable to open database file");
  EXPECT_EQ(server.sessions().back().open_flags, 0x8041u);
  const std::uint16_t closed = testsupport::free_port();
  EXPECT_EQ(open(settings_for(closed)).error(), "Connection refused");
  auto nowhere = std::make_shared<QuenbaseSettings>(*settings_for(closed));
  nowhere->host = "no-such-host.invalid";
  EXPECT_FALSE(open(nowhere));
}

TEST(QuenbaseConnection, ANameWithSeveralAddressesReachesTheOneThatAccepts) {
  // "localhost" may name ::1 before 127.0.0.1; the server listens on the second only.
  ScriptedQuenbase server;
  auto s = std::make_shared<QuenbaseSettings>(*settings_for(server.port()));
  s->host = "localhost";
  EXPECT_TRUE(open(s));
}

TEST(QuenbaseConnection, ABrokenLinkOpensANewClientThatRunsTheInitialStatementAgain) {
  testsupport::TempDir dir;
  ScriptedQuenbaseOptions options;
  options.directory = dir.path().string();
  ScriptedQuenbase server(options);
  auto connection = open(settings_for(server.port(), "secret", "CREATE TABLE IF NOT EXISTS t(a)", "db.sqlite"));
  ASSERT_TRUE(connection);
  const QuenbaseClient* before = connection->current_client();
  server.drop_connections();
  ASSERT_TRUE(session_ended(server, 0));
  EXPECT_EQ(first_text(*connection, "SELECT 1"), "error: IO Error: unexpected end of file");
  EXPECT_NE(connection->current_client(), before);
  EXPECT_FALSE(connection->reconnecting());
  EXPECT_EQ(first_text(*connection, "SELECT 2"), "2");
  const auto sessions = server.sessions();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[1].requests.front(), (RecordedRequest{2, {"CREATE TABLE IF NOT EXISTS t(a)"}}));
}

TEST(QuenbaseConnection, AServerErrorKeepsTheClient) {
  ScriptedQuenbase server;
  auto connection = open(settings_for(server.port()));
  ASSERT_TRUE(connection);
  const QuenbaseClient* before = connection->current_client();
  EXPECT_EQ(first_text(*connection, "SELECT * FROM missing"), "error: Response: no such table: missing");
  EXPECT_EQ(connection->current_client(), before);
  EXPECT_EQ(first_text(*connection, "SELECT 3"), "3");
  EXPECT_EQ(server.sessions().size(), 1u);
}

TEST(QuenbaseConnection, AFailedReconnectKeepsTheOldClientAndTheNextFailureTriesAgain) {
  ScriptedQuenbase server;
  auto connection = open(settings_for(server.port()));
  ASSERT_TRUE(connection);
  server.refuse_new(true);
  server.drop_connections();
  ASSERT_TRUE(session_ended(server, 0));
  const QuenbaseClient* before = connection->current_client();
  EXPECT_EQ(first_text(*connection, "SELECT 1").rfind("error: IO Error: ", 0), 0u);
  EXPECT_EQ(connection->current_client(), before);
  server.refuse_new(false);
  EXPECT_EQ(first_text(*connection, "SELECT 1").rfind("error: ", 0), 0u);  // fails again, and reconnects
  EXPECT_EQ(first_text(*connection, "SELECT 4"), "4");
}

TEST(QuenbaseConnection, FailuresInABurstStartOneWorkingReconnect) {
  ScriptedQuenbase server;
  auto connection = open(settings_for(server.port()));
  ASSERT_TRUE(connection);
  auto task = [](QuenbaseConnection c) -> Task<bool> {
    auto executor = co_await boost::asio::this_coro::executor;
    {
      auto guard = co_await c.shared->lock.lock();  // as a failing operation would hold it
      core::spawn(executor, quenbase_connection_task(c));
      core::spawn(executor, quenbase_connection_task(c));
    }
    co_await c.settle();
    co_return true;
  };
  (void)run(task(*connection));
  EXPECT_EQ(server.sessions().size(), 2u);
}

TEST(QuenbaseConnection, TheLastHolderSendsOneCloseRequest) {
  ScriptedQuenbase server;
  {
    auto connection = open(settings_for(server.port()));
    ASSERT_TRUE(connection);
    QuenbaseConnection copy = *connection;
    EXPECT_EQ(first_text(copy, "SELECT 5"), "5");
  }
  ASSERT_TRUE(session_ended(server, 0));
  const auto session = server.sessions().at(0);
  EXPECT_EQ(session.requests.back(), (RecordedRequest{1, {}}));
  EXPECT_EQ(std::count_if(session.requests.begin(), session.requests.end(), [](const auto& r) { return r.kind == 1; }), 1);
}

// The byte-scripted server: replies no server of ours would send.
Script handshake_then(std::vector<ScriptStep> more) {
  Script script = accepting_handshake();
  script.insert(script.end(), more.begin(), more.end());
  return script;
}

Bytes one_integer_result(std::int64_t v) {
  Bytes out{0x00, 0x01, 0x01, 'x', 0x00, 0x01, 0x01};
  append_varint(out, static_cast<std::uint64_t>(v));
  out.push_back(0x00);
  out.push_back(0x00);
  return out;
}

TEST(QuenbaseConnection, AMalformedReplyIsNotReadAsTheNextOneAndANewClientTakesOver) {
  // An unknown value tag in the middle of a reply, with the rest of that reply (one whole
  // well-formed result) right behind it: read on, it would answer the next query.
  Bytes poisoned{0x00, 0x01, 0x01, 'x', 0x00, 0x02, 0x01, 0x07, 0x09};
  const Bytes leftover = one_integer_result(666);
  poisoned.insert(poisoned.end(), leftover.begin(), leftover.end());
  ScriptedQuenbaseBytes server(
      {handshake_then({ScriptStep::read(1), ScriptStep::read_text(), ScriptStep::send(poisoned)}),
       handshake_then({ScriptStep::read(1), ScriptStep::read_text(), ScriptStep::send(one_integer_result(7))})});
  auto connection = open(settings_for(server.port()));
  ASSERT_TRUE(connection);
  EXPECT_EQ(first_text(*connection, "SELECT 1"), "error: Unknown Value: 9");
  EXPECT_EQ(first_text(*connection, "SELECT 7"), "7");
  EXPECT_EQ(server.connections(), 2u);
}

TEST(QuenbaseConnection, AResetConnectionFailsTheExchangeAndReconnects) {
  ScriptedQuenbaseBytes server(
      {handshake_then({ScriptStep::read(1), ScriptStep::read_text(), ScriptStep::reset()}),
       handshake_then({ScriptStep::read(1), ScriptStep::read_text(), ScriptStep::send(one_integer_result(8))})});
  auto connection = open(settings_for(server.port()));
  ASSERT_TRUE(connection);
  EXPECT_EQ(first_text(*connection, "SELECT 1"), "error: IO Error: Connection reset by peer");
  EXPECT_EQ(first_text(*connection, "SELECT 8"), "8");
  EXPECT_EQ(server.connections(), 2u);
}

using tessalune::testsupport::eventually;

std::shared_ptr<const QuenbaseSettings> with_silence_limit(std::uint16_t port, std::chrono::milliseconds limit) {
  auto s = std::make_shared<QuenbaseSettings>(*settings_for(port));
  s->silence_limit = limit;
  return s;
}

// A server that stops in the middle of a reply, or never answers, holds neither the call nor
// the window: the call fails with the silence text once the limit passes, the silent link is
// dropped, and the window's next query is answered over a new one.
TEST(QuenbaseConnection, ASilentServerFailsTheCallAndFreesTheWindow) {
  const Bytes half_reply{0x00, 0x01, 0x01, 'x', 0x00, 0x02, 0x01, 0x07};  // 2 values announced, 1 sent
  for (const auto& stalled : {Script{ScriptStep::send(half_reply), ScriptStep::stall()}, Script{ScriptStep::stall()}}) {
    Script first = handshake_then({ScriptStep::read(1), ScriptStep::read_text()});
    first.insert(first.end(), stalled.begin(), stalled.end());
    ScriptedQuenbaseBytes server(
        {first, handshake_then({ScriptStep::read(1), ScriptStep::read_text(), ScriptStep::send(one_integer_result(9))})});
    // A limit well past what a loaded machine takes for a handshake: only the stalled link's
    // silence reaches it.
    auto connection = open(with_silence_limit(server.port(), std::chrono::milliseconds(2500)));
    ASSERT_TRUE(connection);
    // A second query of the window, sent while the first waits on the stalled link, is
    // answered too.
    auto both = [](QuenbaseConnection c, const ScriptedQuenbaseBytes* srv,
                   std::size_t stall_at) -> Task<std::pair<std::string, bool>> {
      auto executor = co_await boost::asio::this_coro::executor;
      auto first_error = std::make_shared<std::optional<std::string>>();
      core::spawn(executor, [](QuenbaseConnection c1, std::shared_ptr<std::optional<std::string>> out) -> Task<void> {
        auto set = co_await c1.query("SELECT 1");
        *out = set ? "" : set.error().display();
      }(c, first_error));
      while (srv->steps_done(0) < stall_at) co_await core::sleep_for(std::chrono::milliseconds(5));
      auto second = co_await c.query("SELECT 2");
      (void)second;
      while (!*first_error) co_await core::sleep_for(std::chrono::milliseconds(5));
      co_await c.settle();
      co_return std::pair<std::string, bool>{**first_error, true};
    };
    auto [first_error, second_answered] = run(both(*connection, &server, first.size()));
    EXPECT_EQ(first_error, "IO Error: the server sent nothing for 2500 ms");
    EXPECT_TRUE(second_answered);
    EXPECT_EQ(first_text(*connection, "SELECT 9"), "9");
    EXPECT_EQ(server.connections(), 2u);
    EXPECT_TRUE(eventually([&] { return server.finished() >= 1; })) << "the silent link was kept";
  }
  EXPECT_EQ(silence_text(std::chrono::seconds(60)), "the server sent nothing for 60 seconds");
}

// A window that lets go (its close) ends the exchange waiting on a silent server at once, drops
// the link and opens no new one.
TEST(QuenbaseConnection, AbandonEndsTheWaitingExchangeAndDropsTheLink) {
  Script stalled = handshake_then({ScriptStep::read(1), ScriptStep::read_text(), ScriptStep::stall()});
  ScriptedQuenbaseBytes server({stalled, accepting_handshake()});
  auto connection = open(settings_for(server.port()));  // the default limit, a minute
  ASSERT_TRUE(connection);
  auto answer = std::make_shared<std::optional<std::string>>();
  auto answered = std::make_shared<std::atomic<bool>>(false);
  core::spawn(runtime().executor(),
              [](QuenbaseConnection c, std::shared_ptr<std::optional<std::string>> out,
                 std::shared_ptr<std::atomic<bool>> done) -> Task<void> {
                auto set = co_await c.query("SELECT 1");
                *out = set ? "" : set.error().display();
                *done = true;
              }(*connection, answer, answered));
  const std::size_t stall_step = stalled.size();
  ASSERT_TRUE(eventually([&] { return server.steps_done(0) == stall_step; }));
  connection->abandon();
  ASSERT_TRUE(eventually([&] { return answered->load(); })) << "the exchange still waits";
  EXPECT_EQ(**answer, "IO Error: unexpected end of file");
  EXPECT_TRUE(eventually([&] { return server.finished() == 1; })) << "the link was kept";
  core::block_on(runtime(), connection->settle());
  EXPECT_FALSE(connection->reconnecting());
  EXPECT_EQ(server.connections(), 1u);
}

TEST(QuenbaseConnection, AnUnknownStatusInTheHandshakeFailsTheOpening) {
  ScriptedQuenbaseBytes server({{ScriptStep::send({1, 0}), ScriptStep::read(16), ScriptStep::send([] {
                                   Bytes hello(16, 1);
                                   for (std::uint64_t cost : {8, 1, 1}) append_varint(hello, cost);
                                   return hello;
                                 }()),
                                 ScriptStep::read(32), ScriptStep::send({0x05})}});
  EXPECT_EQ(open(settings_for(server.port())).error(), "Unknown Status: 5");
}

}  // namespace
}  // namespace tessalune::quenbase
