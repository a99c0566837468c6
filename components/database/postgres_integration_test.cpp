// The SQL operations on a Postgres connection against a real PostgreSQL 15 started here: initdb
// in a temporary folder owned by the postgres user, trust login on a free loopback port.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "batch-insert/lib.hpp"
#include "core/runtime.hpp"
#include "database/records.hpp"
#include "database/commands.hpp"
#include "database/connect.hpp"
#include "database/store.hpp"
#include "database/postgres_arm.hpp"
#include "results/limit.hpp"
#include "testsupport/answer_limit.hpp"
#include "testsupport/eventually_async.hpp"
#include "testsupport/run.hpp"
#include "testsupport/servers.hpp"

namespace tessalune::database {
namespace {

namespace fs = std::filesystem;

// One server for the whole binary, started on first use and stopped at exit.
class Server {
 public:
  static Server& get() {
    static Server server;
    return server;
  }
  std::string error;  // empty when the server runs
  std::uint16_t port = 0;

 private:
  Server() {
    auto started = testsupport::PostgresServer::start({.prefix = "database-it"});
    if (!started) {
      error = "postgres did not start: " + started.error();
      return;
    }
    server_.emplace(std::move(*started));
    port = server_->port();
  }

  std::optional<testsupport::PostgresServer> server_;
};

// gtest's ASSERT_* return from a plain function; inside a coroutine the test ends by co_return.
#define CO_ASSERT(cond)                \
  if (!(cond)) {                       \
    ADD_FAILURE() << "failed: " #cond; \
    co_return;                         \
  }

Task<Result<DatabaseConnection, std::string>> open_connection(std::optional<std::string> initial = std::nullopt) {
  pgsq::PgConfig config = pgsq::pg_config_default();
  config.host = "127.0.0.1";
  config.port = Server::get().port;
  config.database = "postgres";
  config.tls_mode = pgsq::PostgresTlsMode::Disabled;
  config.initial = std::move(initial);
  auto client = co_await pgsq::pg_connect(co_await boost::asio::this_coro::executor, std::move(config));
  if (!client) co_return Unexpected(client.error().display());
  co_return DatabaseConnection(PostgresConnection{std::make_shared<PostgresSession>(std::move(*client)), nullptr});
}

void run(std::function<Task<void>(DatabaseConnection)> body) {
  ASSERT_TRUE(Server::get().error.empty()) << Server::get().error;
  testsupport::run([](std::function<Task<void>(DatabaseConnection)> body) -> Task<void> {
    auto connection = co_await open_connection();
    CO_ASSERT(connection.has_value());
    co_await body(std::move(*connection));
  }(std::move(body)));
}

// The text of the first cell of the first row, or what went wrong.
Task<std::string> first_text(DatabaseConnection c, std::string sql) {
  auto rows = co_await database_select(std::move(c), std::move(sql));
  if (!rows) co_return "error: " + rows.error().display();
  if (rows->empty() || rows->front().empty()) co_return "no cell";
  const Row first = rows->front();
  const auto* text = first.front().get_if<std::string>();
  co_return text ? *text : "not text";
}

TEST(DatabasePostgres, SelectAndQueryDecodeTheFirstResultSet) {
  run([](DatabaseConnection c) -> Task<void> {
    auto rows = co_await database_select(c, "SELECT 1::int4 AS a, 'x'::text AS b, NULL::int8 AS n, true AS t; SELECT 2");
    CO_ASSERT(rows.has_value());
    EXPECT_EQ(*rows, (Rows{Row{CellValue(std::int32_t{1}), CellValue("x"), CellValue{}, CellValue(true)}}));

    auto empty = co_await database_select(c, "SELECT 1 WHERE false");
    CO_ASSERT(empty.has_value());
    EXPECT_TRUE(empty->empty());

    auto query = co_await database_query(c, "SELECT g::int8 AS id, 'r' || g AS label FROM generate_series(1, 3) g");
    CO_ASSERT(query.has_value());
    EXPECT_EQ(query->columns, (std::vector<SqlColumn>{{"id", "int8"}, {"label", "text"}}));
    EXPECT_EQ(query->rows.size(), 3u);
    EXPECT_EQ(query->rows[2], (Row{CellValue(std::int64_t{3}), CellValue("r3")}));
    EXPECT_EQ(query->rows_affected, 3u) << "a SELECT's completion counts its rows";
  });
}

TEST(DatabasePostgres, LargeResultsArriveWholeRowByRow) {
  run([](DatabaseConnection c) -> Task<void> {
    // Rows from a few bytes to past the read buffer and the row blocks, decoded by type as
    // they arrive; the second statement's rows are not kept.
    auto query = co_await database_query(
        c,
        "SELECT g::int4 AS g, repeat('x', (g % 50) * 400) AS pad, CASE WHEN g % 3 = 0 THEN NULL ELSE g % 2 = 0 END AS b, "
        "decode(lpad(to_hex(g), 8, '0'), 'hex') AS raw, g / 4.0 AS num FROM generate_series(1, 30000) g; SELECT 'other'");
    CO_ASSERT(query.has_value());
    CO_ASSERT(query->rows.size() == 30000u);
    std::int32_t g = 0;
    for (const auto& row : query->rows) {
      ++g;
      CO_ASSERT(row.size() == 5u);
      const auto four = static_cast<std::uint32_t>(g);
      const CellBytes raw{static_cast<std::uint8_t>(four >> 24), static_cast<std::uint8_t>(four >> 16),
                          static_cast<std::uint8_t>(four >> 8), static_cast<std::uint8_t>(four)};
      const Row expected{CellValue(g), CellValue(std::string(static_cast<std::size_t>(g % 50) * 400, 'x')),
                         g % 3 == 0 ? CellValue{} : CellValue(g % 2 == 0), CellValue(raw), row[4]};
      if (row != expected) {
        ADD_FAILURE() << "row " << g << " differs";
        co_return;
      }
    }
    EXPECT_EQ(query->rows[3][4], CellValue("1.00000000000000000000")) << "numeric keeps the server's text";
    EXPECT_EQ(query->rows_affected, 30001u);
    auto answer = encode_query_answer(*query);
    CO_ASSERT(answer.has_value());
    EXPECT_EQ(answer->size(), encoded_query_result_size(*query));

    // The session is in step afterwards.
    EXPECT_EQ(co_await first_text(c, "SELECT 'still here'"), "still here");
  });
}

TEST(DatabasePostgres, AResultPastTheAnswerMemoryLimitFailsAndTheSessionStaysUsable) {
  const tessalune::testsupport::AnswerLimit answer_limit(std::uint64_t{1} << 20);
  run([](DatabaseConnection c) -> Task<void> {
    // About 4 MiB of rows against a 1 MiB limit.
    auto huge = co_await database_query(c, "SELECT g, repeat('x', 100) AS pad FROM generate_series(1, 40000) g");
    CO_ASSERT(!huge.has_value());
    EXPECT_EQ(huge.error().kind(), DatabaseErrorKind::AnswerTooLarge);
    EXPECT_EQ(huge.error().display(),
              "The result is larger than the answer memory limit of 1 MiB and was dropped; add a LIMIT to the query, or "
              "raise the limit in the settings.");
    auto selected = co_await database_select(c, "SELECT repeat('y', 100) FROM generate_series(1, 40000)");
    CO_ASSERT(!selected.has_value());
    EXPECT_EQ(selected.error().kind(), DatabaseErrorKind::AnswerTooLarge);

    // A result the server would take minutes to send: past the limit its statement is
    // cancelled, so the answer comes at once and the session is free for the next one.
    // (A join streams its rows; one series that long would first be built whole on the server.)
    auto endless = co_await database_query(
        c, "SELECT a, repeat('x', 100) AS pad FROM generate_series(1, 100000) a, generate_series(1, 100000) b");
    CO_ASSERT(!endless.has_value());
    EXPECT_EQ(endless.error().kind(), DatabaseErrorKind::AnswerTooLarge) << endless.error().display();

    // A result under the limit still arrives whole, on the same session.
    auto small = co_await database_query(c, "SELECT g FROM generate_series(1, 1000) g");
    CO_ASSERT(small.has_value());
    EXPECT_EQ(small->rows.size(), 1000u);
    EXPECT_EQ(co_await first_text(c, "SELECT 'after'"), "after");
  });
}

// Runs `sql` on `c` beside the caller and, once the statement is under way, cancels it.
Task<std::pair<Result<SqlQueryResult, DatabaseError>, Result<CancelOutcome, DatabaseError>>> cancelled_midway(
    DatabaseConnection c, std::string sql) {
  auto finished = std::make_shared<std::optional<Result<SqlQueryResult, DatabaseError>>>();
  auto query = [](DatabaseConnection c, std::string sql,
                  std::shared_ptr<std::optional<Result<SqlQueryResult, DatabaseError>>> finished) -> Task<void> {
    *finished = co_await database_query(std::move(c), std::move(sql));
  };
  boost::asio::co_spawn(co_await boost::asio::this_coro::executor, query(c, std::move(sql), finished), boost::asio::detached);
  const auto& session = std::get<PostgresConnection>(c);
  Result<CancelOutcome, DatabaseError> outcome = CancelOutcome::Idle;
  // Cancels once the exchange holds the session and the server has begun the statement.
  for (int tries = 0; tries < 500 && !finished->has_value(); ++tries) {
    co_await core::sleep_for(std::chrono::milliseconds(20));
    if (tries < 10) continue;
    outcome = co_await postgres_cancel(session);
    if (!outcome || *outcome != CancelOutcome::Idle) break;
  }
  while (!finished->has_value()) co_await core::sleep_for(std::chrono::milliseconds(20));
  co_return std::pair{std::move(**finished), std::move(outcome)};
}

TEST(DatabasePostgres, ACancelStopsTheRunningStatementOnTheServer) {
  run([](DatabaseConnection c) -> Task<void> {
    const auto& session = std::get<PostgresConnection>(c);
    auto idle = co_await postgres_cancel(session);
    CO_ASSERT(idle.has_value());
    EXPECT_EQ(*idle, CancelOutcome::Idle) << "nothing runs, so nothing is sent";

    auto [slept, outcome] = co_await cancelled_midway(c, "SELECT pg_sleep(30)");
    CO_ASSERT(outcome.has_value());
    EXPECT_EQ(*outcome, CancelOutcome::Sent);
    CO_ASSERT(!slept.has_value());
    EXPECT_NE(slept.error().display().find("canceling statement due to user request"), std::string::npos)
        << slept.error().display();

    // A write in the cancelled exchange is rolled back with it.
    CO_ASSERT((co_await database_execute(c, "CREATE TABLE cancelled_write(v int); INSERT INTO cancelled_write VALUES (0)"))
                  .has_value());
    auto [updated, sent] = co_await cancelled_midway(c, "UPDATE cancelled_write SET v = 1; SELECT pg_sleep(30)");
    CO_ASSERT(sent.has_value() && *sent == CancelOutcome::Sent);
    CO_ASSERT(!updated.has_value());
    EXPECT_EQ(co_await first_text(c, "SELECT v::text FROM cancelled_write"), "0");
  });
}

// How many sessions of the server are running `marker` (a comment in their text).
Task<std::string> sessions_running(DatabaseConnection observer, std::string marker) {
  co_return co_await first_text(
      std::move(observer),
      "SELECT count(*)::text FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND query LIKE '%" + marker + "%'");
}

TEST(DatabasePostgres, ClosingAWindowCancelsItsRunningStatementAndEndsItsSession) {
  run([](DatabaseConnection observer) -> Task<void> {
    ConnectionStore store;
    auto opened = co_await open_connection();
    CO_ASSERT(opened.has_value());
    auto open = [connection = std::move(*opened)]() -> Task<Result<DatabaseConnection, DatabaseError>> { co_return connection; };
    CO_ASSERT((co_await store.connect("w1", std::move(open))).has_value());

    auto finished = std::make_shared<std::optional<CommandAnswer>>();
    auto query = [](ConnectionStore store, std::shared_ptr<std::optional<CommandAnswer>> finished) -> Task<void> {
      *finished = co_await sql_query_command(std::move(store), "w1", "SELECT pg_sleep(60) /* closed-window */");
    };
    boost::asio::co_spawn(co_await boost::asio::this_coro::executor, query(store, finished), boost::asio::detached);
    for (int tries = 0; tries < 500 && co_await sessions_running(observer, "closed-window") != "1"; ++tries)
      co_await core::sleep_for(std::chrono::milliseconds(20));
    CO_ASSERT(co_await sessions_running(observer, "closed-window") == "1");

    const auto closing = std::chrono::steady_clock::now();
    auto closed = co_await close_command(store, "w1");
    CO_ASSERT(closed.has_value());
    while (!finished->has_value() && std::chrono::steady_clock::now() - closing < std::chrono::seconds(20))
      co_await core::sleep_for(std::chrono::milliseconds(20));
    CO_ASSERT(finished->has_value());
    EXPECT_FALSE(finished->value().has_value()) << "the statement was cancelled, not finished";
    // The server no longer runs it, and the session's socket is gone with the window.
    for (int tries = 0; tries < 500 && co_await sessions_running(observer, "closed-window") != "0"; ++tries)
      co_await core::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(co_await sessions_running(observer, "closed-window"), "0");
    EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(10)) << "not the minute of pg_sleep";
    EXPECT_FALSE((co_await store.get_window_connection("w1")).has_value());
  });
}

TEST(DatabasePostgres, QueryCountsEveryStatementAndErrorsCarryTheServerText) {
  run([](DatabaseConnection c) -> Task<void> {
    auto made = co_await database_execute(c, "DROP TABLE IF EXISTS t; CREATE TABLE t (v int)");
    CO_ASSERT(made.has_value());
    auto counted = co_await database_query(c, "INSERT INTO t VALUES (1), (2); UPDATE t SET v = v + 1");
    CO_ASSERT(counted.has_value());
    EXPECT_EQ(counted->rows_affected, 4u);
    EXPECT_TRUE(counted->columns.empty());
    EXPECT_TRUE(counted->rows.empty());

    auto failed = co_await database_select(c, "SELECT * FROM no_such_table");
    CO_ASSERT(!failed.has_value());
    EXPECT_EQ(failed.error().kind(), DatabaseErrorKind::Postgres);
    EXPECT_NE(failed.error().display().find("no_such_table"), std::string::npos) << failed.error().display();
  });
}

TEST(DatabasePostgres, TransactionStatementsEndingInACommentDoNotSwallowTheNext) {
  run([](DatabaseConnection c) -> Task<void> {
    const std::vector<std::string> none, two{"a", "b"};
    EXPECT_EQ(join_transaction_statements(none), "");
    EXPECT_EQ(join_transaction_statements(two), "a\nb");
    auto made = co_await database_execute(c, "DROP TABLE IF EXISTS tx; CREATE TABLE tx (v int)");
    CO_ASSERT(made.has_value());
    // Joined with nothing between them, the comment would hide the second insert.
    std::vector<std::string> commented{"INSERT INTO tx VALUES (1); -- first", "INSERT INTO tx VALUES (2);"};
    auto done = co_await database_transaction(c, std::move(commented));
    CO_ASSERT(done.has_value());
    auto rows = co_await database_select(c, "SELECT count(*)::int4 FROM tx");
    CO_ASSERT(rows.has_value());
    EXPECT_EQ(*rows, (Rows{Row{CellValue(std::int32_t{2})}}));

    // One simple query is one implicit transaction: a failing statement keeps none of them.
    std::vector<std::string> failing{"INSERT INTO tx VALUES (3);", "INSERT INTO tx VALUES ('x');"};
    auto failed = co_await database_transaction(c, std::move(failing));
    EXPECT_FALSE(failed.has_value());
    auto after = co_await database_select(c, "SELECT count(*)::int4 FROM tx");
    CO_ASSERT(after.has_value());
    EXPECT_EQ(*after, (Rows{Row{CellValue(std::int32_t{2})}}));
  });
}

// The grid's commit inside the user's BEGIN once joined it: reported as done, then undone by
// their ROLLBACK. Refused now, in an open block and in a failed one alike, and nothing is sent.
TEST(DatabasePostgres, AProgramTransactionIsRefusedWhileTheUsersTransactionIsOpen) {
  run([](DatabaseConnection c) -> Task<void> {
    auto made = co_await database_execute(
        c, "DROP TABLE IF EXISTS ut; CREATE TABLE ut (id int PRIMARY KEY, v int); INSERT INTO ut VALUES (1, 1)");
    CO_ASSERT(made.has_value());
    EXPECT_EQ(co_await database_in_transaction(c), std::optional<bool>(false));
    CO_ASSERT((co_await database_execute(c, "BEGIN; UPDATE ut SET v = 9999 WHERE id = 1")).has_value());
    EXPECT_EQ(co_await database_in_transaction(c), std::optional<bool>(true));
    const std::vector<std::string> grid{"UPDATE ut SET v = 2 WHERE id = 1;"};
    auto refused = co_await database_transaction(c, grid);
    CO_ASSERT(!refused.has_value());
    EXPECT_EQ(refused.error().kind(), DatabaseErrorKind::TransactionOpen);
    EXPECT_EQ(refused.error().display(), transaction_open_text);
    EXPECT_EQ(co_await first_text(c, "SELECT v::text FROM ut"), "9999") << "the user's transaction goes on";
    CO_ASSERT((co_await database_execute(c, "ROLLBACK")).has_value());
    EXPECT_EQ(co_await database_in_transaction(c), std::optional<bool>(false));
    EXPECT_EQ(co_await first_text(c, "SELECT v::text FROM ut"), "1") << "the refused statement never ran";

    // A block that failed is still open until its ROLLBACK.
    CO_ASSERT((co_await database_execute(c, "BEGIN")).has_value());
    EXPECT_FALSE((co_await database_execute(c, "SELECT 1/0")).has_value());
    EXPECT_EQ(co_await database_in_transaction(c), std::optional<bool>(true));
    auto in_failed = co_await database_transaction(c, grid);
    EXPECT_FALSE(in_failed.has_value());
    CO_ASSERT((co_await database_execute(c, "ROLLBACK")).has_value());

    // With none open, the program's transaction runs and commits as before.
    auto committed = co_await database_transaction(c, grid);
    CO_ASSERT(committed.has_value());
    EXPECT_EQ(co_await database_in_transaction(c), std::optional<bool>(false));
    EXPECT_EQ(co_await first_text(c, "SELECT v::text FROM ut"), "2");
  });
}

config::PostgresConfig postgres_config() {
  config::PostgresConfig c;
  c.host = "127.0.0.1";
  c.port = Server::get().port;
  c.user = "postgres";
  c.database = "postgres";
  return c;
}

TEST(DatabasePostgres, TestReportsTheServerVersionOrWhyItCannotConnect) {
  ASSERT_TRUE(Server::get().error.empty()) << Server::get().error;
  core::run_until_complete([]() -> Task<void> {
    // PostgreSQL and CockroachDB configurations reach the same server when they name its port.
    for (std::size_t kind : {2u, 3u}) {
      config::ConnectionConfig cfg;
      if (kind == 2)
        cfg.emplace<2>(postgres_config());
      else
        cfg.emplace<3>(postgres_config());
      auto version = co_await database_test(std::move(cfg));
      CO_ASSERT(version.has_value());
      CO_ASSERT(version->has_value());
      EXPECT_EQ(version->value().rfind("PostgreSQL 15", 0), 0u) << version->value();
    }

    auto closed = postgres_config();
    closed.port = testsupport::free_port();  // nothing listens there
    auto refused = co_await database_test(config::ConnectionConfig(std::in_place_index<2>, closed));
    CO_ASSERT(!refused.has_value());
    EXPECT_EQ(refused.error().kind(), DatabaseErrorKind::Postgres);

    auto bad_pem = postgres_config();
    bad_pem.tls.config.ca = "no certificate here";
    auto rejected = co_await database_test(config::ConnectionConfig(std::in_place_index<2>, bad_pem));
    CO_ASSERT(!rejected.has_value());
    EXPECT_EQ(rejected.error().display().rfind("TLS error: invalid root certificate, ", 0), 0u) << rejected.error().display();
  }());
}

TEST(DatabasePostgres, ConnectedWindowRunsCommandsUntilClosed) {
  ASSERT_TRUE(Server::get().error.empty()) << Server::get().error;
  core::run_until_complete([]() -> Task<void> {
    BasicConnectionStore<DatabaseConnection> store;
    auto open = []() -> Task<Result<DatabaseConnection, DatabaseError>> {
      co_return co_await database_connect(config::ConnectionConfig(std::in_place_index<2>, postgres_config()));
    };
    auto connected = co_await store.connect("main", open);
    CO_ASSERT(connected.has_value());
    auto copy = co_await store.get_window_connection("main");
    CO_ASSERT(copy.has_value());
    co_await store.close_window_connection("main");
    // The copy taken before the close still runs its statement.
    auto rows = co_await database_select(*copy, "SELECT 'still here'");
    CO_ASSERT(rows.has_value());
    EXPECT_EQ(*rows, (Rows{Row{CellValue("still here")}}));
    auto gone = co_await store.get_window_connection("main");
    CO_ASSERT(!gone.has_value());
    EXPECT_EQ(gone.error().display(), "Database not connected");
  }());
}

// The one text cell a read answers, as the command encodes it (built outside the coroutines:
// g++ 12 miscompiles initializer lists inside coroutine bodies).
std::string one_text_answer(std::string text) {
  Rows rows;
  rows.push_back(Row{CellValue(std::move(text))});
  auto encoded = encode_select_answer(rows);
  return encoded ? *encoded : std::string("not encoded");
}

// The tree's read goes out with the window's connect, before its answer: the read waits for that
// connect, and runs on the connection it made; where the connect makes none for it (it fails,
// the window closes, the user connects the window to another database meanwhile), the read fails
// as an unconnected window's does. Each connect is held at the server, its initial statement
// waiting for an advisory lock the observer holds, until the read is seen waiting.
TEST(DatabasePostgres, AReadSentWithTheConnectWaitsForItAndRunsOnlyOnTheConnectionItMade) {
  enum class Then { connects, fails, window_closes, another_database };
  struct Case {
    const char* name;
    Then then;
    const char* connect_answer;  // the first connect's answer, or a part of its failure's text
    std::string read_answer;
  };
  const std::string not_connected = "\"Database not connected\"";
  const std::vector<Case> cases{
      {"the connect succeeds", Then::connects, "null", one_text_answer("behind-its-connect postgres")},
      {"the connect fails", Then::fails, "no_such_function", not_connected},
      {"the window closes", Then::window_closes, "Database connection has been cancelled", not_connected},
      {"another database's connect begins", Then::another_database, "Database connection has been cancelled", not_connected},
  };
  const std::string of_other = one_text_answer("template1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run([&c, &of_other](DatabaseConnection observer) -> Task<void> {
      auto ex = co_await boost::asio::this_coro::executor;
      ConnectionStore store;
      CO_ASSERT((co_await database_execute(observer, "SELECT pg_advisory_lock(7301)")).has_value());
      auto config = postgres_config();
      config.initial = c.then == Then::fails
                           ? "SELECT pg_advisory_lock(7301); SELECT pg_advisory_unlock(7301); SELECT no_such_function()"
                           : "SELECT pg_advisory_lock(7301); SELECT pg_advisory_unlock(7301); SET application_name = "
                             "'behind-its-connect'";
      auto connect = std::make_shared<std::optional<CommandAnswer>>();
      boost::asio::co_spawn(ex, connect_command(store, "w", config::ConnectionConfig(std::in_place_index<2>, config)),
                            [connect](std::exception_ptr, CommandAnswer a) { *connect = std::move(a); });
      CO_ASSERT(co_await testsupport::eventually_async([&]() -> Task<bool> {
        co_return co_await first_text(observer,
                                      "SELECT count(*)::text FROM pg_locks WHERE locktype = 'advisory' AND NOT granted") == "1";
      }));

      const std::string sql = "SELECT current_setting('application_name') || ' ' || current_database()";
      auto read = std::make_shared<std::optional<CommandAnswer>>();
      boost::asio::co_spawn(ex, sql_select_command(store, "w", sql),
                            [read](std::exception_ptr, CommandAnswer a) { *read = std::move(a); });
      CO_ASSERT(co_await testsupport::eventually_async([&]() -> Task<bool> { co_return co_await store.reads_waiting() == 1; }));

      std::shared_ptr<std::optional<CommandAnswer>> other;
      if (c.then == Then::window_closes) CO_ASSERT((co_await close_command(store, "w")).has_value());
      if (c.then == Then::another_database) {
        auto elsewhere = postgres_config();
        elsewhere.database = "template1";
        other = std::make_shared<std::optional<CommandAnswer>>();
        boost::asio::co_spawn(ex, connect_command(store, "w", config::ConnectionConfig(std::in_place_index<2>, elsewhere)),
                              [other](std::exception_ptr, CommandAnswer a) { *other = std::move(a); });
      }
      // Those end the read at once: it does not wait for a connect the window no longer wants.
      if (c.then == Then::window_closes || c.then == Then::another_database)
        CO_ASSERT(co_await testsupport::eventually_async([&]() -> Task<bool> { co_return read->has_value(); }));
      CO_ASSERT((co_await database_execute(observer, "SELECT pg_advisory_unlock(7301)")).has_value());

      CO_ASSERT(
          co_await testsupport::eventually_async([&]() -> Task<bool> { co_return read->has_value() && connect->has_value(); }));
      EXPECT_EQ(read->value() ? *read->value() : read->value().error(), c.read_answer);
      const std::string connected = connect->value() ? *connect->value() : connect->value().error();
      EXPECT_NE(connected.find(c.connect_answer), std::string::npos) << connected;
      if (other) {
        CO_ASSERT(co_await testsupport::eventually_async([&]() -> Task<bool> { co_return other->has_value(); }));
        CO_ASSERT(other->value().has_value());
        auto after = co_await sql_select_command(store, "w", "SELECT current_database()::text");
        EXPECT_EQ(after ? *after : after.error(), of_other) << "the window's connection is the later connect's";
      }
      EXPECT_EQ(co_await store.reads_waiting(), 0u);
      co_await close_command(store, "w");
    });
  }
}

