#pragma once
// The HTTP client of every HTTP engine, the driver downloads, the key-value stores and the
// fetch relay: HTTP/1.1 and HTTP/2 (negotiated over TLS), TLS with optional verification, an
// extra root and a client identity, compressed bodies, connection reuse, redirects, time
// limits, and a connector hook for tunnelled connections.
//
// A `Client` is a cheap handle: copies share one connection pool and one set of options. All
// transfer work runs on a strand of the executor given at creation; `send` may be awaited from
// any executor. Abandoning a `send` (its coroutine cancelled through its cancellation slot,
// or the request's io_context shut down) aborts the transfer and closes its connection.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/any_io_executor.hpp>

#include "core/result.hpp"
#include "core/task.hpp"
#include "http/connector.hpp"
#include "http/error.hpp"
#include "http/headers.hpp"

namespace tessalune::http {

struct TlsOptions {
  bool verify_peer = true;      // check the server's certificate chain
  bool verify_host = true;      // check that the certificate names the URL's host
  std::string extra_root_pem;   // further trusted roots (PEM), added to the system's roots
  std::string client_cert_pem;  // client identity: certificate, then its chain (PEM)
  std::string client_key_pem;   // the identity's private key (PEM, PKCS#8 or traditional)
};

struct ClientOptions {
  Headers default_headers;                                   // sent with every request unless it names the same field
  std::optional<std::string> user_agent;                     // none: no User-Agent field at all
  bool reuse_connections = true;                             // false: every request opens a new connection
  std::optional<std::chrono::milliseconds> connect_timeout;  // none: no limit
  std::optional<std::chrono::milliseconds> timeout;          // whole request; none: no limit
  // The longest the server may go without sending a byte (of the head or the body) once the
  // request is on its way; past it the request fails as a time-out. None: no limit.
  std::optional<std::chrono::milliseconds> stall_timeout;
  int max_redirects = 10;  // hops followed; 0: redirects are answered as they are
  // Content codings offered in Accept-Encoding and decoded; empty: none offered or decoded.
  // A request that names Accept-Encoding or Range itself gets neither.
  std::string accept_encoding = "gzip";
  bool http2 = true;              // offer HTTP/2 over TLS
  bool use_system_proxy = false;  // read the proxy environment variables
  // Send the URL's path exactly as written: "." and ".." segments are not resolved. A path
  // that is signed (S3) must arrive as signed; elsewhere the resolved form is what a browser
  // would send.
  bool path_as_is = false;
  TlsOptions tls;
  std::shared_ptr<Connector> connector;  // set: every new connection is opened through it
};

// The request body: none, bytes in memory, or a file streamed from disk.
struct FileBody {
  std::filesystem::path path;
};
using RequestBody = std::variant<std::monostate, std::string, FileBody>;

// Where the response body goes: into `Response::body`, a file (created or truncated; removed
// again when the transfer fails), or a callback that sees each piece as it arrives (on the
// client's strand; it must not block) and returns false to stop the transfer.
struct MemorySink {};
struct FileSink {
  std::filesystem::path path;
};
using BodyCallback = std::function<bool(std::string_view piece)>;
using ResponseSink = std::variant<MemorySink, FileSink, BodyCallback>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  RequestBody body;
  ResponseSink sink;
  std::optional<std::chrono::milliseconds> timeout;  // replaces the client's whole-request limit
  // The most (decoded) body bytes the sink may be given; a longer body stops the transfer
  // there and fails it with an error whose is_too_large() is true. None: no cap.
  std::optional<std::uint64_t> max_body_bytes;
  // Called once, on the client's strand, when the final response head has arrived and before
  // any of its body; returning false stops the transfer there, unread (it then fails).
  std::function<bool(std::uint16_t status, const Headers& headers)> on_head;
  // Called on the client's strand with the request body bytes sent so far, each time that
  // count grows (an upload's progress). It must not block.
  std::function<void(std::uint64_t sent)> on_sent;
};

struct Response {
  std::uint16_t status = 0;
  Headers headers;               // of the final response, in arrival order
  std::string body;              // empty unless the sink was MemorySink
  std::string url;               // the final URL after redirects (credentials removed)
  std::uint64_t body_bytes = 0;  // bytes of (decoded) body delivered to the sink
  int http_version = 0;          // of the final response: 10, 11, 20 or 30

  [[nodiscard]] bool is_success() const noexcept { return status >= 200 && status < 300; }
  // A status error (kind "status", no source) for a 4xx or 5xx response, else nothing.
  [[nodiscard]] std::optional<HttpError> status_error() const;
};

class Client {
 public:
  // Builds a client; fails with a builder error for an invalid default header or user agent,
  // or TLS material that does not parse. No connection is made.
  [[nodiscard]] static Result<Client, HttpError> create(boost::asio::any_io_executor executor, ClientOptions options = {});

  // Sends one request and waits for the whole response (or its delivery to the sink).
  // Header names and values are checked before anything is sent.
  [[nodiscard]] Task<Result<Response, HttpError>> send(Request request) const;

  // Convenience forms of `send`.
  [[nodiscard]] Task<Result<Response, HttpError>> get(std::string url) const;
  [[nodiscard]] Task<Result<Response, HttpError>> post(std::string url, std::string body, Headers headers = {}) const;

  [[nodiscard]] const ClientOptions& options() const noexcept;

  class Impl;

 private:
  explicit Client(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace tessalune::http
