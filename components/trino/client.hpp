#pragma once
// The statement-protocol client of one Trino or Presto connection.
//
// A statement is one POST of its text to "{scheme}://{host}:{port}/v1/statement"; each reply
// document may carry columns, a page of rows and "nextUri", which is fetched with GET until a
// document comes without one. Every request carries the session headers; every 2xx reply may
// rewrite them (session.hpp) before its body is read.
//
// One exchange (send_request) sends at most 6 requests:
//
// | reply status      | what happens                                                          |
// |-------------------|-----------------------------------------------------------------------|
// | 200-299           | session headers applied, body read as QueryResponse                   |
// | 502, 503, 504     | wait 75 ms, send again                                                |
// | 429               | wait Retry-After seconds (1 when unreadable, at most `max_retry_wait`) |
// | the sixth of these | "Request failed after 5 retries. Status: {status}"                   |
// | anything else     | "HTTP Status: {status}, Body: {body}"                                 |
//
// A page address is followed only when it has the statement URL's own scheme, host and port:
// the credentials and the session never go to another server.
//
// A client is plain data: copying it gives an independent session over the same HTTP client
// (one connection pool) and the same credentials. Its functions need exclusive use of it for
// their whole run, since replies rewrite the session.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/any_io_executor.hpp>

#include "config/records.hpp"
#include "core/result.hpp"
#include "core/task.hpp"
#include "trino/error.hpp"
#include "results/records.hpp"
#include "http/client.hpp"
#include "trino/family.hpp"
#include "trino/reply.hpp"
#include "trino/session.hpp"

namespace tessalune::trino {

// Longest wait a 429 reply can ask for: a larger Retry-After waits this long, so a server can
// never hold the window's connection for ever.
inline constexpr std::chrono::seconds max_retry_wait{60};
// The pause before a gateway failure (502, 503, 504) is asked again.
inline constexpr std::chrono::milliseconds gateway_retry_wait{75};
// Retries of one exchange; the next retried status ends it.
inline constexpr std::uint32_t max_retries = 5;
// Pages in a row a statement follows that bring no row, no columns and no change of the
// server's state or time: a server that answers the same empty page for ever would otherwise
// hold the statement (and the window's next call) for as long as it went on.
inline constexpr std::uint32_t max_idle_pages = 100;
// Whole-request limit of the HTTP client, from connecting to the end of the body.
inline constexpr std::chrono::seconds request_time_limit{60};

struct BasicAuth {
  std::string user;
  std::string password;
};
struct BearerAuth {
  std::string token;
};
using Credentials = std::variant<BasicAuth, BearerAuth>;

// Waits between retries; tests replace it to count the waits without sleeping.
using RetryWait = std::function<Task<void>(std::chrono::milliseconds)>;

// The connection settings the client reads, the same for both families.
struct ClientSettings {
  config::HttpProtocol protocol = config::HttpProtocol::http;
  std::string host;                   // empty: "localhost"
  std::optional<std::uint16_t> port;  // none: 443 for https, 8080 for http
  std::string user;
  std::optional<Credentials> auth;
  std::string catalog;  // empty: no catalog header
  std::string schema;   // empty: no schema header
  bool allow_invalid_certs = false;
  std::shared_ptr<http::Connector> connector;  // set: every connection goes through it
};

// The settings of a Trino or Presto configuration (its SSH tunnel is the caller's concern).
template <class Auth>
[[nodiscard]] ClientSettings client_settings(const config::CoordinatorConfig<Auth>& config) {
  ClientSettings out{config.protocol, config.host,    config.port,   config.user,
                     std::nullopt,    config.catalog, config.schema, config.allow_invalid_certs,
                     nullptr};
  // Both auth enums list none, password, jwt in this order.
  if (config.auth.index() == 1) out.auth = BasicAuth{config.user, std::get<1>(config.auth).password};
  if (config.auth.index() == 2) out.auth = BearerAuth{std::get<2>(config.auth).token};
  return out;
}

struct StatementClient {
  const HeaderFamily* family = &trino_family;
  SessionHeaders session_headers;
  std::string statement_url;
  http::Client http;
  std::shared_ptr<const Credentials> auth;  // null: no Authorization header
  RetryWait wait;
};

// "{scheme}://{host}:{port}/v1/statement" with the defaults applied and an IPv6 host in
// brackets.
[[nodiscard]] std::string statement_url(const ClientSettings& settings);
// The family's initial session: user, transaction "NONE", time zone "UTC", source
// "Tessalune", the fresh session entry where the family has one, catalog and schema when set.
// A value holding a control byte fails with "Invalid header value: {value}".
[[nodiscard]] Result<SessionHeaders, TrinoError> initial_session_headers(const HeaderFamily& family,
                                                                         const ClientSettings& settings);
// Builds the client; nothing is sent.
[[nodiscard]] Result<StatementClient, TrinoError> statement_client_new(const HeaderFamily& family, ClientSettings settings,
                                                                       boost::asio::any_io_executor executor);

// The statement text as sent: Unicode white space trimmed at both ends, then every trailing
// ";" removed (white space between them stays).
[[nodiscard]] std::string prepare_statement_text(std::string_view sql);
// The wait a 429 reply asks for: its first Retry-After value as whole seconds ("+" allowed, no
// blanks), 1 second when absent or unreadable, never more than `max_retry_wait`.
[[nodiscard]] std::chrono::milliseconds retry_after_wait(const http::Headers& reply);
// True when `url` parses and has the same scheme, host and port as `base`.
[[nodiscard]] bool same_origin(std::string_view base, std::string_view url);

// A POST of a statement text, or a GET of a page address exactly as the server sent it.
struct PostStatement {
  std::string sql;
};
struct GetPage {
  std::string url;
};
using StatementRequest = std::variant<PostStatement, GetPage>;

// One exchange with its retries (table above). `client` must stay alive and unshared until
// the returned task ends.
[[nodiscard]] Task<Result<QueryResponse, TrinoError>> send_request(StatementClient* client, StatementRequest request);

// Runs one statement through all of its pages: columns from the first document that has them,
// rows of every page after that (type texts lower-cased in the result), the first update count,
// the last document's elapsed time.
[[nodiscard]] Task<Result<results::SqlQueryResult, TrinoError>> run_statement(StatementClient* client, std::string sql);

// Where a running statement can be cancelled: the address of its next page, as its replies name
// it, and the client as the statement began (for the cancel's headers). run_statement begins
// and ends it and sets the address after every page; it may be read from any thread.
class StatementProgress {
 public:
  struct Target {
    StatementClient client;
    std::string next_uri;
  };
  void begin(const StatementClient& client);
  void set(std::string next_uri);
  void end();
  // The running statement's cancel address, when it has one.
  [[nodiscard]] std::optional<Target> target() const;

 private:
  mutable std::mutex mutex_;
  std::optional<StatementClient> client_;
  std::string next_uri_;
};
[[nodiscard]] Task<Result<results::SqlQueryResult, TrinoError>> run_statement(StatementClient* client, std::string sql,
                                                                              std::shared_ptr<StatementProgress> progress);

// Asks the coordinator to cancel the statement whose next page is `next_uri`: a DELETE of that
// address with the session's headers, within `limit`. The address must be on the statement's
// coordinator (it is refused otherwise, as a page address is).
[[nodiscard]] Task<Result<void, TrinoError>> cancel_query(StatementClient client, std::string next_uri,
                                                          std::chrono::milliseconds limit);

}  // namespace tessalune::trino