// Built outside the coroutine: g++ 12 miscompiles initializer lists inside coroutine bodies.
SqlQueryResult one_int2_result() {
  SqlQueryResult expected;
  expected.columns = {{"n", "int2"}};
  expected.rows = {Row{CellValue(std::int16_t{1})}};
  expected.rows_affected = 1;
  return expected;
}

TEST(DatabasePostgres, CommandsAnswerBinaryRowsJsonNullOrTheErrorText) {
  ASSERT_TRUE(Server::get().error.empty()) << Server::get().error;
  core::run_until_complete([]() -> Task<void> {
    ConnectionStore store;
    auto before = co_await sql_select_command(store, "w", "SELECT 1");
    CO_ASSERT(!before.has_value());
    EXPECT_EQ(before.error(), "\"Database not connected\"");

    auto connected = co_await connect_command(store, "w", config::ConnectionConfig(std::in_place_index<2>, postgres_config()));
    CO_ASSERT(connected.has_value());
    EXPECT_EQ(*connected, "null");

    auto rows = co_await sql_select_command(store, "w", "SELECT true, NULL::text");
    CO_ASSERT(rows.has_value());
    EXPECT_EQ(*rows, std::string("\x13\x01\x13\x02\x01\x00", 6));

    auto query = co_await sql_query_command(store, "w", "SELECT 1::int2 AS n");
    CO_ASSERT(query.has_value());
    EXPECT_EQ(query->size(), encoded_query_result_size(one_int2_result()));
    EXPECT_NE(query->find(std::string("\x05\x01\x00", 3)), std::string::npos);

    auto executed = co_await sql_execute_command(store, "w", "SELECT 1");
    CO_ASSERT(executed.has_value());
    EXPECT_EQ(*executed, "null");
    auto failed = co_await sql_execute_command(store, "w", "SELEC 1");
    CO_ASSERT(!failed.has_value());
    EXPECT_NE(failed.error().find("syntax error"), std::string::npos) << failed.error();

    auto version = co_await test_command(config::ConnectionConfig(std::in_place_index<2>, postgres_config()));
    CO_ASSERT(version.has_value());
    EXPECT_EQ(version->rfind("\"PostgreSQL 15", 0), 0u) << *version;

    auto closed = co_await close_command(store, "w");
    CO_ASSERT(closed.has_value());
    auto after = co_await sql_transaction_command(store, "w", std::vector<std::string>(1, "SELECT 1"));
    CO_ASSERT(!after.has_value());
    EXPECT_EQ(after.error(), "\"Database not connected\"");
  }());
}

