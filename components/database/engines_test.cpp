// The file engines through the window commands: SQLite, SQLCipher and DuckDB files in a
// temporary folder, their drivers fetched into a temporary configuration folder from this
// build's own driver folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include <unistd.h>

#include "database/records.hpp"
#include "database/commands.hpp"
#include "database/connect.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/runtime.hpp"
#include "testsupport/run.hpp"
#include "testsupport/testsupport.hpp"

namespace {

using namespace tessalune;
using database::CellValue;
using database::ConnectionStore;

using testsupport::run;

std::string texts(std::vector<std::string> cells) {
  database::Rows rows;
  for (auto& cell : cells) rows.push_back({CellValue(std::move(cell))});
  auto encoded = database::encode_select_answer(rows);
  return encoded ? *encoded : std::string();
}

class FileEngines : public ::testing::Test {
 protected:
  testsupport::TempDir config_home{"ts-engines-config"};
  testsupport::TempDir data{"ts-engines-data"};
  ConnectionStore store;

  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", config_home.path().c_str(), 1);
    ::unsetenv("TESSALUNE_DRIVER_ORIGIN");  // the build's own driver folder
  }

  config::ConnectionConfig sqlite(std::string file, bool readonly = false) const {
    return config::ConnectionConfig(
        std::in_place_index<0>,
        config::SqliteConfig{.path = (data / file).string(), .readonly = readonly, .initial = std::nullopt});
  }
  config::ConnectionConfig sqlcipher(std::string file, std::string key, bool readonly = false) const {
    return config::ConnectionConfig(
        std::in_place_index<1>,
        config::SqlCipherConfig{
            .path = (data / file).string(), .readonly = readonly, .key = std::move(key), .initial = std::nullopt});
  }
  config::ConnectionConfig duck(std::string file, bool readonly = false) const {
    return config::ConnectionConfig(
        std::in_place_index<15>,
        config::DuckDbConfig{.path = (data / file).string(), .readonly = readonly, .initial = std::nullopt});
  }

  void connect(const std::string& window, config::ConnectionConfig config) {
    auto connected = run(database::connect_command(store, window, std::move(config)));
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_EQ(*connected, "null");
  }
  void execute(const std::string& window, std::string sql) {
    auto done = run(database::sql_execute_command(store, window, std::move(sql)));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, "null");
  }
  database::CommandAnswer select(const std::string& window, std::string sql) {
    return run(database::sql_select_command(store, window, std::move(sql)));
  }
};

// The "rows_affected" member of a sql_query answer, decoded: "null", the count, or what is wrong.
std::string rows_affected_of(const std::string& answer) {
  const std::string key = std::string("\x0d\x0drows_affected", 15);
  const auto at = answer.find(key);
  if (at == std::string::npos) return "<no rows_affected key>";
  std::size_t p = at + key.size();
  if (p >= answer.size()) return "<cut short>";
  const auto tag = static_cast<std::uint8_t>(answer[p]);
  if (tag == 0) return "null";
  if (tag != 11 || p + 9 > answer.size()) return "<tag " + std::to_string(tag) + ">";
  std::uint64_t n = 0;
  for (int i = 8; i >= 1; --i) n = (n << 8) | static_cast<std::uint8_t>(answer[p + i]);
  return std::to_string(n);
}

class EachFileEngine : public FileEngines, public ::testing::WithParamInterface<int> {
 protected:
  config::ConnectionConfig make(std::string file, bool readonly = false) const {
    switch (GetParam()) {
      case 0: return sqlite(std::move(file), readonly);
      case 1: return sqlcipher(std::move(file), "k3y", readonly);
      default: return duck(std::move(file), readonly);
    }
  }
  std::string prefix() const {
    switch (GetParam()) {
      case 0: return "\"SQLite version: 3.";
      case 1: return "\"SQLite: 3.";
      default: return "\"DuckDB version: v";
    }
  }
};

