// The client against a real MariaDB 10.11 started here: mariadb-install-db into a temporary
// folder owned by the mysql user, mariadbd on a free loopback port with its socket in that
// folder, TLS from certificates made by openssl, and one login per authentication plugin.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/runtime.hpp"
#include "mysql/lib.hpp"
#include "httptest/tls.hpp"
#include "testsupport/servers.hpp"

namespace tessalune::mysql {
namespace {

namespace fs = std::filesystem;
namespace ts = tessalune::testsupport;

// One server for the whole binary, started on first use.
class Server {
 public:
  // The local static is built on the first call and then shared by every test in the process. A
  // failed start does not throw: the constructor leaves its reason in error, and later calls
  // return that same failed object without trying again.
  static Server& get() {
    static Server server;
    return server;
  }
  std::string error;  // empty when the server runs
  std::uint16_t port = 0;
  // These are PEM texts, not paths, because the client options take the certificate text itself,
  // while the server is started with paths to the files.
  std::string ca_pem, other_ca_pem, client_cert_pem, client_key_pem;

  // Runs SQL as root over the server's socket.
  ts::CommandResult admin(const std::string& sql) const { return server_->client({"-N", "-B", "-e", sql}); }

 private:
  // The steps depend on each other: certificates must exist before the server is told their paths,
  // and the server must run before users can be created. An early return leaves server_ empty, so
  // admin() may be called only when error is empty.
  Server() {
    tls_.emplace("mysql-it-tls");
    const fs::path d = tls_->path();
    write_certificates(d);
    if (auto owned = tls_->chown_to("mysql"); !owned) {
      error = owned.error();
      return;
    }
    // TCP has to be on, since the tests connect through a port. The CA file lets the server check
    // client certificates, which the REQUIRE X509 account needs, and the ed25519 plugin must be
    // loaded before an account can name it.
    auto started =
        ts::MariaDbServer::start({.prefix = "mysql-it",
                                  .server_args = {"--skip-networking=0", "--ssl-cert=" + (d / "server.pem").string(),
                                                  "--ssl-key=" + (d / "server.key").string(),
                                                  "--ssl-ca=" + (d / "ca.pem").string(), "--plugin-load-add=auth_ed25519"}});
    if (!started) {
      error = started.error();
      return;
    }
    server_.emplace(std::move(*started));
    port = server_->port();
    // One account per login case, all open to any host. Tests share database t and leave their
    // tables behind, so a new test needs table names not used elsewhere in this binary.
    auto setup = admin(
        "CREATE USER 'tess'@'%' IDENTIFIED BY 'secret-pw'; GRANT ALL ON *.* TO 'tess'@'%';"
        "CREATE USER 'edu'@'%' IDENTIFIED VIA ed25519 USING PASSWORD('ed-pw'); GRANT ALL ON *.* TO 'edu'@'%';"
        "CREATE USER 'tlsonly'@'%' IDENTIFIED BY 'tls-pw' REQUIRE SSL; GRANT ALL ON *.* TO 'tlsonly'@'%';"
        "CREATE USER 'certonly'@'%' IDENTIFIED BY 'cert-pw' REQUIRE X509; GRANT ALL ON *.* TO 'certonly'@'%';"
        "CREATE DATABASE t;");
    if (setup.exit_code != 0) error = "setting up users failed: " + setup.output;
  }

  // The server's identity for localhost and 127.0.0.1 and a client identity, issued by one
  // test root, and a second root that issued neither.
  void write_certificates(const fs::path& d) {
    const httptest::CertificateAuthority ca("Test CA");
    const auto server = ca.issue({"localhost", "127.0.0.1"});
    const auto client = ca.issue({"client"});
    ca_pem = ca.root().cert_pem;
    other_ca_pem = httptest::CertificateAuthority("Other CA").root().cert_pem;
    client_cert_pem = client.cert_pem;
    client_key_pem = client.key_pem;
    // Each stream is a temporary that closes at the end of its statement, so the contents are on
    // disk before the server is started.
    std::ofstream(d / "ca.pem") << ca_pem;
    std::ofstream(d / "server.pem") << server.cert_pem;
    std::ofstream(d / "server.key") << server.key_pem;
  }

