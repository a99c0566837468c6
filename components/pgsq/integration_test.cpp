// The client against a real PostgreSQL 15 started here: initdb in a temporary folder owned
// by the postgres user, a free loopback port, TLS with certificates made by openssl, and
// one login role per authentication method.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pgsq/decode.hpp"
#include "pgsq/lib.hpp"
#include "testsupport/run.hpp"
#include "testsupport/servers.hpp"

namespace tessalune::pgsq {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace ts = tessalune::testsupport;

// One server for the whole binary, started on first use.
class Server {
 public:
  // The constructor runs on the first call only, so a failed start is not tried again: each later
  // test sees the same error text.
  static Server& get() {
    static Server server;
    return server;
  }
  std::string error;  // empty when the server runs
  // Stays 0 until the server has started.
  std::uint16_t port = 0;
  std::string ca_pem, client_cert_pem, client_key_pem;

 private:
  // Works in a fixed order: certificates, their ownership, the server whose settings name those
  // files, then the roles. The first failure is kept in error and ends the work, since a
  // constructor has no result to return.
  Server() {
    if (auto found = ts::require_program("openssl"); !found) {
      error = found.error();
      return;
    }
    tls_.emplace("pgsq-it-tls");
    if (auto made = make_certificates(tls_->path()); !made.empty()) {
      error = made;
      return;
    }
    // The server reads its key only when its own user owns it.
    if (auto owned = tls_->chown_to("postgres"); !owned) {
      error = owned.error();
      return;
    }
    const fs::path t = tls_->path();
    // Each login role has one rule, so the choice of user picks the authentication method.
    // certuser and tlsonly have only hostssl rules, which a plain connection never matches. The
    // role "odd,name=x" holds the two characters that SCRAM messages reserve, a comma and an
    // equals sign.
    auto started = ts::PostgresServer::start(
        {.prefix = "pgsq-it",
         .hba_lines = {"host all postgres 127.0.0.1/32 trust", "host all trustuser 127.0.0.1/32 trust",
                       "host all pwuser 127.0.0.1/32 password", "host all md5user 127.0.0.1/32 md5",
                       "host all scramuser 127.0.0.1/32 scram-sha-256", "host all \"odd,name=x\" 127.0.0.1/32 scram-sha-256",
                       "hostssl all certuser 127.0.0.1/32 cert", "hostssl all tlsonly 127.0.0.1/32 trust"},
         .conf_lines = {"ssl = on", "ssl_cert_file = '" + (t / "server.crt").string() + "'",
                        "ssl_key_file = '" + (t / "server.key").string() + "'",
                        "ssl_ca_file = '" + (t / "ca.crt").string() + "'"}});
    if (!started) {
      error = "postgres did not start: " + started.error();
      return;
    }
    server_.emplace(std::move(*started));
    port = server_->port();
    // password_encryption affects the CREATE ROLE statements after it, so the order matters.
    // md5user needs an md5 hash stored: with a SCRAM secret the server would run SCRAM even under
    // the md5 rule, and the md5 exchange would go untested.
    auto roles = server_->psql({"-c",
                                "CREATE ROLE trustuser LOGIN; CREATE ROLE pwuser LOGIN PASSWORD 'pw-secret';"
                                "SET password_encryption = 'md5'; CREATE ROLE md5user LOGIN PASSWORD 'md5-secret';"
                                "SET password_encryption = 'scram-sha-256'; CREATE ROLE scramuser LOGIN PASSWORD 'scram-secret';"
                                "CREATE ROLE \"odd,name=x\" LOGIN PASSWORD 'odd-secret';"
                                "CREATE ROLE certuser LOGIN; CREATE ROLE tlsonly LOGIN;"});
    if (roles.exit_code != 0) error = "creating the test roles failed: " + roles.output;
  }