TEST_P(EachFileEngine, ConnectsRunsAndAnswersThroughTheCommands) {
  if (GetParam() == 1) {
    // A SQLCipher Test only looks: a path with no file is refused, and connecting makes it.
    ASSERT_FALSE(run(database::test_command(make("db"))));
    connect("made", make("db"));
  }
  auto version = run(database::test_command(make("db")));
  ASSERT_TRUE(version) << version.error();
  EXPECT_TRUE(version->starts_with(prefix())) << *version;
  if (GetParam() == 1) {
    EXPECT_NE(version->find("\\nSQLCipher: "), std::string::npos) << *version;
  }

  connect("w", make("db"));
  execute("w", "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT)");
  execute("w", "INSERT INTO t VALUES (1, 'a'), (2, 'b')");

  auto rows = select("w", "SELECT name FROM t ORDER BY id");
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, texts({"a", "b"}));

  auto query = run(database::sql_query_command(store, "w", "UPDATE t SET name = 'c' WHERE id = 2"));
  ASSERT_TRUE(query) << query.error();
  if (GetParam() != 2) {  // DuckDB answers the count as a result set of its own
    database::SqlQueryResult updated;
    updated.rows_affected = 1;
    EXPECT_EQ(query->size(), database::encoded_query_result_size(updated));
    EXPECT_EQ(rows_affected_of(*query), "1");
    auto none = run(database::sql_query_command(store, "w", "UPDATE t SET name = 'c' WHERE id = 7"));
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(rows_affected_of(*none), "0");
    auto both = run(database::sql_query_command(store, "w", "UPDATE t SET name = name"));
    ASSERT_TRUE(both) << both.error();
    EXPECT_EQ(rows_affected_of(*both), "2");
  }
  auto changed = select("w", "SELECT name FROM t ORDER BY id");
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(*changed, texts({"a", "c"}));

  auto failed = run(database::sql_execute_command(store, "w", "SELEC 1"));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("syntax error"), std::string::npos) << failed.error();
}

TEST_P(EachFileEngine, AReadOnlyConnectionOpensTheFileReadOnly) {
  connect("w", make("db"));
  execute("w", "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT)");
  execute("w", "INSERT INTO t VALUES (1, 'kept')");
  ASSERT_TRUE(run(database::close_command(store, "w")));

  connect("r", make("db", true));
  auto rows = select("r", "SELECT name FROM t");
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, texts({"kept"}));
  // Every way of writing is refused by the engine itself, with its own text.
  const std::string refusal = GetParam() == 2 ? "read-only" : "attempt to write a readonly database";
  auto insert = run(database::sql_execute_command(store, "r", "INSERT INTO t VALUES (2, 'new')"));
  ASSERT_FALSE(insert);
  EXPECT_NE(insert.error().find(refusal), std::string::npos) << insert.error();
  auto update = run(database::sql_query_command(store, "r", "UPDATE t SET name = 'changed'"));
  ASSERT_FALSE(update);
  EXPECT_NE(update.error().find(refusal), std::string::npos) << update.error();
  auto transaction = run(database::sql_transaction_command(store, "r", {"DELETE FROM t"}));
  ASSERT_FALSE(transaction);
  EXPECT_NE(transaction.error().find(refusal), std::string::npos) << transaction.error();
  auto still = select("r", "SELECT name FROM t");
  ASSERT_TRUE(still) << still.error();
  EXPECT_EQ(*still, texts({"kept"}));
}

TEST_P(EachFileEngine, TransactionIsOneUnit) {
  connect("w", make("db"));
  execute("w", "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT)");

  auto failed =
      run(database::sql_transaction_command(store, "w", {"INSERT INTO t VALUES (1, 'a')", "INSERT INTO nowhere VALUES (2)"}));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("nowhere"), std::string::npos) << failed.error();
  auto none = select("w", "SELECT name FROM t");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, texts({})) << "the failed list left its first statement behind";

  auto done =
      run(database::sql_transaction_command(store, "w", {"INSERT INTO t VALUES (1, 'a')", "INSERT INTO t VALUES (2, 'b')"}));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, "null");
  auto both = select("w", "SELECT name FROM t ORDER BY id");
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(*both, texts({"a", "b"}));
}

TEST_P(EachFileEngine, WindowsKeepTheirOwnFiles) {
  connect("one", make("one.db"));
  connect("two", make("two.db"));
  execute("one", "CREATE TABLE t(name TEXT)");
  execute("one", "INSERT INTO t VALUES ('one')");
  auto other = select("two", "SELECT name FROM t");
  ASSERT_FALSE(other) << "the second window reads the first window's file";

  ASSERT_TRUE(run(database::close_command(store, "one")));
  auto closed = select("one", "SELECT name FROM t");
  ASSERT_FALSE(closed);
}

batch_insert::BatchInsertOptions batch_of(std::uint64_t count) {
  batch_insert::BatchInsertOptions options;
  options.entry = "t";
  options.columns.push_back({"n", {batch_insert::RandomInteger{.min = 1, .max = 1000}}});
  options.columns.push_back({"name", {batch_insert::Custom{.value = "it's", .raw = false}}});
  return options.count = count, options;
}

