/*
 * Feeds hand-filled connection configurations to the settings builders and compares the client
 * settings that come out, field by field. The builders fall into three groups: the HTTP engines,
 * SQL Server, and the PostgreSQL family, whose builders can fail because they also read PEM text.
 * The groups differ in what counts as missing: an empty host takes the default for the HTTP
 * engines, while the others replace only an absent one. Each test passes its configuration as a
 * named variable, which the by-value builders copy, so one configuration can be altered and built
 * again.
 */
#include "database/settings.hpp"

#include <gtest/gtest.h>

namespace tessalune::database {
namespace {

using config::HttpProtocol;

TEST(DatabaseSettings, HttpEnginesFillEmptyTextsAndPortsByProtocol) {
  struct Case {
    HttpProtocol protocol;
    std::optional<std::uint16_t> port;
    std::uint16_t clickhouse_port, databend_port;
  };
  // With no port the protocol picks the default, so https gives 8443 and 443. The row with port 0
  // tells an absent port from a zero one: the optional holds a value, so value_or returns 0 and no
  // default is used.
  const std::vector<Case> cases{
      {HttpProtocol::http, std::nullopt, 8123, 8000},
      {HttpProtocol::https, std::nullopt, 8443, 443},
      {HttpProtocol::https, 0, 0, 0},  // a configured port wins, whatever it is
      {HttpProtocol::http, 9000, 9000, 9000},
  };
  for (const auto& c : cases) {
    config::ClickHouseConfig ch;
    ch.protocol = c.protocol;
    ch.port = c.port;
    // The HTTP settings have no read-only field, so the checks below expect the same values as
    // without the flag.
    ch.readonly = true;
    const auto clickhouse = clickhouse_client_config(ch);
    EXPECT_EQ(clickhouse.host, "localhost");
    EXPECT_EQ(clickhouse.user, "default");
    EXPECT_EQ(clickhouse.database, "default");
    EXPECT_EQ(clickhouse.password, "");
    EXPECT_EQ(clickhouse.port, c.clickhouse_port);
    EXPECT_EQ(clickhouse.protocol, c.protocol);

    config::DatabendConfig db;
    db.protocol = c.protocol;
    db.port = c.port;
    const auto databend = databend_client_config(db);
    EXPECT_EQ(databend.host, "localhost");
    EXPECT_EQ(databend.user, "root");
    EXPECT_EQ(databend.database, "default");
    EXPECT_EQ(databend.port, c.databend_port);
  }
  // The blank host and the one-letter texts are not empty, so each passes through unchanged, with
  // no trimming.
  config::DatabendConfig blanks;
  blanks.host = " ";
  blanks.user = "u";
  blanks.password = "p";
  blanks.database = "d";
  const auto kept = databend_client_config(blanks);
  EXPECT_EQ(kept.host, " ") << "only an empty text takes the default";
  EXPECT_EQ(kept.user, "u");
  EXPECT_EQ(kept.password, "p");
  EXPECT_EQ(kept.database, "d");
}

TEST(DatabaseSettings, SqlServerLogin) {
  config::MsSqlConfig none;
  none.database = "master";
  const auto defaults = mssql_client_config(none);
  EXPECT_EQ(defaults.settings.host, "localhost");
  // The port stays unset instead of becoming 1433 here, which leaves the choice to the library.
  EXPECT_FALSE(defaults.settings.port.has_value());
  EXPECT_EQ(defaults.settings.application_name, "Tessalune");
  EXPECT_EQ(defaults.settings.encryption, MsSqlEncryption::On);
  EXPECT_FALSE(defaults.settings.trust_server_certificate);
  EXPECT_FALSE(defaults.settings.readonly_intent);
  EXPECT_FALSE(defaults.settings.instance_name.has_value());
  EXPECT_FALSE(defaults.initial.has_value());

  config::MsSqlConfig given;
  // The host is an optional holding an empty text. The builder tests only for presence, so
  // "localhost" is not filled in, unlike for the HTTP engines.
  given.host = "";
  given.port = 14330;
  given.auth = config::MsSqlIntegratedAuth{};
  given.readonly = true;
  given.initial = "SET NOCOUNT ON";
  const auto set = mssql_client_config(given);
  EXPECT_EQ(set.settings.host, "") << "a configured empty host stays empty";
  EXPECT_EQ(set.settings.port, 14330);
  EXPECT_TRUE(std::holds_alternative<config::MsSqlIntegratedAuth>(set.settings.auth));
  EXPECT_TRUE(set.settings.readonly_intent);
  EXPECT_EQ(set.initial, "SET NOCOUNT ON");
}

TEST(DatabaseSettings, PostgresFamilyDefaults) {
  config::QuestDbConfig quest;
  quest.user = "admin";
  quest.password = "quest";
  auto q = questdb_client_config(quest);
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->client.host, "localhost");
  EXPECT_EQ(q->client.port, 8812);
  EXPECT_EQ(q->client.database, "");
  EXPECT_EQ(q->client.application_name, "Tessalune");
  // The QuestDB builder never sets this field, so the value comes from pg_config_default and must
  // survive the TLS step.
  EXPECT_EQ(q->client.extra_float_digits, "2");
  EXPECT_EQ(q->client.user, "admin");
  EXPECT_EQ(q->client.password, "quest");

