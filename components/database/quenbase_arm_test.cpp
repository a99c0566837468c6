// The Quenbase arm through the layer's operations, against the scripted servers on loopback:
// test answers the server's SQLite version, a window's connection answers queries with the
// server's columns, counts and time, a transaction is one batch request, a batch insert stops at
// its first failure, and malformed replies come back as the client's errors.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/runtime.hpp"
#include "database/connect.hpp"
#include "database/operations.hpp"
#include "quenbase/scripted_server/server.hpp"
#include "quenbase/wire.hpp"
#include "results/limit.hpp"
#include "testsupport/answer_limit.hpp"
#include "testsupport/run.hpp"
#include "testsupport/testsupport.hpp"

namespace tessalune::database {
namespace {

using namespace quenbase::testing;
using Bytes = std::vector<std::uint8_t>;

// Drives the database operations from a saved configuration down to a loopback server and checks
// both the answers and what went over the wire. ScriptedQuenbase executes the SQL it receives and
// records the requests, which suits tests of results and request order. ScriptedQuenbaseBytes
// plays fixed steps for each link, which allows broken, oversized or missing replies. Both kinds
// of test build their configuration with config_for and go through the shared runner; most open a
// window's connection with connect.
constexpr std::size_t quenbase_index = config::kind_index(config::DatabaseKind::Quenbase);

// A function-local static, so the runtime exists before the namespace-scope runner below binds to
// it, whatever the initialisation order.
core::Runtime& runtime() {
  static core::Runtime instance(1);
  return instance;
}

const testsupport::Runner run{runtime()};

// The default password is the one the scripted server accepts. The path names SQLite's in-memory
// database, which starts empty, so tests that need a table create it through `initial`.
config::ConnectionConfig config_for(std::uint16_t port, std::string password = "secret",
                                    std::optional<std::string> initial = {}) {
  config::QuenbaseConfig record;
  record.host = "127.0.0.1";
  record.port = port;
  record.path = ":memory:";
  record.password = std::move(password);
  record.initial = std::move(initial);
  return config::ConnectionConfig(std::in_place_index<quenbase_index>, record);
}

// Throws because ASSERT macros need a function returning void; GoogleTest reports the exception as
// a failure of the running test.
DatabaseConnection connect(const config::ConnectionConfig& config) {
  auto opened = run(database_connect(config));
  if (!opened) throw std::runtime_error(opened.error().display());
  return std::move(*opened);
}

// Makes batches of one row, so `count` is also the number of INSERT statements: inserts("t", 3)
// yields three.
batch_insert::InsertBatches inserts(std::string entry, std::uint64_t count) {
  batch_insert::BatchInsertOptions options;
  options.entry = std::move(entry);
  options.columns = {{"n", {batch_insert::Custom{"1", true}}}};
  options.count = count;
  auto generator = batch_insert::batch_insert_generator_new(std::move(options), batch_insert::LiteralStyle::standard);
  if (!generator) throw std::runtime_error(generator.error());
  return batch_insert::InsertBatches(std::move(*generator), 1, count);
}

TEST(QuenbaseArm, TestAnswersTheServersVersionAndClosesItsClient) {
  ScriptedQuenbase server;
  auto version = run(database_test(config_for(server.port())));
  ASSERT_TRUE(version) << version.error().display();
  ASSERT_TRUE(version->has_value());
  // rfind with position 0 matches only at the start, so this is a prefix check that leaves the
  // minor SQLite version open.
  EXPECT_EQ((*version)->rfind("SQLite version: 3.", 0), 0u) << **version;
  // The server takes the close request in its own time.
  ASSERT_TRUE(testsupport::eventually([&] { return server.sessions().at(0).ended; }));
  const auto requests = server.requests();
  // No `initial` was configured, so the list holds only the probe, the version query and the
  // close.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0], (RecordedRequest{3, {"SELECT * FROM sqlite_master LIMIT 0;"}}));
  EXPECT_EQ(requests[1], (RecordedRequest{3, {"SELECT concat('SQLite version: ', sqlite_version());"}}));
  EXPECT_EQ(requests[2], (RecordedRequest{1, {}}));

  // A refused password fails the test before any query.
  auto refused = run(database_test(config_for(server.port(), "wrong")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Response: invalid password");
  // Still three: the refused login sent no query.
  EXPECT_EQ(server.requests().size(), 3u);
  auto unreachable = run(database_test(config_for(testsupport::free_port())));
  ASSERT_FALSE(unreachable);
  // This "IO error" is the layer's wording for a failed connect; an I/O failure inside an exchange
  // reads "IO Error", as in the malformed replies below.
  EXPECT_EQ(unreachable.error().display(), "IO error: Connection refused");
}

TEST(QuenbaseArm, QueriesCarryTheServersColumnsCountsAndRows) {
  ScriptedQuenbase server;
  DatabaseConnection c = connect(config_for(server.port(), "secret", "CREATE TABLE t(a INTEGER, b TEXT, c REAL, d BLOB)"));
  ASSERT_TRUE(run(database_execute(c, "INSERT INTO t VALUES (1, 'one', 1.5, x'0102'), (-2, '', NULL, x'')")));
  auto result = run(database_query(c, "SELECT a, b, c, d FROM t ORDER BY rowid"));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->columns, (std::vector<SqlColumn>{{"a", "INTEGER"}, {"b", "TEXT"}, {"c", "REAL"}, {"d", "BLOB"}}));
  ASSERT_EQ(result->rows.size(), 2u);
  EXPECT_EQ(result->rows[0], (Row{std::int64_t{1}, "one", 1.5, CellBytes{1, 2}}));
  // The empty text, the NULL and the empty blob must stay three different cells.
  EXPECT_EQ(result->rows[1], (Row{std::int64_t{-2}, "", CellValue(), CellBytes{}}));
  ASSERT_TRUE(result->rows_affected.has_value());

  auto changed = run(database_query(c, "UPDATE t SET a = a + 1"));
  ASSERT_TRUE(changed);
  // A statement without columns must give zero rows, although the row width is then zero too.
  EXPECT_TRUE(changed->columns.empty());
  EXPECT_EQ(changed->rows.size(), 0u);
  // Both inserted rows match the UPDATE, which has no WHERE clause.
  EXPECT_EQ(changed->rows_affected, 2u);
  auto none = run(database_select(c, "SELECT a FROM t WHERE a > 100"));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->size(), 0u);
  auto error = run(database_select(c, "SELECT * FROM missing"));
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().display(), "Response: no such table: missing");
}

// Counts requests to show that the statements travel together, and that a failure in the second
// one is the only answer the caller gets.
TEST(QuenbaseArm, ATransactionIsOneBatchRequestAnsweredByOneStatus) {
  ScriptedQuenbase server;
  DatabaseConnection c = connect(config_for(server.port(), "secret", "CREATE TABLE t(n)"));
  ASSERT_TRUE(run(database_transaction(c, {"INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (2)"})));
  auto failed = run(database_transaction(c, {"INSERT INTO t VALUES (3)", "INSERT INTO nowhere VALUES (4)"}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "Response: no such table: nowhere");
  // An empty transaction succeeds and is still sent, as the last recorded request shows.
  ASSERT_TRUE(run(database_transaction(c, {})));
  const auto requests = server.requests();
  // The CREATE TABLE from `initial` is request 0, so the three transactions are requests 1 to 3.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1], (RecordedRequest{4, {"INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (2)"}}));
  EXPECT_EQ(requests[3], (RecordedRequest{4, {}}));
}

TEST(QuenbaseArm, ABatchInsertRunsOneStatementAtATimeAndStopsAtTheFirstFailure) {
  ScriptedQuenbase server;
  DatabaseConnection c = connect(config_for(server.port(), "secret", "CREATE TABLE t(n)"));
  ASSERT_TRUE(run(database_batch_insert(c, inserts("t", 3))));
  auto rows = run(database_select(c, "SELECT count(*) FROM t"));
  ASSERT_TRUE(rows);
  EXPECT_EQ((*rows)[0], (Row{std::int64_t{3}}));
  // A trigger that refuses the second row makes the second statement fail; no third is sent.
  ASSERT_TRUE(run(database_execute(c,
                                   "CREATE TABLE u(n); CREATE TRIGGER two BEFORE INSERT ON u WHEN (SELECT count(*) FROM u) = 1 "
                                   "BEGIN SELECT RAISE(ABORT, 'second refused'); END")));
  // Taken after the setup statements so that only the inserts into u are counted.
  const std::size_t before = server.requests().size();
  auto failed = run(database_batch_insert(c, inserts("u", 3)));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "Response: second refused");
  // The first insert sees an empty table and passes; the second sees one row, trips the trigger
  // and ends the run. Two requests, not three.
  EXPECT_EQ(server.requests().size(), before + 2);
}

// Accepts the login, reads one query as a single byte followed by its text, then sends `reply`
// whatever the query said. The SQL in tests using it is therefore arbitrary.
Script handshake_then_query_reply(Bytes reply) {
  Script script = accepting_handshake();
  script.push_back(ScriptStep::read(1));
  script.push_back(ScriptStep::read_text());
  script.push_back(ScriptStep::send(std::move(reply)));
  return script;
}

TEST(QuenbaseArm, MalformedRepliesComeBackAsTheClientsErrors) {
  Bytes name_x{0x01, 'x', 0x00};
  // In order: a text that is not UTF-8, three values that cannot be cut into rows of two, an
  // unknown status, and a reply that ends too early. Each pairs the raw reply with the exact text
  // the user sees.
  const std::vector<std::pair<Bytes, std::string>> cases{
      {{0x00, 0x01, 0x01, 'x', 0x00, 0x01, 0x07, 0x02, 0xFF, 0xFE, 0x00, 0x00}, "Only UTF-8 'TEXT' value is supported"},
      {{0x00, 0x02, 0x01, 'a', 0x00, 0x01, 'b', 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00},
       "Invalid query values length: values 3, columns 2"},
      {{0x03}, "Unknown Status: 3"},
      {{0x00, 0x01, 0x01, 'x', 0x00}, "IO Error: unexpected end of file"},
  };
  for (const auto& [reply, display] : cases) {
    // A new server and link for each case, so a link broken by one reply cannot affect the next.
    ScriptedQuenbaseBytes server({handshake_then_query_reply(reply)});
    DatabaseConnection c = connect(config_for(server.port()));
    auto result = run(database_query(c, "SELECT x"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), display);
  }
  // The duration is the server's elapsed time, cut to its low 32 bits.
  Bytes timed{0x00, 0x00, 0x00, 0x00};
  // 0x100000009 needs 33 bits. Dropping the top one leaves the 9 expected below.
  quenbase::append_varint(timed, 0x1'0000'0009);
  ScriptedQuenbaseBytes server({handshake_then_query_reply(timed)});
  DatabaseConnection c = connect(config_for(server.port()));
  auto result = run(database_query(c, "SELECT"));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->duration, 9u);
}