  // Declared before the server so that the server stops before its certificates go.
  std::optional<ts::TempDir> tls_;
  std::optional<ts::MariaDbServer> server_;
};

// The helpers drive each coroutine to its end on the test's thread, so statements run strictly in
// the order written. Each test makes its own clients, and only the server and its data are shared.
class MySqlServerTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to use a
  // server that did not start.
  void SetUp() override { ASSERT_EQ(Server::get().error, "") << "the MariaDB server could not be started"; }

  static MySqlOptions options(std::string user = "tess", std::string password = "secret-pw") {
    MySqlOptions o;
    o.host = "127.0.0.1";
    o.port = Server::get().port;
    o.user = std::move(user);
    o.password = std::move(password);
    return o;
  }

  // A refusal while building the pool and one while opening the connection come back through the
  // same Result, so a test checks both alike.
  static Result<MySqlClient, MySqlError> connect(MySqlOptions o, bool manticore = false) {
    auto pool = mysql_pool_new(std::move(o));
    if (!pool) return Unexpected(pool.error());
    return core::run_until_complete(mysql_check_conn(*pool, manticore));
  }

  // ASSERT macros need a void function, so a failed connection is recorded with EXPECT and then
  // thrown. GoogleTest catches the exception and the test ends there.
  static MySqlClient client(MySqlOptions o = options()) {
    auto c = connect(std::move(o));
    EXPECT_TRUE(c) << (c ? "" : c.error().display());
    if (!c) throw std::runtime_error("no connection");
    return std::move(*c);
  }

  // The client is taken by reference because a failure that breaks the link makes mysql_query_rows
  // put a fresh connection into it. A copy would keep the dead one.
  static Result<MySqlQueryRows, MySqlError> query(MySqlClient& c, std::string sql) {
    return core::run_until_complete(mysql_query_rows(c, std::move(sql)));
  }

  // For statements expected to work. A failure is recorded but not fatal, and the empty answer
  // returned lets the test go on, so callers that index rows check the size first or go through
  // scalar().
  static MySqlQueryRows rows(MySqlClient& c, std::string sql) {
    auto r = query(c, sql);
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().display());
    return r ? std::move(*r) : MySqlQueryRows{};
  }

  // The first cell of the first row, as text.
  static std::string scalar(MySqlClient& c, std::string sql) {
    auto r = rows(c, sql);
    // The marker text makes a missing row show up as a failed comparison instead of an access out
    // of range.
    if (r.rows.empty() || r.rows[0].empty()) return "<no row>";
    // The floating-point branch has to come before the arithmetic one, which also matches floats:
    // 1.5 gives "1.500000" here, but would be cut to "1" by the integer cast.
    return std::visit(
        [](const auto& v) -> std::string {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>)
            return v;
          else if constexpr (std::is_same_v<T, std::monostate>)
            return "<null>";
          else if constexpr (std::is_floating_point_v<T>)
            return std::to_string(v);
          else if constexpr (std::is_arithmetic_v<T>)
            return std::to_string(static_cast<long long>(v));
          else
            return "<blob>";
        },
        r.rows[0][0].data());
  }

  // The server gives each session its own id, so an unchanged id proves the client kept its
  // connection and a changed one proves it was replaced.
  static std::string connection_id(MySqlClient& c) { return scalar(c, "SELECT CONNECTION_ID()"); }
};

