#pragma once
// The client of one Databend connection over the server's HTTP query API.
//
// A statement starts with one POST to "/v1/query" of
//   {"sql": text, "session": the client's session, "string_fields": true,
//    "pagination": {"wait_time_secs": 10}}
// (compact, session members in ascending byte order) with basic authentication; the reply's
// "next_uri" is then fetched with GET until a reply has none. Every reply that carries a
// session replaces the client's, so a USE, SET or BEGIN reaches the next statement. The
// initial session is {"database": the database, "settings": {"format_null_as_str": "0"}},
// which makes the server send NULL cells as JSON null.
//
// What a statement does with its replies:
// - an "error" member fails it, on every reply the final one included; so does the state
//   "Failed" without one;
// - the first schema that names columns is the result's (the replies before the result is
//   ready carry an empty one); rows that arrive before it wait and are converted when it
//   comes (as texts when it never does);
// - the first affected-row count is kept; the running time of the last finished page is the
//   duration;
// - when "next_uri" equals "final_uri" that one GET completes the statement: its rows are not
//   added, its session and running time are taken.
//
// A server that holds every page back may not hold the window: each request has a time limit
// (the server's own wait for rows is 10 s), and after a page without rows the next one is
// asked for only after a pause that doubles from page to page up to a second, so a server
// that answers at once with nothing is not asked hundreds of times a second. The rows and each
// page's body count against the program's answer memory limit; past it the statement fails
// with the limit's text (AnswerTooLarge) and no further page is asked for.
//
// A page address is only ever a path on the connection's own origin: the server's text is set
// as the path (characters a path may not hold percent-encoded), so credentials never go to
// another host.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "config/records.hpp"
#include "core/result.hpp"
#include "core/task.hpp"
#include "databend/error.hpp"
#include "databend/reply.hpp"
#include "http/client.hpp"
#include "json/value.hpp"

namespace tessalune::databend {

// The whole of one request, reply included.
inline constexpr std::chrono::seconds request_time_limit{60};
// The pauses after pages without rows: the first, doubled after each further one, up to the
// last.
inline constexpr std::chrono::milliseconds first_empty_page_pause{10};
inline constexpr std::chrono::milliseconds longest_empty_page_pause{1000};
// Pages in a row a statement follows that bring no row, no schema and no change of the
// server's state or running time: a server that answers the same empty page for ever would
// otherwise hold the statement (and the window's next call) for as long as it went on.
inline constexpr std::uint32_t max_idle_pages = 100;

// Waits the given time (a timer of the calling coroutine's executor); tests record instead.
using PageWait = std::function<Task<void>(std::chrono::milliseconds)>;
[[nodiscard]] Task<void> timer_wait(std::chrono::milliseconds duration);

// The completed settings (host, user, database and port filled in by the caller).
struct ClientSettings {
  config::HttpProtocol protocol = config::HttpProtocol::http;
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::string password;
  std::string database;
  std::shared_ptr<http::Connector> connector;  // set: every connection goes through it
  std::chrono::milliseconds time_limit = request_time_limit;
};

// Plain data: a copy is an independent session over the same HTTP client.
struct DatabendClient {
  std::string user;
  std::string password;
  std::string base_url;   // e.g. "http://localhost:8000/"
  std::string query_url;  // e.g. "http://localhost:8000/v1/query"
  std::optional<json::Value> session;
  http::Client http;
  PageWait wait = timer_wait;  // the pause after a page without rows
};

struct QueryResult {
  std::vector<Column> columns;
  std::vector<std::vector<Cell>> rows;
  std::optional<std::uint64_t> rows_affected;
  std::uint32_t duration_ms = 0;  // the server's own figure
};

// Builds the client; nothing is sent. Fails with Url or Http.
[[nodiscard]] Result<DatabendClient, DatabendClientError> client_new(ClientSettings settings,
                                                                     boost::asio::any_io_executor executor);

// The statement-starting request body.
[[nodiscard]] std::string start_body(const DatabendClient& client, std::string_view sql);
// The URL of a page: `next_uri` as the path on the client's own origin.
[[nodiscard]] std::string page_url(const DatabendClient& client, std::string_view next_uri);

// Runs one statement through all its pages. `client` must stay alive and unshared until the
// task ends (its session is replaced as replies come).
[[nodiscard]] Task<Result<QueryResult, DatabendClientError>> databend_query(DatabendClient* client, std::string sql);

// Where a running statement can be stopped: the "kill_uri" of its latest reply. databend_query
// clears it as the statement starts and ends and sets it from every reply; it may be read from
// any thread.
class QueryProgress {
 public:
  void set(std::string kill_uri);
  [[nodiscard]] std::string kill_uri() const;  // empty: none known

 private:
  mutable std::mutex mutex_;
  std::string kill_uri_;
};
[[nodiscard]] Task<Result<QueryResult, DatabendClientError>> databend_query(DatabendClient* client, std::string sql,
                                                                            std::shared_ptr<QueryProgress> progress);

// Asks the server to stop the statement whose kill address is `kill_uri` (a POST of that path
// on the client's own origin, within `limit`). Reads only the client's address, credentials
// and HTTP client, never its session, so it may run while a statement runs on `client`.
[[nodiscard]] Task<Result<void, DatabendClientError>> databend_kill(const DatabendClient* client, std::string kill_uri,
                                                                    std::chrono::milliseconds limit);

}  // namespace tessalune::databend
