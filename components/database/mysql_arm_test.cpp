// The MySQL-family settings: what each record gives the client, before any server is involved.
#include <gtest/gtest.h>

#include "core/runtime.hpp"
#include "database/connect.hpp"
#include "database/mysql_arm.hpp"
#include "testsupport/testsupport.hpp"

namespace tessalune::database {
namespace {

// An unset field and an empty one are different things here. The bare record has no host or port
// and gets localhost and 3306; the later one sets an empty host and port 0, and both come through
// unchanged.
TEST(MySqlSettings, AbsentHostAndPortTakeTheDefaultsButAnEmptyHostStays) {
  config::MySqlConfig bare;
  bare.user = "u";
  const mysql::MySqlOptions d = mysql_client_config(bare).client;
  EXPECT_EQ(d.host, "localhost");
  EXPECT_EQ(d.port, 3306);
  EXPECT_EQ(d.user, "u");
  EXPECT_FALSE(d.password);
  EXPECT_FALSE(d.database);
  EXPECT_TRUE(d.init.empty());
  EXPECT_TRUE(d.compress);
  EXPECT_EQ(d.tls_mode, mysql::MySqlTlsMode::Disabled);

  // Copied from the bare record, so the user name carries over and the fields set below are the
  // ones that differ.
  config::MySqlConfig given = bare;
  given.host = "";
  given.port = 0;
  given.password = "pw";
  given.database = "shop";
  given.initial = "SET @a = 1";
  const mysql::MySqlOptions g = mysql_client_config(given).client;
  EXPECT_EQ(g.host, "");
  EXPECT_EQ(g.port, 0);
  EXPECT_EQ(g.password, "pw");
  EXPECT_EQ(g.database, "shop");
  EXPECT_EQ(g.init, std::vector<std::string>{"SET @a = 1"});
  EXPECT_FALSE(g.read_only);

  // A read-only record asks the pool for read-only sessions; its initial statement stays as it is.
  given.readonly = true;
  const mysql::MySqlOptions r = mysql_client_config(given).client;
  EXPECT_TRUE(r.read_only);
  EXPECT_EQ(r.init, std::vector<std::string>{"SET @a = 1"});
}

TEST(MySqlSettings, ManticoreRecordsBecomeMySqlOptions) {
  struct Case {
    bool readonly;
    std::optional<std::string> initial;
    std::optional<std::string> expected;
  };
  // The read-only statement comes first and the record's own follows after one space, as in the
  // last row: "SET ro = 1;" and "SET x = 1" give "SET ro = 1; SET x = 1". With nothing to follow,
  // no trailing space is left.
  const Case cases[] = {
      {false, std::nullopt, std::nullopt},
      {false, "SET x = 1", "SET x = 1"},
      {true, std::nullopt, "SET ro = 1;"},
      {true, "SET x = 1", "SET ro = 1; SET x = 1"},
  };
  for (const Case& c : cases) {
    config::ManticoreSearchConfig m;
    m.readonly = c.readonly;
    m.initial = c.initial;
    // The port must be filled in at this step: left unset, mysql_client_config would turn it into
    // 3306. The host stays unset.
    const config::MySqlConfig out = manticore_mysql_options(m);
    EXPECT_EQ(out.initial, c.expected) << c.readonly << " " << c.initial.value_or("<none>");
    EXPECT_EQ(out.readonly, c.readonly);
    EXPECT_EQ(out.port, 9306);
    EXPECT_EQ(out.user, "");
    EXPECT_FALSE(out.password);
    EXPECT_FALSE(out.database);
    EXPECT_FALSE(out.host);
  }
  config::ManticoreSearchConfig ported;
  ported.port = 9312;
  ported.host = "search.local";
  const config::MySqlConfig out = manticore_mysql_options(ported);
  EXPECT_EQ(out.port, 9312);
  EXPECT_EQ(out.host, "search.local");
}

TEST(MySqlSettings, TlsMaterialGoesOnlyWithTlsAndTheIdentityOnlyWhole) {
  config::MySqlConfig c;
  // Half an identity to begin with: a certificate but no key. The same record goes through all
  // three steps below, so each one builds on the last.
  c.tls.config = {.cert = "CERT", .key = std::nullopt, .ca = "CA"};

  c.tls.mode = config::MySqlTlsMode::Disabled;
  mysql::MySqlOptions off = mysql_client_config(c).client;
  EXPECT_EQ(off.tls_mode, mysql::MySqlTlsMode::Disabled);
  EXPECT_FALSE(off.tls_ca);

  // Turning TLS on lets the authority through, while the lone certificate is still held back.
  c.tls.mode = config::MySqlTlsMode::Required;
  mysql::MySqlOptions half = mysql_client_config(c).client;
  EXPECT_EQ(half.tls_mode, mysql::MySqlTlsMode::Required);
  EXPECT_FALSE(half.tls_cert) << "a certificate without its key was passed on";
  EXPECT_FALSE(half.tls_key);
  EXPECT_EQ(half.tls_ca, "CA");
  EXPECT_FALSE(half.tls_name);

  c.tls.mode = config::MySqlTlsMode::RequiredVerify;
  // With the key added the pair is complete, and both halves are passed on.
  c.tls.config.key = "KEY";
  mysql::MySqlOptions whole = mysql_client_config(c).client;
  EXPECT_EQ(whole.tls_mode, mysql::MySqlTlsMode::RequiredVerify);
  EXPECT_EQ(whole.tls_cert, "CERT");
  EXPECT_EQ(whole.tls_key, "KEY");
}

TEST(MySqlSettings, AConfiguredTunnelIsTakenRatherThanBypassed) {
  config::SshProxyConfig ssh;
  ssh.host = "127.0.0.1";
  ssh.port = testsupport::free_port();  // no SSH server there
  ssh.user = "me";
  ssh.auth = config::SshPasswordAuth{};
  config::MySqlConfig my;
  my.host = "127.0.0.1";
  my.port = 1;  // nothing listens: reaching it directly would fail differently
  my.proxy = config::ProxyConfig(ssh);
  config::ManticoreSearchConfig manticore;
  manticore.proxy = config::ProxyConfig(ssh);

  // MySQL and MariaDB records share one struct type, so the variant's alternative has to be chosen
  // by index.
  const config::ConnectionConfig configs[] = {
      config::ConnectionConfig(std::in_place_index<5>, my),
      config::ConnectionConfig(std::in_place_index<6>, my),
      config::ConnectionConfig(std::in_place_index<7>, manticore),
  };
  for (const auto& c : configs) {
    // Opening and testing are separate entry points, so each must go through the tunnel. A direct
    // attempt would give an "Input/output error" text in place of the proxy's.
    auto opened = core::run_until_complete(database_connect(c));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), DatabaseErrorKind::Proxy);
    EXPECT_EQ(opened.error().display(), "SSH proxy error: Connection refused");
    auto tested = core::run_until_complete(database_test(c));
    ASSERT_FALSE(tested);
    EXPECT_EQ(tested.error().display(), "SSH proxy error: Connection refused");
  }
}

}  // namespace
}  // namespace tessalune::database