  // Returns an empty text on success, otherwise the reason. The CA is made first because it signs
  // both the server's and the client's certificate.
  std::string make_certificates(const fs::path& d) {
    // The temporary stream closes at the end of this statement, so the file is complete before
    // openssl reads it. It names localhost only, which the host name checks in the TLS tests rely
    // on.
    std::ofstream(d / "san.ext") << "subjectAltName=DNS:localhost";
    // File names are relative to the folder each step runs in. -nodes leaves the keys without a
    // passphrase, so the server can start unattended. The client's common name must equal the role
    // certuser, because cert authentication compares the two. The final chmod is needed because
    // PostgreSQL refuses a key file of its own user that others can read.
    const std::vector<std::vector<std::string>> steps = {
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.crt", "-days", "2", "-subj",
         "/CN=pgsq-test-ca"},
        {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj",
         "/CN=localhost"},
        {"openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial", "-out",
         "server.crt", "-days", "2", "-extfile", "san.ext"},
        {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "client.key", "-out", "client.csr", "-subj",
         "/CN=certuser"},
        {"openssl", "x509", "-req", "-in", "client.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial", "-out",
         "client.crt", "-days", "2"},
        {"chmod", "600", "server.key"},
    };
    // Stops at the first failing step, as the later ones read the files of the earlier ones.
    for (const auto& step : steps)
      if (auto r = ts::run_command({.argv = step, .cwd = d}); r.exit_code != 0)
        return "openssl could not make the test certificates: " + r.output;
    ca_pem = testsupport::read_file(d / "ca.crt");
    client_cert_pem = testsupport::read_file(d / "client.crt");
    client_key_pem = testsupport::read_file(d / "client.key");  // openssl 3 writes PKCS#8
    return {};
  }

  // Declared before the server so that the server stops before its key goes.
  std::optional<ts::TempDir> tls_;
  std::optional<ts::PostgresServer> server_;
};

// A macro because ASSERT_TRUE returns from the function it stands in; inside a helper it would
// leave only the helper, and the test would go on without a server.
#define REQUIRE_SERVER() ASSERT_TRUE(Server::get().error.empty()) << Server::get().error

// The base configuration that tests adjust: TCP to the address in the hba rules, with TLS off. It
// reads the server's port, so call it after REQUIRE_SERVER.
PgConfig config_for(std::string user, std::optional<std::string> password = std::nullopt) {
  PgConfig c = pg_config_default();
  c.host = "127.0.0.1";
  c.port = Server::get().port;
  c.user = std::move(user);
  c.database = "postgres";
  c.password = std::move(password);
  c.application_name = "Tessalune";
  c.tls_mode = PostgresTlsMode::Disabled;
  return c;
}

// Awaits `task` into `out`; results need not be default-constructible this way.
template <class T>
Task<void> store(Task<T> task, std::optional<T>* out) {
  // The task is held by value in this coroutine's frame, but `out` is a bare pointer: its target
  // must live until the I/O context has finished running.
  out->emplace(co_await std::move(task));
}

// One I/O context for every test: a session's socket stays bound to the context it was
// opened on, so connect and the queries after it must share one.
asio::io_context& test_io() {
  static asio::io_context io;
  return io;
}

// Takes a function so that the task is built with the shared context's executor. Callers spell out
// T because it cannot be deduced from a lambda.
template <class T>
T run(std::function<Task<T>(asio::any_io_executor)> make) {
  return testsupport::run_on(test_io(), make(test_io().get_executor()));
}

// The lambda keeps its own copy of the configuration, and run holds the lambda until the connect
// has finished.
Result<PgClient, PgError> connect(PgConfig config) {
  return run<Result<PgClient, PgError>>([config](asio::any_io_executor ex) { return pg_connect(ex, config); });
}

// Only a pointer to the client is captured, which is enough because the call blocks until the
// results are in. The SQL text is copied into the lambda.
Result<std::vector<PgQueryResult>, PgError> query(PgClient& client, std::string sql) {
  PgClient* c = &client;
  return run<Result<std::vector<PgQueryResult>, PgError>>([c, sql](asio::any_io_executor) { return pg_read_results(*c, sql); });
}

