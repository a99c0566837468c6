// Remote libSQL databases against a scripted server of the remote protocol on loopback, and
// the protocol readers' fuzz corpus.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <fmt/format.h>

#include "core/runtime.hpp"
#include "httptest/server.hpp"
#include "libsql/fuzz/protocol_entry.hpp"
#include "libsql/protocol.hpp"
#include "libsql/remote.hpp"
#include "testsupport/build_tree.hpp"
#include "testsupport/corpus.hpp"
#include "testsupport/run.hpp"
#include "testsupport/testsupport.hpp"

namespace tessalune::libsql {
namespace {

using httptest::Reply;

// Builds the two-result reply that a lone statement gets: one result for the execute and one for
// the close sent with it. `cols` and `rows` are spliced in as raw JSON, so callers pass whole
// arrays, "[]" for none. The null baton says that the stream is over.
std::string ok_rows(const std::string& cols, const std::string& rows, int affected = 0) {
  return R"({"baton":null,"base_url":null,"results":[{"type":"ok","response":{"type":"execute","result":{"cols":)" + cols +
         R"(,"rows":)" + rows + R"(,"affected_row_count":)" + std::to_string(affected) +
         R"(}}},{"type":"ok","response":{"type":"close"}}]})";
}

TEST(RemoteLibSqlUrl, ReachesLibsqlAndBareHostsOverHttps) {
  struct Case {
    const char* url;
    const char* pipeline;
  };
  // The third row shows that a given http scheme and port are kept and that a trailing slash is
  // not doubled. The last shows that a base path stays in front of the endpoint while the query is
  // dropped.
  const Case cases[] = {
      {"libsql://db-user.example.io", "https://db-user.example.io/v2/pipeline"},
      {"db.example.io", "https://db.example.io/v2/pipeline"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/v2/pipeline"},
      {"https://db.example.io/base?x=1", "https://db.example.io/base/v2/pipeline"},
  };
  for (const auto& c : cases) EXPECT_EQ(remote_pipeline_url(c.url).value(), c.pipeline) << c.url;
  EXPECT_EQ(remote_pipeline_url("ftp://db.example.io").error().display(), "unsupported URL scheme: ftp");
  // A URL that does not parse is named by its fault, never quoted: it may carry a login.
  auto bad = remote_pipeline_url("https://alice:s3cret@[::zz]/");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display().find("s3cret"), std::string::npos) << bad.error().display();
  // Only the prefix is pinned, since the text after it describes the parse fault.
  EXPECT_TRUE(bad.error().display().starts_with("invalid database URL: ")) << bad.error().display();
}

// Each test gets its own runtime and server, so request indexes start at 0 in each test.
class RemoteLibSql : public ::testing::Test {
 protected:
  core::Runtime runtime;
  httptest::ScriptedServer server;
  // Opening sends nothing, so the server's request list holds only what the operations send. An
  // empty token leaves the Authorization header out.
  RemoteDatabase open(std::string token = "tok") {
    auto db = remote_open(server.url("/"), std::move(token), runtime.executor());
    EXPECT_TRUE(db) << db.error().display();
    return std::move(*db);
  }
  // Declared after `runtime` because its initialiser refers to it, and members are built in
  // declaration order.
  testsupport::Runner run{runtime};
};

TEST_F(RemoteLibSql, QuerySendsOneStatementOnAStreamOfItsOwn) {
  // The rows cover all five value kinds. The blob comes once without base64 padding ("AP8") and
  // once with it ("AP8="), and both must decode to the bytes 0 and 255.
  server.enqueue(Reply::json(200, ok_rows(R"([{"name":"id","decltype":"INTEGER"},{"name":null}])",
                                          R"([[{"type":"integer","value":"-9"},{"type":"blob","base64":"AP8"}],
                                              [{"type":"float","value":2.5},{"type":"text","value":"x"}],
                                              [{"type":"null"},{"type":"blob","base64":"AP8="}]])")));
  auto rows = run(remote_query(open(), "SELECT id, b FROM t"));
  ASSERT_TRUE(rows) << rows.error().display();
  // The declared type INTEGER in the reply is dropped, and a column whose name is null is called
  // UNKNOWN.
  EXPECT_EQ(rows->columns, (std::vector<LibSqlColumn>{{"id", std::nullopt}, {"UNKNOWN", std::nullopt}}));
  EXPECT_EQ(rows->rows,
            (CellRows{{std::int64_t{-9}, CellBlob{{0, 255}}}, {2.5, std::string("x")}, {CellNull{}, CellBlob{{0, 255}}}}));
  // The reply does carry an affected row count of 0, but a remote query leaves `changes` unset.
  EXPECT_FALSE(rows->changes);
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.target, "/v2/pipeline");
  EXPECT_EQ(request.header("Authorization"), "Bearer tok");
  // The whole body is compared, so member order counts too. The null baton opens a stream and the
  // close in the same request ends it, so one round trip is enough.
  EXPECT_EQ(
      request.body,
      R"({"baton":null,"requests":[{"type":"execute","stmt":{"sql":"SELECT id, b FROM t","want_rows":true}},{"type":"close"}]})");

  server.enqueue(Reply::json(200, ok_rows("[]", "[]", 4)));
  EXPECT_EQ(run(remote_execute(open(""), "DELETE FROM t")).value(), 4u);
  EXPECT_FALSE(server.requests().at(1).header("Authorization"));  // no token, no header
}

TEST_F(RemoteLibSql, FailuresCarryTheServersWords) {
  auto db = open();
  // A failed statement still arrives with HTTP status 200. Its error sits in the first result, and
  // only the message is shown, not the code.
  server.enqueue(Reply::json(
      200,
      R"({"baton":null,"results":[{"type":"error","error":{"message":"SQLite error: no such table: t","code":"SQLITE_ERROR"}},{"type":"ok","response":{"type":"close"}}]})"));
  EXPECT_EQ(run(remote_query(db, "SELECT * FROM t")).error().display(), "SQLite error: no such table: t");
  server.enqueue(Reply::text(401, "Unauthorized"));
  EXPECT_EQ(run(remote_execute(db, "SELECT 1")).error().display(), "HTTP status 401 Unauthorized: Unauthorized");
  // The value has 20 digits and exceeds the 64-bit maximum of 9223372036854775807. Integers travel
  // as text, so the JSON itself parses and the failure comes when the cell is converted.
  server.enqueue(Reply::json(200, ok_rows("[]", R"([[{"type":"integer","value":"99999999999999999999"}]])")));
  EXPECT_EQ(run(remote_query(db, "SELECT 1")).error().display(), "invalid integer value in the server's reply");
  // The key is `result`, not `results`, so the reply is refused as a whole before any statement is
  // looked at.
  server.enqueue(Reply::json(200, R"({"result":[]})"));
  EXPECT_TRUE(run(remote_query(db, "SELECT 1")).error().display().starts_with("invalid reply from the server: "));
}

TEST_F(RemoteLibSql, ATransactionKeepsOneStreamAndRollsBackOnFailure) {
  int step = 0;
  // Every reply hands out a new baton, b1, b2 and so on, so a request shows by its baton which
  // reply it followed. The outcome depends on the body, not on the request's position.
  server.set_handler([&](const httptest::ReceivedRequest& r) {
    const std::string baton = "b" + std::to_string(++step);
    // The error reply carries a baton as well, which leaves the stream open for the ROLLBACK.
    if (r.body.find("nowhere") != std::string::npos)
      return Reply::json(
          200, R"({"baton":")" + baton + R"(","results":[{"type":"error","error":{"message":"no such table: nowhere"}}]})");
    return Reply::json(
        200,
        R"({"baton":")" + baton +
            R"(","results":[{"type":"ok","response":{"type":"execute","result":{"cols":[],"rows":[],"affected_row_count":1}}}]})");
  });
  // BEGIN is answered with b1, the first INSERT sends b1 and gets b2, the second sends b2 and gets
  // the error with b3, and ROLLBACK sends b3.
  auto failed =
      run(remote_transaction(open(), {"INSERT INTO t VALUES (1)", "INSERT INTO nowhere VALUES (2)", "INSERT INTO t VALUES (3)"}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "no such table: nowhere");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);  // BEGIN, the two statements, ROLLBACK: the third is never sent
  EXPECT_NE(requests[0].body.find(R"("baton":null)"), std::string::npos);
  EXPECT_NE(requests[0].body.find("BEGIN DEFERRED"), std::string::npos);
  EXPECT_NE(requests[1].body.find(R"("baton":"b1")"), std::string::npos);
  EXPECT_NE(requests[3].body.find(R"("baton":"b3")"), std::string::npos);
  EXPECT_NE(requests[3].body.find(R"("sql":"ROLLBACK")"), std::string::npos);
  // The close travels with the ROLLBACK, so ending the stream costs no further request.
  EXPECT_NE(requests[3].body.find(R"({"type":"close"})"), std::string::npos);

