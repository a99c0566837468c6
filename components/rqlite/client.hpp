#pragma once
// The rqlite client: statements as JSON arrays of SQL texts over the server's HTTP API, one
// independent request per operation, no session.
//
// | operation            | request                                   | reads                        |
// |----------------------|-------------------------------------------|------------------------------|
// | rqlite_select        | POST /db/query?blob_array      ["sql"]    | the rows                     |
// | rqlite_query         | POST /db/request?blob_array&timings ["sql"] | columns, rows, count, time |
// | rqlite_execute       | POST /db/execute               ["sql"]    | success                      |
// | rqlite_transaction   | POST /db/execute?transaction   ["a","b"]  | success                      |
// | rqlite_status        | GET  /status                              | build and SQLite versions    |
//
// Every POST carries Content-Type "application/json"; every request the User-Agent
// "Tessalune", and basic authentication when the settings hold credentials. A statement error
// in any result of a reply fails the operation with that (first) error: a text of several
// statements never hides an earlier failure behind a later success.
//
// An RqliteClient is immutable and cheap to copy: copies share the endpoint block and the HTTP
// client, and any number of requests may be in flight at once.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "core/result.hpp"
#include "core/silence.hpp"
#include "core/task.hpp"
#include "http/client.hpp"
#include "rqlite/error.hpp"
#include "rqlite/reply.hpp"

namespace tessalune::rqlite {

struct RqliteClientSettings {
  std::string host = "localhost";  // empty stays empty (and fails as a URL)
  std::uint16_t port = 4001;
  bool plain_http = true;
  bool certificate_check_off = false;
  std::optional<std::pair<std::string, std::string>> credentials;  // user, password
  std::shared_ptr<http::Connector> connector;                      // the SSH tunnel, when configured
  // How long the server may send nothing (before its reply or in the middle of it) before the
  // call fails as a time-out: the settings' server silence limit (core/silence.hpp).
  std::chrono::milliseconds stall_limit = core::server_silence_limit();
};

// The five endpoint URLs (without user-info) and the Authorization value, built once.
struct RqliteEndpoints {
  std::string query_url;
  std::string execute_url;
  std::string transaction_url;
  std::string request_url;
  std::string status_url;
  std::optional<std::string> authorization;
};

struct RqliteClient {
  std::shared_ptr<const RqliteEndpoints> endpoints;
  http::Client http;
};

struct RqliteColumn {
  std::string name;
  std::string datatype;
  friend bool operator==(const RqliteColumn&, const RqliteColumn&) = default;
};

struct RqliteQueryResult {
  std::vector<RqliteColumn> columns;
  CellRows rows;
  std::optional<std::uint64_t> rows_affected;
  std::uint32_t duration_ms = 0;  // the server's "time", never a local clock
};

// "{scheme}://{host}:{port}" with an IPv6 host in brackets, followed by each endpoint suffix,
// each parsed as a URL. Sends nothing.
[[nodiscard]] Result<RqliteClient, RqliteError> rqlite_client_new(RqliteClientSettings settings,
                                                                  boost::asio::any_io_executor executor);
// The endpoint block alone (no HTTP client), for the URL rules.
[[nodiscard]] Result<RqliteEndpoints, RqliteError> rqlite_endpoints(const RqliteClientSettings& settings);

// The results of a reply: a 2xx body read as RqliteBody, any other status a Message
// "HTTP Status: {status}[, Message: {body}]".
[[nodiscard]] Result<std::vector<RqliteResult>, RqliteError> rqlite_read_response(const http::Response& response);
// The first statement error of `results`, else the last result; "No results" when empty.
[[nodiscard]] Result<RqliteResult, RqliteError> rqlite_take_last_result(std::vector<RqliteResult> results);
// The server's seconds as whole milliseconds: cut toward zero, negative and NaN 0, saturated.
[[nodiscard]] std::uint32_t rqlite_duration_ms(std::optional<float> seconds) noexcept;

[[nodiscard]] Task<Result<CellRows, RqliteError>> rqlite_select(RqliteClient client, std::string sql);
[[nodiscard]] Task<Result<void, RqliteError>> rqlite_execute(RqliteClient client, std::string sql);
[[nodiscard]] Task<Result<void, RqliteError>> rqlite_transaction(RqliteClient client, std::vector<std::string> statements);
[[nodiscard]] Task<Result<RqliteQueryResult, RqliteError>> rqlite_query(RqliteClient client, std::string sql);
[[nodiscard]] Task<Result<RqliteStatus, RqliteError>> rqlite_status(RqliteClient client);

}  // namespace tessalune::rqlite