// The first cell of the first Rows entry, as text.
std::optional<std::string> first_cell(const std::vector<PgQueryResult>& results) {
  // Entries that are not Rows are skipped. No Rows entry, an empty first one and an SQL NULL all
  // give nullopt, so a test that must tell them apart has to look at the results itself.
  for (const auto& r : results)
    if (const auto* rows = std::get_if<PgRows<FieldDescription>>(&r)) {
      if (rows->rows.empty()) return std::nullopt;
      auto cell = rows->rows[0].cell(0);
      return cell ? std::optional<std::string>(*cell) : std::nullopt;
    }
  return std::nullopt;
}

// Opens a new connection on each call. The checks that call it again after << do so only when they
// fail, because gtest evaluates the message only then.
std::string connect_error(PgConfig config) {
  auto c = connect(std::move(config));
  return c ? std::string("<connected>") : c.error().display();
}

TEST(PgAuthentication, EachMethodLogsIn) {
  REQUIRE_SERVER();
  struct Case {
    const char* user;
    const char* password;
  };
  for (Case c : {Case{"trustuser", nullptr}, Case{"pwuser", "pw-secret"}, Case{"md5user", "md5-secret"},
                 Case{"scramuser", "scram-secret"}, Case{"odd,name=x", "odd-secret"}}) {
    // A null pointer becomes no password at all, which differs from an empty one in the
    // configuration.
    auto client = connect(config_for(c.user, c.password ? std::optional<std::string>(c.password) : std::nullopt));
    ASSERT_TRUE(client.has_value()) << c.user << ": " << client.error().display();
    auto who = query(*client, "SELECT current_user");
    ASSERT_TRUE(who.has_value()) << who.error().display();
    // Asking the server for the user shows that the name arrived whole, including the one with a
    // comma and an equals sign.
    EXPECT_EQ(first_cell(*who), std::optional<std::string>(c.user));
  }
}

TEST(PgAuthentication, WrongPasswordsAreTheServersError) {
  REQUIRE_SERVER();
  for (const char* user : {"pwuser", "md5user", "scramuser"}) {
    // 28P01 is PostgreSQL's code for an invalid password. The text goes straight from the severity
    // to the code because pg_error_response_text leaves out the V field between them.
    const std::string e = connect_error(config_for(user, std::string("wrong")));
    EXPECT_TRUE(e.starts_with("Severity: FATAL, Code: 28P01, Message: password authentication failed for user")) << e;
  }
  // No password for SCRAM: the exchange runs with the empty text and the server refuses it.
  EXPECT_TRUE(connect_error(config_for("scramuser")).starts_with("Severity: FATAL")) << connect_error(config_for("scramuser"));
}

TEST(PgSession, StartupParametersTakeEffect) {
  REQUIRE_SERVER();
  auto client = connect(config_for("trustuser"));
  ASSERT_TRUE(client.has_value()) << client.error().display();
  // All five settings come back in one cell. They are joined by bars because the DateStyle value
  // has a comma of its own.
  auto r = query(*client,
                 "SELECT current_setting('DateStyle') || '|' || current_setting('TimeZone') || '|' || "
                 "current_setting('application_name') || '|' || current_setting('extra_float_digits') || '|' || "
                 "current_setting('client_encoding')");
  ASSERT_TRUE(r.has_value()) << r.error().display();
  // ServerTextsDecodeByType depends on these values too: the date style and time zone fix its
  // timestamp text, and extra_float_digits keeps its floats exact.
  EXPECT_EQ(first_cell(*r), std::optional<std::string>("ISO, MDY|UTC|Tessalune|2|UTF8"));
}