using tessalune::testsupport::eventually;

// A reply that announces more values than it will ever end stops at the answer memory limit
// with its text, and the window's next query goes over a new link.
TEST(QuenbaseArm, AResultPastTheAnswerMemoryLimitFailsWithItsText) {
  constexpr std::uint64_t limit = 1 << 20;
  tessalune::testsupport::AnswerLimit answer_limit(limit);
  Bytes endless{0x00, 0x01, 0x01, 'x', 0x00};
  // Announces the largest 64-bit count, so the reader cannot reach the announced end and has to
  // stop for another reason.
  quenbase::append_varint(endless, ~std::uint64_t{0});
  // 200,000 values of 3 bytes are about 600,000 bytes on the wire, less than the limit of
  // 1,048,576. The limit can be reached only if the memory of the decoded values is counted, not
  // just the bytes received.
  for (int i = 0; i < 200000; ++i) endless.insert(endless.end(), {0x07, 0x01, 'v'});
  Bytes one{0x00, 0x01, 0x01, 'x', 0x00, 0x01, 0x01, 0x04, 0x00, 0x00};
  // One script for each link, in order: the oversized reply for the first, a normal one-row reply
  // for its replacement.
  ScriptedQuenbaseBytes server({handshake_then_query_reply(endless), handshake_then_query_reply(one)});
  DatabaseConnection c = connect(config_for(server.port()));
  auto big = run(database_query(c, "SELECT x FROM endless"));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().display(), results::answer_too_large(limit));
  answer_limit.end();
  // The old link cannot be used again, since the unread rest of the big reply would be taken for
  // the next answer. The new one is opened in the background, hence the wait.
  ASSERT_TRUE(eventually([&] { return server.connections() == 2; }));
  // The reconnect asked for the window's lock first: the next query goes over the new link.
  auto next = run(database_query(c, "SELECT 2"));
  ASSERT_TRUE(next) << next.error().display();
  EXPECT_EQ(next->rows.size(), 1u);
}

