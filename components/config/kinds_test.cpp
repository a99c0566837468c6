// The table of kinds: its own columns, and the pages' kind lists checked against it so that a
// kind is added in one place.
#include "config/kinds.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/connection.hpp"
#include "testsupport/build_tree.hpp"

namespace tessalune::config {
namespace {

using query::Dialect;

// The cases stand in kind order, so the loop index doubles as the kind's index: case 7, "Manticore
// Search", must be row 7 of the table and give the mysql dialect. A kind inserted in the middle
// needs its case at the same place, or every later case fails.
TEST(DialectForKind, MapsTheTwentyTwoKindsByName) {
  const std::pair<std::string_view, Dialect> cases[] = {
      {"SQLite", Dialect::sqlite},
      {"SQLCipher", Dialect::sqlite},
      {"PostgreSQL", Dialect::postgresql},
      {"CockroachDB", Dialect::postgresql},
      {"QuestDB", Dialect::postgresql},
      {"MySQL", Dialect::mysql},
      {"MariaDB", Dialect::mysql},
      {"Manticore Search", Dialect::mysql},
      {"MSSQL", Dialect::mssql},
      {"ClickHouse", Dialect::clickhouse},
      {"Databend", Dialect::clickhouse},
      {"BigQuery", Dialect::bigquery},
      {"Trino", Dialect::ansi},
      {"Presto", Dialect::ansi},
      {"Databricks", Dialect::databricks},
      {"DuckDB", Dialect::duckdb},
      {"LibSQL", Dialect::sqlite},
      {"Rqlite", Dialect::sqlite},
      {"Quenbase", Dialect::sqlite},
      {"Cloudflare D1", Dialect::sqlite},
      {"Workers Analytics Engine", Dialect::clickhouse},
      {"R2 SQL", Dialect::ansi},
  };
  // The cases must not outnumber the 22 SQL kinds, since the loop bound comes from them while
  // database_kind_names is read with an unchecked index.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(database_kind_names[i], cases[i].first);
    EXPECT_EQ(database_kind_index(cases[i].first), i);
    EXPECT_EQ(dialect_for_kind(i), cases[i].second) << cases[i].first;
    EXPECT_EQ(dialect_for_kind_name(cases[i].first), cases[i].second);
  }
  // Names match byte for byte, so a difference in letter case alone finds nothing.
  EXPECT_EQ(dialect_for_kind_name("sqlite"), std::nullopt);
  // "Redis" is a row of the table, at index 23, but the name lookup stops after the first 22 rows,
  // so a store never yields a dialect.
  EXPECT_EQ(dialect_for_kind_name("Redis"), std::nullopt);
}

TEST(KindTable, RowsNameTheirKindAndFamily) {
  EXPECT_EQ(kind_row(DatabaseKind::CockroachDb).tag, "CockroachDB");
  EXPECT_EQ(kind_row(DatabaseKind::CockroachDb).family, ConnectionVariant::Postgres);
  EXPECT_EQ(kind_row(DatabaseKind::SqlCipher).family, ConnectionVariant::Sqlite);
  EXPECT_EQ(kind_row(DatabaseKind::ManticoreSearch).family, ConnectionVariant::MySql);
  EXPECT_EQ(kind_row(DatabaseKind::DuckDb).reach, Reach::File);
  EXPECT_EQ(kind_row(DatabaseKind::LibSql).reach, Reach::FileOrRemote);
  EXPECT_EQ(kind_row(DatabaseKind::Postgres).default_port, 5432);
  EXPECT_EQ(kind_row(DatabaseKind::ClickHouse).default_https_port, 8443);
  EXPECT_EQ(kind_row(StoreKind::Redis).tag, "Redis");
  EXPECT_EQ(kind_row(StoreKind::Redis).family, ConnectionVariant::Kv);
  // A store row has no dialect, so literal_style() returns before it dereferences one.
  EXPECT_EQ(kind_row(StoreKind::S3).literal_style(), std::nullopt);
  EXPECT_EQ(kind_row(DatabaseKind::MariaDb).literal_style(), query::LiteralStyle::backslash);
  EXPECT_EQ(kind_row(DatabaseKind::WorkersAnalyticsEngine).read_only, ReadOnly::Always);
  // Compares addresses: lookup by tag and lookup by kind must both give the one row inside
  // kind_table, not a copy.
  EXPECT_EQ(kind_row("R2 SQL"), &kind_row(DatabaseKind::R2Sql));
  EXPECT_EQ(kind_row("r2 sql"), nullptr);
  // Three kinds share this family (MySQL, MariaDB, Manticore Search); the scan stops at the
  // earliest, index 5.
  EXPECT_EQ(first_kind_of(ConnectionVariant::MySql), &kind_row(DatabaseKind::MySql));
  // Every family has a kind; each configuration alternative stands at its row.
  for (std::size_t v = 0; v < connection_variant_count; ++v)
    EXPECT_NE(first_kind_of(static_cast<ConnectionVariant>(v)), nullptr) << v;
  // std::holds_alternative compiles only for a type that occurs once in the variant.
  // PostgresConfig and MySqlConfig each occur twice, so their positions would have to be checked
  // through index().
  EXPECT_TRUE(std::holds_alternative<DuckDbConfig>(ConnectionConfig(std::in_place_index<kind_index(DatabaseKind::DuckDb)>)));
  // Stores count on from the SQL kinds: 22 + 2 = 24, the last alternative.
  EXPECT_TRUE(std::holds_alternative<S3Config>(ConnectionConfig(std::in_place_index<kind_index(StoreKind::S3)>)));
}

// The pages keep their own lists of kinds (the types of their code need them as literals); they
// must say what the table says.
std::string page_source(std::string_view relative) {
  // A path, not a concatenation of the checkout's name with literals: GCC 12 reports that as an
  // overrun of std::string's own buffer (-Warray-bounds) for checkouts whose path has some lengths.
  std::ifstream in(std::filesystem::path(testsupport::in_build_tree(TESSALUNE_SOURCE_DIR)) / "frontend" / "src" / relative);
  std::stringstream text;
  // A file that cannot be opened adds nothing here, so the result is an empty string; callers
  // assert on that to tell a missing page from a wrong list.
  text << in.rdbuf();
  return text.str();
}

// The quoted strings of the array literal that follows `opening` ("export const kinds = [").
std::vector<std::string> quoted_list(const std::string& source, std::string_view opening) {
  std::vector<std::string> out;
  auto at = source.find(opening);
  // A missing opening gives an empty list, which then fails the comparison with the table's names.
  if (at == std::string::npos) return out;
  // The list ends at the first ']' after the opening, so no quoted name in it may contain that
  // character.
  const auto end = source.find(']', at);
  for (auto i = at + opening.size(); i < end; ++i) {
    if (source[i] != '\'') continue;
    // For 'SQLite' with its opening quote at i = 0, the closing quote is at 7 and the text is the
    // 6 characters from 1. Moving i to the closing quote keeps it from being taken as the opening
    // of the next string.
    const auto close = source.find('\'', i + 1);
    out.push_back(source.substr(i + 1, close - i - 1));
    i = close;
  }
  return out;
}

// N is deduced, so the same helper serves the 25 tags and the 22 SQL names.
template <std::size_t N>
std::vector<std::string> as_strings(const std::array<std::string_view, N>& names) {
  return {names.begin(), names.end()};
}

TEST(KindTable, ThePagesListTheKindsInTableOrder) {
  const auto connections = page_source("connections/kinds.ts");
  ASSERT_FALSE(connections.empty()) << "frontend/src/connections/kinds.ts";
  EXPECT_EQ(quoted_list(connections, "export const kinds = ["), as_strings(connection_tags));

  const auto dialect = page_source("dialect/kinds.ts");
  ASSERT_FALSE(dialect.empty()) << "frontend/src/dialect/kinds.ts";
  EXPECT_EQ(quoted_list(dialect, "export const sqlKinds = ["), as_strings(database_kind_names));
}

// The connection form's row of a kind: "  Tag: { tabs: [...], port: P, mode: 'M', ...".
TEST(KindTable, TheConnectionFormKnowsEachKindsPortAndReadOnlyMode) {
  const auto source = page_source("connections/kinds.ts");
  const auto info = source.find("export const kindInfo");
  ASSERT_NE(info, std::string::npos);
  for (const auto& row : kind_table) {
    const std::string tag(row.tag);
    const bool plain = tag.find(' ') == std::string::npos;
    // The leading newline and two spaces tie the match to the start of a row, so a tag cannot
    // match inside other text. Tags with a space are quoted keys, as in 'Cloudflare D1'.
    const std::string key = "\n  " + (plain ? tag : "'" + tag + "'") + ": {";
    // The search starts at kindInfo, past whatever precedes it in the page.
    const auto at = source.find(key, info);
    ASSERT_NE(at, std::string::npos) << tag;
    // Only the rest of this one line is examined, so a row's port and mode must stand on the same
    // line as its key.
    const auto line = source.substr(at + 1, source.find('\n', at + 1) - at - 1);

    const auto port_at = line.find("port: ");
    ASSERT_NE(port_at, std::string::npos) << line;
    // Takes everything between "port: " and ", mode:", so mode must directly follow port in the
    // row. ClickHouse gives http('8123', '8443'), Redis '6379' and S3 null.
    const auto port = line.substr(port_at + 6, line.find(", mode:") - port_at - 6);
    std::string expected_port = "null";
    if (row.default_https_port != 0)
      expected_port = "http('" + std::to_string(row.default_port) + "', '" + std::to_string(row.default_https_port) + "')";
    else if (row.default_port != 0)
      expected_port = "'" + std::to_string(row.default_port) + "'";
    EXPECT_EQ(port, expected_port) << tag;

    const auto mode_at = line.find("mode: '");
    ASSERT_NE(mode_at, std::string::npos) << line;
    const auto mode = line.substr(mode_at + 7, line.find('\'', mode_at + 7) - mode_at - 7);
    // An engine that never writes has no read-only mode to offer, so Always is "none" in the form.
    const char* expected_mode = row.read_only == ReadOnly::Enforced    ? "enforced"
                                : row.read_only == ReadOnly::Interface ? "ui"
                                                                       : "none";
    EXPECT_EQ(mode, expected_mode) << tag;
  }
}

}  // namespace
}  // namespace tessalune::config