TEST(PgTls, ModesNegotiateAndCheckAsConfigured) {
  REQUIRE_SERVER();
  auto tls = [](PostgresTlsMode mode, std::string host, bool with_root) {
    PgConfig c = config_for("tlsonly");
    c.tls_mode = mode;
    c.host = std::move(host);
    // Adds the test CA alone; the two empty arguments leave the client without a certificate of
    // its own.
    if (with_root) c = *pg_config_with_pem(c, std::nullopt, std::nullopt, Server::get().ca_pem);
    return c;
  };
  // Plain modes never try TLS: the TLS-only role is refused by the server.
  for (auto mode : {PostgresTlsMode::Disabled, PostgresTlsMode::Allow}) {
    // The CA is supplied here as well, so having one does not switch TLS on. 28000 is the server's
    // answer when no hba rule fits the connection.
    const std::string e = connect_error(tls(mode, "127.0.0.1", true));
    EXPECT_TRUE(e.starts_with("Severity: FATAL, Code: 28000")) << e;
  }
  // Unchecked modes accept a certificate from an unknown CA; VerifyCa ignores the host name.
  struct Accepted {
    PostgresTlsMode mode;
    const char* host;
    bool root;
  };
  // Preferred and Required connect without knowing the CA. VerifyCa gets the CA but an address the
  // certificate does not name, and VerifyFull needs both the CA and the matching name.
  for (Accepted a :
       {Accepted{PostgresTlsMode::Preferred, "127.0.0.1", false}, Accepted{PostgresTlsMode::Required, "127.0.0.1", false},
        Accepted{PostgresTlsMode::VerifyCa, "127.0.0.1", true}, Accepted{PostgresTlsMode::VerifyFull, "localhost", true}}) {
    auto client = connect(tls(a.mode, a.host, a.root));
    ASSERT_TRUE(client.has_value()) << static_cast<int>(a.mode) << ": " << client.error().display();
    // Asks the server whether this very session is encrypted, instead of trusting the client's own
    // view.
    auto ssl = query(*client, "SELECT ssl::text FROM pg_stat_ssl WHERE pid = pg_backend_pid()");
    ASSERT_TRUE(ssl.has_value());
    EXPECT_EQ(first_cell(*ssl), std::optional<std::string>("true"));
  }
  // The host name matches here, so the failure comes from the missing CA alone.
  const std::string untrusted = connect_error(tls(PostgresTlsMode::VerifyCa, "localhost", false));
  EXPECT_TRUE(untrusted.starts_with("TLS error: connect failed, certificate verify failed")) << untrusted;
  // The certificate names localhost only.
  const std::string wrong_host = connect_error(tls(PostgresTlsMode::VerifyFull, "127.0.0.1", true));
  EXPECT_TRUE(wrong_host.starts_with("TLS error: connect failed, certificate verify failed")) << wrong_host;
}

TEST(PgTls, ClientCertificateLogin) {
  REQUIRE_SERVER();
  // The role has only a cert rule, so the client certificate takes the place of a password.
  PgConfig c = config_for("certuser");
  c.tls_mode = PostgresTlsMode::VerifyFull;
  c.host = "localhost";
  auto with_identity = pg_config_with_pem(c, Server::get().client_cert_pem, Server::get().client_key_pem, Server::get().ca_pem);
  ASSERT_TRUE(with_identity.has_value()) << with_identity.error().display();
  auto client = connect(*with_identity);
  ASSERT_TRUE(client.has_value()) << client.error().display();

  auto without = pg_config_with_pem(c, std::nullopt, std::nullopt, Server::get().ca_pem);
  // The handshake itself succeeds without a client certificate. The refusal comes later, from the
  // authentication rule, and is therefore a Server error and not a TLS one.
  EXPECT_TRUE(connect_error(*without).starts_with("Severity: FATAL")) << connect_error(*without);

  // A key that is not the certificate's is refused before anything is opened.
  auto mismatched = pg_config_with_pem(c, Server::get().ca_pem, Server::get().client_key_pem, std::nullopt);
  // The CA's certificate was paired with the client's key: each is valid PEM, but they do not
  // belong together. No connect is made, so the error comes from pg_config_with_pem itself.
  ASSERT_FALSE(mismatched.has_value());
  EXPECT_TRUE(mismatched.error().display().starts_with("TLS error: invalid client certificate, "))
      << mismatched.error().display();
}