TEST_F(MySqlServerTest, LogsInWithEachPasswordPluginAndReportsRefusals) {
  // scalar() needs an lvalue, which a client returned by value is not. The dereferenced unique_ptr
  // supplies one and lives until the comparison is done. CURRENT_USER() names the account that
  // matched, hence the % host.
  EXPECT_EQ(scalar(*std::make_unique<MySqlClient>(client()), "SELECT CURRENT_USER()"), "tess@%");
  EXPECT_EQ(scalar(*std::make_unique<MySqlClient>(client(options("edu", "ed-pw"))), "SELECT CURRENT_USER()"), "edu@%");

  auto wrong = connect(options("tess", "nope"));
  ASSERT_FALSE(wrong);
  // rfind with position 0 tests for a prefix only. The rest of the message carries details such as
  // the client's host, which are not pinned.
  EXPECT_EQ(wrong.error().display().rfind("Server error: ERROR 1045 (28000): Access denied", 0), 0u) << wrong.error().display();

  MySqlOptions closed = options();
  // Nothing is expected to listen on a port just reported free, so the connection fails before any
  // login and must be reported as an I/O error.
  closed.port = ts::free_port();
  auto refused = connect(closed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), MySqlErrorKind::Io) << refused.error().display();
  EXPECT_EQ(refused.error().display().rfind("Input/output error: ", 0), 0u);

  MySqlOptions nul = options();
  // The length is given because the plain constructor would stop at the NUL: 9 bytes of address,
  // the NUL and 4 more make 14. A host cut at the NUL would reach the real server and log in.
  nul.host = std::string("127.0.0.1\0evil", 14);
  auto bad = connect(nul);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "URL error: host contains a NUL character");
}

TEST_F(MySqlServerTest, LocalhostGoesOverTcpNeverTheSocket) {
  MySqlOptions o = options();
  // By default the client library takes this name as a request for the Unix socket, so it is the
  // one host that shows whether TCP is forced.
  o.host = "localhost";
  MySqlClient c = client(o);
  // A socket session shows its host as "localhost"; a TCP one carries the client's port.
  const std::string host = scalar(c, "SELECT HOST FROM information_schema.PROCESSLIST WHERE ID = CONNECTION_ID()");
  EXPECT_NE(host.find(':'), std::string::npos) << host;
}

TEST_F(MySqlServerTest, TheServerCannotReadTheClientsFiles) {
  MySqlClient c = client();
  ASSERT_TRUE(query(c, "CREATE TABLE t.infile (line TEXT)"));
  // With LOCAL the server asks the client to send the file, so honouring it would let a server
  // pick files on the client's machine. The empty table below shows that no line got through.
  auto load = query(c, "LOAD DATA LOCAL INFILE '/etc/hostname' INTO TABLE t.infile");
  ASSERT_FALSE(load) << "LOCAL INFILE was honoured";
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM t.infile"), "0");
}

TEST_F(MySqlServerTest, ColumnsAreNamedByWireTypeAndValuesConverted) {
  MySqlClient c = client();
  ASSERT_TRUE(query(c,
                    "CREATE TABLE t.types (u INT UNSIGNED, bu BIGINT UNSIGNED, m MEDIUMINT, tx TEXT, vb VARBINARY(8),"
                    " d DECIMAL(10,2), dt DATE, tm TIME, f FLOAT, db DOUBLE, b1 BIT(1), b10 BIT(10), b64 BIT(64),"
                    " g POINT, ch CHAR(3), n INT)"));
  // The first row holds edge values: the largest unsigned 32-bit and 64-bit numbers, the lowest
  // MEDIUMINT and the longest negative TIME. The second holds zeros, empty texts and a NULL
  // geometry.
  ASSERT_TRUE(query(c,
                    "INSERT INTO t.types VALUES (4294967295, 18446744073709551615, -8388608, 'héllo', 0xFF00,"
                    " 12.5, '2024-01-31', '-838:59:59', 1.5, 1e300, b'1', 513, 0xFFFFFFFFFFFFFFFF,"
                    " ST_GeomFromText('POINT(1 2)', 4326), 'abc', NULL),"
                    " (0, 0, 0, '', 'abc', 0, '2000-01-01', '00:00:00', 0, 0, b'0', 0, 0, NULL, '', 1)"));
  // Sorting by u downwards fixes the order: 4294967295 comes first, 0 second.
  auto r = rows(c, "SELECT * FROM t.types ORDER BY u DESC");
  // Types follow the protocol, not the declaration: TEXT travels as a blob, VARBINARY as a varchar
  // and CHAR as a string.
  const std::vector<SqlColumn> expected_columns = {
      {"u", "int unsigned"}, {"bu", "bigint unsigned"}, {"m", "mediumint"}, {"tx", "blob"},
      {"vb", "varchar"},     {"d", "decimal"},          {"dt", "date"},     {"tm", "time"},
      {"f", "float"},        {"db", "double"},          {"b1", "bit"},      {"b10", "bit"},
      {"b64", "bit"},        {"g", "geometry"},         {"ch", "string"},   {"n", "int"},
  };
  EXPECT_EQ(r.columns, expected_columns);
  ASSERT_EQ(r.rows.size(), 2u);
  // DECIMAL, DATE and TIME stay text, so 12.5 in a DECIMAL(10,2) is "12.50". BIT becomes binary
  // digits: 513 is 512 + 1, so "1000000001". The point's SRID 4326 does not appear in its text.
  const results::Row first = {
      std::uint32_t{4294967295u},
      std::uint64_t{18446744073709551615u},
      std::int64_t{-8388608},
      std::string("héllo"),
      results::CellBytes{0xFF, 0x00},
      std::string("12.50"),
      std::string("2024-01-31"),
      std::string("-838:59:59"),
      1.5f,
      1e300,
      std::string("1"),
      std::string("1000000001"),
      std::string(64, '1'),
      std::string("POINT(1 2)"),
      std::string("abc"),
      results::CellValue(),
  };
  EXPECT_EQ(r.rows[0], first);
  // The same VARBINARY column gives bytes for 0xFF00, which is not valid UTF-8, and text for
  // 'abc', so the kind of cell is settled value by value.
  EXPECT_EQ(r.rows[1][4], results::CellValue(std::string("abc")));
  EXPECT_EQ(r.rows[1][10], results::CellValue(std::string("0")));
  EXPECT_EQ(r.rows[1][13], results::CellValue());

  auto null_column = rows(c, "SELECT NULL AS x");
  ASSERT_EQ(null_column.columns.size(), 1u);
  EXPECT_EQ(null_column.columns[0].datatype, "null");
  EXPECT_EQ(null_column.rows[0].at(0), results::CellValue());
}