  // An empty list is valid and still runs BEGIN and COMMIT.
  EXPECT_TRUE(run(remote_transaction(open(), {})));
  EXPECT_NE(server.requests().back().body.find(R"("sql":"COMMIT")"), std::string::npos);
}

// The certificate variables are the process's own; this test sets and clears them.
TEST(RemoteLibSqlTls, TrustsTheCertificatesNamedBySslCertFileAndDir) {
  core::Runtime runtime;
  httptest::ServerOptions options;
  options.tls = true;
  options.identity = httptest::self_signed();
  httptest::ScriptedServer server(options);
  server.set_handler([](const httptest::ReceivedRequest&) { return Reply::json(200, ok_rows("[]", "[]", 1)); });
  testsupport::TempDir dir("libsql-roots");
  // The certificate is self-signed, so trusting this one file is enough to accept the server.
  const auto file = dir.write("roots.pem", server.identity().cert_pem);
  std::filesystem::create_directory(dir / "certs");
  std::filesystem::copy_file(file, dir / "certs" / "server.pem");
  const auto empty = dir.write("empty.pem", "not a certificate\n");

  // Opens the database anew on each call, because the variables are read at opening and a change
  // would not reach an existing client. Failures to open and to send come back through the same
  // result.
  auto run_once = [&]() -> Result<std::uint64_t, LibSqlError> {
    auto db = remote_open(server.url("/"), "tok", runtime.executor());
    if (!db) return Unexpected(std::move(db.error()));
    return core::block_on(runtime, remote_execute(std::move(*db), "SELECT 1"));
  };
  ::unsetenv("SSL_CERT_FILE");
  ::unsetenv("SSL_CERT_DIR");
  // With both variables cleared only the platform's roots count. Opening succeeds and the
  // connection is what fails.
  auto untrusted = run_once();
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().display().starts_with("kind=connect")) << untrusted.error().display();

  ::setenv("SSL_CERT_FILE", file.c_str(), 1);
  EXPECT_EQ(run_once().value(), 1u);
  ::unsetenv("SSL_CERT_FILE");
  ::setenv("SSL_CERT_DIR", (dir / "certs").c_str(), 1);
  EXPECT_EQ(run_once().value(), 1u);
  ::unsetenv("SSL_CERT_DIR");
  ::setenv("SSL_CERT_FILE", empty.c_str(), 1);
  // A variable that is set but yields no certificate fails the opening itself, with no fallback to
  // the platform's roots.
  EXPECT_EQ(run_once().error().display(), "no valid native root CA certificates found (0 invalid)");
  ::unsetenv("SSL_CERT_FILE");
}