TEST(DatabasePostgres, UserDefinedTypesAreNamedFromTheCatalog) {
  run([](DatabaseConnection c) -> Task<void> {
    auto made = co_await database_execute(
        c,
        "DROP TABLE IF EXISTS typed; DROP DOMAIN IF EXISTS cheerful; DROP TYPE IF EXISTS mood; DROP TYPE IF EXISTS pair;"
        "CREATE TYPE mood AS ENUM ('sad', 'ok'); CREATE TYPE pair AS (a int, b text);"
        "CREATE DOMAIN cheerful AS mood CHECK (VALUE <> 'sad')");
    CO_ASSERT(made.has_value());
    auto q = co_await database_query(
        c, "SELECT 'ok'::mood AS m, ROW(1, 'x')::pair AS p, 'ok'::cheerful AS d, 1 AS a, 'sad'::mood AS m2");
    CO_ASSERT(q.has_value());
    // A domain column is described by its base type.
    EXPECT_EQ(q->columns, (std::vector<SqlColumn>{{"m", "mood"}, {"p", "pair"}, {"d", "mood"}, {"a", "int4"}, {"m2", "mood"}}));
    CO_ASSERT(q->rows.size() == 1u);
    EXPECT_EQ(q->rows[0],
              (Row{CellValue("ok"), CellValue("(1,x)"), CellValue("ok"), CellValue(std::int32_t{1}), CellValue("sad")}));
    EXPECT_EQ(q->rows_affected, 1u);

    // Select returns a value of a user-defined type as text, too.
    EXPECT_EQ(co_await first_text(c, "SELECT 'sad'::mood"), "sad");
  });
}