TEST_F(MySqlServerTest, AffectedRowsComeFromTheLastOkPacket) {
  MySqlClient c = client();
  ASSERT_TRUE(query(c, "CREATE TABLE t.counts (id INT PRIMARY KEY, v INT)"));
  ASSERT_TRUE(query(c, "INSERT INTO t.counts VALUES (1,0),(2,0),(3,0),(4,0),(5,0)"));
  auto update = rows(c, "UPDATE t.counts SET v = 1 WHERE id <= 3");
  EXPECT_TRUE(update.columns.empty());
  EXPECT_TRUE(update.rows.empty());
  EXPECT_EQ(update.affected, 3u);
  // A result set puts the count back to 0 in run(), so a SELECT never reports the 3 rows of the
  // UPDATE before it.
  EXPECT_EQ(rows(c, "SELECT * FROM t.counts").affected, 0u);
}

TEST_F(MySqlServerTest, SeveralStatementsAreReadToTheEnd) {
  MySqlClient c = client();
  ASSERT_TRUE(query(c, "CREATE TABLE t.multi (id INT)"));
  // run() keeps only the first result, column a. The second is fetched and dropped, and the INSERT
  // comes last, so its count of 2 is the one reported.
  auto r = rows(c, "SELECT 1 AS a; SELECT 2 AS b, 3 AS c; INSERT INTO t.multi VALUES (1),(2)");
  ASSERT_EQ(r.columns.size(), 1u);
  EXPECT_EQ(r.columns[0].name, "a");
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.affected, 2u);
  const std::string id = connection_id(c);

  // A failure in a later statement is the call's failure, and the session stays in step.
  auto later = query(c, "SELECT 1; SELECT * FROM t.missing; SELECT 3");
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().display().rfind("Server error: ERROR 1146", 0), 0u) << later.error().display();
  // An SQL error does not break the link, so replace_after leaves the client on the same session,
  // and the statements below still find it usable.
  EXPECT_EQ(connection_id(c), id);
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM t.multi"), "2");
}