TEST_P(EachFileEngine, BatchInsertFillsTheTableInStatementsThatStandAlone) {
  auto unconnected = run(database::sql_batch_insert_command(store, "w", batch_of(1)));
  ASSERT_FALSE(unconnected);
  EXPECT_EQ(unconnected.error(), "\"Database not connected\"");

  connect("w", make("db"));
  execute("w", "CREATE TABLE t(n INTEGER, name TEXT)");
  auto done = run(database::sql_batch_insert_command(store, "w", batch_of(250)));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, "null");
  auto counted = select("w", "SELECT CAST(count(*) AS TEXT) || ' ' || min(name) FROM t WHERE n BETWEEN 1 AND 1000");
  ASSERT_TRUE(counted) << counted.error();
  EXPECT_EQ(*counted, texts({"250 it's"}));

  // No transaction surrounds the batch: the statements before a failing one keep their rows.
  // The file engines share no trigger syntax, so the failure is a missing column in the options.
  execute("w", "DELETE FROM t");
  auto broken = batch_of(250);
  broken.columns.push_back({"missing", {batch_insert::Null{}}});
  auto failed = run(database::sql_batch_insert_command(store, "w", std::move(broken)));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("missing"), std::string::npos) << failed.error();
  auto none = select("w", "SELECT CAST(count(*) AS TEXT) FROM t");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, texts({"0"}));
}

TEST_F(FileEngines, BatchInsertStopsAtTheFirstFailureAndKeepsEarlierRows) {
  connect("w", sqlite("db"));
  execute("w", "CREATE TABLE t(n INTEGER, name TEXT)");
  execute("w",
          "CREATE TRIGGER full BEFORE INSERT ON t WHEN (SELECT count(*) FROM t) >= 150 "
          "BEGIN SELECT RAISE(ABORT, 'table is full'); END");
  auto failed = run(database::sql_batch_insert_command(store, "w", batch_of(1000)));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("table is full"), std::string::npos) << failed.error();
  // The first statement's 100 rows stay; the second statement failed whole; no third ran.
  auto counted = select("w", "SELECT CAST(count(*) AS TEXT) FROM t");
  ASSERT_TRUE(counted) << counted.error();
  EXPECT_EQ(*counted, texts({"100"}));
}

std::string kind_name(const ::testing::TestParamInfo<int>& info) {
  static constexpr const char* names[] = {"Sqlite", "SqlCipher", "DuckDb"};
  return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Kinds, EachFileEngine, ::testing::Values(0, 1, 2), kind_name);

TEST_F(FileEngines, SqlCipherFileOpensOnlyWithItsKey) {
  connect("w", sqlcipher("secret.db", "right key"));
  execute("w", "CREATE TABLE t(name TEXT)");
  execute("w", "INSERT INTO t VALUES ('hidden')");
  ASSERT_TRUE(run(database::close_command(store, "w")));

  // Opening may succeed lazily; the file must not read as a database without its key.
  for (auto config : {sqlcipher("secret.db", "wrong key"), sqlite("secret.db")}) {
    auto tested = run(database::test_command(config));
    EXPECT_FALSE(tested) << *tested;
    auto connected = run(database::connect_command(store, "x", config));
    if (connected) {
      EXPECT_FALSE(select("x", "SELECT name FROM t"));
    }
  }

  auto tested = run(database::test_command(sqlcipher("secret.db", "right key")));
  ASSERT_TRUE(tested) << tested.error();
  connect("w", sqlcipher("secret.db", "right key"));
  auto rows = select("w", "SELECT name FROM t");
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, texts({"hidden"}));
}

TEST_F(FileEngines, FailedConnectLeavesTheWindowUnconnected) {
  auto missing = run(database::connect_command(store, "w", sqlite("no/such/folder/db")));
  ASSERT_FALSE(missing);
  auto rows = select("w", "SELECT 1");
  ASSERT_FALSE(rows);
  EXPECT_NE(rows.error().find("connect"), std::string::npos) << rows.error();

  // A read-only window refuses writes, and says so through the command.
  connect("w", sqlite("ro.db"));
  execute("w", "CREATE TABLE t(name TEXT)");
  connect("w", sqlite("ro.db", true));
  auto write = run(database::sql_execute_command(store, "w", "INSERT INTO t VALUES ('x')"));
  ASSERT_FALSE(write);
  EXPECT_NE(write.error().find("readonly"), std::string::npos) << write.error();
}