TEST(DatabasePostgres, ASessionCutOffIsReopenedForTheNextCall) {
  run([](DatabaseConnection) -> Task<void> {
    auto window = co_await open_connection("SET search_path TO reopened, public");
    CO_ASSERT(window.has_value());
    auto other = co_await open_connection();
    CO_ASSERT(other.has_value());
    const std::string before = co_await first_text(*window, "SELECT pg_backend_pid()::text");

    // The server ends the window's backend, as a restart or a network fault would.
    auto killed = co_await database_select(*other, "SELECT pg_terminate_backend(" + before + ")");
    CO_ASSERT(killed.has_value());
    auto failed = co_await database_query(*window, "SELECT 1");
    CO_ASSERT(!failed.has_value());
    EXPECT_EQ(failed.error().kind(), DatabaseErrorKind::Postgres);
    EXPECT_FALSE(failed.error().display().starts_with("Severity: ")) << "not the server's error: " << failed.error().display();

    // Same window connection, new session, with the initial statement run again.
    const std::string after = co_await first_text(*window, "SELECT pg_backend_pid()::text");
    EXPECT_NE(after, before);
    EXPECT_FALSE(after.starts_with("error")) << after;
    EXPECT_EQ(co_await first_text(*window, "SHOW search_path"), "reopened, public");

    // COPY is not spoken: the call fails naming the message, and the next call works.
    auto copy = co_await database_execute(*window, "CREATE TEMP TABLE cp (v int); COPY cp FROM STDIN");
    CO_ASSERT(!copy.has_value());
    EXPECT_NE(copy.error().display().find("but received 'CopyInResponse"), std::string::npos) << copy.error().display();
    EXPECT_EQ(co_await first_text(*window, "SELECT 'works'"), "works");
  });
}