TEST(PgSession, InitialStatementRunsOnceAndCanFailTheConnect) {
  REQUIRE_SERVER();
  PgConfig c = config_for("trustuser");
  // An empty initial statement must not stop the connect.
  c.initial = "";
  EXPECT_TRUE(connect(c).has_value());
  c.initial = "SET search_path TO pgsq_initial";
  auto client = connect(c);
  ASSERT_TRUE(client.has_value());
  // The setting made by the initial statement is still in force for later queries on the same
  // session.
  EXPECT_EQ(first_cell(*query(*client, "SHOW search_path")), std::optional<std::string>("pgsq_initial"));
  c.initial = "SELEC 1";
  // 42601 is a syntax error. The login had already succeeded, so the severity is ERROR and not
  // FATAL, yet the connect as a whole fails with the statement's error.
  EXPECT_TRUE(connect_error(c).starts_with("Severity: ERROR, Code: 42601")) << connect_error(c);
}

TEST(PgResults, ExchangesAgainstTheServer) {
  REQUIRE_SERVER();
  // Uses the superuser because PostgreSQL 15 does not let ordinary roles create tables in the
  // public schema by default.
  auto client = connect(config_for("postgres"));
  ASSERT_TRUE(client.has_value()) << client.error().display();

  auto two = query(*client, "SELECT 1; SELECT NULL::text, ''::text");
  ASSERT_TRUE(two.has_value());
  // Each SELECT gives two entries with its Rows first, so the second statement's rows are at index
  // 2.
  ASSERT_EQ(two->size(), 4u);
  const auto& second = std::get<PgRows<FieldDescription>>((*two)[2]);
  // A null cell and an empty text must stay apart: nullopt for the first, an empty view for the
  // second.
  EXPECT_EQ(second.rows[0].cell(0), std::nullopt);
  EXPECT_EQ(second.rows[0].cell(1), std::optional<std::string_view>(""));

  // Texts without a statement succeed with no entries at all.
  for (std::string empty : {"", "   ", "-- only a comment"}) {
    auto r = query(*client, empty);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_TRUE(r->empty());
  }
  auto drop = query(*client, "DROP TABLE IF EXISTS pgsq_missing");
  ASSERT_TRUE(drop.has_value());
  // The server also sends a notice that the table does not exist; it must not add an entry.
  EXPECT_EQ(drop->size(), 1u);

  // One Query is one implicit transaction: the insert is undone by the later error.
  ASSERT_TRUE(query(*client, "CREATE TABLE pgsq_t (a int)").has_value());
  auto failed = query(*client, "INSERT INTO pgsq_t VALUES (1); SELECT * FROM pgsq_missing");
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(
      failed.error().display().starts_with("Severity: ERROR, Code: 42P01, Message: relation \"pgsq_missing\" does not exist"))
      << failed.error().display();
  // Besides the undone insert, this shows that the session still answers after a Server error.
  EXPECT_EQ(first_cell(*query(*client, "SELECT count(*) FROM pgsq_t")), std::optional<std::string>("0"));

  auto inserted = query(*client, "INSERT INTO pgsq_t SELECT generate_series(1, 5)");
  ASSERT_TRUE(inserted.has_value());
  // The count is taken from the command's completion, as an INSERT without RETURNING sends no
  // rows.
  EXPECT_EQ(std::get<PgCommand>((*inserted)[0]).rows, 5u);

  // A Query larger than both socket buffers, and a result of many messages.
  const std::string long_text(20000, 'x');
  EXPECT_EQ(first_cell(*query(*client, "SELECT '" + long_text + "'")), std::optional<std::string>(long_text));
  auto many = query(*client, "SELECT g, md5(g::text) FROM generate_series(1, 50000) g");
  ASSERT_TRUE(many.has_value());
  EXPECT_EQ(std::get<PgRows<FieldDescription>>((*many)[0]).rows.size(), 50000u);

  // COPY is not spoken: the sequence error names the message, and the stream is then out of step.
  auto copy = query(*client, "COPY pgsq_t FROM STDIN");
  // Keep this exchange last in the test: the client cannot be used for another query afterwards.
  ASSERT_FALSE(copy.has_value());
  EXPECT_NE(copy.error().display().find("but received 'CopyInResponse"), std::string::npos) << copy.error().display();
}