// The tree's read goes out right behind the window's connect, before its answer (the connect's
// open of the file still in flight): it waits for that connect and reads the file it opened;
// behind a connect that fails it fails as an unconnected window's read does.
TEST_F(FileEngines, AReadSentRightBehindTheConnectReadsTheFileItOpens) {
  connect("w", sqlite("shop.db"));
  execute("w", "CREATE TABLE orders(x)");
  ASSERT_TRUE(run(database::close_command(store, "w")));
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the connect fails" : "the connect succeeds");
    boost::asio::io_context io;
    // Started in this order on one thread: the connect runs until it waits for the file's open,
    // and the read comes while it does.
    auto connected =
        testsupport::start_on(io, database::connect_command(store, "w", sqlite(fails ? "no/such/folder/db" : "shop.db")));
    auto read = testsupport::start_on(io, database::sql_select_command(store, "w", "SELECT name FROM sqlite_master"));
    testsupport::drive(io, read);
    testsupport::drive(io, connected);
    auto rows = *read.get();
    if (fails) {
      EXPECT_FALSE(connected.get()->has_value());
      ASSERT_FALSE(rows);
      EXPECT_EQ(rows.error(), "\"Database not connected\"");
    } else {
      EXPECT_TRUE(connected.get()->has_value());
      ASSERT_TRUE(rows) << rows.error();
      EXPECT_EQ(*rows, texts({"orders"}));
    }
    ASSERT_TRUE(run(database::close_command(store, "w")));
  }
}

// A SQLite window's file is opened as the window opens, and its connect takes that open: the
// file that is at the path when the connect comes, opened as the connect asks (read-only or not,
// its initial statements run), as a connect that opens it itself would.
TEST_F(FileEngines, AConnectTakesTheOpenBegunAsItsWindowOpenedOnlyWhereItIsTheSame) {
  core::Runtime runtime(2);  // the open begun ahead waits a while for its connect, as in the program
  const auto on = [&](auto task) { return testsupport::run_on(runtime, std::move(task)); };
  const auto prepare = [&](config::ConnectionConfig config) {
    on([](config::ConnectionConfig c) -> Task<bool> {
      database::prepare_connect(co_await boost::asio::this_coro::executor, c);
      co_return true;
    }(std::move(config)));
  };
  const auto connect_on = [&](config::ConnectionConfig config) {
    auto connected = on(database::connect_command(store, "w", std::move(config)));
    ASSERT_TRUE(connected) << connected.error();
  };
  const auto tables = [&] {
    return on(database::sql_select_command(store, "w", "SELECT name FROM sqlite_master ORDER BY name"));
  };
  const auto made = [&](const std::string& file, const std::string& table) {
    connect_on(sqlite(file));
    ASSERT_TRUE(on(database::sql_execute_command(store, "w", "CREATE TABLE " + table + "(x)")));
    ASSERT_TRUE(on(database::close_command(store, "w")));
  };
  made("shop.db", "orders");
  made("other.db", "cows");

  prepare(sqlite("shop.db"));
  connect_on(sqlite("shop.db"));
  EXPECT_EQ(tables(), texts({"orders"}));

  // Another file put at the path meanwhile is the one the connect reads.
  prepare(sqlite("shop.db"));
  std::filesystem::rename(data / "other.db", data / "shop.db");
  connect_on(sqlite("shop.db"));
  EXPECT_EQ(tables(), texts({"cows"}));

  // Its initial statements run.
  auto with_initial = sqlite("shop.db");
  std::get<0>(with_initial).initial = "CREATE TABLE made_at_connect(x)";
  prepare(with_initial);
  connect_on(with_initial);
  EXPECT_EQ(tables(), texts({"cows", "made_at_connect"}));

  // A file deleted meanwhile is not read through the open that still holds it.
  made("gone.db", "old");
  prepare(sqlite("gone.db"));
  std::filesystem::remove(data / "gone.db");
  connect_on(sqlite("gone.db"));
  EXPECT_EQ(tables(), texts({}));

  // A file made read-only meanwhile refuses the window's writes, as a connect's own open finds it.
  if (::geteuid() != 0) {  // the superuser writes a read-only file all the same
    made("locked.db", "t");
    prepare(sqlite("locked.db"));
    std::filesystem::permissions(data / "locked.db", std::filesystem::perms::owner_read);
    connect_on(sqlite("locked.db"));
    EXPECT_FALSE(on(database::sql_execute_command(store, "w", "CREATE TABLE u(x)")));
  }

  // Read-only as the connect asks, whatever was begun. (Last of the writes to shop.db: the open
  // begun for writing is left for its ten seconds, and its schema's read could hold the file
  // while a later write commits.)
  prepare(sqlite("shop.db"));
  connect_on(sqlite("shop.db", true));
  EXPECT_FALSE(on(database::sql_execute_command(store, "w", "CREATE TABLE t(x)")));

  // A file that is not there is the connect's to make or refuse, as without the open ahead.
  prepare(sqlite("new.db"));
  EXPECT_FALSE(std::filesystem::exists(data / "new.db"));
  connect_on(sqlite("new.db"));
  EXPECT_EQ(tables(), texts({}));
}

}  // namespace