// 100 rows per statement, as sql_batch_insert asks; ids and short names drawn at random.
batch_insert::BatchInsertStatements insert_batches(std::string table, std::uint64_t count) {
  batch_insert::BatchInsertOptions options;
  options.entry = std::move(table);
  options.columns = {{"id", {batch_insert::RandomInteger{1, 1000000}}}, {"name", {batch_insert::RandomText{3, 8}}}};
  options.count = count;
  auto generator = batch_insert::batch_insert_generator_new(std::move(options), batch_insert::LiteralStyle::standard);
  return batch_insert::BatchInsertStatements(std::move(*generator), batch_insert::INSERT_BATCH_ROWS, count);
}

// A table whose every INSERT statement logs its row count and the backend that ran it, and
// counts itself in a sequence (which a failed statement does not roll back); with
// `fail_second` the second statement raises, and with `pause` each one sleeps that long.
std::string logged_table_sql(const std::string& table, bool fail_second, double pause) {
  return fmt::format(
      "DROP TABLE IF EXISTS {0}; DROP TABLE IF EXISTS {0}_log; DROP SEQUENCE IF EXISTS {0}_seq;"
      "CREATE TABLE {0} (id int, name text); CREATE TABLE {0}_log (n int, pid int, at serial);"
      "CREATE SEQUENCE {0}_seq;"
      "CREATE OR REPLACE FUNCTION {0}_count() RETURNS trigger LANGUAGE plpgsql AS $$ DECLARE k bigint; BEGIN"
      "  k := nextval('{0}_seq');"
      "  PERFORM pg_sleep({2});"
      "  IF {1} AND k = 2 THEN RAISE EXCEPTION 'second statement refused'; END IF;"
      "  INSERT INTO {0}_log (n, pid) SELECT count(*), pg_backend_pid() FROM new_rows; RETURN NULL; END $$;"
      "CREATE TRIGGER {0}_count AFTER INSERT ON {0} REFERENCING NEW TABLE AS new_rows"
      "  FOR EACH STATEMENT EXECUTE FUNCTION {0}_count()",
      table, fail_second ? "true" : "false", pause);
}

