/*
 * Pins the exact text that each error shows, and the kind where the layer may change it. Most
 * tests are tables: a row pairs a built error with its expected text, and one loop compares them.
 * Some rows go through the layer's factories and its `display`, others ask the client's error
 * directly. The tests share no state, so they can run in any order.
 */
#include "database/error.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "http/error.hpp"

namespace tessalune::database {
namespace {

// Rows that start from a DatabaseError rely on the converting constructor of DatabaseCommandError.
// They become kind Database, so their text passes through both `display` methods, and making that
// constructor explicit would break this table.
TEST(DatabaseErrors, CommandErrorTexts) {
  const std::vector<std::pair<DatabaseCommandError, std::string>> cases{
      {DatabaseCommandError::not_connected(), "Database not connected"},
      {DatabaseCommandError::cancelled(), "Database connection has been cancelled"},
      // The same I/O error: bare in the command error, prefixed inside a DatabaseError.
      {DatabaseCommandError::io(IoError::other("disk full")), "disk full"},
      {DatabaseError::io(IoError::other("disk full")), "IO error: disk full"},
      {DatabaseCommandError::message("writer failed"), "writer failed"},
      {DatabaseError::invalid_database_type(), "Invalid database type, NOTE: this error should not occur"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}

TEST(DatabaseErrors, CommandErrorResultIsAJsonString) {
  EXPECT_EQ(database_command_error_to_string(DatabaseCommandError::not_connected()), "\"Database not connected\"");
  // The expected value is a raw literal, so its backslashes are real characters: the input's line
  // break must come out as a backslash followed by n, and each inner quote with a backslash before
  // it. The DatabaseError converts to a command error on the way in.
  EXPECT_EQ(database_command_error_to_string(DatabaseError::mysql("bad \"x\"\nline")), R"("bad \"x\"\nline")");
}

// A 404 with an empty body, built anew for each client factory that takes an HTTP failure.
http::HttpError status_404() { return http::HttpError::status(404, ""); }

// The layer adds a prefix only for its own Io and TaskJoin kinds. The "IO error: " in the postgres
// row therefore comes from PgError's own text, just as "Response: " and "URL error: " come from
// the rqlite client. The proxy, mysql, mssql and libsql rows hold plain text and must come back
// unchanged.
TEST(DatabaseErrors, DatabaseErrorTexts) {
  const std::vector<std::pair<DatabaseError, std::string>> cases{
      {DatabaseError::task_join("task panicked"), "Run blocking task error: task panicked"},
      {DatabaseError::proxy("SSH: auth failed"), "SSH: auth failed"},
      {DatabaseError::postgres(pgsq::PgError::io("reset")), "IO error: reset"},
      {DatabaseError::postgres_decode(pgsq::PgDecodeError(pgsq::PgDecodeError::Kind::InvalidBool, "120")), "Invalid bool: '120'"},
      {DatabaseError::mysql("Access denied"), "Access denied"},
      {DatabaseError::mysql_value("bad value"), "bad value"},
      {DatabaseError::mssql("Login failed"), "Login failed"},
      {DatabaseError::libsql("no such table: t"), "no such table: t"},
      {DatabaseError::sqlite(SqliteError(SqliteErrorKind::Message, {"near \"x\": syntax error"})), "near \"x\": syntax error"},
      {DatabaseError::sqlite(SqliteError(SqliteErrorKind::MutexPoisoned)), "Mutex error"},
      {DatabaseError::duckdb(DuckDbError(DuckDbErrorKind::Driver, {"driver text"})), "driver text"},
      {DatabaseError::rqlite(rqlite::RqliteError::message("no such table")), "Response: no such table"},
      {DatabaseError::rqlite(rqlite::RqliteError::url("relative URL without a base")), "URL error: relative URL without a base"},
      // A server's braces are text, never a pattern.
      {DatabaseError::rqlite(rqlite::RqliteError::message("{} and {x}")), "Response: {} and {x}"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}

TEST(DatabaseErrors, CloudflareTextsDifferByApi) {
  namespace wae = workers_analytics_engine;
  // Each row holds a URL failure, a reply failure and the text expected for the reply. The URL
  // text is the same for the three APIs, so it stands once in the loop; the reply text differs,
  // because R2 SQL shows the bare message while the other two put "Response: " before it.
  const std::vector<std::tuple<DatabaseError, DatabaseError, std::string>> apis{
      {DatabaseError::d1(cloudflare_d1::D1Error{cloudflare_d1::D1ErrorKind::Url, "invalid port number", "https://x:99999/q"}),
       DatabaseError::d1(cloudflare_d1::D1Error::message("bad query")), "Response: bad query"},
      {DatabaseError::workers_analytics_engine(wae::WorkersAnalyticsEngineError::url("invalid port number", "https://x:99999/q")),
       DatabaseError::workers_analytics_engine(wae::WorkersAnalyticsEngineError::response("bad query")), "Response: bad query"},
      {DatabaseError::r2sql(r2sql::R2SqlError::url("invalid port number", "https://x:99999/q")),
       DatabaseError::r2sql(r2sql::R2SqlError::message("bad query")), "bad query"},
  };
  for (const auto& [url, reply, reply_text] : apis) {
    // The address goes on a second line in single quotes, so the line break is part of the
    // expected text.
    EXPECT_EQ(url.display(), "URL error: invalid port number\n'https://x:99999/q'");
    EXPECT_EQ(reply.display(), reply_text);
  }
  // An ordinary failure keeps its API's kind even when its message is empty. D1 is the case to
  // watch, since its factory goes through `carried`, which can replace the kind.
  EXPECT_EQ(DatabaseError::d1(cloudflare_d1::D1Error::message("")).kind(), DatabaseErrorKind::CloudflareD1);
  EXPECT_EQ(DatabaseError::workers_analytics_engine(wae::WorkersAnalyticsEngineError::response("")).kind(),
            DatabaseErrorKind::WorkersAnalyticsEngine);
  EXPECT_EQ(DatabaseError::r2sql(r2sql::R2SqlError::message("")).kind(), DatabaseErrorKind::R2Sql);
}

// The texts are taken from the client errors themselves, without a DatabaseError around them. The
// layer shows these clients' texts as they are, so a change of wording here is a change in what
// the user reads.
TEST(DatabaseErrors, HttpEngineTexts) {
  // The expected rows reuse this description, so they pin only the prefix each client adds: "HTTP:
  // " for rqlite and ClickHouse, "HTTP error: " for Databricks. The check below makes sure that
  // the shared part names the cause; without it, a description that lost the status would still
  // match itself in those rows.
  const std::string failure = http::describe_request_failure(status_404());
  EXPECT_NE(failure.find("cause=404 Not Found"), std::string::npos) << failure;

  // Optional parts vanish together with their label. Databend drops ", Detail: " both for an empty
  // detail and for none, and Trino drops ", Body: " when the body is empty, so 502 ends after "Bad
  // Gateway". A status with no known reason, such as 599, gets a placeholder in its place.
  const std::vector<std::pair<std::string, std::string>> cases{
      {rqlite::RqliteError::http(status_404()).display(), "HTTP: " + failure},
      {clickhouse::ClickHouseError::http(status_404()).display(), "HTTP: " + failure},
      {clickhouse::ClickHouseError::message("Code: 62. Syntax error").display(), "Error: Code: 62. Syntax error"},
      {clickhouse::ClickHouseError{clickhouse::ErrorKind::MissingContentType, {}}.display(),
       "HTTP response is missing 'Content-Type' header"},
      {clickhouse::ClickHouseError{clickhouse::ErrorKind::InvalidContentType, "text/html"}.display(),
       "Invalid 'Content-Type' header: text/html"},
      {databend::DatabendClientError::api(1025, "Unknown table", std::string("t1")).display(),
       "Code: 1025, Message: Unknown table, Detail: t1"},
      {databend::DatabendClientError::api(1025, "Unknown table", std::string()).display(), "Code: 1025, Message: Unknown table"},
      {databend::DatabendClientError::api(1025, "Unknown table", std::nullopt).display(), "Code: 1025, Message: Unknown table"},
      {databend::DatabendClientError::status_reply(401, "denied").display(), "HTTP Status: 401 Unauthorized, Body: denied"},
      {TrinoError::status({502, ""}).display(), "HTTP Status: 502 Bad Gateway"},
      {TrinoError::status({599, "x"}).display(), "HTTP Status: 599 <unknown status code>, Body: x"},
      {TrinoError::retries_exhausted(3, 503).display(), "Request failed after 3 retries. Status: 503 Service Unavailable"},
      {TrinoError::query_failed("SYNTAX_ERROR", "line 1:1: mismatched input", "USER_ERROR").display(),
       "SYNTAX_ERROR: line 1:1: mismatched input (USER_ERROR)"},
      {TrinoError(TrinoErrorKind::Base64, {"invalid padding"}).display(), "Base64 decode error: invalid padding"},
      {bigquery::BigQueryError(bigquery::BigQueryErrorKind::JsonKeyRequired).display(),
       "JSON Key file is required for authentication"},
      {bigquery::BigQueryError::api("quota exceeded").display(), "quota exceeded"},
      {databricks::DatabricksError::status(-1, "boom").display(), "Status error: -1 boom"},
      {databricks::DatabricksError::http(status_404()).display(), "HTTP error: " + failure},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(text, expected);
}

// A reply past the answer memory limit is the layer's AnswerTooLarge whichever client reports it,
// with the limit's own text.
TEST(DatabaseErrors, EveryClientsAnswerLimitFailureIsTheLayersAnswerTooLarge) {
  // An arbitrary text is enough, because `carried` tests the client's kind and never looks at the
  // wording.
  const std::string limit = "the answer limit's text";
  // One row for each factory that goes through `carried`; a factory that starts to use it needs a
  // row here.
  const std::vector<DatabaseError> cases{
      DatabaseError::rqlite(rqlite::RqliteError{rqlite::RqliteErrorKind::AnswerTooLarge, limit}),
      DatabaseError::d1(cloudflare_d1::D1Error{cloudflare_d1::D1ErrorKind::AnswerTooLarge, limit, {}}),
      DatabaseError::clickhouse(clickhouse::ClickHouseError{clickhouse::ErrorKind::AnswerTooLarge, limit}),
      DatabaseError::databend(databend::DatabendClientError(databend::ErrorKind::AnswerTooLarge, limit)),
      DatabaseError::bigquery(bigquery::BigQueryError(bigquery::BigQueryErrorKind::AnswerTooLarge, limit)),
      DatabaseError::databricks(databricks::DatabricksError(databricks::DatabricksErrorKind::AnswerTooLarge, limit)),
  };
  for (const auto& error : cases) {
    // The text alone would not prove the change of kind, since a client could show the same words
    // under its own kind.
    EXPECT_EQ(error.kind(), DatabaseErrorKind::AnswerTooLarge);
    EXPECT_EQ(error.display(), limit);
  }
}

TEST(DatabaseErrors, QuenbaseTexts) {
  // The numbers in a row differ from each other, so swapped arguments would show: 7 values against
  // 3 columns cannot pass as 3 against 7.
  const std::vector<std::pair<QuenbaseError, std::string>> cases{
      {QuenbaseError::unsupported_version(1, 2), "Unsupported Version: Version { major: 1, minor: 2 }"},
      {QuenbaseError::unknown_status(200), "Unknown Status: 200"},
      {QuenbaseError::invalid_values_length(7, 3), "Invalid query values length: values 7, columns 3"},
      {QuenbaseError(QuenbaseErrorKind::Varint), "Varint Error"},
      {QuenbaseError(QuenbaseErrorKind::NonUtf8Text), "Only UTF-8 'TEXT' value is supported"},
      {QuenbaseError(QuenbaseErrorKind::Response, {"no such table"}), "Response: no such table"},
  };
  // `error` is a const reference into the table, so the factory receives a copy and the row stays
  // intact.
  for (const auto& [error, text] : cases) EXPECT_EQ(DatabaseError::quenbase(error).display(), text);
}

TEST(DatabaseErrors, KeyValueTexts) {
  // Arguments go in as expected first, then received: (2, 3) reads "expected 2 but found 3", and
  // the either form takes two accepted lengths before the one found. Command and tunnel failures
  // show their inner text without the "Error: " that a Redis reply gets.
  const std::vector<std::pair<KvError, std::string>> cases{
      {KvError(KvErrorKind::KeyMissing), "Key does not exist"},
      {KvError(KvErrorKind::DataTypeMismatch, {"string", "hash"}),
       "Error: Data type mismatch, expected 'string' but received 'hash', NOTE: this error should not occur."},
      {KvError(KvErrorKind::CursorKind, {"u64"}), "Error: 'Cursor' should be a 'u64', NOTE: this error should not occur."},
      {KvError(KvErrorKind::ReadOnly), "Error: The current connection is 'Read-only' mode"},
      {KvError(KvErrorKind::Redis, {"WRONGTYPE"}), "Error: WRONGTYPE"},
      {KvError(KvErrorKind::Proxy, {"tunnel closed"}), "tunnel closed"},
      {KvError::command(CommandError(CommandErrorKind::Unknown, {"FOO"})), "Unknown command: FOO"},
      {KvError::command(CommandError::wrong_length(2, 3)), "Wrong argument length, expected 2 but found 3"},
      {KvError::command(CommandError::wrong_length_either(1, 2, 5)), "Wrong argument length, expected 1 or 2 but found 5"},
      {KvError::command(CommandError(CommandErrorKind::Empty)), "Empty Command"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(DatabaseError::kv(error).display(), text);
}

}  // namespace
}  // namespace tessalune::database
