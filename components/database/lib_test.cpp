#include "database/lib.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "core/runtime.hpp"
#include "database/operations.hpp"

namespace tessalune::database {
namespace {

template <std::size_t... I>
std::vector<config::ConnectionConfig> one_config_of_each_kind(std::index_sequence<I...>) {
  return {config::ConnectionConfig(std::in_place_index<I>)...};
}

// The family of a configuration is its row's, for every kind; a few rows by name make sure the
// table says what the clients serve.
TEST(DatabaseKinds, EachConfigurationKindOpensItsClientFamily) {
  const auto configs = one_config_of_each_kind(std::make_index_sequence<config::connection_kind_count>{});
  ASSERT_EQ(configs.size(), config::kind_table.size());
  for (std::size_t i = 0; i < configs.size(); ++i) {
    const auto& row = config::kind_table[i];
    EXPECT_EQ(connection_variant(configs[i]), row.family) << row.tag;
    if (row.sql) {
      EXPECT_EQ(connection_variant(*row.sql), row.family) << row.tag;
    }
  }
  const std::pair<std::string_view, ConnectionVariant> named[] = {
      {"SQLCipher", ConnectionVariant::Sqlite},
      {"QuestDB", ConnectionVariant::Postgres},
      {"CockroachDB", ConnectionVariant::Postgres},
      {"Manticore Search", ConnectionVariant::MySql},
      {"MSSQL", ConnectionVariant::MsSql},
      {"DuckDB", ConnectionVariant::DuckDb},
      {"Cloudflare Workers KV", ConnectionVariant::Kv},
      {"Redis", ConnectionVariant::Kv},
      {"S3", ConnectionVariant::Kv},
  };
  for (const auto& [tag, family] : named) {
    auto index = config::connection_type_from_str(tag);
    ASSERT_TRUE(index) << tag;
    EXPECT_EQ(connection_variant(configs[*index]), family) << tag;
  }
}

// Over the real table: the stores refuse everything, the engines that never write refuse writes
// in their own service's words, every other family runs.
TEST(DatabaseKinds, RefusalRules) {
  const std::vector<SqlOperation> reads{SqlOperation::Select, SqlOperation::Query};
  const std::vector<SqlOperation> writes{SqlOperation::Execute, SqlOperation::Transaction, SqlOperation::BatchInsert};
  std::size_t never_writing = 0;
  for (const auto& row : config::kind_table) {
    const auto variant = row.family;
    for (auto op : reads) {
      auto refused = sql_operation_refusal(variant, op);
      if (variant == ConnectionVariant::Kv) {
        ASSERT_TRUE(refused.has_value());
        EXPECT_EQ(refused->display(), "Invalid database type, NOTE: this error should not occur");
      } else {
        EXPECT_FALSE(refused.has_value()) << row.tag;  // the read-only engines still read
      }
    }
    if (row.read_only == config::ReadOnly::Always) ++never_writing;
    for (auto op : writes) {
      auto refused = sql_operation_refusal(variant, op);
      if (variant == ConnectionVariant::Kv) {
        ASSERT_TRUE(refused.has_value());
        EXPECT_EQ(refused->kind(), DatabaseErrorKind::InvalidDatabaseType);
      } else if (row.read_only == config::ReadOnly::Always) {
        ASSERT_TRUE(refused.has_value()) << row.tag;
        if (row.tag == "Workers Analytics Engine") {
          EXPECT_EQ(refused->kind(), DatabaseErrorKind::WorkersAnalyticsEngine);
          EXPECT_EQ(refused->display(), "Response: Workers Analytics Engine is read-only.");
        } else {
          EXPECT_EQ(row.tag, "R2 SQL");
          EXPECT_EQ(refused->kind(), DatabaseErrorKind::R2Sql);
          EXPECT_EQ(refused->display(), "R2 SQL is read-only.");
        }
      } else {
        EXPECT_FALSE(refused.has_value()) << row.tag;
      }
    }
  }
  EXPECT_EQ(never_writing, 2u);
}

// A store's connection runs no SQL: each operation answers InvalidDatabaseType at once and never
// reaches the store (absent here, so reaching it would crash). A batch insert takes the same
// path as the other writes.
TEST(DatabaseKinds, SqlOperationsOnAStoreNeverReachIt) {
  const DatabaseConnection store = KvConnection{nullptr, false};
  std::vector<std::optional<DatabaseError>> failures;
  failures.push_back(core::run_until_complete(database_select(store, "SELECT 1")).error());
  failures.push_back(core::run_until_complete(database_query(store, "SELECT 1")).error());
  failures.push_back(core::run_until_complete(database_execute(store, "DELETE FROM t")).error());
  failures.push_back(core::run_until_complete(database_transaction(store, {"DELETE FROM t"})).error());
  for (const auto& failure : failures) {
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind(), DatabaseErrorKind::InvalidDatabaseType);
  }
}

}  // namespace
}  // namespace tessalune::database