// A CancelRequest with the session's key stops its running statement on the server: the
// statement fails with the server's cancel error, and the session answers the next one.
TEST(PgCancel, StopsTheRunningStatementOnTheServer) {
  REQUIRE_SERVER();
  auto client = connect(config_for("postgres"));
  ASSERT_TRUE(client.has_value()) << client.error().display();
  // Without the key that the server hands out at start-up, no cancel request can be made.
  ASSERT_TRUE(client->socket.cancel_key());
  const PgCancelKey key = *client->socket.cancel_key();
  PgClient* c = &client.value();
  asio::io_context& io = test_io();
  // An io_context that ran out of work stays stopped, and run() would return at once. Earlier
  // calls may have left the shared one in that state.
  io.restart();
  std::optional<Result<std::vector<PgQueryResult>, PgError>> slept;
  std::optional<Result<void, PgError>> cancelled;
  // Only queued here; nothing runs before io.run(), so both coroutines are in place when the
  // statement starts.
  asio::co_spawn(io, store(pg_read_results(*c, "SELECT pg_sleep(60)"), &slept), asio::detached);
  asio::co_spawn(
      io,
      [&]() -> Task<void> {
        // Gives the statement time to start. A cancel that arrives while the session is idle has
        // no effect, and the sleep would then last its full 60 seconds.
        asio::steady_timer pause(io, std::chrono::milliseconds(300));
        co_await pause.async_wait(asio::use_awaitable);
        // The request names the server's address again because it travels on a connection of its
        // own, not on the busy session.
        cancelled = co_await pg_send_cancel(io.get_executor(), "127.0.0.1", Server::get().port, key);
      },
      asio::detached);
  // Returns when both coroutines have ended, so the two results can be read afterwards. The lambda
  // refers to locals of this test, which must outlive this call.
  io.run();
  ASSERT_TRUE(cancelled && slept);
  EXPECT_TRUE(cancelled->has_value()) << cancelled->error().display();
  ASSERT_FALSE(slept->has_value());
  EXPECT_NE(slept->error().display().find("canceling statement due to user request"), std::string::npos)
      << slept->error().display();
  auto after = query(*client, "SELECT 7");
  ASSERT_TRUE(after.has_value()) << after.error().display();
  EXPECT_EQ(first_cell(*after), std::optional<std::string>("7"));
}

