#include "database/lib.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace tessalune::database {
namespace {

template <std::size_t... I>
std::vector<config::ConnectionConfig> one_config_of_each_kind(std::index_sequence<I...>) {
  return {config::ConnectionConfig(std::in_place_index<I>)...};
}

TEST(DatabaseKinds, EachConfigurationKindOpensItsClientFamily) {
  using V = ConnectionVariant;
  // In configuration kind order: 22 SQL kinds, then the three stores.
  const std::vector<V> expected{
      V::Sqlite,     V::Sqlite, V::Postgres,   V::Postgres, V::Postgres, V::MySql,        V::MySql,
      V::MySql,      V::MsSql,  V::ClickHouse, V::Databend, V::BigQuery, V::Trino,        V::Presto,
      V::Databricks, V::DuckDb, V::LibSql,     V::Rqlite,   V::Quenbase, V::CloudflareD1, V::WorkersAnalyticsEngine,
      V::R2Sql,      V::Kv,     V::Kv,         V::Kv};
  const auto configs = one_config_of_each_kind(std::make_index_sequence<config::connection_kind_count>{});
  ASSERT_EQ(configs.size(), expected.size());
  for (std::size_t i = 0; i < configs.size(); ++i)
    EXPECT_EQ(connection_variant(configs[i]), expected[i]) << config::connection_tag(i);
}

TEST(DatabaseKinds, RefusalRules) {
  const std::vector<SqlOperation> reads{SqlOperation::Select, SqlOperation::Query};
  const std::vector<SqlOperation> writes{SqlOperation::Execute, SqlOperation::Transaction, SqlOperation::BatchInsert};
  for (std::size_t v = 0; v < connection_variant_count; ++v) {
    const auto variant = static_cast<ConnectionVariant>(v);
    for (auto op : reads) {
      auto refused = sql_operation_refusal(variant, op);
      if (variant == ConnectionVariant::Kv) {
        ASSERT_TRUE(refused.has_value());
        EXPECT_EQ(refused->display(), "Invalid database type, NOTE: this error should not occur");
      } else {
        EXPECT_FALSE(refused.has_value()) << v;  // the read-only engines still read
      }
    }
    for (auto op : writes) {
      auto refused = sql_operation_refusal(variant, op);
      switch (variant) {
        case ConnectionVariant::Kv:
          ASSERT_TRUE(refused.has_value());
          EXPECT_EQ(refused->kind(), DatabaseErrorKind::InvalidDatabaseType);
          break;
        case ConnectionVariant::WorkersAnalyticsEngine:
          ASSERT_TRUE(refused.has_value());
          EXPECT_EQ(refused->kind(), DatabaseErrorKind::WorkersAnalyticsEngine);
          EXPECT_EQ(refused->display(), "Response: Workers Analytics Engine is read-only.");
          break;
        case ConnectionVariant::R2Sql:
          ASSERT_TRUE(refused.has_value());
          EXPECT_EQ(refused->kind(), DatabaseErrorKind::R2Sql);
          EXPECT_EQ(refused->display(), "R2 SQL is read-only.");
          break;
        default: EXPECT_FALSE(refused.has_value()) << v;
      }
    }
  }
}

}  // namespace
}  // namespace tessalune::database
