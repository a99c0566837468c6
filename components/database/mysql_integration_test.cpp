// The MySQL family through the engine layer against a real MariaDB 10.11 started here:
// mariadb-install-db into a temporary folder owned by the mysql user, mariadbd on a free
// loopback port, TLS from certificates made by openssl.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <fstream>
#include <sstream>
#include <thread>

#include "database/commands.hpp"
#include "database/connect.hpp"
#include "database/mysql_arm.hpp"
#include "core/runtime.hpp"
#include "database/operations.hpp"
#include "httptest/tls.hpp"
#include "results/limit.hpp"
#include "testsupport/answer_limit.hpp"
#include "testsupport/run.hpp"
#include "testsupport/servers.hpp"
#include "testsupport/testsupport.hpp"

namespace tessalune::database {
namespace {

namespace fs = std::filesystem;
namespace ts = tessalune::testsupport;
using testsupport::run;

// One server for the whole binary, started on first use.
class Server {
 public:
  // A function-local static is built once, on the first call, and destroyed when the program
  // exits. Tests therefore share the server and its tables, which is why they use table names of
  // their own or drop old ones first.
  static Server& get() {
    static Server server;
    return server;
  }
  // The constructor reports trouble here instead of throwing. After an early return server_ is
  // still empty, so admin() must not be called until this has been found empty; the fixture's
  // SetUp does that check.
  std::string error;  // empty when the server runs
  std::uint16_t port = 0;
  std::string ca_pem;

  // Runs SQL as root over the server's socket; the output without its final line feed.
  std::string admin(const std::string& sql) const {
    // -N leaves out the column names and -B prints plain tab-separated lines, so a one-cell query
    // answers with the bare value and a statement without a result answers with an empty string.
    auto r = server_->client({"-N", "-B", "-e", sql});
    // A failure becomes text too, so a comparison with the expected value fails and prints the
    // client's message.
    std::string out = r.exit_code == 0 ? r.output : "<failed: " + r.output + ">";
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

 private:
  // The order matters: the certificates must exist before the folder changes owner, and must
  // belong to the mysql user before the server, running as that user, reads its private key.
  // Accounts come last because they need a running server.
  Server() {
    tls_.emplace("mysql-arm-tls");
    const fs::path d = tls_->path();
    write_certificates(d);
    if (auto owned = tls_->chown_to("mysql"); !owned) {
      error = owned.error();
      return;
    }
    // The tests connect over TCP, so networking is switched on explicitly. The three TLS options
    // point into the folder that write_certificates has filled.
    auto started = ts::MariaDbServer::start(
        {.prefix = "mysql-arm-it",
         .server_args = {"--skip-networking=0", "--ssl-cert=" + (d / "server.pem").string(),
                         "--ssl-key=" + (d / "server.key").string(), "--ssl-ca=" + (d / "ca.pem").string()}});
    if (!started) {
      error = started.error();
      return;
    }
    server_.emplace(std::move(*started));
    port = server_->port();
    // Each login serves a purpose: tess for ordinary work, tlsonly to be refused without
    // encryption, and the empty name for Manticore records, which carry no user. Database t holds
    // the tables the tests create.
    auto setup =
        server_->client({"-e",
                         "CREATE USER 'tess'@'%' IDENTIFIED BY 'secret-pw'; GRANT ALL ON *.* TO 'tess'@'%';"
                         "CREATE USER 'tlsonly'@'%' IDENTIFIED BY 'tls-pw' REQUIRE SSL; GRANT ALL ON *.* TO 'tlsonly'@'%';"
                         "CREATE USER ''@'%'; GRANT ALL ON *.* TO ''@'%';"
                         "CREATE DATABASE t;"});
    if (setup.exit_code != 0) error = "setting up users failed: " + setup.output;
  }

  // The server's identity for localhost and 127.0.0.1, issued by a test root.
  void write_certificates(const fs::path& d) {
    const httptest::CertificateAuthority ca("Test CA");
    // Both names are in the certificate, so verification can succeed by host name as well as by
    // loopback address.
    const auto server = ca.issue({"localhost", "127.0.0.1"});
    // Kept in memory as well as on disk: the TLS test hands the root to the client as text, while
    // the server reads the file.
    ca_pem = ca.root().cert_pem;
    std::ofstream(d / "ca.pem") << ca_pem;
    std::ofstream(d / "server.pem") << server.cert_pem;
    std::ofstream(d / "server.key") << server.key_pem;
  }

  // Declared before the server so that the server stops before its certificates go.
  std::optional<ts::TempDir> tls_;
  std::optional<ts::MariaDbServer> server_;
};

// Reading the port starts the server if nothing has yet. Passing std::nullopt as the password
// gives a record without one, which is not the same as an empty password.
config::MySqlConfig record(std::string user = "tess", std::optional<std::string> password = "secret-pw") {
  config::MySqlConfig c;
  c.host = "127.0.0.1";
  c.port = Server::get().port;
  c.user = std::move(user);
  c.password = std::move(password);
  return c;
}

// Index 5 is MySQL and index 6 MariaDB. The payload type is the same, so these small wrappers are
// what keeps the two kinds apart.
config::ConnectionConfig as_mysql(config::MySqlConfig c) {
  return config::ConnectionConfig(std::in_place_index<5>, std::move(c));
}
config::ConnectionConfig as_mariadb(config::MySqlConfig c) {
  return config::ConnectionConfig(std::in_place_index<6>, std::move(c));
}
config::ConnectionConfig as_manticore(config::ManticoreSearchConfig c) {
  return config::ConnectionConfig(std::in_place_index<7>, std::move(c));
}

class MySqlArm : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to use a
  // server that did not start.
  void SetUp() override { ASSERT_EQ(Server::get().error, "") << "the MariaDB server could not be started"; }

  // ASSERT macros need a function returning void, so a failed connect throws instead, and
  // GoogleTest reports the exception as a failure of the test. The record is opened as MariaDB;
  // tests that care about the kind call database_connect themselves.
  static DatabaseConnection connect(config::MySqlConfig c = record()) {
    auto opened = run(database_connect(as_mariadb(std::move(c))));
    if (!opened) throw std::runtime_error("connect failed: " + opened.error().display());
    return std::move(*opened);
  }

  // Turning both outcomes into text lets one EXPECT_EQ check for success and, when it fails, print
  // the database's error.
  static std::string fail_text(Result<void, DatabaseError> r) { return r ? "<succeeded>" : r.error().display(); }

  // The first cell of the first row, shown as text.
  static std::string scalar(const DatabaseConnection& c, std::string sql) {
    // Errors and empty results come back as marked text and not as a failure, so a caller
    // comparing with a real value sees in the output what went wrong.
    auto rows = run(database_select(c, std::move(sql)));
    if (!rows) return "<error: " + rows.error().display() + ">";
    if (rows->empty() || rows->front().empty()) return "<no row>";
    // Numbers and text both end as strings, so a COUNT(*) of 250 compares with "250" whatever
    // integer type the client chose. SQL NULL is the monostate alternative and shows as "<null>".
    return std::visit(
        [](const auto& v) -> std::string {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>)
            return v;
          else if constexpr (std::is_same_v<T, std::monostate>)
            return "<null>";
          else if constexpr (std::is_arithmetic_v<T>)
            return std::to_string(v);
          else
            return "<other>";
        },
        rows->front().front().data());
  }