TEST_F(MySqlServerTest, RefusedStatementsKeepTheSessionAndLostLinksAreReplaced) {
  MySqlOptions o = options();
  o.init = {"SET @init = 7"};
  MySqlClient c = client(o);
  // The rollback below needs a transactional engine. The table is created before START TRANSACTION
  // because CREATE TABLE commits implicitly.
  ASSERT_TRUE(query(c, "CREATE TABLE t.keep (id INT) ENGINE=InnoDB"));
  ASSERT_TRUE(query(c, "SET @mine = 42"));
  ASSERT_TRUE(query(c, "START TRANSACTION"));
  ASSERT_TRUE(query(c, "INSERT INTO t.keep VALUES (1)"));
  const std::string id = connection_id(c);

  // A typo must not end the user's transaction or session variables.
  auto typo = query(c, "SELEC 1");
  ASSERT_FALSE(typo);
  EXPECT_EQ(typo.error().display().rfind("Server error: ERROR 1064 (42000)", 0), 0u) << typo.error().display();
  EXPECT_EQ(connection_id(c), id);
  // User variables belong to one session, so on a fresh connection this would be NULL.
  EXPECT_EQ(scalar(c, "SELECT @mine"), "42");
  // Undoing the INSERT shows that its transaction was still open after the typo: count 0, where a
  // committed row would give 1.
  ASSERT_TRUE(query(c, "ROLLBACK"));
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM t.keep"), "0");

  // A value the client cannot read keeps the connection too.
  ASSERT_TRUE(query(c, "SET character_set_results = NULL"));
  // With no result character set the server sends text unconverted, so the byte 0xFF arrives as it
  // is, and it cannot start a UTF-8 sequence. The second row must still be read off the link after
  // the refusal, or the next statement would be out of step.
  auto bad_value = query(c, "SELECT CONVERT(0xFF USING latin1) UNION ALL SELECT 'x'");
  ASSERT_FALSE(bad_value);
  EXPECT_EQ(bad_value.error().display(), "Other error: invalid UTF-8: invalid utf-8 sequence of 1 bytes from index 0");
  EXPECT_EQ(connection_id(c), id);

  // A killed link fails the statement that meets it; the next one runs on a fresh connection
  // that ran the init statements again.
  ASSERT_EQ(Server::get().admin("KILL CONNECTION " + id).exit_code, 0);
  auto lost = query(c, "SELECT 1");
  ASSERT_FALSE(lost);
  // The caller sees the lost link and the statement is not repeated, since the client cannot know
  // in general whether the server had already run it. Only the connection is replaced.
  EXPECT_TRUE(lost.error().breaks_connection()) << lost.error().display();
  EXPECT_NE(connection_id(c), id);
  EXPECT_EQ(scalar(c, "SELECT @init"), "7");
}

TEST_F(MySqlServerTest, TransactionsCommitOrRollBackAtTheFirstFailure) {
  MySqlClient c = client();
  ASSERT_TRUE(query(c, "CREATE TABLE t.tx (id INT PRIMARY KEY) ENGINE=InnoDB"));
  // The second INSERT repeats key 1, so run_transaction sends ROLLBACK and never reaches the
  // third. The first row goes too, which gives count 0 and lets key 1 be inserted again below. The
  // rollback works, so the statement's own error is returned.
  auto failed = core::run_until_complete(
      mysql_run_transaction(c, {"INSERT INTO t.tx VALUES (1)", "INSERT INTO t.tx VALUES (1)", "INSERT INTO t.tx VALUES (3)"}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display().rfind("Server error: ERROR 1062", 0), 0u) << failed.error().display();
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM t.tx"), "0");

  EXPECT_TRUE(core::run_until_complete(mysql_run_transaction(c, {"INSERT INTO t.tx VALUES (1)", "INSERT INTO t.tx VALUES (2)"})));
  // An empty list is no error: START TRANSACTION is followed directly by COMMIT.
  EXPECT_TRUE(core::run_until_complete(mysql_run_transaction(c, {})));
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM t.tx"), "2");
  // The session must be back outside any transaction, or the user's next statements would silently
  // join it.
  EXPECT_EQ(scalar(c, "SELECT @@in_transaction"), "0");
}

TEST_F(MySqlServerTest, StatementsOfASecondClientRunOnTheirOwnConnection) {
  MySqlClient window = client();
  // Sharing the pool shares the settings, not the session: mysql_check_conn opens a connection for
  // the new client.
  MySqlClient batch = *core::run_until_complete(mysql_check_conn(window.pool, false));
  EXPECT_NE(connection_id(window), connection_id(batch));
  ASSERT_TRUE(query(window, "CREATE TABLE t.batch (id INT PRIMARY KEY)"));
  EXPECT_TRUE(core::run_until_complete(mysql_run_statement(batch, "INSERT INTO t.batch VALUES (1)")));
  auto dup = core::run_until_complete(mysql_run_statement(batch, "INSERT INTO t.batch VALUES (1)"));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().kind(), MySqlErrorKind::Server);
  // The window sees the batch's row because mysql_run_statement opens no transaction on a writable
  // client, so the INSERT commits by itself.
  EXPECT_EQ(scalar(window, "SELECT COUNT(*) FROM t.batch"), "1");
}