// Feeds cells from a live server through the decoder, with the column types taken from the row
// description, so the SQL casts decide which branch runs.
TEST(PgDecode, ServerTextsDecodeByType) {
  REQUIRE_SERVER();
  auto client = connect(config_for("postgres"));
  ASSERT_TRUE(client.has_value());
  auto r = query(*client,
                 "SELECT true, (-32768)::int2, 9223372036854775807::int8, 'NaN'::float8, 1.5::float4, '\\x00ff'::bytea, "
                 "'{\"b\": [1, 2], \"a\": {}}'::jsonb, '{\"b\":1}'::json, 4294967295::oid, "
                 "'2024-01-02 03:04:05+02'::timestamptz, 0.1::float8, NULL::int4");
  ASSERT_TRUE(r.has_value()) << r.error().display();
  const auto& rows = std::get<PgRows<FieldDescription>>((*r)[0]);
  std::vector<CellValue> cells;
  for (std::size_t k = 0; k < rows.columns.size(); ++k) {
    // Format code 0 means text in the PostgreSQL protocol, and any other value would make the
    // decoder refuse the cell.
    PgColumn column{rows.columns[k].name, PgTypeKnown{rows.columns[k].type_oid}, rows.columns[k].format == 0};
    auto v = pg_decode_text_value(column, rows.rows[0].cell(k));
    ASSERT_TRUE(v.has_value()) << k << ": " << v.error().display();
    cells.push_back(*v);
  }
  EXPECT_EQ(cells[0], CellValue{true});
  EXPECT_EQ(cells[1], CellValue{std::int16_t{-32768}});
  EXPECT_EQ(cells[2], CellValue{INT64_MAX});
  EXPECT_TRUE(std::isnan(std::get<double>(cells[3])));
  EXPECT_EQ(cells[4], CellValue{1.5f});
  EXPECT_EQ(cells[5], (CellValue{CellBlob{{0x00, 0xFF}}}));
  // The literal listed b before a; the decoded text has them in name order, with the empty object
  // kept on one line.
  EXPECT_EQ(cells[6], CellValue{std::string("{\n  \"a\": {},\n  \"b\": [\n    1,\n    2\n  ]\n}")});
  EXPECT_EQ(cells[7], CellValue{std::string("{\"b\":1}")});
  EXPECT_EQ(cells[8], CellValue{std::uint32_t{4294967295u}});
  // 03:04:05 at +02 is 01:04:05 in UTC. The cell stays text, in the form the server wrote it.
  EXPECT_EQ(cells[9], CellValue{std::string("2024-01-02 01:04:05+00")});  // TimeZone UTC, DateStyle ISO
  EXPECT_EQ(cells[10], CellValue{0.1});                                   // extra_float_digits keeps it exact
  EXPECT_EQ(cells[11], CellValue{CellNull{}});
}

TEST(PgTransport, ConnectFailuresAreIoErrors) {
  REQUIRE_SERVER();
  PgConfig c = config_for("trustuser");
  c.port = ts::free_port();  // nothing listens there
  EXPECT_TRUE(connect_error(c).starts_with("IO error: ")) << connect_error(c);
  // The top-level domain .invalid is reserved and never resolves, so this fails at the name
  // lookup, whereas the case above fails at the connect.
  c.host = "no-such-host.invalid";
  EXPECT_TRUE(connect_error(c).starts_with("IO error: ")) << connect_error(c);
}

// Stands in for the SSH tunnel: records the target it is asked for and reaches the test
// server over loopback, whatever the host name.
class LoopbackTunnel final : public PgTunnel {
 public:
  // With a failure text, every open_stream call fails with it as a Proxy error; without one, calls
  // go through to the test server.
  explicit LoopbackTunnel(std::optional<std::string> failure = std::nullopt) : failure_(std::move(failure)) {}
  // Mutable because open_stream is const but has to record what it was asked for.
  mutable std::string asked_host;
  mutable std::uint16_t asked_port = 0;

  // Host and port are taken by value, so they live in the coroutine's frame while it is suspended.
  Task<Result<std::unique_ptr<PgStream>, PgError>> open_stream(asio::any_io_executor executor, std::string host,
                                                               std::uint16_t port) const override {
    asked_host = host;
    asked_port = port;
    if (failure_) co_return Unexpected(PgError::proxy(*failure_));
    co_return co_await pg_tcp_connect(executor, "127.0.0.1", Server::get().port);
  }

 private:
  std::optional<std::string> failure_;
};

TEST(PgTunnel, TlsNamesTheConfiguredHostThroughTheTunnel) {
  REQUIRE_SERVER();
  // The test keeps its own shared pointer so that it can read the recorded target after the
  // configuration has taken a copy.
  auto tunnel = std::make_shared<LoopbackTunnel>();
  PgConfig c = config_for("tlsonly");
  c.host = "localhost";
  c.tls_mode = PostgresTlsMode::VerifyFull;
  c.proxy = tunnel;
  c = *pg_config_with_pem(c, std::nullopt, std::nullopt, Server::get().ca_pem);
  auto client = connect(c);
  ASSERT_TRUE(client.has_value()) << client.error().display();
  EXPECT_EQ(tunnel->asked_host, "localhost");
  EXPECT_EQ(tunnel->asked_port, Server::get().port);

  // The tunnel's own error text reaches the caller unchanged.
  c.proxy = std::make_shared<LoopbackTunnel>("SSH proxy error: Authenticate failed");
  // display() adds no prefix to a Proxy error, so the text must match exactly.
  EXPECT_EQ(connect_error(c), "SSH proxy error: Authenticate failed");
}