// Closing a window whose query waits on a silent server ends that query at once and drops its
// link (the close runs the layer's abandon), where it used to wait for ever.
TEST(QuenbaseArm, TheWindowsCloseEndsAQueryWaitingOnASilentServer) {
  Script stalled = accepting_handshake();
  stalled.push_back(ScriptStep::read(1));
  stalled.push_back(ScriptStep::read_text());
  stalled.push_back(ScriptStep::stall());
  ScriptedQuenbaseBytes server({stalled});
  DatabaseConnection c = connect(config_for(server.port()));
  // Shared with the task, so the flag stays valid even if the query outlives a failed test.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // The lambda captures nothing and receives both values as parameters, which are kept in the
  // coroutine's frame. Captures would live in the temporary closure and dangle once this statement
  // ends.
  core::spawn(runtime().executor(), [](DatabaseConnection conn, std::shared_ptr<std::atomic<bool>> done) -> Task<void> {
    (void)co_await database_query(std::move(conn), "SELECT 1");
    *done = true;
  }(c, answered));
  const std::size_t stall_step = stalled.size();
  // Waits until the server has read the query and reached its stall, so that the abandon meets a
  // query that is really waiting. `stalled` was copied into the server, so its size is still the
  // full step count.
  ASSERT_TRUE(eventually([&] { return server.steps_done(0) == stall_step; }));
  core::block_on(runtime(), database_abandon(c));
  EXPECT_TRUE(eventually([&] { return answered->load(); })) << "the query still waits";
  EXPECT_TRUE(eventually([&] { return server.finished() == 1; })) << "the link was kept";
  // An abandoned link is not replaced, unlike one that broke while its window was open.
  EXPECT_EQ(server.connections(), 1u);
}

}  // namespace
}  // namespace tessalune::database
