// The HTTP engines through a connection's SSH proxy, end to end through the engine layer: a
// private sshd on loopback carries ClickHouse, Databend, Trino and Presto to their scripted
// servers, every HTTP connection the channel of a session of its own, the target named as
// configured and resolved by the SSH server. A refused login is the connection's failure.
#include <gtest/gtest.h>

#include "clickhouse/scripted_server.hpp"
#include "core/runtime.hpp"
#include "database/connect.hpp"
#include "database/operations.hpp"
#include "databend/scripted_server.hpp"
#include "proxy/known_hosts.hpp"
#include "testsupport/servers.hpp"
#include "trino/scripted_server.hpp"

namespace tessalune::database {
namespace {

namespace ts = tessalune::testsupport;

// The SSH server of the whole binary, started on first use.
class Sshd {
 public:
  // A function-local static: the first call runs the private constructor and later calls return
  // the same server. The constructor does not throw on a failed step but leaves a message in
  // `error`, which must be checked before `ssh` is used.
  static Sshd& get() {
    static Sshd sshd;
    return sshd;
  }
  // Both directories are declared ahead of `ssh`, so they exist before the server starts and are
  // destroyed after it.
  ts::TempDir known_hosts_{"http-tunnel-known-hosts"};
  ts::TempDir keys_{"http-tunnel-keys"};
  // Empty when every step of the setup succeeded; otherwise the message of the step that failed.
  std::string error;
  std::optional<ts::SshServer> ssh;
  std::string private_key;