// A loopback server that refuses TLS and then accepts any start-up: what a real server
// with ssl = off does, without starting a second cluster.
class RefusingServer {
 public:
  // Port 0 lets the system pick a free one; port() then reports the choice.
  RefusingServer() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {}
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  int accepted = 0;

  // Plays the server's side for exactly one connection: read the TLS request, refuse it, then
  // either see the client leave or accept its start-up. A client that opened a second connection
  // would get no answer.
  Task<void> serve_one() {
    auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
    ++accepted;
    // A PostgreSQL TLS request is eight bytes, a length and a code, and the refusal is the single
    // byte N with no framing.
    std::array<char, 8> request{};
    co_await asio::async_read(socket, asio::buffer(request), asio::use_awaitable);
    co_await asio::async_write(socket, asio::buffer("N", 1), asio::use_awaitable);
    std::array<char, 4> length{};
    // The error comes back as a value here, because a client that requires TLS closes the
    // connection at this point and that must not throw.
    auto [ec, n] = co_await asio::async_read(socket, asio::buffer(length), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;  // the client gave up after the refusal
    // The start-up packet's length counts its own four bytes, already read, hence the minus 4: a
    // length of 41 leaves 37 to read. Only the two low bytes are used, so the packet must stay
    // under 65536 bytes.
    std::vector<char> rest(
        static_cast<std::size_t>(static_cast<unsigned char>(length[2]) << 8 | static_cast<unsigned char>(length[3])) - 4);
    co_await asio::async_read(socket, asio::buffer(rest), asio::use_awaitable);
    // The sizes 9 and 6 are given because the literals contain zero bytes, which would otherwise
    // end them. The reply is an authentication Ok followed by an idle ReadyForQuery, the least a
    // client needs to finish its login.
    const std::string reply = std::string("R\0\0\0\x08\0\0\0\0", 9) + std::string("Z\0\0\0\x05I", 6);
    co_await asio::async_write(socket, asio::buffer(reply), asio::use_awaitable);
    (void)n;
  }

  // Must stay declared before the acceptor, which is built on it and has to be destroyed first.
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
};

// Needs no PostgreSQL, so it runs without REQUIRE_SERVER.
TEST(PgTls, RefusalByTheServer) {
  struct Case {
    PostgresTlsMode mode;
    const char* result;
  };
  // The refusal texts end in a comma and a blank because a TLS error joins its context to a cause,
  // and here the cause is empty.
  for (Case c : {Case{PostgresTlsMode::Preferred, "<connected>"},
                 Case{PostgresTlsMode::Required, "TLS error: server does not support TLS, "},
                 Case{PostgresTlsMode::VerifyFull, "TLS error: server does not support TLS, "}}) {
    // A fresh server for each case keeps the accepted count and the I/O context separate.
    RefusingServer server;
    PgConfig config = pg_config_default();
    config.host = "127.0.0.1";
    config.port = server.port();
    config.tls_mode = c.mode;
    std::optional<Result<PgClient, PgError>> result;
    // Server and client share one context, so the single run() below drives both sides and returns
    // when both have ended.
    asio::co_spawn(server.io_, server.serve_one(), asio::detached);
    asio::co_spawn(server.io_, store(pg_connect(server.io_.get_executor(), config), &result), asio::detached);
    server.io_.run();
    ASSERT_TRUE(result.has_value());
    const std::string outcome = *result ? "<connected>" : (*result).error().display();
    EXPECT_EQ(outcome, c.result);
    EXPECT_EQ(server.accepted, 1);  // Preferred goes on in plain on the same connection
  }
}

}  // namespace
}  // namespace tessalune::pgsq