  config::PostgresConfig pg;
  pg.database = "app";
  pg.initial = "SET search_path TO app";
  pg.tls.mode = config::PostgresTlsMode::VerifyFull;
  // The caller supplies the default port, so one builder serves both kinds: the same configuration
  // gives 5432 in the first round and 26257 in the second.
  for (auto fallback : {postgres_default_port, cockroachdb_default_port}) {
    auto s = postgres_client_config(pg, fallback);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->client.host, "localhost");
    EXPECT_EQ(s->client.port, fallback);
    EXPECT_EQ(s->client.database, "app");
    EXPECT_EQ(s->client.initial, "SET search_path TO app");
    // The mode is converted by its number, so this fails if VerifyFull's position in one
    // enumeration shifts against the other.
    EXPECT_EQ(s->client.tls_mode, pgsq::PostgresTlsMode::VerifyFull);
    // Only the QuestDB builder fills in the application name; here it stays as pg_config_default
    // leaves it.
    EXPECT_FALSE(s->client.application_name.has_value());
    EXPECT_FALSE(s->client.read_only);
  }
  pg.readonly = true;
  EXPECT_TRUE(postgres_client_config(pg, postgres_default_port)->client.read_only);
  pg.readonly = false;
  // 6543 must win over the fallback of 26257 passed below.
  pg.port = 6543;
  EXPECT_EQ(postgres_client_config(pg, cockroachdb_default_port)->client.port, 6543);
}

TEST(DatabaseSettings, PemMaterialIsCheckedWhateverTheMode) {
  const std::string not_pem = "not a certificate";
  struct Case {
    std::optional<std::string> cert, key, ca;
    std::string error;  // empty: the builder succeeds without material
  };
  const std::vector<Case> cases{
      {not_pem, std::nullopt, std::nullopt, ""},  // half a pair is ignored
      {std::nullopt, not_pem, std::nullopt, ""},
      {std::nullopt, std::nullopt, not_pem, "TLS error: invalid root certificate, "},
      {not_pem, not_pem, not_pem, "TLS error: invalid client certificate, "},  // the identity is checked first
  };
  // Even Disabled must report a bad PEM text, since the builder hands the material over without
  // looking at the mode.
  for (auto mode : {config::PostgresTlsMode::Disabled, config::PostgresTlsMode::Allow}) {
    for (const auto& c : cases) {
      config::QuestDbConfig quest;
      quest.tls.mode = mode;
      quest.tls.config = {c.cert, c.key, c.ca};
      auto built = questdb_client_config(quest);
      if (c.error.empty()) {
        ASSERT_TRUE(built.has_value()) << built.error().display();
        // Half a pair must leave no identity behind, as well as raise no error.
        EXPECT_EQ(built->client.identity, nullptr);
        EXPECT_EQ(built->client.root_certificate, nullptr);
      } else {
        ASSERT_FALSE(built.has_value());
        EXPECT_EQ(built.error().kind(), pgsq::PgErrorKind::Tls);
        // Only the beginning is compared, because the detail after the comma is not fixed by this
        // test.
        EXPECT_EQ(built.error().display().substr(0, c.error.size()), c.error) << built.error().display();
        EXPECT_EQ(built.error().display().find(not_pem), std::string::npos) << "the PEM text is never echoed";
      }
    }
  }
}

}  // namespace
}  // namespace tessalune::database
