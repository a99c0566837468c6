// Connections whose settings name an SSH proxy, end to end through the engine layer: a private
// sshd on loopback carries PostgreSQL and Quenbase (a tunnelled stream per session), MariaDB (a
// local forward) and the HTTP engines' requests (the HTTP client's connector), and a verified TLS
// connection through the forward checks the configured host.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/runtime.hpp"
#include "database/connect.hpp"
#include "database/operations.hpp"
#include "httptest/server.hpp"
#include "databricks/scripted_server.hpp"
#include "httptest/tls.hpp"
#include "proxy/known_hosts.hpp"
#include "quenbase/scripted_server/server.hpp"
#include "testsupport/servers.hpp"

namespace tessalune::database {
namespace {

namespace fs = std::filesystem;
namespace ts = tessalune::testsupport;

// The servers of the whole binary, started on first use.
class Servers {
 public:
  // The first caller starts the servers and later callers get the same object, even when the start
  // failed: it is not tried again.
  static Servers& get() {
    static Servers servers;
    return servers;
  }
  // Folders first, so that the servers using them stop before they go.
  ts::TempDir known_hosts_{"tunnel-known-hosts"};
  ts::TempDir keys_{"tunnel-keys"};
  // Filled during start, yet declared ahead of `mariadb`: members are destroyed in reverse order,
  // so the server stops before its certificate files go.
  std::optional<ts::TempDir> tls_;
  // Empty means that everything started. Otherwise it holds the step that failed, and the
  // optionals after that step may be empty.
  std::string error;
  std::optional<ts::SshServer> ssh;
  std::optional<ts::PostgresServer> postgres;
  std::optional<ts::MariaDbServer> mariadb;
  std::string private_key;
  std::string ca_pem;