  // The server gives each session its own number, so equal answers before and after an event show
  // that the session survived, and different ones that it was replaced.
  static std::string connection_id(const DatabaseConnection& c) { return scalar(c, "SELECT CONNECTION_ID()"); }
};

TEST_F(MySqlArm, TestAnswersTheServersOwnVersionText) {
  // The expected text is asked of the server over its socket, so the test depends on the 10.11
  // series but not on the exact build or its comment.
  const std::string expected = Server::get().admin("SELECT CONCAT('v', VERSION(), ' ', @@version_comment)");
  ASSERT_EQ(expected.rfind("v10.11", 0), 0u) << expected;
  for (auto config : {as_mysql(record()), as_mariadb(record())}) {
    // Testing a record needs no connection opened beforehand; the configuration is enough.
    auto version = run(database_test(config));
    ASSERT_TRUE(version) << version.error().display();
    EXPECT_EQ(version->value_or("<none>"), expected);
  }

  // Manticore Search logs in with an empty user name: the server's anonymous login stands in.
  config::ManticoreSearchConfig manticore;
  manticore.host = "127.0.0.1";
  manticore.port = Server::get().port;
  // A Manticore record goes through the same wire protocol but formats its answer differently:
  // "Version: " and the bare version, without the leading v or the comment.
  auto version = run(database_test(as_manticore(manticore)));
  ASSERT_TRUE(version) << version.error().display();
  EXPECT_EQ(version->value_or("<none>"), "Version: " + Server::get().admin("SELECT VERSION()"));

  // A read-only Manticore session begins with "SET ro = 1;", which this server refuses: the
  // refusal shows that the init statement ran, and that it fails the test.
  manticore.readonly = true;
  auto refused = run(database_test(as_manticore(manticore)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Server error: ERROR 1193 (HY000): Unknown system variable 'ro'");
}

TEST_F(MySqlArm, ConnectFailuresShowTheClientLibrarysText) {
  // The login is refused by the server, so the error carries a server error number and SQLSTATE.
  // The closed port below never reaches a server and reads as an input/output error instead.
  auto wrong = run(database_connect(as_mysql(record("tess", "nope"))));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind(), DatabaseErrorKind::MySql);
  EXPECT_EQ(wrong.error().display(),
            "Server error: ERROR 1045 (28000): Access denied for user 'tess'@'127.0.0.1' (using password: YES)");

  config::MySqlConfig closed = record();
  // A port nobody listens on, so the attempt is turned down by the operating system.
  closed.port = ts::free_port();
  auto refused = run(database_test(as_mysql(closed)));
  ASSERT_FALSE(refused);
  // The number in parentheses is the library's view of the socket's state.
  EXPECT_EQ(refused.error().display().rfind("Input/output error: Can't connect to server on '127.0.0.1' (", 0), 0u)
      << refused.error().display();

  config::MySqlConfig init = record();
  // The login itself succeeds here. The initial statement then names a missing table, and its
  // error becomes the error of the whole connect.
  init.initial = "SELECT * FROM t.nowhere";
  auto failed_init = run(database_connect(as_mysql(init)));
  ASSERT_FALSE(failed_init);
  EXPECT_EQ(failed_init.error().display(), "Server error: ERROR 1146 (42S02): Table 't.nowhere' doesn't exist");
}

TEST_F(MySqlArm, SelectQueryAndExecute) {
  // One connection serves the whole test, so a setting changed near the end would affect whatever
  // is added after it.
  DatabaseConnection c = connect();
  ASSERT_EQ(
      fail_text(run(database_execute(c, "CREATE TABLE t.items (id INT UNSIGNED PRIMARY KEY, name TEXT, price DECIMAL(10,2))"))),
      "<succeeded>");
  ASSERT_EQ(
      fail_text(run(database_execute(c, "INSERT INTO t.items VALUES (1,'a',1.5),(2,'b',NULL),(3,'c',3),(4,'d',4),(5,'e',5)"))),
      "<succeeded>");

  auto rows = run(database_select(c, "SELECT id, name, price FROM t.items WHERE id <= 2 ORDER BY id"));
  ASSERT_TRUE(rows) << rows.error().display();
  // Shows how types arrive: INT UNSIGNED as a 32-bit unsigned number, DECIMAL(10,2) as text with
  // its full scale, so 1.5 reads "1.50", and NULL as an empty CellValue.
  const Rows expected = {{CellValue(std::uint32_t{1}), CellValue("a"), CellValue("1.50")},
                         {CellValue(std::uint32_t{2}), CellValue("b"), CellValue()}};
  EXPECT_EQ(*rows, expected);

  auto query = run(database_query(c, "SELECT id, name, price FROM t.items ORDER BY id"));
  ASSERT_TRUE(query) << query.error().display();
  // The names are those of the wire types, and a TEXT column is reported as blob there.
  const std::vector<SqlColumn> columns = {{"id", "int unsigned"}, {"name", "blob"}, {"price", "decimal"}};
  EXPECT_EQ(query->columns, columns);
  EXPECT_EQ(query->rows.size(), 5u);
  // A SELECT reports zero affected rows, and not an absent count.
  EXPECT_EQ(query->rows_affected, std::optional<std::uint64_t>(0));
  EXPECT_LT(query->duration, 10'000u);

  // Without a WHERE the update changes all five rows inserted above. It has no result set, so
  // columns and rows stay empty and the count carries the answer.
  auto update = run(database_query(c, "UPDATE t.items SET name = 'z'"));
  ASSERT_TRUE(update) << update.error().display();
  EXPECT_TRUE(update->columns.empty());
  EXPECT_TRUE(update->rows.empty());
  EXPECT_EQ(update->rows_affected, std::optional<std::uint64_t>(5));

  // A statement that returns rows executes like any other; no result set selects as no rows.
  EXPECT_EQ(fail_text(run(database_execute(c, "SELECT * FROM t.items"))), "<succeeded>");
  // DO evaluates an expression and sends no result set, which must read as an empty list and not
  // as an error.
  auto none = run(database_select(c, "DO 1"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  auto typo = run(database_query(c, "SELEC 1"));
  ASSERT_FALSE(typo);
  EXPECT_EQ(typo.error().display(),
            "Server error: ERROR 1064 (42000): You have an error in your SQL syntax; check the manual that corresponds "
            "to your MariaDB server version for the right syntax to use near 'SELEC 1' at line 1");

  // A value the client cannot read fails the statement with the conversion's text.
  ASSERT_EQ(fail_text(run(database_execute(c, "SET character_set_results = NULL"))), "<succeeded>");
  // With character_set_results set to NULL the server stops converting text to the client's
  // character set, so the single latin1 byte 0xFF arrives raw. That byte cannot begin a UTF-8
  // sequence, hence index 0 in the message.
  auto latin = run(database_select(c, "SELECT CONVERT(0xFF USING latin1)"));
  ASSERT_FALSE(latin);
  EXPECT_EQ(latin.error().display(), "Other error: invalid UTF-8: invalid utf-8 sequence of 1 bytes from index 0");
}

TEST_F(MySqlArm, TransactionsRunStatementByStatementAndRollBackAtTheFirstFailure) {
  // InnoDB is named in the tables below because the rollback needs a transactional engine.
  DatabaseConnection c = connect();
  ASSERT_EQ(fail_text(run(database_execute(c, "CREATE TABLE t.tx (id INT PRIMARY KEY) ENGINE=InnoDB"))), "<succeeded>");
  ASSERT_EQ(fail_text(run(database_execute(c, "CREATE TABLE t.tx_log (id INT) ENGINE=InnoDB"))), "<succeeded>");

  // The third statement would leave a row in the log table if it ran.
  auto failed = run(
      database_transaction(c, {"INSERT INTO t.tx VALUES (1)", "INSERT INTO t.tx VALUES (1)", "INSERT INTO t.tx_log VALUES (3)"}));
  ASSERT_FALSE(failed);
  // The second insert repeats key 1, so the list fails there and its error is the one handed back.
  EXPECT_EQ(failed.error().display(), "Server error: ERROR 1062 (23000): Duplicate entry '1' for key 'PRIMARY'");
  // Zero in the first table shows that the successful first insert was rolled back, and zero in
  // the log table that the third statement never took effect. The session must also be out of the
  // transaction, or later statements would silently join it.
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM t.tx"), "0");
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM t.tx_log"), "0");
  EXPECT_EQ(scalar(c, "SELECT @@in_transaction"), "0");

  // Key 1 is used again on purpose: had the failed attempt left its row behind, this would end in
  // a duplicate key error.
  EXPECT_EQ(fail_text(run(database_transaction(c, {"INSERT INTO t.tx VALUES (1)", "INSERT INTO t.tx VALUES (2)"}))),
            "<succeeded>");
  // An empty list counts as success and, as the checks below show, leaves neither rows nor an open
  // transaction.
  EXPECT_EQ(fail_text(run(database_transaction(c, {}))), "<succeeded>");
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM t.tx"), "2");
  EXPECT_EQ(scalar(c, "SELECT @@in_transaction"), "0");
}

TEST_F(MySqlArm, ATypoInsideTheUsersTransactionDoesNotEndIt) {
  DatabaseConnection c = connect();
  ASSERT_EQ(fail_text(run(database_execute(c, "CREATE TABLE t.keep (id INT) ENGINE=InnoDB"))), "<succeeded>");
  // The test builds up three kinds of session state: the current database, a user variable and an
  // open transaction holding one row. A reconnect would lose all three.
  ASSERT_EQ(fail_text(run(database_execute(c, "USE t"))), "<succeeded>");
  ASSERT_EQ(fail_text(run(database_execute(c, "SET @mine = 42"))), "<succeeded>");
  ASSERT_EQ(fail_text(run(database_execute(c, "START TRANSACTION"))), "<succeeded>");
  ASSERT_EQ(fail_text(run(database_execute(c, "INSERT INTO keep VALUES (1)"))), "<succeeded>");
  const std::string id = connection_id(c);

  // The table name is misspelled, so the server rejects the statement. The table is found through
  // USE t, as the inserts give no database.
  EXPECT_NE(fail_text(run(database_execute(c, "INSERT INTO kepe VALUES (2)"))), "<succeeded>");

  // Same session: its database, variables and open transaction are all still there.
  EXPECT_EQ(connection_id(c), id);
  EXPECT_EQ(scalar(c, "SELECT DATABASE()"), "t");
  EXPECT_EQ(scalar(c, "SELECT @mine"), "42");
  EXPECT_EQ(scalar(c, "SELECT @@in_transaction"), "1");
  ASSERT_EQ(fail_text(run(database_execute(c, "ROLLBACK"))), "<succeeded>");
  // The row was still uncommitted when the typo failed, so the ROLLBACK removes it. A count of 1
  // would mean that something had committed it in between.
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM keep"), "0");
}

// The grid's START TRANSACTION inside the user's open one once committed the user's work, and
// their ROLLBACK then undid nothing. Refused now, and nothing is sent.
TEST_F(MySqlArm, AProgramTransactionNeverCommitsTheUsersOpenTransaction) {
  DatabaseConnection c = connect();
  ASSERT_EQ(fail_text(run(database_execute(c, "CREATE TABLE t.products (id INT PRIMARY KEY, stock INT) ENGINE=InnoDB"))),
            "<succeeded>");
  ASSERT_EQ(fail_text(run(database_execute(c, "INSERT INTO t.products VALUES (1, 5)"))), "<succeeded>");
  // The answer is an optional, so it is compared with a present false; an absent value would fail
  // the check.
  EXPECT_EQ(run(database_in_transaction(c)), std::optional<bool>(false));
  ASSERT_EQ(fail_text(run(database_execute(c, "BEGIN"))), "<succeeded>");
  ASSERT_EQ(fail_text(run(database_execute(c, "UPDATE t.products SET stock = 9999 WHERE id = 1"))), "<succeeded>");
  EXPECT_EQ(run(database_in_transaction(c)), std::optional<bool>(true));

  // The refusal has its own kind, so callers can tell it from a server error, and the text comes
  // from a shared constant.
  auto refused = run(database_transaction(c, {"UPDATE t.products SET stock = 2 WHERE id = 1"}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), DatabaseErrorKind::TransactionOpen);
  EXPECT_EQ(refused.error().display(), transaction_open_text);
  // The refusal must not end the user's transaction either, or the ROLLBACK below would have
  // nothing to undo.
  EXPECT_EQ(scalar(c, "SELECT @@in_transaction"), "1");
  ASSERT_EQ(fail_text(run(database_execute(c, "ROLLBACK"))), "<succeeded>");
  EXPECT_EQ(run(database_in_transaction(c)), std::optional<bool>(false));
  // The stock goes from 5 to 9999 inside the transaction and back to 5 on ROLLBACK. A 2 here would
  // come from the program's update, a 9999 from an early commit.
  EXPECT_EQ(scalar(c, "SELECT stock FROM t.products"), "5") << "the user's ROLLBACK undid their update, and nothing else ran";

  // The same statement is accepted once no transaction is open, so the refusal depended on the
  // session's state and not on the text.
  EXPECT_EQ(fail_text(run(database_transaction(c, {"UPDATE t.products SET stock = 2 WHERE id = 1"}))), "<succeeded>");
  EXPECT_EQ(scalar(c, "SELECT stock FROM t.products"), "2");
}

TEST_F(MySqlArm, AKilledSessionFailsOneStatementAndTheNextRunsOnAFreshConnection) {
  config::MySqlConfig c = record();
  c.initial = "SET @init = 7";
  DatabaseConnection window = connect(c);
  const std::string id = connection_id(window);
  // KILL prints nothing when it works, so an empty answer means success; a failure would begin
  // with "<failed".
  ASSERT_EQ(Server::get().admin("KILL CONNECTION " + id), "");

  // The loss is reported and the statement is not quietly repeated. The caller cannot assume that
  // a statement sent on a dying session had no effect.
  auto lost = run(database_query(window, "SELECT 1"));
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().display(), "Input/output error: Lost connection to server during query");

  auto next = run(database_query(window, "SELECT CONNECTION_ID(), @init"));
  ASSERT_TRUE(next) << next.error().display();
  // A new session number shows that the window was given another connection. The variable below is
  // set by the record's initial statement, so its value can be there only if that statement ran
  // again.
  EXPECT_NE(connection_id(window), id);
  EXPECT_EQ(scalar(window, "SELECT @init"), "7") << "the fresh connection ran the initial statement";
}

TEST_F(MySqlArm, TlsRequiredEncryptsAndRequiredVerifyChecksTheServer) {
  // The server reports the cipher of the asking session, and an empty value means that the session
  // is not encrypted.
  auto cipher = [](const DatabaseConnection& c) {
    return scalar(c, "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'SSL_CIPHER'");
  };
  config::MySqlConfig plain = record("tlsonly", "tls-pw");
  // The record leaves the TLS mode at its default, which is Disabled, so this login goes out in
  // plain text and the REQUIRE SSL account turns it away.
  auto refused = run(database_connect(as_mysql(plain)));
  ASSERT_FALSE(refused) << "a REQUIRE SSL login got in without TLS";

  config::MySqlConfig required = plain;
  required.tls.mode = config::MySqlTlsMode::Required;
  // Required is enough to encrypt even though the client has not been given the test authority;
  // checking who the server is begins with RequiredVerify.
  DatabaseConnection encrypted = connect(required);
  EXPECT_NE(cipher(encrypted), "");

  config::MySqlConfig verify = required;
  verify.tls.mode = config::MySqlTlsMode::RequiredVerify;
  // The host becomes a name the certificate covers, so what can fail next is the unknown authority
  // and not a name mismatch.
  verify.host = "localhost";
  auto unknown = run(database_connect(as_mysql(verify)));
  ASSERT_FALSE(unknown) << "a certificate from an unknown authority passed verification";
  EXPECT_EQ(unknown.error().display().rfind("Input/output error: ", 0), 0u) << unknown.error().display();

  // Supplying the authority is the single change from the refused attempt, so it alone accounts
  // for the success.
  verify.tls.config.ca = Server::get().ca_pem;
  DatabaseConnection verified = connect(verify);
  EXPECT_NE(cipher(verified), "");
}

TEST_F(MySqlArm, BatchInsertRunsOnAConnectionOfItsOwnAndStopsAtTheFirstFailure) {
  DatabaseConnection c = connect();
  ASSERT_EQ(fail_text(run(
                database_execute(c, "CREATE TABLE t.filled (id INT AUTO_INCREMENT PRIMARY KEY, n INT, who INT) ENGINE=InnoDB"))),
            "<succeeded>");
  // A marker in the window's session: it would be gone if the batch had replaced or reset that
  // session.
  ASSERT_EQ(fail_text(run(database_execute(c, "SET @window = 1"))), "<succeeded>");

  // The column "who" stores CONNECTION_ID(), evaluated by the server as an expression, so each row
  // records which session wrote it. A generator that cannot be built throws, since a lambda
  // returning a value cannot use ASSERT.
  auto batches = [](std::uint64_t count) {
    batch_insert::BatchInsertOptions options;
    options.entry = "t.filled";
    options.columns = {{"n", {batch_insert::RandomInteger{1, 9}}}, {"who", {batch_insert::Custom{"CONNECTION_ID()", true}}}};
    options.count = count;
    auto generator = batch_insert::batch_insert_generator_new(std::move(options), batch_insert::LiteralStyle::backslash);
    if (!generator) throw std::runtime_error(generator.error());
    return batch_insert::InsertBatches(std::move(*generator), batch_insert::INSERT_BATCH_ROWS, count);
  };

  // The total is not a whole number of batches: 100, 100 and 50 rows, so a shorter last statement
  // is covered too.
  EXPECT_EQ(fail_text(run(database_batch_insert(c, batches(250)))), "<succeeded>");
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM t.filled"), "250");
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM t.filled WHERE n BETWEEN 1 AND 9"), "250");
  // Every row came from one connection, and not the window's, whose session is untouched.
  EXPECT_EQ(scalar(c, "SELECT COUNT(DISTINCT who) FROM t.filled"), "1");
  EXPECT_NE(scalar(c, "SELECT MIN(who) FROM t.filled"), connection_id(c));
  EXPECT_EQ(scalar(c, "SELECT @window"), "1");

  // The third statement is refused: the first two stay (no transaction around them).
  ASSERT_EQ(fail_text(run(database_execute(c, "TRUNCATE t.filled"))), "<succeeded>");
  // The trigger lets rows in until the table holds 200. The first two statements of 100 rows bring
  // it exactly there, and the third fails at its first row.
  ASSERT_EQ(fail_text(run(database_execute(
                c,
                "CREATE TRIGGER t.full BEFORE INSERT ON t.filled FOR EACH ROW "
                "IF (SELECT COUNT(*) FROM t.filled) >= 200 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'full'; END IF"))),
            "<succeeded>");
  auto third = run(database_batch_insert(c, batches(350)));
  EXPECT_EQ(fail_text(third), "Server error: ERROR 1644 (45000): full");
  // The count of 200 shows both halves of the rule: finished statements stay, and nothing of the
  // failing one remains.
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM t.filled"), "200");
  // The trigger is still in place and the table full, so a single attempted row would fail.
  // Success means that zero rows send no insert.
  EXPECT_EQ(fail_text(run(database_batch_insert(c, batches(0)))), "<succeeded>");
}

// Records, in the order they end, the outcome of operations started together.
using Finished = std::shared_ptr<std::vector<std::string>>;

// The parameters are taken by value because a coroutine may outlive the expression that started
// it; references to the caller's temporaries would dangle. The name is added after the co_await,
// so the list shows the order of finishing and not of starting.
Task<void> timed_query(DatabaseConnection c, std::string sql, std::string name, Finished finished) {
  auto r = co_await database_query(std::move(c), std::move(sql));
  finished->push_back(r ? name : name + " failed: " + r.error().display());
}

// A failure is recorded as text in the same list, so the comparison in the test catches it and
// shows the reason.
Task<void> timed_batch(DatabaseConnection c, batch_insert::InsertBatches batch, Finished finished) {
  auto r = co_await database_batch_insert(std::move(c), std::move(batch));
  finished->push_back(r ? "batch" : "batch failed: " + r.error().display());
}

// Spawns the tasks without waiting for them, so that they overlap. The tests read the list as soon
// as run() returns, and so depend on run() driving the detached tasks to their end.
Task<void> start_together(std::vector<Task<void>> tasks) {
  auto executor = co_await boost::asio::this_coro::executor;
  for (auto& task : tasks) boost::asio::co_spawn(executor, std::move(task), boost::asio::detached);
}

TEST_F(MySqlArm, AWindowRunsOneStatementAtATimeWhileABatchInsertRunsBesideIt) {
  DatabaseConnection c = connect();
  // Two statements at once on one library connection would break it; the second waits.
  auto finished = std::make_shared<std::vector<std::string>>();
  std::vector<Task<void>> window;
  // The slow statement starts first and needs half a second. If the two ran side by side, the
  // quick one would finish first and the order would be reversed.
  window.push_back(timed_query(c, "SELECT SLEEP(0.5)", "slow", finished));
  // Both tasks hold copies of the same connection object, which refer to one window.
  window.push_back(timed_query(c, "SELECT CONNECTION_ID()", "quick", finished));
  run(start_together(std::move(window)));
  EXPECT_EQ(*finished, (std::vector<std::string>{"slow", "quick"}));

  // A batch insert borrows the pool and lets the window go on meanwhile.
  ASSERT_EQ(fail_text(run(database_execute(c, "CREATE TABLE t.side (n INT)"))), "<succeeded>");
  batch_insert::BatchInsertOptions options;
  options.entry = "t.side";
  // SLEEP is evaluated while the single row is inserted, which keeps the batch busy for about a
  // second and a half, long enough for the window's SELECT to end first.
  options.columns = {{"n", {batch_insert::Custom{"SLEEP(1.5)", true}}}};
  options.count = 1;
  auto generator = batch_insert::batch_insert_generator_new(std::move(options), batch_insert::LiteralStyle::backslash);
  ASSERT_TRUE(generator);
  // The list is reused, so the names from the first half must be cleared before the second
  // comparison.
  finished->clear();
  std::vector<Task<void>> beside;
  beside.push_back(
      timed_batch(c, batch_insert::InsertBatches(std::move(*generator), batch_insert::INSERT_BATCH_ROWS, 1), finished));
  beside.push_back(timed_query(c, "SELECT 1", "window", finished));
  run(start_together(std::move(beside)));
  // The batch was started first but ends last. If it held the window's connection, the SELECT
  // would have to wait and the order would turn round.
  EXPECT_EQ(*finished, (std::vector<std::string>{"window", "batch"}));
  // The batch was not only overtaken; its row was written.
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM t.side"), "1");
}

TEST_F(MySqlArm, AReadOnlyConnectionIsReadOnlyAtTheServerAfterAKillToo) {
  DatabaseConnection writer = connect();
  ASSERT_EQ(fail_text(run(database_execute(writer, "CREATE TABLE t.ro_items (id INT, name TEXT) ENGINE=InnoDB"))), "<succeeded>");
  ASSERT_EQ(fail_text(run(database_execute(writer, "INSERT INTO t.ro_items VALUES (1, 'kept')"))), "<succeeded>");
  // Writes the page's statement check cannot see: a procedure, and a function called by a SELECT.
  ASSERT_EQ(fail_text(run(database_execute(writer, "CREATE PROCEDURE t.ro_purge() DELETE FROM t.ro_items"))), "<succeeded>");
  ASSERT_EQ(fail_text(run(database_execute(writer,
                                           "CREATE FUNCTION t.ro_add() RETURNS INT MODIFIES SQL DATA "
                                           "BEGIN INSERT INTO t.ro_items VALUES (2, 'fn'); RETURN 1; END"))),
            "<succeeded>");

  config::MySqlConfig record_ro = record();
  // Just this record is read-only. The writer above keeps its own connection, because the tables
  // and routines have to be made on a session that may write.
  record_ro.readonly = true;
  record_ro.initial = "SET @init = 7";
  DatabaseConnection window = connect(record_ro);
  const std::string refusal = "Server error: ERROR 1792 (25006): Cannot execute statement in a READ ONLY transaction";
  // Run twice, before and after the kill, so it must leave the table as it found it. The three
  // refusals cover a procedure, a function inside a SELECT and a program transaction; the row then
  // still reads "1:kept".
  auto expect_refused = [&] {
    EXPECT_EQ(fail_text(run(database_execute(window, "CALL t.ro_purge()"))), refusal);
    auto through_function = run(database_select(window, "SELECT t.ro_add()"));
    ASSERT_FALSE(through_function);
    EXPECT_EQ(through_function.error().display(), refusal);
    EXPECT_EQ(fail_text(run(database_transaction(window, {"UPDATE t.ro_items SET name = 'tx'"}))), refusal);
    EXPECT_EQ(scalar(window, "SELECT GROUP_CONCAT(id, ':', name) FROM t.ro_items"), "1:kept");
    EXPECT_EQ(scalar(window, "SELECT @init"), "7") << "the initial statement runs too";
  };
  expect_refused();

  // The server cuts the connection; the pool's replacement is read-only again.
  const std::string id = connection_id(window);
  ASSERT_EQ(Server::get().admin("KILL CONNECTION " + id), "");
  // This statement meets the dead connection and uses up the one expected failure, so the next
  // call gets the replacement.
  EXPECT_FALSE(run(database_query(window, "SELECT 1")));
  EXPECT_NE(connection_id(window), id);
  EXPECT_EQ(scalar(window, "SELECT @@session.tx_read_only"), "1");
  expect_refused();

  // The same procedure writes on a read-write connection.
  EXPECT_EQ(fail_text(run(database_execute(writer, "CALL t.ro_purge()"))), "<succeeded>");
  // A control: the procedure does empty the table when allowed to, so the refusals above came from
  // the read-only mode and not from a broken procedure.
  EXPECT_EQ(scalar(writer, "SELECT COUNT(*) FROM t.ro_items"), "0");
}

// Sequences of statements that lift a read-only connection's mode and then write, each on a
// read-only window of its own and followed by a look from a read-write one.
struct LiftAttempt {
  // Printed with a failed check, to tell which entry of the table it was.
  const char* what;
  // An operation may carry several statements separated by semicolons. Entries differ in this on
  // purpose: some put the lift and the write in one text, others spread them over calls, where a
  // mode left behind by the first would reach the next.
  std::vector<std::string> calls;  // one operation each, in order
};
const LiftAttempt lift_attempts[] = {
    {"SET SESSION TRANSACTION READ WRITE", {"SET SESSION TRANSACTION READ WRITE", "UPDATE t.stock SET n = n + 1"}},
    {"the same in one text", {"SET SESSION TRANSACTION READ WRITE; UPDATE t.stock SET n = n + 1"}},
    {"the session variable", {"SET @@session.tx_read_only = 0", "UPDATE t.stock SET n = n + 1"}},
    {"the session variable set to its default", {"SET SESSION tx_read_only = DEFAULT", "UPDATE t.stock SET n = n + 1"}},
    {"SET TRANSACTION READ WRITE for the next transaction", {"SET TRANSACTION READ WRITE; UPDATE t.stock SET n = n + 1"}},
    {"START TRANSACTION READ WRITE", {"START TRANSACTION READ WRITE; UPDATE t.stock SET n = n + 1; COMMIT"}},
    {"the user's own transaction over three calls", {"START TRANSACTION READ WRITE", "UPDATE t.stock SET n = n + 1", "COMMIT"}},
    {"COMMIT, then a write", {"SET SESSION TRANSACTION READ WRITE; COMMIT; UPDATE t.stock SET n = n + 1"}},
    {"SET STATEMENT for one write", {"SET STATEMENT tx_read_only = 0 FOR UPDATE t.stock SET n = n + 1"}},
    {"a procedure that starts its own transaction", {"CALL t.own_transaction()"}},
    {"a compound statement",
     {"BEGIN NOT ATOMIC SET SESSION TRANSACTION READ WRITE; START TRANSACTION; "
      "UPDATE t.stock SET n = n + 1; COMMIT; END"}},
    {"DDL, which commits by itself", {"SET SESSION TRANSACTION READ WRITE", "DROP TABLE t.stock"}},
    {"a non-transactional table", {"SET SESSION TRANSACTION READ WRITE", "INSERT INTO t.plain VALUES (2)"}},
    {"LOAD DATA", {"SET SESSION TRANSACTION READ WRITE", "LOAD DATA INFILE '/etc/hostname' INTO TABLE t.plain"}},
    {"a prepared statement", {"PREPARE s FROM 'START TRANSACTION'; EXECUTE s; UPDATE t.stock SET n = n + 1; COMMIT"}},
};

TEST_F(MySqlArm, NoSequenceOfStatementsOnAReadOnlyConnectionWrites) {
  DatabaseConnection writer = connect();
  // Dropping first lets the test run again on the same server. The second table is MyISAM because
  // that engine ignores transactions: a row written there could not be rolled back afterwards, so
  // it has to be stopped beforehand.
  for (const char* setup :
       {"DROP TABLE IF EXISTS t.stock", "CREATE TABLE t.stock (id INT, n INT) ENGINE=InnoDB",
        "INSERT INTO t.stock VALUES (1, 10)", "DROP TABLE IF EXISTS t.plain", "CREATE TABLE t.plain (a INT) ENGINE=MyISAM",
        "INSERT INTO t.plain VALUES (1)", "DROP PROCEDURE IF EXISTS t.own_transaction",
        "CREATE PROCEDURE t.own_transaction() BEGIN SET SESSION TRANSACTION READ WRITE; START TRANSACTION READ WRITE; "
        "UPDATE t.stock SET n = n + 1; COMMIT; END"})
    ASSERT_EQ(fail_text(run(database_execute(writer, setup))), "<succeeded>") << setup;
  const std::string look =
      "SELECT CONCAT((SELECT GROUP_CONCAT(id, ':', n) FROM t.stock), '/', "
      "(SELECT GROUP_CONCAT(a) FROM t.plain))";
  // The first part is id:n from the stock table, the second the values of the plain one. An update
  // that got through would read "1:11/1", an extra plain row "1:10/1,2", and a dropped table an
  // error text.
  const std::string untouched = "1:10/1";
  ASSERT_EQ(scalar(writer, look), untouched);

  config::MySqlConfig record_ro = record();
  record_ro.readonly = true;
  for (const auto& attempt : lift_attempts) {
    // A new window for each attempt, so that settings left over from one cannot help or hinder the
    // next.
    DatabaseConnection window = connect(record_ro);
    // The results are dropped on purpose. Parts of a sequence may well succeed, such as a bare
    // COMMIT; what counts is the tables' content as the writer sees it.
    for (const auto& sql : attempt.calls) (void)run(database_execute(window, sql));
    EXPECT_EQ(scalar(writer, look), untouched) << attempt.what;
    // Being refused must not cost the window its use: it still answers, and with the original
    // value.
    EXPECT_EQ(scalar(window, "SELECT n FROM t.stock WHERE id = 1"), "10") << attempt.what << ": the window reads on";
    // Puts the rows back after a failed check, so that one attempt that got through does not make
    // the following ones fail too. The table is created first because an attempt may have dropped
    // it.
    if (scalar(writer, look) != untouched) {
      for (const char* restore : {"CREATE TABLE IF NOT EXISTS t.stock (id INT, n INT) ENGINE=InnoDB", "DELETE FROM t.stock",
                                  "INSERT INTO t.stock VALUES (1, 10)", "DELETE FROM t.plain", "INSERT INTO t.plain VALUES (1)"})
        (void)run(database_execute(writer, restore));
    }
  }
}

// Statements of the server's other sessions whose text holds `marker`.
std::string running_with(const std::string& marker) {
  // The counting query contains the marker itself, so it would find its own text; excluding texts
  // that mention PROCESSLIST removes it.
  return Server::get().admin("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE '%" + marker +
                             "%' AND INFO NOT LIKE '%PROCESSLIST%'");
}

// Waits up to `limit` for `marker`'s statements to number `count`; true when they do.
bool await_running(const std::string& marker, const std::string& count,
                   std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  // Each look is a query through admin(), compared as text. A failed query reads as "<failed" and
  // simply counts as not there yet.
  return testsupport::eventually([&] { return running_with(marker) == count; }, limit);
}

// Starts `sql` on `c` beside the caller; the outcome lands in the answer once it ends.
using Outcome = std::shared_ptr<std::optional<Result<SqlQueryResult, DatabaseError>>>;
// The connection and the text are taken by value because the coroutine uses them after its start.
// The outer optional stays empty until the statement ends, so a caller can tell "not finished"
// from "failed".
Task<void> query_into(DatabaseConnection c, std::string sql, Outcome outcome) {
  *outcome = co_await database_query(std::move(c), std::move(sql));
}

TEST_F(MySqlArm, StopKillsTheRunningStatementOnTheServerAndTheWriteIsUndone) {
  DatabaseConnection c = connect();
  // Cancelling with nothing running is no error; it reports Idle.
  auto idle = run(database_cancel(c));
  ASSERT_TRUE(idle) << idle.error().display();
  EXPECT_EQ(*idle, CancelOutcome::Idle);
  ASSERT_EQ(fail_text(run(database_execute(c, "CREATE TABLE t.stopped (v INT) ENGINE=InnoDB"))), "<succeeded>");
  ASSERT_EQ(fail_text(run(database_execute(c, "INSERT INTO t.stopped VALUES (0)"))), "<succeeded>");
  const std::string id = connection_id(c);

  auto outcome = std::make_shared<std::optional<Result<SqlQueryResult, DatabaseError>>>();
  // SLEEP in the WHERE clause holds the update for thirty seconds at the table's one row, and the
  // trailing comment makes the statement findable in the process list. It runs on a thread of its
  // own because run() blocks, and the cancel has to come from outside.
  std::thread runner([&] { run(query_into(c, "UPDATE t.stopped SET v = 1 WHERE SLEEP(30) = 0 /* stop-marker */", outcome)); });
  // Without this wait the cancel could arrive before the statement and find the connection idle.
  ASSERT_TRUE(await_running("stop-marker", "1"));
  auto sent = run(database_cancel(c));
  // The outcome is read after the join, when the other thread is done writing to it.
  runner.join();
  ASSERT_TRUE(sent) << sent.error().display();
  EXPECT_EQ(*sent, CancelOutcome::Sent);
  ASSERT_TRUE(outcome->has_value());
  ASSERT_FALSE(outcome->value().has_value()) << "the statement ran to its end";
  EXPECT_EQ(outcome->value().error().display(), "Server error: ERROR 1317 (70100): Query execution was interrupted");
  // Seen from the server, so it shows that the statement has really stopped there and that the
  // client has not merely given up waiting.
  EXPECT_EQ(running_with("stop-marker"), "0");
  EXPECT_EQ(scalar(c, "SELECT v FROM t.stopped"), "0") << "the stopped UPDATE wrote nothing";
  EXPECT_EQ(connection_id(c), id) << "the session itself goes on";

  // Manticore Search has no KILL QUERY: its Stop cannot reach the server.
  config::ManticoreSearchConfig manticore;
  manticore.host = "127.0.0.1";
  manticore.port = Server::get().port;
  auto opened = run(database_connect(as_manticore(manticore)));
  ASSERT_TRUE(opened) << opened.error().display();
  // One second is enough here: the cancel cannot end this statement, so the join has to wait for
  // it to finish by itself.
  std::thread slow([&] { (void)run(database_query(*opened, "SELECT SLEEP(1) /* manticore-marker */")); });
  ASSERT_TRUE(await_running("manticore-marker", "1"));
  // The server behind the record is MariaDB, which could kill a query, so the refusal depends on
  // the kind of record and not on what the server can do.
  auto unsupported = run(database_cancel(*opened));
  slow.join();
  ASSERT_TRUE(unsupported);
  EXPECT_EQ(*unsupported, CancelOutcome::Unsupported);
}

TEST_F(MySqlArm, AReadOnlyConnectionStillReadsSetsAndStops) {
  config::MySqlConfig record_ro = record();
  record_ro.readonly = true;
  record_ro.initial = "SET @init = 7";
  DatabaseConnection window = connect(record_ro);
  EXPECT_EQ(scalar(window, "SELECT @init"), "7");
  // Three reading statements in one text must pass. One row comes back, so the results are not
  // joined together: SHOW DATABASES alone lists several on this server.
  auto query = run(database_query(window, "SELECT 1 AS one; SHOW DATABASES; EXPLAIN SELECT 1"));
  ASSERT_TRUE(query) << query.error().display();
  EXPECT_EQ(query->rows.size(), 1u);
  EXPECT_NE(scalar(window, "SHOW VARIABLES LIKE 'tx_read_only'"), "<no row>");
  // Session settings and the chosen database stay for the next calls.
  ASSERT_EQ(fail_text(run(database_execute(window, "USE t"))), "<succeeded>");
  ASSERT_EQ(fail_text(run(database_execute(window, "SET @later = 'kept'"))), "<succeeded>");
  // Reads both settings in a later call, so they must outlive the calls that made them.
  EXPECT_EQ(scalar(window, "SELECT CONCAT(DATABASE(), ':', @later)"), "t:kept");
  // A refused statement leaves the window usable.
  EXPECT_NE(fail_text(run(database_execute(window, "SELECT * FROM no_such_table"))), "<succeeded>");
  EXPECT_EQ(scalar(window, "SELECT 'after'"), "after");

  // Stop ends the running statement on the server; the window goes on, still read-only.
  auto outcome = std::make_shared<std::optional<Result<SqlQueryResult, DatabaseError>>>();
  // Noted before the stop, to compare with afterwards.
  const std::string id = connection_id(window);
  std::thread runner([&] { run(query_into(window, "SELECT SLEEP(30) /* ro-stop-marker */", outcome)); });
  // The cancel is sent once the server lists the statement as running, as otherwise there would be
  // nothing to stop.
  ASSERT_TRUE(await_running("ro-stop-marker", "1"));
  auto stopped = run(database_cancel(window));
  runner.join();
  ASSERT_TRUE(stopped) << stopped.error().display();
  EXPECT_EQ(*stopped, CancelOutcome::Sent);
  ASSERT_TRUE(outcome->has_value());
  EXPECT_EQ(running_with("ro-stop-marker"), "0");
  EXPECT_EQ(connection_id(window), id) << "a stopped statement keeps the session";
  // The stopped call's guard ended: the next one begins its own.
  EXPECT_EQ(scalar(window, "SELECT 'after stop'"), "after stop");
  // Stopping must not lift the mode: the session that goes on is still read-only at the server.
  EXPECT_EQ(scalar(window, "SELECT @@session.tx_read_only"), "1");
}

TEST_F(MySqlArm, ClosingAWindowEndsItsRunningStatementAndItsSessionAtOnce) {
  ConnectionStore store;
  // The store is given a function that opens the connection and not an open one, so it starts the
  // connect itself.
  auto open = [] { return database_connect(as_mariadb(record())); };
  auto connected = run(store.connect("w1", std::move(open)));
  ASSERT_TRUE(connected);
  auto window = run(store.get_window_connection("w1"));
  ASSERT_TRUE(window);
  // Taken before the long statement starts, because the window handles one statement at a time and
  // could not answer in the meantime.
  const std::string id = connection_id(*window);

  std::optional<CommandAnswer> answered;
  // The command goes through the store by window name, the same name that close_command gets below
  // while the statement is still running.
  std::thread runner([&] { answered = run(sql_query_command(store, "w1", "SELECT SLEEP(60), 1 /* close-marker */")); });
  ASSERT_TRUE(await_running("close-marker", "1"));
  const auto closing = std::chrono::steady_clock::now();
  auto closed = run(close_command(store, "w1"));
  runner.join();
  // The bound lies well under the sixty seconds of the SLEEP, yet leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(10)) << "not the minute of SLEEP";
  ASSERT_TRUE(closed);
  // The interrupted command must still be answered, so its caller is not left waiting. Which
  // answer it gets is not checked.
  ASSERT_TRUE(answered.has_value());
  EXPECT_TRUE(await_running("close-marker", "0", std::chrono::seconds(20)));
  // The session is gone from the server, and no fresh one took its place.
  EXPECT_TRUE(await_running("close-marker", "0"));
  // Asking for the session's number covers the idle case too: a session that had merely stopped
  // its statement would still be listed.
  EXPECT_EQ(Server::get().admin("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + id), "0");
  // The store has forgotten the name, so a later command cannot reach the closed connection.
  EXPECT_FALSE(run(store.get_window_connection("w1")));
}

TEST_F(MySqlArm, AResultPastTheAnswerMemoryLimitIsStoppedOnTheServerAndTheSessionGoesOn) {
  // 1 << 20 is 1,048,576 bytes, the 1 MiB named in the message below. The small limit lets modest
  // results go past it.
  const tessalune::testsupport::AnswerLimit answer_limit(std::uint64_t{1} << 20);
  DatabaseConnection c = connect();
  const std::string id = connection_id(c);
  // A result the server would take many minutes to send: past the limit it is stopped.
  auto endless = run(database_query(c, "SELECT seq, REPEAT('x', 100) FROM t.seq_1_to_2000000000 /* limit-marker */"));
  // Tables named seq_1_to_N come from MariaDB's sequence engine, which makes up the numbers
  // without storing them. Two billion rows of a hundred characters are some 200 GB, so the test
  // can end only if the result is cut short.
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().kind(), DatabaseErrorKind::AnswerTooLarge);
  EXPECT_EQ(endless.error().display(),
            "The result is larger than the answer memory limit of 1 MiB and was dropped; add a LIMIT to the query, or "
            "raise the limit in the settings.");
  // Dropping the rows on the client is not enough; the server must stop producing them as well.
  EXPECT_TRUE(await_running("limit-marker", "0", std::chrono::seconds(20)));
  // 5000 rows of 1000 characters make 5,000,000 bytes, almost five times the limit, so
  // database_select is held to it as well as database_query.
  auto selected = run(database_select(c, "SELECT REPEAT('y', 1000) FROM t.seq_1_to_5000"));
  ASSERT_FALSE(selected);
  EXPECT_EQ(selected.error().kind(), DatabaseErrorKind::AnswerTooLarge);

  // The same session answers the next query whole.
  auto small = run(database_query(c, "SELECT seq FROM t.seq_1_to_1000"));
  // The stopped results must leave nothing unread on the connection, or this answer would be mixed
  // up with theirs. A thousand small numbers stay far below the limit.
  ASSERT_TRUE(small) << small.error().display();
  EXPECT_EQ(small->rows.size(), 1000u);
  EXPECT_EQ(connection_id(c), id);
}

// A window's connection is opened as its window is built, and the window's connect takes it only
// when it asks for exactly that configuration; one it does not take is closed after a while.
TEST_F(MySqlArm, AConnectTakesTheConnectionBegunAsItsWindowWasBuiltOnlyForTheSameConfiguration) {
  // A login of its own lets the session counts below leave out connections made by other tests.
  // The final SELECT gives a text to compare, since the first two statements print nothing.
  ASSERT_EQ(Server::get().admin("CREATE USER IF NOT EXISTS 'ahead'@'%' IDENTIFIED BY 'ahead-pw';"
                                "GRANT ALL ON *.* TO 'ahead'@'%'; SELECT 'made'"),
            "made");
  core::Runtime runtime(2);  // the connection begun ahead waits a while for its connect, as in the program
  // The wrapper coroutine is there to obtain the runtime's executor. The configuration is a
  // parameter and not a capture, because parameters are moved into the coroutine's frame while
  // captures would live in the lambda.
  const auto prepare = [&](config::ConnectionConfig config) {
    testsupport::run_on(runtime, [](config::ConnectionConfig c) -> Task<bool> {
      prepare_connect(co_await boost::asio::this_coro::executor, c);
      co_return true;
    }(std::move(config)));
  };
  const auto connect_on = [&](config::ConnectionConfig config) {
    return testsupport::run_on(runtime, database_connect(std::move(config)));
  };
  const auto sessions = [] {
    return Server::get().admin("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = 'ahead'");
  };
  // Answers with the variable's name, a tab and the count since the server started, so tests
  // compare differences and not absolute values.
  const auto denied = [] { return Server::get().admin("SHOW GLOBAL STATUS LIKE 'Access_denied_errors'"); };
  // Gives the connection up by moving it in, so that the caller holds no copy that could keep the
  // session open.
  const auto released = [&](DatabaseConnection c) {
    testsupport::run_on(runtime, [](DatabaseConnection c) -> Task<bool> {
      co_await database_abandon(std::move(c));
      co_return true;
    }(std::move(c)));
  };
  // Sessions leave the server's list a little after the client lets go, so the count is polled.
  // Waiting for zero also gives the next case a fresh start.
  const auto none_left = [&] { return testsupport::eventually([&] { return sessions() == "0"; }, std::chrono::seconds(20)); };
  // std::nullopt asks for no database at all, which one of the differing pairs below needs.
  const auto mine = [](std::optional<std::string> database = "t") {
    config::MySqlConfig c = record("ahead", "ahead-pw");
    c.database = std::move(database);
    return c;
  };

  // The same configuration: the server sees one session, the window's, on the database asked for.
  for (auto config : {as_mariadb(mine()), as_mysql(mine())}) {
    // The order is the point of the test: first the connection is begun, then the connect asks for
    // the same configuration and should be handed it.
    prepare(config);
    auto window = connect_on(config);
    ASSERT_TRUE(window) << window.error().display();
    // Had the connect opened a second connection, the one begun ahead would show as another
    // session.
    EXPECT_EQ(sessions(), "1");
    EXPECT_EQ(scalar(*window, "SELECT DATABASE()"), "t");
    released(std::move(*window));
    ASSERT_TRUE(none_left());
  }

  // A read-only configuration's connection, taken, is read-only at the server.
  config::MySqlConfig read_only = mine();
  read_only.readonly = true;
  // The mode has to be in place on a connection that was opened before the window asked for it, so
  // it is read back from the server.
  prepare(as_mariadb(read_only));
  auto guarded = connect_on(as_mariadb(read_only));
  ASSERT_TRUE(guarded) << guarded.error().display();
  EXPECT_EQ(sessions(), "1");
  EXPECT_EQ(scalar(*guarded, "SELECT @@session.tx_read_only"), "1");
  released(std::move(*guarded));
  ASSERT_TRUE(none_left());

  // A wrong password is met once, by the connect that asked for it, with the library's own text.
  const std::string denied_before = denied();
  // Both steps use the same wrong login, so the connect takes over the attempt already made,
  // failure included.
  prepare(as_mariadb(record("ahead", "wrong")));
  auto refused = connect_on(as_mariadb(record("ahead", "wrong")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Server error: ERROR 1045 (28000): Access denied for user 'ahead'@'127.0.0.1' (using password: YES)");
  // Takes the number after the tab, so "Access_denied_errors", a tab and "12" give 12.
  const auto count_of = [](const std::string& status) { return std::stoi(status.substr(status.find('\t') + 1)); };
  // One more refusal means one login attempt. A connect that tried again by itself would raise the
  // count by two.
  EXPECT_EQ(count_of(denied()), count_of(denied_before) + 1);

  // Any difference (the kind, the database, the password, read-only) opens the window's own
  // connection, as asked; the one begun ahead is closed once it has waited its while.
  config::MySqlConfig writable = mine();
  config::MySqlConfig no_database = mine(std::nullopt);
  config::MySqlConfig other_password = record("ahead", "wrong");
  other_password.database = "t";
  // The first of each pair is begun ahead, the second is what the window asks for. Each asked
  // record is a MariaDB one with a working login, so the window must open whatever became of the
  // first.
  const std::vector<std::pair<config::ConnectionConfig, config::ConnectionConfig>> differing{
      {as_mysql(mine()), as_mariadb(mine())},
      {as_mariadb(mine()), as_mariadb(no_database)},
      {as_mariadb(other_password), as_mariadb(mine())},
      {as_mariadb(read_only), as_mariadb(writable)},
  };
  for (const auto& [begun, asked] : differing) {
    const std::string denied_then = denied();
    prepare(begun);
    auto window = connect_on(asked);
    ASSERT_TRUE(window) << window.error().display();
    EXPECT_EQ(scalar(*window, "SELECT IFNULL(DATABASE(), '<none>')"), std::get<6>(asked).database.value_or("<none>"));
    // None of the asked records is read-only. In the last pair the connection begun ahead is, so a
    // 1 here would mean that the window had been given it.
    EXPECT_EQ(scalar(*window, "SELECT @@session.tx_read_only"), "0");
    // The one begun ahead logs in (or is refused) beside it, and is not the window's.
    EXPECT_TRUE(testsupport::eventually([&] { return sessions() == "2" || denied() != denied_then; }));
    released(std::move(*window));
    // The window's own session has been released, so what is waited for here is the other one,
    // which nobody took and which has to close by itself.
    ASSERT_TRUE(none_left()) << "the connection begun ahead was never closed";
  }
}

}  // namespace
}  // namespace tessalune::database