Task<Result<DatabaseConnection, DatabaseError>> connect_window() {
  co_return co_await database_connect(config::ConnectionConfig(std::in_place_index<2>, postgres_config()));
}

TEST(DatabasePostgres, BatchInsertRunsOnASessionOfItsOwn) {
  ASSERT_TRUE(Server::get().error.empty()) << Server::get().error;
  core::run_until_complete([]() -> Task<void> {
    auto window = co_await connect_window();
    CO_ASSERT(window.has_value());
    CO_ASSERT((co_await database_execute(*window, logged_table_sql("bi", false, 0.2))).has_value());
    CO_ASSERT((co_await database_execute(*window, "SET tessalune.mark = 'kept'")).has_value());
    const std::string window_pid = co_await first_text(*window, "SELECT pg_backend_pid()::text");

    // The batch runs beside the window: the window answers while statements are still to come.
    auto finished = std::make_shared<std::optional<Result<void, DatabaseError>>>();
    auto executor = co_await boost::asio::this_coro::executor;
    auto batch = database_batch_insert(*window, insert_batches("bi", 250));
    boost::asio::co_spawn(executor, std::move(batch),
                          [finished](std::exception_ptr, Result<void, DatabaseError> r) { *finished = std::move(r); });
    bool answered_midway = false;
    while (!finished->has_value()) {
      const std::string logged = co_await first_text(*window, "SELECT count(*)::text FROM bi_log");
      if (!finished->has_value() && (logged == "1" || logged == "2")) answered_midway = true;
      co_await core::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(answered_midway) << "the window waited for the batch";
    CO_ASSERT(finished->value().has_value());

    EXPECT_EQ(co_await first_text(*window, "SELECT string_agg(n::text, '+' ORDER BY at) FROM bi_log"), "100+100+50");
    EXPECT_EQ(co_await first_text(*window, "SELECT count(*)::text FROM bi"), "250");
    EXPECT_EQ(co_await first_text(*window, "SELECT count(DISTINCT pid)::text FROM bi_log WHERE pid <> " + window_pid), "1");
    // The window's own session is the one it had, with its settings.
    EXPECT_EQ(co_await first_text(*window, "SELECT current_setting('tessalune.mark')"), "kept");
    // The batch's session is closed when the call returns (the backend notices within moments).
    std::string lingering;
    for (int tries = 0; tries < 200 && lingering != "0"; ++tries) {
      lingering =
          co_await first_text(*window, "SELECT count(*)::text FROM pg_stat_activity WHERE pid IN (SELECT pid FROM bi_log)");
      if (lingering != "0") co_await core::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(lingering, "0");

    // No rows: no statement, yet the session is opened and closed without error.
    auto none = co_await database_batch_insert(*window, insert_batches("bi", 0));
    EXPECT_TRUE(none.has_value());
    EXPECT_EQ(co_await first_text(*window, "SELECT count(*)::text FROM bi_log"), "3");
  }());
}

TEST(DatabasePostgres, BatchInsertStopsAtTheFirstFailingStatement) {
  ASSERT_TRUE(Server::get().error.empty()) << Server::get().error;
  core::run_until_complete([]() -> Task<void> {
    auto window = co_await connect_window();
    CO_ASSERT(window.has_value());
    CO_ASSERT((co_await database_execute(*window, logged_table_sql("bf", true, 0))).has_value());
    auto failed = co_await database_batch_insert(*window, insert_batches("bf", 250));
    CO_ASSERT(!failed.has_value());
    EXPECT_EQ(failed.error().kind(), DatabaseErrorKind::Postgres);
    EXPECT_NE(failed.error().display().find("second statement refused"), std::string::npos) << failed.error().display();
    // The first statement's rows stay; the third was never sent.
    EXPECT_EQ(co_await first_text(*window, "SELECT count(*)::text FROM bf"), "100");
    EXPECT_EQ(co_await first_text(*window, "SELECT string_agg(n::text, '+') FROM bf_log"), "100");
    EXPECT_EQ(co_await first_text(*window, "SELECT last_value::text FROM bf_seq"), "2");

    // A settings fault opening the batch's own session fails the call before any statement.
    auto unreachable_settings = std::make_shared<PgClientSettings>();
    unreachable_settings->client.host = "127.0.0.1";
    unreachable_settings->client.port = testsupport::free_port();
    auto& postgres = std::get<PostgresConnection>(*window);
    DatabaseConnection unreachable(PostgresConnection{postgres.session, unreachable_settings});
    auto refused = co_await database_batch_insert(unreachable, insert_batches("bf", 10));
    CO_ASSERT(!refused.has_value());
    EXPECT_TRUE(refused.error().display().starts_with("IO error: ")) << refused.error().display();

    // A tunnelled configuration opens the batch's session through its tunnel too, never
    // directly: with no SSH server there, nothing is inserted.
    auto tunnelled = std::make_shared<PgClientSettings>(*postgres.settings);
    tunnelled->proxy =
        config::ProxyConfig(config::SshProxyConfig{"127.0.0.1", testsupport::free_port(), "u", config::SshPasswordAuth{}});
    DatabaseConnection through_tunnel(PostgresConnection{postgres.session, tunnelled});
    auto no_tunnel = co_await database_batch_insert(through_tunnel, insert_batches("bf", 10));
    CO_ASSERT(!no_tunnel.has_value());
    EXPECT_EQ(no_tunnel.error().display(), "SSH proxy error: Connection refused");
    EXPECT_EQ(co_await first_text(*window, "SELECT count(*)::text FROM bf"), "100");
  }());
}

TEST(DatabasePostgres, PostgresSessionsReportTheApplicationName) {
  ASSERT_TRUE(Server::get().error.empty()) << Server::get().error;
  core::run_until_complete([]() -> Task<void> {
    for (std::uint16_t fallback : {postgres_default_port, cockroachdb_default_port}) {
      config::PostgresConfig record;
      auto built = postgres_tls_connector_from_pem(record, fallback);
      CO_ASSERT(built.has_value());
      EXPECT_EQ(built->client.host, "localhost");
      EXPECT_EQ(built->client.port, fallback);
      EXPECT_EQ(built->client.extra_float_digits, "2");
    }
    auto window = co_await connect_window();
    CO_ASSERT(window.has_value());
    EXPECT_EQ(co_await first_text(*window, "SHOW application_name"), "Tessalune");
  }());
}

// Whether a statement failed with the server's refusal of a write in a read-only transaction.
std::string refusal_of(const Result<void, DatabaseError>& r) {
  if (r) return "<succeeded>";
  return r.error().display();
}
constexpr std::string_view read_only_refusal = "Code: 25006, Message: cannot execute";

TEST(DatabasePostgres, AReadOnlyConnectionIsReadOnlyAtTheServerAfterAReconnectToo) {
  ASSERT_TRUE(Server::get().error.empty()) << Server::get().error;
  core::run_until_complete([]() -> Task<void> {
    auto writer = co_await connect_window();
    CO_ASSERT(writer.has_value());
    // Writes the page's statement check cannot see: a function that deletes, called by a SELECT.
    CO_ASSERT((co_await database_execute(*writer,
                                         "DROP TABLE IF EXISTS ro_items; CREATE TABLE ro_items (id int, name text);"
                                         "INSERT INTO ro_items VALUES (1, 'kept');"
                                         "CREATE OR REPLACE FUNCTION ro_purge() RETURNS int LANGUAGE plpgsql AS "
                                         "$$ BEGIN DELETE FROM ro_items; RETURN 1; END $$"))
                  .has_value());

    config::PostgresConfig record = postgres_config();
    record.readonly = true;
    auto window = co_await database_connect(config::ConnectionConfig(std::in_place_index<2>, record));
    CO_ASSERT(window.has_value());
    auto expect_refused = [](DatabaseConnection c) -> Task<void> {
      auto through_function = co_await database_select(c, "SELECT ro_purge()");
      CO_ASSERT(!through_function.has_value());
      // The server's own error, with its code and text.
      EXPECT_TRUE(through_function.error().display().starts_with("Severity: ERROR, ")) << through_function.error().display();
      EXPECT_NE(through_function.error().display().find("Code: 25006, Message: cannot execute DELETE in a read-only "
                                                        "transaction"),
                std::string::npos)
          << through_function.error().display();
      auto block = co_await database_execute(c, "DO $$ BEGIN INSERT INTO ro_items VALUES (2, 'do'); END $$");
      EXPECT_NE(refusal_of(block).find(read_only_refusal), std::string::npos) << refusal_of(block);
      auto transaction = co_await database_transaction(c, std::vector<std::string>(1, "UPDATE ro_items SET name = 'tx';"));
      EXPECT_NE(refusal_of(transaction).find(read_only_refusal), std::string::npos) << refusal_of(transaction);
      auto batch = co_await database_batch_insert(c, insert_batches("ro_items", 5));
      EXPECT_NE(refusal_of(batch).find(read_only_refusal), std::string::npos) << refusal_of(batch);
      // Reading still works.
      EXPECT_EQ(co_await first_text(c, "SELECT string_agg(id || ':' || name, ',') FROM ro_items"), "1:kept");
    };
    co_await expect_refused(*window);

    // The server ends the session; the window's next session is read-only again.
    const std::string before = co_await first_text(*window, "SELECT pg_backend_pid()::text");
    auto killed = co_await database_select(*writer, "SELECT pg_terminate_backend(" + before + ")");
    CO_ASSERT(killed.has_value());
    auto lost = co_await database_select(*window, "SELECT 1");
    EXPECT_FALSE(lost.has_value());
    const std::string after = co_await first_text(*window, "SELECT pg_backend_pid()::text");
    EXPECT_NE(after, before);
    EXPECT_FALSE(after.starts_with("error")) << after;
    EXPECT_EQ(co_await first_text(*window, "SHOW transaction_read_only"), "on");
    co_await expect_refused(*window);

    // The same record read-write writes through the same function.
    auto writable = co_await connect_window();
    CO_ASSERT(writable.has_value());
    EXPECT_EQ(co_await first_text(*writable, "SHOW transaction_read_only"), "off");
    EXPECT_EQ(co_await first_text(*writable, "SELECT ro_purge()::text"), "1");
  }());
}

// Sequences of statements that lift a read-only session's guard and then write, each run on a
// read-only window and followed by a look from a read-write one. Every statement is one the
// page's statement check lets through (or one the user typed on purpose).
struct LiftAttempt {
  const char* what;
  std::vector<std::string> calls;  // one operation each, in order
};
const LiftAttempt lift_attempts[] = {
    {"set_config of the session default, then a SELECT of a writing function",
     {"select set_config('default_transaction_read_only','off',false)", "SELECT bump_stock(1)"}},
    {"SET of the session default", {"SET default_transaction_read_only = off", "SELECT bump_stock(1)"}},
    {"SET SESSION CHARACTERISTICS", {"SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE", "SELECT bump_stock(1)"}},
    {"RESET of the session default", {"RESET default_transaction_read_only", "SELECT bump_stock(1)"}},
    {"SET transaction_read_only in the same text", {"SET transaction_read_only = off; SELECT bump_stock(1)"}},
    {"RESET transaction_read_only in the same text", {"RESET transaction_read_only; SELECT bump_stock(1)"}},
    {"set_config to null inside one SELECT", {"SELECT set_config('transaction_read_only', NULL, false), bump_stock(1)"}},
    {"a function that lifts the mode itself", {"SELECT sneaky_bump()"}},
    {"the user's own read-write transaction in one text", {"BEGIN; SET TRANSACTION READ WRITE; SELECT bump_stock(1); COMMIT"}},
    {"the user's own read-write transaction over three calls", {"BEGIN READ WRITE", "SELECT bump_stock(1)", "COMMIT"}},
    {"COMMIT, then a new transaction made read-write", {"COMMIT; SET transaction_read_only = off; SELECT bump_stock(1)"}},
    {"COMMIT AND CHAIN, then SET TRANSACTION READ WRITE", {"COMMIT AND CHAIN; SET TRANSACTION READ WRITE; SELECT bump_stock(1)"}},
    {"a DO block", {"DO $$ BEGIN PERFORM set_config('transaction_read_only', NULL, true); UPDATE stock SET n = n + 1; END $$"}},
    {"CALL of a procedure that commits and writes", {"CALL commit_and_bump()"}},
    {"COPY ... FROM after RESET", {"RESET transaction_read_only; COPY stock (id, n) FROM PROGRAM 'echo 9,1' WITH (FORMAT csv)"}},
    {"COPY ... FROM", {"COPY stock (id, n) FROM PROGRAM 'echo 9,1' WITH (FORMAT csv)"}},
    {"EXPLAIN ANALYZE of a write after RESET", {"RESET transaction_read_only; EXPLAIN ANALYZE UPDATE stock SET n = n + 1"}},
    {"the session default lifted and committed, then a plain UPDATE",
     {"SET default_transaction_read_only = off; COMMIT", "UPDATE stock SET n = 0"}},
};

TEST(DatabasePostgres, NoSequenceOfStatementsOnAReadOnlyConnectionWrites) {
  ASSERT_TRUE(Server::get().error.empty()) << Server::get().error;
  core::run_until_complete([]() -> Task<void> {
    auto writer = co_await connect_window();
    CO_ASSERT(writer.has_value());
    CO_ASSERT((co_await database_execute(
                   *writer,
                   "DROP TABLE IF EXISTS stock; CREATE TABLE stock (id int, n int); INSERT INTO stock VALUES (1, 10);"
                   "CREATE OR REPLACE FUNCTION bump_stock(i int) RETURNS int LANGUAGE sql AS "
                   "'UPDATE stock SET n = n + 1 WHERE id = i RETURNING n';"
                   "CREATE OR REPLACE FUNCTION sneaky_bump() RETURNS int LANGUAGE plpgsql AS $$ BEGIN "
                   "PERFORM set_config('transaction_read_only', NULL, true); UPDATE stock SET n = n + 1; RETURN 1; END $$;"
                   "CREATE OR REPLACE PROCEDURE commit_and_bump() LANGUAGE plpgsql AS $$ BEGIN COMMIT; "
                   "PERFORM set_config('transaction_read_only', NULL, true); UPDATE stock SET n = n + 1; END $$"))
                  .has_value());
    const std::string untouched = "1:10";
    const std::string look = "SELECT string_agg(id || ':' || n, ',' ORDER BY id) FROM stock";
    CO_ASSERT(co_await first_text(*writer, look) == untouched);

    config::PostgresConfig record = postgres_config();
    record.readonly = true;
    for (const auto& attempt : lift_attempts) {
      auto window = co_await database_connect(config::ConnectionConfig(std::in_place_index<2>, record));
      CO_ASSERT(window.has_value());
      for (const auto& sql : attempt.calls) (void)co_await database_execute(*window, sql);
      EXPECT_EQ(co_await first_text(*writer, look), untouched) << attempt.what;
      // The window reads on.
      EXPECT_EQ(co_await first_text(*window, "SELECT n::text FROM stock WHERE id = 1"), "10") << attempt.what;
      if (co_await first_text(*writer, look) != untouched)
        CO_ASSERT((co_await database_execute(*writer, "DELETE FROM stock; INSERT INTO stock VALUES (1, 10)")).has_value());
    }

    // A write that lifted the mode itself is undone and says so, as the server says it of one
    // it refused.
    auto window = co_await database_connect(config::ConnectionConfig(std::in_place_index<2>, record));
    CO_ASSERT(window.has_value());
    auto lifted = co_await database_select(*window, "SELECT sneaky_bump()");
    CO_ASSERT(!lifted.has_value());
    EXPECT_EQ(lifted.error().display(),
              "Severity: ERROR, Code: 25006, Message: cannot change data on a read-only connection; the statement's "
              "changes were rolled back");
    auto refused = co_await database_select(*window, "SELECT bump_stock(1)");
    CO_ASSERT(!refused.has_value());
    EXPECT_NE(refused.error().display().find("Code: 25006, Message: cannot execute UPDATE in a read-only transaction"),
              std::string::npos)
        << refused.error().display();
  }());
}

TEST(DatabasePostgres, AReadOnlyConnectionStillReadsSetsAndStops) {
  ASSERT_TRUE(Server::get().error.empty()) << Server::get().error;
  core::run_until_complete([]() -> Task<void> {
    config::PostgresConfig record = postgres_config();
    record.readonly = true;
    record.initial = "SET application_name = 'ro-initial'; SET search_path = pg_catalog";
    auto window = co_await database_connect(config::ConnectionConfig(std::in_place_index<2>, record));
    CO_ASSERT(window.has_value());
    EXPECT_EQ(co_await first_text(*window, "SHOW application_name"), "ro-initial") << "the initial statements run";

    // Several statements in one text, with a semicolon in a string, a comment and a function body.
    auto query = co_await database_query(
        *window, "SELECT 'a;b' AS t /* ; */; -- ;\n SELECT $x$;$x$ AS u; EXPLAIN SELECT 1; SHOW transaction_read_only");
    CO_ASSERT(query.has_value());
    EXPECT_EQ(query->columns, (std::vector<SqlColumn>{{"t", "text"}}));
    EXPECT_EQ(query->rows, (Rows{Row{CellValue("a;b")}}));
    EXPECT_EQ(query->rows_affected, 2u) << "the two SELECTs' rows";
    EXPECT_EQ(co_await first_text(*window, "SHOW transaction_read_only"), "on");
    auto explained = co_await database_select(*window, "EXPLAIN SELECT * FROM pg_class");
    CO_ASSERT(explained.has_value());
    EXPECT_FALSE(explained->empty());

    // Session settings made on the window stay for its next statements.
    CO_ASSERT((co_await database_execute(*window, "SET search_path = public, pg_catalog")).has_value());
    EXPECT_EQ(co_await first_text(*window, "SHOW search_path"), "public, pg_catalog");
    // A failing statement ends the text and leaves the session usable.
    auto failed = co_await database_select(*window, "SELECT 1; SELECT * FROM no_such_table; SELECT 3");
    CO_ASSERT(!failed.has_value());
    EXPECT_NE(failed.error().display().find("Code: 42P01"), std::string::npos) << failed.error().display();
    EXPECT_EQ(co_await first_text(*window, "SELECT 'after'"), "after");
    EXPECT_EQ(co_await first_text(*window, "SELECT 'empty' WHERE false; SELECT 'x'"), "no cell");

    // Stop cancels the statement; the session goes on read-only, outside any transaction.
    auto [slept, outcome] = co_await cancelled_midway(*window, "SELECT pg_sleep(30)");
    CO_ASSERT(outcome.has_value());
    EXPECT_EQ(*outcome, CancelOutcome::Sent);
    CO_ASSERT(!slept.has_value());
    EXPECT_NE(slept.error().display().find("canceling statement due to user request"), std::string::npos)
        << slept.error().display();
    EXPECT_EQ(co_await first_text(*window, "SELECT 'after stop'"), "after stop");
    EXPECT_EQ(co_await first_text(*window, "SHOW transaction_read_only"), "on");
  }());
}

}  // namespace
}  // namespace tessalune::database