 private:
  Servers() { start(); }
  // The steps run in order and the first failure ends them. The proxy's host key and login come
  // first, since each test here goes through the SSH server.
  void start() {
    // Points the process at a host key file of the test's own, before a tunnel is opened, so the
    // tests do not touch the user's known hosts.
    proxy::KnownHostStore::set_process_file(known_hosts_.path() / "ssh_known_hosts");
    // At this level sshd logs the target of each forwarded channel, the "target ... port ..."
    // lines that the tests look for.
    auto s = ts::SshServer::start({.log_level = "DEBUG1"});
    if (!s) return fail("sshd: " + s.error());
    ssh.emplace(std::move(*s));
    // Writes to the same file that the store was given above, so the host key is already known
    // when the first tunnel connects.
    if (auto trusted = ssh->trust_host_key_in(known_hosts_.path() / "ssh_known_hosts"); !trusted) return fail(trusted.error());
    auto key = ts::make_ssh_key(keys_, "id", "ed25519");
    if (!key) return fail(key.error());
    // The public half is allowed on the server, while the private half is kept for key_proxy().
    if (auto ok = ssh->authorize(key->public_key); !ok) return fail(ok.error());
    private_key = key->private_key;

    auto pg = ts::PostgresServer::start({.prefix = "tunnel-pg"});
    if (!pg) return fail("postgres: " + pg.error());
    postgres.emplace(std::move(*pg));

    // The server's certificate names "localhost" only: a check against the forward's
    // 127.0.0.1 fails.
    tls_.emplace("tunnel-mariadb-tls");
    const httptest::CertificateAuthority ca("Tunnel Test CA");
    const auto identity = ca.issue({"localhost"});
    // Clients verify against this root, which mariadb_config() puts into each record.
    ca_pem = ca.root().cert_pem;
    std::ofstream(tls_->path() / "ca.pem") << ca_pem;
    std::ofstream(tls_->path() / "server.pem") << identity.cert_pem;
    std::ofstream(tls_->path() / "server.key") << identity.key_pem;
    // The server runs as this account and has to be able to read its private key.
    if (auto owned = tls_->chown_to("mysql"); !owned) return fail(owned.error());
    const fs::path d = tls_->path();
    // Networking is switched on explicitly because the forward reaches the server over TCP, not
    // through its local socket.
    auto maria = ts::MariaDbServer::start(
        {.prefix = "tunnel-mariadb",
         .server_args = {"--skip-networking=0", "--ssl-cert=" + (d / "server.pem").string(),
                         "--ssl-key=" + (d / "server.key").string(), "--ssl-ca=" + (d / "ca.pem").string()}});
    if (!maria) return fail("mariadb: " + maria.error());
    mariadb.emplace(std::move(*maria));
    // The account and password that mariadb_config() uses, allowed from any host.
    auto setup = mariadb->client({"-e", "CREATE USER 'tess'@'%' IDENTIFIED BY 'secret-pw'; GRANT ALL ON *.* TO 'tess'@'%';"});
    if (setup.exit_code != 0) fail("mariadb users: " + setup.output);
  }
  void fail(std::string text) { error = std::move(text); }
};

// Needs a started SSH server, since `ssh` is dereferenced unchecked. SetUp stops a test before it
// gets here if the start failed. The authentication is a parameter so that a test can pass a wrong
// password.
config::ProxyConfig ssh_proxy(config::SshAuth auth) {
  auto& s = Servers::get();
  return config::ProxyConfig(config::SshProxyConfig{"127.0.0.1", s.ssh->port(), "root", std::move(auth)});
}
config::ProxyConfig key_proxy() { return ssh_proxy(config::SshKeyAuth{Servers::get().private_key, std::nullopt}); }

// gtest's ASSERT_* return from a plain function; inside a coroutine the test ends by co_return.
#define CO_ASSERT(cond)                \
  if (!(cond)) {                       \
    ADD_FAILURE() << "failed: " #cond; \
    co_return;                         \
  }

// The text of the first cell of the first row, or what went wrong.
Task<std::string> first_cell(DatabaseConnection c, std::string sql) {
  auto rows = co_await database_select(std::move(c), std::move(sql));
  // Failures become text with the prefix "error: ", so callers can compare one string and poll
  // until the answer they want appears.
  if (!rows) co_return "error: " + rows.error().display();
  if (rows->empty() || rows->front().empty()) co_return "no cell";
  const Row first = rows->front();
  // Null for a cell of another type. The PostgreSQL statements below therefore cast their literals
  // to text.
  const auto* text = first.front().get_if<std::string>();
  co_return text ? *text : "not text";
}

// Host and port are the server's own, as seen from the SSH server, and the proxy is given
// separately.
config::ConnectionConfig postgres_config(config::ProxyConfig proxy) {
  config::PostgresConfig record;
  record.host = "127.0.0.1";
  record.port = Servers::get().postgres->port();
  record.user = "postgres";
  record.database = "postgres";
  record.proxy = std::move(proxy);
  return config::ConnectionConfig(std::in_place_index<config::kind_index(config::DatabaseKind::Postgres)>, record);
}

// `host` is the name that verified TLS checks, and also the target that the SSH server connects
// to. The port stays the server's own port, not the forward's.
config::ConnectionConfig mariadb_config(std::string host, config::MySqlTlsMode mode) {
  config::MySqlConfig record;
  record.host = std::move(host);
  record.port = Servers::get().mariadb->port();
  record.user = "tess";
  record.password = "secret-pw";
  record.tls.mode = mode;
  record.tls.config.ca = Servers::get().ca_pem;
  record.proxy = key_proxy();
  // The alternative is picked by the kind's index, because the record's type is the MySQL one and
  // does not by itself say MariaDB.
  return config::ConnectionConfig(std::in_place_index<config::kind_index(config::DatabaseKind::MariaDb)>, record);
}

class Tunnelled : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test's body from running, so the bodies may use the servers
  // without checking them again.
  void SetUp() override { ASSERT_TRUE(Servers::get().error.empty()) << Servers::get().error; }
};

TEST_F(Tunnelled, PostgresSessionsRunThroughTheSshServer) {
  core::run_until_complete([]() -> Task<void> {
    auto& s = Servers::get();
    // Arguments of awaited calls are named: g++ 12 destroys an awaited expression's temporaries twice.
    auto config = postgres_config(key_proxy());
    // Test opens a session of its own, apart from the one that the connect below makes.
    auto version = co_await database_test(config);
    EXPECT_TRUE(version) << version.error().display();
    auto opened = co_await database_connect(config);
    CO_ASSERT(opened.has_value());
    DatabaseConnection connection = *opened;
    // Proves that the window's session carries statements, not just that the handshake went
    // through.
    std::string through = co_await first_cell(connection, "SELECT 'through'::text");
    EXPECT_EQ(through, "through");
    // The SSH server opened the channel to the database server.
    EXPECT_NE(s.ssh->log().find("target 127.0.0.1 port " + std::to_string(s.postgres->port())), std::string::npos);

    // The database settings are right and the SSH password is wrong, so the failure belongs to the
    // proxy and must be shown as the proxy's.
    auto wrong = postgres_config(ssh_proxy(config::SshPasswordAuth{"not the password"}));
    auto refused = co_await database_connect(wrong);
    CO_ASSERT(!refused.has_value());
    EXPECT_EQ(refused.error().display(), "SSH proxy error: Authenticate failed");
  }());
}

// Stop on a tunnelled session sends its CancelRequest through a new stream of the same SSH
// tunnel (the server is reached only through it): the statement ends with the server's cancel
// error at once, and the session goes on.
TEST_F(Tunnelled, StopCancelsATunnelledPostgresStatementThroughTheTunnel) {
  core::run_until_complete([]() -> Task<void> {
    auto& s = Servers::get();
    auto config = postgres_config(key_proxy());
    auto opened = co_await database_connect(config);
    CO_ASSERT(opened.has_value());
    DatabaseConnection connection = *opened;
    // A finished statement shows that the session is fully set up, so its channel is already in
    // the log when the count below is taken.
    EXPECT_EQ(co_await first_cell(connection, "SELECT 'ready'::text"), "ready");
    // Counts the channels opened to the database server so far by counting their lines in the log.
    // The search goes on one character after each hit, so each line is counted once.
    const auto channels = [&] {
      const std::string log = s.ssh->log(), mark = "target 127.0.0.1 port " + std::to_string(s.postgres->port());
      std::size_t n = 0;
      for (auto at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) ++n;
      return n;
    };
    const std::size_t before = channels();

    // Shared with the detached coroutine, which may not be finished when this body looks at it.
    // The optional stays empty until the statement has ended.
    auto finished = std::make_shared<std::optional<Result<SqlQueryResult, DatabaseError>>>();
    // Captures nothing and takes what it needs as parameters, which the coroutine's frame keeps.
    // The detached run therefore does not depend on locals of this body.
    auto query = [](DatabaseConnection c,
                    std::shared_ptr<std::optional<Result<SqlQueryResult, DatabaseError>>> out) -> Task<void> {
      *out = co_await database_query(std::move(c), "SELECT pg_sleep(60)");
    };
    boost::asio::co_spawn(co_await boost::asio::this_coro::executor, query(connection, finished), boost::asio::detached);
    const auto started = std::chrono::steady_clock::now();
    Result<CancelOutcome, DatabaseError> outcome = CancelOutcome::Idle;
    // At most 500 rounds of 20 ms, about ten seconds, and fewer if the statement ends by itself.
    for (int tries = 0; tries < 500 && !finished->has_value(); ++tries) {
      co_await core::sleep_for(std::chrono::milliseconds(20));
      // The first ten rounds just wait, about 200 ms, to let the statement reach the server before
      // it is stopped.
      if (tries < 10) continue;
      auto copy = connection;
      outcome = co_await database_cancel(std::move(copy));
      // Idle means that the statement was not yet running, so the loop tries again. Another
      // answer, or a failure, settles it and is checked below.
      if (!outcome || *outcome != CancelOutcome::Idle) break;
    }
    CO_ASSERT(outcome.has_value());
    EXPECT_EQ(*outcome, CancelOutcome::Sent);
    while (!finished->has_value()) co_await core::sleep_for(std::chrono::milliseconds(20));
    // Thirty seconds is half of the statement's sleep, which leaves room for a slow machine and
    // still tells a cancelled statement from one that ran to its end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << "not the minute of pg_sleep";
    CO_ASSERT(!finished->value().has_value());
    // These are the server's own words, so the statement was cancelled there and not merely
    // abandoned by the client.
    EXPECT_NE(finished->value().error().display().find("canceling statement due to user request"), std::string::npos)
        << finished->value().error().display();
    // One channel more than before: the cancel went through the SSH server, and the session did
    // not have to be opened again.
    EXPECT_EQ(channels(), before + 1) << "the cancel took a channel of the tunnel";
    EXPECT_EQ(co_await first_cell(connection, "SELECT 'after'::text"), "after");
  }());
}

TEST_F(Tunnelled, MariaDbRunsThroughALocalForward) {
  core::run_until_complete([]() -> Task<void> {
    // TLS is off, so this test covers the forward alone. The test after this one adds the
    // certificate check.
    auto config = mariadb_config("127.0.0.1", config::MySqlTlsMode::Disabled);
    auto opened = co_await database_connect(config);
    CO_ASSERT(opened.has_value());
    DatabaseConnection connection = *opened;
    std::string forwarded = co_await first_cell(connection, "SELECT 'forwarded'");
    EXPECT_EQ(forwarded, "forwarded");
    // The client dials a local port, so the server's own port in the log shows that the SSH server
    // made the last step.
    EXPECT_NE(Servers::get().ssh->log().find("target 127.0.0.1 port " + std::to_string(Servers::get().mariadb->port())),
              std::string::npos);
  }());
}

TEST_F(Tunnelled, VerifiedTlsThroughTheForwardChecksTheConfiguredHostNotTheForward) {
  core::run_until_complete([]() -> Task<void> {
    // The certificate names localhost: reached as "localhost" through the forward, it verifies.
    auto config = mariadb_config("localhost", config::MySqlTlsMode::RequiredVerify);
    auto named = co_await database_connect(config);
    // CO_ASSERT prints just its condition, so the error's text is added first.
    if (!named) ADD_FAILURE() << named.error().display();
    CO_ASSERT(named.has_value());
    DatabaseConnection connection = *named;
    std::string verified = co_await first_cell(connection, "SELECT 'verified'");
    EXPECT_EQ(verified, "verified");
    // Configured as 127.0.0.1, which the certificate does not name, it is refused, although the
    // client dials 127.0.0.1 in both cases.
    auto address_config = mariadb_config("127.0.0.1", config::MySqlTlsMode::RequiredVerify);
    // The server, the forward and the authority are the same as above. The configured name alone
    // differs, so the refusal must come from the name check.
    auto by_address = co_await database_test(address_config);
    CO_ASSERT(!by_address.has_value());
    // The error names the configured host that the certificate does not cover.
    EXPECT_NE(by_address.error().display().find("127.0.0.1"), std::string::npos) << by_address.error().display();
  }());
}

TEST_F(Tunnelled, QuenbaseConnectionsAndTheirReconnectsRunThroughTheSshServer) {
  // Lives outside the coroutine, so it is still there for as long as connections to it may be.
  quenbase::testing::ScriptedQuenbase quenbase;
  const std::uint16_t port = quenbase.port();
  // The server and its port are passed as parameters, which the coroutine's frame copies, instead
  // of being captured.
  core::run_until_complete([](quenbase::testing::ScriptedQuenbase* server, std::uint16_t port) -> Task<void> {
    config::QuenbaseConfig record;
    record.host = "127.0.0.1";
    record.port = port;
    record.path = ":memory:";
    record.password = "secret";
    // Run when a session opens. The last session's requests are checked for it below, to show that
    // a reconnect prepares its session in the same way.
    record.initial = "CREATE TABLE t(a)";
    record.proxy = key_proxy();
    const config::ConnectionConfig config(std::in_place_index<config::kind_index(config::DatabaseKind::Quenbase)>, record);
    // This is the server's session 0, and the window's, opened next, is session 1. The indexes
    // below rely on that order.
    auto version = co_await database_test(config);
    EXPECT_TRUE(version) << version.error().display();
    auto opened = co_await database_connect(config);
    CO_ASSERT(opened.has_value());
    DatabaseConnection connection = *opened;
    std::string through = co_await first_cell(connection, "SELECT 'through'");
    EXPECT_EQ(through, "through");
    EXPECT_NE(Servers::get().ssh->log().find("target 127.0.0.1 port " + std::to_string(port)), std::string::npos);

    // The server ends every connection: the next statement fails, and the reconnect opens a new
    // channel through the tunnel.
    server->drop_connections();
    // The server's side is gone (the window's session is the second) before the next statement.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits for at most ten seconds. Without the wait, the next statement could be sent while the
    // old connection still looked alive on the server's side.
    while (!server->sessions().at(1).ended && std::chrono::steady_clock::now() < deadline)
      co_await core::sleep_for(std::chrono::milliseconds(10));
    CO_ASSERT(server->sessions().at(1).ended);
    // The statement that meets the dead connection is lost: it is answered with an error and not
    // run again on the new session.
    std::string broken = co_await first_cell(connection, "SELECT 'lost'");
    // rfind with position 0 matches at the start only, so this is a prefix check. The rest of the
    // message is left open.
    EXPECT_EQ(broken.rfind("error: IO Error: ", 0), 0u) << broken;
    // The reconnect runs beside the failed statement; the statements after it wait their turn.
    std::string again;
    const auto reconnected = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Statements may fail until the new session is up, so their errors are ignored and the
    // statement is repeated every 50 ms or so, for up to 20 seconds.
    while (again != "again" && std::chrono::steady_clock::now() < reconnected) {
      co_await core::sleep_for(std::chrono::milliseconds(50));
      again = co_await first_cell(connection, "SELECT 'again'");
    }
    EXPECT_EQ(again, "again");
    const auto sessions = server->sessions();
    // Exactly three: the repeated statements above shared one reconnect and did not open a session
    // each.
    CO_ASSERT(sessions.size() == 3u);  // the test's, the window's, the reconnect's
    // The new session's first request is the configured initial statement, so table t exists
    // before the window's statements run.
    EXPECT_EQ(sessions[2].requests.front().texts, std::vector<std::string>{"CREATE TABLE t(a)"});

    // A copy of the record with the proxy swapped. The connect must fail at the SSH login, with
    // the same text that PostgreSQL gives.
    auto wrong = record;
    wrong.proxy = ssh_proxy(config::SshPasswordAuth{"not the password"});
    const config::ConnectionConfig refused_config(std::in_place_index<config::kind_index(config::DatabaseKind::Quenbase)>, wrong);
    auto refused = co_await database_connect(refused_config);
    CO_ASSERT(!refused.has_value());
    EXPECT_EQ(refused.error().display(), "SSH proxy error: Authenticate failed");
  }(&quenbase, port));
}

TEST_F(Tunnelled, RqliteRequestsRunThroughTheSshServer) {
  httptest::ScriptedServer server;
  // One handler serves both requests of a Test: the status document with the versions, and a small
  // result for the other path.
  server.set_handler([](const httptest::ReceivedRequest& r) {
    if (r.path == "/status")
      return httptest::Reply::json(200, R"({"build": {"version": "v8"}, "store": {"sqlite3": {"version": "3.46"}}})");
    return httptest::Reply::json(200, R"({"results": [{"columns": ["1"], "types": ["integer"], "values": [[1]]}]})");
  });
  const std::uint16_t port = server.port();
  core::run_until_complete([port]() -> Task<void> {
    auto& s = Servers::get();
    config::RqliteConfig record;
    record.host = "127.0.0.1";
    record.port = port;
    record.proxy = key_proxy();
    const config::ConnectionConfig config(record);
    auto version = co_await database_test(config);
    CO_ASSERT(version.has_value());
    // Both numbers come from the status document: build version "v8" as it stands, and SQLite's
    // "3.46" with a v put before it.
    EXPECT_EQ(*version, "rqlite: v8, SQLite: v3.46");
    EXPECT_NE(s.ssh->log().find("target 127.0.0.1 port " + std::to_string(port)), std::string::npos);

    // `config` holds a copy of the record, so changing the proxy here affects the second test
    // alone.
    record.proxy = ssh_proxy(config::SshPasswordAuth{"not the password"});
    auto refused = co_await database_test(config::ConnectionConfig(record));
    CO_ASSERT(!refused.has_value());
    // The HTTP client reports the proxy's failure as the cause of a failed connect. The URL shows
    // the configured host and port, since these requests use a connector and not a local forward.
    EXPECT_EQ(refused.error().display(), "HTTP: kind=connect, cause=SSH proxy error: Authenticate failed, url=http://127.0.0.1:" +
                                             std::to_string(port) + "/db/request?blob_array&timings");
  }());
  // Both requests belong to the first test. The refused one failed at the SSH login and never
  // reached the server.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(Tunnelled, DatabricksSessionsRunThroughTheSshServer) {
  databricks::testing::ScriptedWarehouse warehouse;
  // The same reply serves whichever statement is executed: one finished result with one text
  // column and the single cell "tunnelled". The call's sequence number is passed back, so that the
  // reply belongs to its request.
  warehouse.always("ExecuteStatement", [](const databricks::testing::Call& call) {
    using namespace databricks::testing;
    return ScriptedWarehouse::ok(reply("ExecuteStatement", call.sequence,
                                       St({{2, operation_handle(true)},
                                           {1281, St({{1, finished()},
                                                      {2, metadata(schema({{"info", 7}}))},
                                                      {3, page({string_column({"tunnelled"})})},
                                                      {4, St()}})}})));
  });
  core::run_until_complete([](std::uint16_t port) -> Task<void> {
    config::DatabricksConfig record;
    // The warehouse speaks HTTPS, so here a TLS connection runs inside the SSH channel.
    record.protocol = config::HttpProtocol::https;
    record.host = "127.0.0.1";
    record.port = port;
    record.http_path = "/sql/1.0/warehouses/w1";
    record.auth = config::DatabricksToken{"dapi-token"};  // the scripted warehouse's token
    // The certificate is not checked here. This test is about the way through the tunnel, and the
    // MariaDB test above covers the host check.
    record.allow_invalid_certs = true;
    record.proxy = key_proxy();
    const config::ConnectionConfig config(record);
    auto version = co_await database_test(config);
    EXPECT_TRUE(version) << version.error().display();
    if (version) {
      // The scripted cell came back as the version, so request and reply both passed through the
      // channel.
      EXPECT_EQ(*version, "tunnelled");
    }
  }(warehouse.port()));
  // The answer alone would also arrive over a direct connection, since the server is on loopback.
  // The log line proves that the SSH server carried it.
  EXPECT_NE(Servers::get().ssh->log().find("target 127.0.0.1 port " + std::to_string(warehouse.port())), std::string::npos);
}

}  // namespace
}  // namespace tessalune::database