 private:
  Sshd() {
    // Points the process's known hosts at a temporary file before a tunnel is opened. It must be
    // the same path the host key is written to below, or the proxy would not find the key there.
    proxy::KnownHostStore::set_process_file(known_hosts_.path() / "ssh_known_hosts");
    // The debug level is needed by `forwarded_to`, which looks for the channel targets that sshd
    // writes to its log only at that level.
    auto s = ts::SshServer::start({.prefix = "http-tunnel-sshd", .log_level = "DEBUG1"});
    if (!s) {
      error = "sshd: " + s.error();
      return;
    }
    ssh.emplace(std::move(*s));
    if (auto trusted = ssh->trust_host_key_in(known_hosts_.path() / "ssh_known_hosts"); !trusted) {
      error = trusted.error();
      return;
    }
    auto key = ts::make_ssh_key(keys_, "id", "ed25519");
    if (!key) {
      error = key.error();
      return;
    }
    if (auto ok = ssh->authorize(key->public_key); !ok) error = ok.error();
    private_key = key->private_key;
  }
};

// Reads `ssh` without a check, so it may be called only once the fixture's SetUp has found `error`
// empty.
config::ProxyConfig key_proxy() {
  auto& s = Sshd::get();
  return config::ProxyConfig(
      config::SshProxyConfig{"127.0.0.1", s.ssh->port(), "root", config::SshKeyAuth{s.private_key, std::nullopt}});
}
// Address, port and user are the same as in `key_proxy`; only the login differs, so a failure
// through this proxy comes from the authentication.
config::ProxyConfig wrong_password_proxy() {
  return config::ProxyConfig(
      config::SshProxyConfig{"127.0.0.1", Sshd::get().ssh->port(), "root", config::SshPasswordAuth{"not it"}});
}

// True when the SSH server opened a channel to `host`:`port`.
bool forwarded_to(const std::string& host, std::uint16_t port) {
  // The log belongs to the one server all tests share, so the port is what ties an entry to the
  // calling test's scripted server.
  return Sshd::get().ssh->log().find("target " + host + " port " + std::to_string(port)) != std::string::npos;
}

// Turns every failure into text, so that a failed comparison in the caller prints what went wrong
// instead of a bare mismatch. The parameters are taken by value because the coroutine keeps using
// them after it suspends.
Task<std::string> first_cell(DatabaseConnection c, std::string sql) {
  auto rows = co_await database_select(std::move(c), std::move(sql));
  if (!rows) co_return "error: " + rows.error().display();
  if (rows->empty() || rows->front().empty()) co_return "no cell";
  // A copy held by the coroutine; `text` points into it and stays valid until the answer is
  // returned.
  const Row first = rows->front();
  const auto* text = first.front().get_if<std::string>();
  co_return text ? *text : "not text";
}

// Test, connect and one statement through the tunnel; the tunnel's failure with a refused login.
Task<void> through_the_tunnel(config::ConnectionConfig config, config::ConnectionConfig refused_config, std::string version,
                              std::string sql, std::string answer) {
  auto tested = co_await database_test(config);
  if (!tested) ADD_FAILURE() << tested.error().display();
  // A failed test becomes an empty optional here, which compares unequal to the version instead of
  // being dereferenced.
  EXPECT_EQ(tested.value_or(std::nullopt), version);
  auto opened = co_await database_connect(config);
  if (!opened) {
    // The ASSERT macros leave with a plain `return`, which a coroutine may not contain, so the
    // failure is added by hand and followed by `co_return`.
    ADD_FAILURE() << opened.error().display();
    co_return;
  }
  DatabaseConnection connection = *opened;
  std::string cell = co_await first_cell(connection, sql);
  EXPECT_EQ(cell, answer);
  auto refused = co_await database_test(refused_config);
  EXPECT_FALSE(refused);
  if (!refused) {
    // The message must name the authentication, so that a failure of the engine or its server does
    // not pass for a refused login.
    EXPECT_NE(refused.error().display().find("Authenticate failed"), std::string::npos) << refused.error().display();
  }
}

class HttpTunnelled : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the proxies are built only when
  // the SSH server is up.
  void SetUp() override { ASSERT_TRUE(Sshd::get().error.empty()) << Sshd::get().error; }
};

TEST_F(HttpTunnelled, ClickHouseRunsThroughTheSshServer) {
  clickhouse::testing::ScriptedClickHouse server("");
  // The version query is told apart by its text; any other statement gets "through", the answer
  // the select expects.
  server.otherwise([](const httptest::ReceivedRequest& r) {
    const std::string text = r.body.find("version()") != std::string::npos ? "ClickHouse version: 24.8.1" : "through";
    return clickhouse::testing::ScriptedClickHouse::result(R"([{"name":"v","type":"String"}])", "[[\"" + text + "\"]]");
  });
  // Called twice, so that the accepted and the refused configuration differ in nothing but the
  // proxy.
  auto config = [&](config::ProxyConfig proxy) {
    config::ClickHouseConfig c;
    c.host = "localhost";  // resolved on the far side
    c.port = server.port();
    c.proxy = std::move(proxy);
    return config::ConnectionConfig(c);
  };
  core::run_until_complete(through_the_tunnel(config(key_proxy()), config(wrong_password_proxy()), "ClickHouse version: 24.8.1",
                                              "SELECT 'through'", "through"));
  EXPECT_TRUE(forwarded_to("localhost", server.port()));
  // At least the version test and the select must have arrived; the refused login adds none.
  EXPECT_GE(server.requests().size(), 2u);
}

TEST_F(HttpTunnelled, DatabendRunsThroughTheSshServerWithASessionPerRequest) {
  databend::testing::ScriptedDatabend server("");
  // The version answer names a next page, so the client has to come back for it. That makes three
  // requests in all: this post, the get of the page and the select's post.
  server.on_post(
      "SELECT version();",
      databend::testing::ScriptedDatabend::page(
          R"j("schema":[{"name":"version()","type":"String"}],"data":[["v1.2.680"]],"next_uri":"/v1/query/q1/page/1")j"));
  // This page names no further one, which ends the version query.
  server.on_get("/v1/query/q1/page/1", databend::testing::ScriptedDatabend::page());
  server.on_post("SELECT 'through'",
                 databend::testing::ScriptedDatabend::page(R"("schema":[{"name":"t","type":"String"}],"data":[["through"]])"));
  auto config = [&](config::ProxyConfig proxy) {
    config::DatabendConfig c;
    c.host = "localhost";
    c.port = server.port();
    c.proxy = std::move(proxy);
    return config::ConnectionConfig(c);
  };
  core::run_until_complete(
      through_the_tunnel(config(key_proxy()), config(wrong_password_proxy()), "v1.2.680", "SELECT 'through'", "through"));
  EXPECT_TRUE(forwarded_to("localhost", server.port()));
  // No connection is kept between requests: each came on a connection, and a session, of its own.
  const auto requests = server.requests();
  // Fatal, because the lines below index the first three requests.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[0].connection, requests[1].connection);
  EXPECT_NE(requests[1].connection, requests[2].connection);
}

TEST_F(HttpTunnelled, TrinoAndPrestoRunThroughTheSshServer) {
  using trino::testing::ScriptedCoordinator;
  // One coordinator serves both engines. Their version queries begin differently, which is how
  // each gets its own version, while the select is the same text and shares one answer.
  ScriptedCoordinator coordinator;
  // Wraps the given rows in a complete answer with a single text column, so each statement is
  // finished in one reply.
  const auto rows = [](const std::string& data) {
    return ScriptedCoordinator::document(R"("columns":[{"name":"_col0","type":"varchar"}],"data":)" + data);
  };
  coordinator.on_posts_starting("SELECT concat('Trino", [&](const std::string&) { return rows(R"([["Trino version: 451"]])"); });
  coordinator.on_posts_starting("SELECT concat('Presto",
                                [&](const std::string&) { return rows(R"([["Presto version: 0.287"]])"); });
  coordinator.on_posts_starting("SELECT 'through'", [&](const std::string&) { return rows(R"([["through"]])"); });
  auto trino_config = [&](config::ProxyConfig proxy) {
    config::TrinoConfig c;
    c.host = "localhost";
    c.port = coordinator.port();
    c.user = "ada";
    c.proxy = std::move(proxy);
    return config::ConnectionConfig(c);
  };
  auto presto_config = [&](config::ProxyConfig proxy) {
    config::PrestoConfig c;
    c.host = "localhost";
    c.port = coordinator.port();
    c.user = "ada";
    c.proxy = std::move(proxy);
    return config::ConnectionConfig(c);
  };
  core::run_until_complete(through_the_tunnel(trino_config(key_proxy()), trino_config(wrong_password_proxy()),
                                              "Trino version: 451", "SELECT 'through'", "through"));
  // Runs only after the Trino round has completed, against the same coordinator and through the
  // same SSH server.
  core::run_until_complete(through_the_tunnel(presto_config(key_proxy()), presto_config(wrong_password_proxy()),
                                              "Presto version: 0.287", "SELECT 'through'", "through"));
  EXPECT_TRUE(forwarded_to("localhost", coordinator.port()));
}

}  // namespace
}  // namespace tessalune::database
