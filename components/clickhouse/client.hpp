#pragma once
// The client of one ClickHouse connection over the server's HTTP interface.
//
// Every statement is one POST of its text to the base URL with these query pairs
// (application/x-www-form-urlencoded), and the default headers of the client:
//
// | pair / header        | value                                                         |
// |----------------------|---------------------------------------------------------------|
// | session_id           | the client's UUID; copies share it, so they share one session |
// | session_timeout      | "600" (seconds the server keeps the session after a request)  |
// | database             | the configured database, on every request (none when blank)   |
// | X-ClickHouse-User    | the user                                                      |
// | X-ClickHouse-Key     | the password, sent even when empty                            |
// | X-ClickHouse-Format  | "JSONCompactStrings"                                          |
// | User-Agent           | "Tessalune"                                                   |
//
// The database goes with every request, not only until the first success: a server that
// expired the session would otherwise run the next statement in its default database.
//
// The server refuses a second request in a session while one is running, so the client and
// every copy of it share one session lock, held for each whole exchange: requests of one
// session never overlap, whoever sends them (the window, a batch insert's statements).
//
// A reply's body counts against the program's answer memory limit as it arrives; past the
// limit the transfer stops and the statement fails with the limit's text (AnswerTooLarge). A
// server that sends nothing for the stall limit fails the statement as an HTTP time-out; the
// limit is long, as a statement may compute for minutes before its first byte.
//
// Reply classification: a status outside 2xx is "Error: {exception}" when the body is an
// exception document, else "Error: HTTP Status: {status}[, Message: {body}]"; a 2xx reply
// with "application/json..." is a result document (reply.hpp), "text/plain..." a statement
// without a result set (its body unread), no Content-Type or any other one a failure.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "clickhouse/error.hpp"
#include "clickhouse/reply.hpp"
#include "config/records.hpp"
#include "core/async_mutex.hpp"
#include "core/result.hpp"
#include "core/silence.hpp"
#include "core/task.hpp"
#include "http/client.hpp"

namespace tessalune::clickhouse {

// The completed settings (host, user, database and port filled in by the caller).
struct ClientSettings {
  config::HttpProtocol protocol = config::HttpProtocol::http;
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::string password;
  std::string database;
  std::shared_ptr<http::Connector> connector;  // set: every connection goes through it
  // How long the server may send nothing (before its reply or in the middle of it): the
  // settings' server silence limit (core/silence.hpp).
  std::chrono::milliseconds stall_limit = core::server_silence_limit();
};

struct ClickHouseClient {
  std::string base_url;  // parsed and written back, e.g. "http://localhost:8123/"
  http::Client http;     // shared by copies: one connection pool
  std::string session_id;
  std::optional<std::string> database;  // none: the configured text is blank
  std::uint32_t session_timeout = 600;
  std::shared_ptr<core::AsyncMutex> session_lock;  // shared by copies (see above)
};

struct Column {
  std::string name;
  std::string datatype;  // the server's type name, lower-cased
  friend bool operator==(const Column&, const Column&) = default;
};

struct QueryResult {
  std::vector<Column> columns;
  std::vector<std::vector<Cell>> rows;
  std::uint32_t duration_ms = 0;  // the server's own figure; 0 when it gave none
};

// Builds the client; nothing is sent. Fails with Url, InvalidHeaderValue (a control byte in
// the user or password) or Http (the HTTP client cannot be built).
[[nodiscard]] Result<ClickHouseClient, ClickHouseError> client_new(ClientSettings settings,
                                                                   boost::asio::any_io_executor executor);

// The URL a statement is posted to.
[[nodiscard]] std::string query_url(const ClickHouseClient& client);

// Runs one statement. Never retries; the stall limit is its only time limit. A data row longer
// than the column list keeps its surplus cells as texts. With a `query_id` (not empty) the
// statement runs under that id (the "query_id" pair), by which clickhouse_kill_query finds it.
[[nodiscard]] Task<Result<QueryResult, ClickHouseError>> clickhouse_query(ClickHouseClient client, std::string sql);
[[nodiscard]] Task<Result<QueryResult, ClickHouseError>> clickhouse_query(ClickHouseClient client, std::string sql,
                                                                          std::string query_id);

// Asks the server to stop the statement running under `query_id`: "KILL QUERY WHERE query_id =
// '…'", posted outside the session (whose running statement would make the server refuse it)
// and without the session lock, within `limit`. True when the server named a statement it is
// killing; false when none ran under the id (it had finished before the kill arrived).
[[nodiscard]] Task<Result<bool, ClickHouseError>> clickhouse_kill_query(ClickHouseClient client, std::string query_id,
                                                                        std::chrono::milliseconds limit);

}  // namespace tessalune::clickhouse