// What the pipeline reader makes of a seed, and each statement's result converted to rows.
std::string describe(std::string_view text) {
  auto reply = read_pipeline_response(text);
  if (!reply) return "refused " + reply.error().display();
  std::string out = fmt::format("ok {} results", reply->results.size());
  for (std::size_t i = 0; i < reply->results.size(); ++i) {
    // A failed result is noted in brackets and the loop goes on, so one seed can pin the outcome
    // of each of its results.
    auto result = statement_result(*reply, i);
    if (!result) {
      out += " [" + result.error().display() + "]";
      continue;
    }
    // Counted before the result is moved into `remote_rows`.
    const std::size_t columns = result->cols.size();
    auto rows = remote_rows(std::move(*result));
    out += rows ? fmt::format(" [{} columns, {} rows]", columns, rows->rows.size()) : " [" + rows.error().display() + "]";
  }
  return out;
}

TEST(RemoteLibSqlProtocol, ReplaysTheFuzzCorpusAsEachSeedExpects) {
  // "refused" means the reply did not parse at all, as with a negative count or a repeated field.
  // "ok" means it parsed, and the brackets then give each statement's own outcome, which may still
  // be an error.
  testsupport::replay_corpus(
      testsupport::in_build_tree(LIBSQL_FUZZ_CORPUS), &fuzz::protocol_one_input, describe,
      {
          {"pipeline-bad-values", R"~(refused invalid value: integer `-1`, expected u64 at line 1 column 157)~"},
          {"pipeline-duplicate", R"~(refused duplicate field `results` at line 1 column 36)~"},
          {"pipeline-error", R"~(ok 1 results [SQLite error: no such table: t])~"},
          {"pipeline-values",
           R"~(ok 2 results [invalid integer value in the server's reply] [the server's reply holds no statement result])~"},
      });
}

}  // namespace
}  // namespace tessalune::libsql