TEST_F(MySqlServerTest, InitStatementsAndCompression) {
  MySqlOptions o = options();
  // An entry may hold several statements, and entries run in order on one session: 1 + 2 gives 3
  // only if both parts of the first entry ran before the second.
  o.init = {"SET @a = 1; SET @b = 2", "SET @c = @a + @b"};
  MySqlClient c = client(o);
  EXPECT_EQ(scalar(c, "SELECT @c"), "3");
  // options() does not touch compress, so ON here also pins the default.
  EXPECT_EQ(scalar(c, "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'COMPRESSION'"), "ON");

  MySqlOptions plain = options();
  plain.compress = false;
  MySqlClient p = client(plain);
  EXPECT_EQ(scalar(p, "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'COMPRESSION'"), "OFF");

  MySqlOptions failing = options();
  // A failing init statement must fail the connection as a whole, so no client starts with a
  // half-prepared session.
  failing.init = {"SELECT * FROM t.nowhere"};
  auto refused = connect(failing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display().rfind("Server error: ERROR 1146", 0), 0u) << refused.error().display();
}

TEST_F(MySqlServerTest, TlsModes) {
  const Server& s = Server::get();
  // SSL_CIPHER is empty on an unencrypted session, so any text in it proves TLS is in use.
  auto cipher = [](MySqlClient& c) {
    return scalar(c, "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'SSL_CIPHER'");
  };

  MySqlOptions disabled = options("tlsonly", "tls-pw");
  auto plain = connect(disabled);
  ASSERT_FALSE(plain) << "a REQUIRE SSL user got in without TLS";

  MySqlOptions required = disabled;
  required.tls_mode = MySqlTlsMode::Required;
  // This connects although no root is configured: Required asks for encryption, but does not
  // verify the chain. The next case, RequiredVerify without a root, has to fail.
  MySqlClient enc = client(required);
  EXPECT_FALSE(cipher(enc).empty());

  MySqlOptions verify = required;
  verify.tls_mode = MySqlTlsMode::RequiredVerify;
  verify.host = "localhost";
  auto unknown_ca = connect(verify);
  ASSERT_FALSE(unknown_ca) << "a self-signed chain passed verification without its root";
  EXPECT_EQ(unknown_ca.error().kind(), MySqlErrorKind::Io) << unknown_ca.error().display();

  // Only the root changes between this refusal and the success after it, so the chain check alone
  // decides the outcome.
  verify.tls_ca = s.other_ca_pem;
  EXPECT_FALSE(connect(verify)) << "a root that did not sign the server passed verification";

  verify.tls_ca = s.ca_pem;
  MySqlClient verified = client(verify);
  EXPECT_FALSE(cipher(verified).empty());

  // Through a forwarder the certificate is checked against the configured name, not the
  // address dialled (127.0.0.1, which the certificate also names).
  MySqlOptions forwarded = required;
  forwarded.tls_mode = MySqlTlsMode::RequiredVerify;
  forwarded.host = "127.0.0.1";
  forwarded.tls_ca = s.ca_pem;
  forwarded.tls_name = "localhost";
  MySqlClient pinned = client(forwarded);
  EXPECT_FALSE(cipher(pinned).empty());
  // The address dialled is still valid for the certificate and the root is still right, so only a
  // check against tls_name can refuse this.
  forwarded.tls_name = "db.example.org";
  auto wrong_name = connect(forwarded);
  ASSERT_FALSE(wrong_name) << "the dialled address was checked instead of the configured name";
  EXPECT_NE(wrong_name.error().display().find("certificate for 'db.example.org' refused"), std::string::npos)
      << wrong_name.error().display();
  // The reverse case: the name is right again and only the root is wrong, so a matching name must
  // not be enough.
  forwarded.tls_name = "localhost";
  forwarded.tls_ca = s.other_ca_pem;
  EXPECT_FALSE(connect(forwarded)) << "a root that did not sign the server passed the probe";

  // The client identity goes only with both halves.
  MySqlOptions cert = options("certonly", "cert-pw");
  cert.tls_mode = MySqlTlsMode::RequiredVerify;
  cert.host = "localhost";
  cert.tls_ca = s.ca_pem;
  cert.tls_cert = s.client_cert_pem;
  // The password is right, so the login fails because REQUIRE X509 got no client certificate.
  // Adding the key below is the only change needed to get in.
  EXPECT_FALSE(connect(cert)) << "a certificate without its key was sent";
  cert.tls_key = s.client_key_pem;
  MySqlClient with_identity = client(cert);
  EXPECT_EQ(scalar(with_identity, "SELECT CURRENT_USER()"), "certonly@%");
}

