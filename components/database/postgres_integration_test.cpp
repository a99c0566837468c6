// The SQL operations on a Postgres connection against a real PostgreSQL 15 started here: initdb
// in a temporary folder owned by the postgres user, trust login on a free loopback port.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/runtime.hpp"
#include "database/binary.hpp"
#include "database/commands.hpp"
#include "database/connect.hpp"
#include "database/store.hpp"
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

Task<Result<DatabaseConnection, std::string>> open_connection() {
  pgsq::PgConfig config = pgsq::pg_config_default();
  config.host = "127.0.0.1";
  config.port = Server::get().port;
  config.database = "postgres";
  config.tls_mode = pgsq::PostgresTlsMode::Disabled;
  auto client = co_await pgsq::pg_connect(co_await boost::asio::this_coro::executor, std::move(config));
  if (!client) co_return Unexpected(client.error().display());
  co_return DatabaseConnection(PostgresConnection{std::make_shared<PostgresSession>(std::move(*client)), nullptr});
}

void run(std::function<Task<void>(DatabaseConnection)> body) {
  ASSERT_TRUE(Server::get().error.empty()) << Server::get().error;
  core::run_until_complete([](std::function<Task<void>(DatabaseConnection)> body) -> Task<void> {
    auto connection = co_await open_connection();
    CO_ASSERT(connection.has_value());
    co_await body(std::move(*connection));
  }(std::move(body)));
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
      if (kind == 2) cfg.emplace<2>(postgres_config());
      else cfg.emplace<3>(postgres_config());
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
    EXPECT_EQ(rejected.error().display().rfind("TLS error: invalid root certificate, ", 0), 0u)
        << rejected.error().display();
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

}  // namespace
}  // namespace tessalune::database