TEST_F(MySqlServerTest, WhenNoFreshConnectionCanBeHadItsFailureIsReturned) {
  // The init statement works while the gate table exists, so only later connections fail.
  MySqlClient admin = client();
  ASSERT_TRUE(query(admin, "CREATE TABLE t.gate (id INT)"));
  MySqlOptions o = options();
  o.init = {"SELECT * FROM t.gate"};
  MySqlClient c = client(o);
  const std::string id = connection_id(c);
  // From here a new connection fails in its init statement, while the one already open is
  // unaffected until it is killed.
  ASSERT_TRUE(query(admin, "DROP TABLE t.gate"));
  ASSERT_EQ(Server::get().admin("KILL CONNECTION " + id).exit_code, 0);

  auto lost = query(c, "SELECT 1");
  ASSERT_FALSE(lost);
  // The SELECT meets the dead link, replace_after then tries a fresh connection, and error 1146
  // from its init statement is returned in place of the lost link.
  EXPECT_EQ(lost.error().display().rfind("Server error: ERROR 1146", 0), 0u) << lost.error().display();
  // The old connection was kept; once new connections work again the client recovers.
  ASSERT_TRUE(query(admin, "CREATE TABLE t.gate (id INT)"));
  // This still fails because it runs on the dead link that was kept. Its failure now brings a
  // working replacement, so the statement after it succeeds under a new id.
  auto again = query(c, "SELECT 1");
  EXPECT_FALSE(again);
  EXPECT_EQ(scalar(c, "SELECT 2"), "2");
  EXPECT_NE(connection_id(c), id);
}

TEST_F(MySqlServerTest, TheManticoreMarkerTrimsWhatIsSent) {
  MySqlOptions o = options();
  auto pool = mysql_pool_new(o);
  ASSERT_TRUE(pool);
  auto marked = core::run_until_complete(mysql_check_conn(*pool, true));
  ASSERT_TRUE(marked);
  // Sent as "SELECT 'a;'": a semicolon inside the text stays.
  auto r = query(*marked, "SELECT 'a;' ;;; \n");
  ASSERT_TRUE(r) << r.error().display();
  // White space is trimmed first, then semicolons, each once from the end. The quote after a;
  // stops the trimming, so the semicolon inside the text survives.
  EXPECT_EQ(r->rows[0].at(0), results::CellValue(std::string("a;")));
  EXPECT_TRUE(core::run_until_complete(mysql_run_statement(*marked, "DO 1;  ")));
  // Each statement of the list is trimmed on its own: "DO 2 ;" goes out as "DO 2 ", and the space
  // left at the end does no harm.
  EXPECT_TRUE(core::run_until_complete(mysql_run_transaction(*marked, {"DO 1;", "DO 2 ;"})));
}

}  // namespace
}  // namespace tessalune::mysql
