#include "http/client.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "http/detail.hpp"

namespace tessalune::http {

class Client::Impl {
 public:
  ClientOptions options;
  std::shared_ptr<detail::Driver> driver;
  std::shared_ptr<detail::TlsMaterial> tls;
};

namespace detail {
namespace {

constexpr long receive_buffer_bytes = 256 * 1024;  // bigger reads per wake-up for downloads

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

HttpError request_error(std::string_view url, SourceKind kind, std::string cause) {
  return HttpError::failure(ErrorKind::Request, kind, std::move(cause), url);
}

HttpError invalid_header(std::string_view name, bool name_is_bad) {
  // The value itself is never quoted: it may be a credential.
  return HttpError::builder(name_is_bad ? fmt::format("invalid header name {:?}", std::string(name))
                                        : fmt::format("invalid value for header {:?}", std::string(name)));
}

Result<void, HttpError> check_headers(const Headers& headers) {
  for (const Header& header : headers) {
    if (!is_valid_header_name(header.name)) return Unexpected(invalid_header(header.name, true));
    if (!is_valid_header_value(header.value)) return Unexpected(invalid_header(header.name, false));
  }
  return {};
}

// The URL must be absolute http(s) with a host; anything else never reaches the network.
// With `path_as_is` its path keeps its dot segments.
Result<std::string, HttpError> check_url(const std::string& url, bool path_as_is) {
  if (url.find('\0') != std::string::npos) return Unexpected(HttpError::builder("the URL contains a NUL byte"));
  CURLU* parsed = curl_url();
  const CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), path_as_is ? CURLU_PATH_AS_IS : 0);
  if (rc != CURLUE_OK) {
    curl_url_cleanup(parsed);
    HttpError error = HttpError::builder(fmt::format("invalid URL: {}", curl_url_strerror(rc)));
    error.with_url(url);
    return Unexpected(std::move(error));
  }
  char* scheme = nullptr;
  curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0);
  const std::string scheme_text = scheme ? lower(scheme) : "";
  curl_free(scheme);
  char* full = nullptr;
  curl_url_get(parsed, CURLUPART_URL, &full, 0);
  std::string normalised = full ? full : url;
  curl_free(full);
  curl_url_cleanup(parsed);
  if (scheme_text != "http" && scheme_text != "https") {
    HttpError error = HttpError::builder(fmt::format("URL scheme is not allowed: {}", scheme_text));
    error.with_url(url);
    return Unexpected(std::move(error));
  }
  return normalised;
}

size_t on_header(char* data, size_t size, size_t count, void* transfer_ptr) {
  auto* t = static_cast<Transfer*>(transfer_ptr);
  const size_t total = size * count;
  t->last_activity = std::chrono::steady_clock::now();
  std::string_view line(data, total);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (t->head_done) return total;  // trailers of a chunked body: not part of the head
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();
    t->saw_location = false;
    return total;
  }
  if (line.empty()) {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return total;  // interim response
    const bool followed = t->follow_redirects && t->saw_location && status >= 300 && status < 400 && status != 304;
    if (!followed) {
      t->head_done = true;
      t->response.status = static_cast<std::uint16_t>(status);
      if (t->request.on_head && !t->request.on_head(t->response.status, t->response.headers)) {
        t->abort_error = HttpError::failure(ErrorKind::Body, SourceKind::Other, "the head consumer stopped the transfer", t->url);
        return 0;
      }
    }
    return total;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !t->response.headers.empty()) {
    const size_t start = line.find_first_not_of(" \t");
    if (start != std::string_view::npos) {
      t->response.headers.back().value += ' ';
      t->response.headers.back().value += line.substr(start);
    }
    return total;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return total;
  std::string_view value = line.substr(colon + 1);
  const size_t first = value.find_first_not_of(" \t");
  value = first == std::string_view::npos ? std::string_view() : value.substr(first);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  t->response.headers.push_back(Header{std::string(line.substr(0, colon)), std::string(value)});
  if (iequals(t->response.headers.back().name, "location")) t->saw_location = true;
  return total;
}

size_t on_body(char* data, size_t size, size_t count, void* transfer_ptr) {
  auto* t = static_cast<Transfer*>(transfer_ptr);
  const size_t total = size * count;
  t->head_done = true;
  t->last_activity = std::chrono::steady_clock::now();
  if (const auto& cap = t->request.max_body_bytes; cap && (total > *cap || t->response.body_bytes > *cap - total)) {
    t->abort_error = HttpError::failure(ErrorKind::Body, SourceKind::Other,
                                        fmt::format("the body is longer than the {} bytes it may have", *cap), t->url);
    t->abort_error->mark_too_large();
    return 0;
  }
  const std::string_view piece(data, total);
  if (std::holds_alternative<MemorySink>(t->request.sink)) {
    // Grown by doubling as usual, but never past the cap: the body's room is what the caller
    // counted, and doubling near the cap would hold up to twice that.
    auto& body = t->response.body;
    if (const auto& cap = t->request.max_body_bytes; cap && body.size() + total > body.capacity()) {
      const std::uint64_t wanted = std::max<std::uint64_t>(std::uint64_t{body.capacity()} * 2, body.size() + total);
      // A string's own reserve doubles at the least; a new one takes the exact size.
      std::string grown;
      grown.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(wanted, *cap)));
      grown.append(body);
      body.swap(grown);
    }
    body.append(piece);
  } else if (std::holds_alternative<FileSink>(t->request.sink)) {
    size_t written = 0;
    while (written < total) {
      const ssize_t n = ::write(t->out_fd, data + written, total - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        t->abort_error =
            HttpError::failure(ErrorKind::Body, SourceKind::Io,
                               fmt::format("writing the download file: {}", std::strerror(n < 0 ? errno : ENOSPC)), t->url);
        return 0;
      }
      written += static_cast<size_t>(n);
    }
  } else {
    auto& callback = std::get<BodyCallback>(t->request.sink);
    if (!callback(piece)) {
      t->abort_error = HttpError::failure(ErrorKind::Body, SourceKind::Other, "the body consumer stopped the transfer", t->url);
      return 0;
    }
  }
  t->response.body_bytes += total;
  return total;
}

size_t on_read(char* buffer, size_t size, size_t count, void* transfer_ptr) {
  auto* t = static_cast<Transfer*>(transfer_ptr);
  for (;;) {
    const ssize_t n = ::read(t->in_fd, buffer, size * count);
    t->last_activity = std::chrono::steady_clock::now();
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    t->abort_error = request_error(t->url, SourceKind::Io, fmt::format("reading the request body: {}", std::strerror(errno)));
    return CURL_READFUNC_ABORT;
  }
}

// A request body on its way counts as activity for the stall limit, however it is sent.
int on_progress(void* transfer_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto* t = static_cast<Transfer*>(transfer_ptr);
  if (uploaded != t->uploaded) {
    t->uploaded = uploaded;
    t->last_activity = std::chrono::steady_clock::now();
    if (t->request.on_sent) t->request.on_sent(static_cast<std::uint64_t>(uploaded));
  }
  return 0;
}

int on_seek(void* transfer_ptr, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(transfer_ptr);
  return ::lseek(t->in_fd, offset, origin) < 0 ? CURL_SEEKFUNC_FAIL : CURL_SEEKFUNC_OK;
}

// Request fields: the client's defaults that the request does not name itself, then the
// request's own, names in lower case; an empty value is written "name;" (the library's form
// for an empty field, "name:" would remove it).
curl_slist* build_header_list(const Headers& defaults, const Request& request) {
  curl_slist* list = nullptr;
  auto add = [&list](const Header& header) {
    const std::string line =
        header.value.empty() ? fmt::format("{};", lower(header.name)) : fmt::format("{}: {}", lower(header.name), header.value);
    list = curl_slist_append(list, line.c_str());
  };
  for (const Header& header : defaults)
    if (!find_header(request.headers, header.name)) add(header);
  for (const Header& header : request.headers) add(header);
  auto names = [&](std::string_view name) { return find_header(request.headers, name) || find_header(defaults, name); };
  // The library would add these on its own: a form content type for bodies, and a
  // 100-continue wait for large ones. Neither is asked for.
  if (!names("expect")) list = curl_slist_append(list, "Expect:");
  if (!std::holds_alternative<std::monostate>(request.body) && !names("content-type"))
    list = curl_slist_append(list, "Content-Type:");
  return list;
}

}  // namespace

// The library's result codes as the client's kinds and cause kinds. What the one-line
// description prints follows from the cause: a time-out first, then a connection failure
// (the connector's, name resolution, TCP, the TLS handshake and certificate checks), else
// the stage: bad input is a builder error, a refused redirect a redirect error, a broken
// content coding a decode error, and any transport failure a request error before the final
// response head and a body error after it. Our own callbacks' reasons win over all of these.
HttpError map_failure(const Transfer& t, CURLcode code) {
  if (t.abort_error) return *t.abort_error;
  const std::string text = t.errbuf[0] ? std::string(t.errbuf) : curl_easy_strerror(code);
  // After the final head has arrived, a transport failure is a failure of the body.
  const ErrorKind late = t.head_done ? ErrorKind::Body : ErrorKind::Request;
  auto make = [&](ErrorKind kind, SourceKind source, std::string cause) {
    return HttpError::failure(kind, source, std::move(cause), t.url);
  };
  if (t.connector_error) return make(ErrorKind::Request, SourceKind::Connect, *t.connector_error);
  if (auto late_failure = t.report.failure()) return make(ErrorKind::Request, SourceKind::Connect, *late_failure);
  // A head that does not read as HTTP: on a reused connection, most often the bytes a server
  // sent past the end of its previous reply. The library's own words for it ("Out of memory"
  // for a head line past its cap, "HTTP/0.9") would send the reader the wrong way.
  if (!t.head_done) {
    if (code == CURLE_OUT_OF_MEMORY)
      return make(ErrorKind::Request, SourceKind::Other, "the server's reply is not HTTP: its head is longer than any HTTP head");
    if (code == CURLE_WEIRD_SERVER_REPLY || (code == CURLE_UNSUPPORTED_PROTOCOL && text.find("HTTP/0.9") != std::string::npos))
      return make(ErrorKind::Request, SourceKind::Other, "the server's reply is not HTTP: " + text);
  }
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return make(late, SourceKind::Timeout, text);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED: return make(ErrorKind::Request, SourceKind::Connect, text);
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_FUNCTION_ARGUMENT: return make(ErrorKind::Builder, SourceKind::Other, text);
    case CURLE_TOO_MANY_REDIRECTS: return make(ErrorKind::Redirect, SourceKind::Other, text);
    case CURLE_BAD_CONTENT_ENCODING: return make(ErrorKind::Decode, SourceKind::Other, text);
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_WRITE_ERROR:
    case CURLE_READ_ERROR: return make(late, SourceKind::Io, text);
    default: return make(late, SourceKind::Other, text);
  }
}

namespace {

Result<std::shared_ptr<Transfer>, HttpError> prepare(const Client::Impl& impl, Request request) {
  const ClientOptions& options = impl.options;
  auto url = check_url(request.url, options.path_as_is);
  if (!url) return Unexpected(std::move(url.error()));
  if (!is_valid_header_name(request.method)) return Unexpected(HttpError::builder("invalid HTTP method"));
  if (auto checked = check_headers(request.headers); !checked) {
    HttpError error = std::move(checked.error());
    error.with_url(*url);
    return Unexpected(std::move(error));
  }

  auto t = std::make_shared<Transfer>();
  t->driver = impl.driver.get();
  t->url = *url;
  t->connector = options.connector;
  t->follow_redirects = options.max_redirects > 0;
  t->request = std::move(request);
  const Request& req = t->request;

  if (const auto* file = std::get_if<FileBody>(&req.body)) {
    t->in_fd = ::open(file->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (t->in_fd < 0)
      return Unexpected(request_error(t->url, SourceKind::Io,
                                      fmt::format("opening the request body {}: {}", file->path.string(), std::strerror(errno))));
  }
  if (const auto* file = std::get_if<FileSink>(&req.sink)) {
    t->out_fd = ::open(file->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (t->out_fd < 0)
      return Unexpected(request_error(
          t->url, SourceKind::Io, fmt::format("creating the download file {}: {}", file->path.string(), std::strerror(errno))));
  }

  CURL* easy = curl_easy_init();
  t->easy = easy;
  curl_easy_setopt(easy, CURLOPT_URL, t->url.c_str());
  curl_easy_setopt(easy, CURLOPT_PRIVATE, t.get());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // A server that is gone (its host down, the network cut) fails the transfer once the keep-alive
  // probes go unanswered, however long the request may otherwise wait for its reply.
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, 60L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, 15L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, receive_buffer_bytes);
  if (options.path_as_is) curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  if (options.max_redirects > 0) {
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
  }
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Driver::on_open);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, t.get());
  // Pooled connections outlive the transfer that opened them: closing goes to the driver.
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Driver::on_close);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, impl.driver.get());
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, options.http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
  if (options.connector) {
    // No name resolution here: every host and port goes to the driver's carrier port and
    // from there to the connector, which reaches the URL's host on its own.
    t->connect_to = curl_slist_append(nullptr, fmt::format("::127.0.0.1:{}", impl.driver->carrier_port()).c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECT_TO, t->connect_to);
  }
  if (!options.use_system_proxy || options.connector) curl_easy_setopt(easy, CURLOPT_PROXY, "");
  if (!options.reuse_connections) {
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  }
  if (options.connect_timeout)
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<long>(1, options.connect_timeout->count())));
  if (const auto limit = req.timeout ? req.timeout : options.timeout)
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long>(1, limit->count())));
  if (options.stall_timeout) t->stall_limit = std::max(std::chrono::milliseconds(1), *options.stall_timeout);
  if (options.stall_timeout || req.on_sent) {
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, t.get());
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  }

  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, options.tls.verify_peer ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, options.tls.verify_host ? 2L : 0L);
  if (impl.tls) {
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &install_tls_material);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, impl.tls.get());
  }

  if (!options.accept_encoding.empty() && !find_header(req.headers, "accept-encoding") && !find_header(req.headers, "range"))
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, options.accept_encoding.c_str());

  // Method and body. POST goes through the library's own POST so that 301/302/303 redirects
  // turn it into a GET; other methods with a body are POSTs under their own method word.
  const std::string& method = req.method;
  const bool has_body = !std::holds_alternative<std::monostate>(req.body);
  if (has_body) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    if (const auto* bytes = std::get_if<std::string>(&req.body)) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes->size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, bytes->data());
    } else {
      struct stat info {};
      ::fstat(t->in_fd, &info);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(info.st_size));
      curl_easy_setopt(easy, CURLOPT_READFUNCTION, &on_read);
      curl_easy_setopt(easy, CURLOPT_READDATA, t.get());
      curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &on_seek);
      curl_easy_setopt(easy, CURLOPT_SEEKDATA, t.get());
    }
    if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  t->header_list = build_header_list(options.default_headers, req);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->header_list);
  return t;
}

// Hands the transfer to the driver and completes when it finishes or is cancelled.
template <typename Token>
auto async_run(std::shared_ptr<Driver> driver, std::shared_ptr<Transfer> transfer, Token&& token) {
  return boost::asio::async_initiate<Token, void(Outcome)>(
      [](auto handler, std::shared_ptr<Driver> driver, std::shared_ptr<Transfer> transfer) {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        transfer->completion_executor = boost::asio::get_associated_executor(handler, driver->strand());
        transfer->completion.emplace(std::move(handler));
        if (slot.is_connected()) {
          transfer->slot = slot;
          std::weak_ptr<Driver> weak_driver = driver;
          std::weak_ptr<Transfer> weak_transfer = transfer;
          slot.assign([weak_driver, weak_transfer](boost::asio::cancellation_type) {
            const auto driver = weak_driver.lock();
            if (!driver) return;
            boost::asio::post(driver->strand(), [driver, weak_transfer] {
              if (const auto transfer = weak_transfer.lock()) driver->cancel(transfer);
            });
          });
        }
        boost::asio::post(driver->strand(), [driver, transfer]() mutable { driver->start(std::move(transfer)); });
      },
      token, std::move(driver), std::move(transfer));
}

}  // namespace
}  // namespace detail

std::optional<HttpError> Response::status_error() const {
  if (status >= 400 && status < 600) return HttpError::status(status, url);
  return std::nullopt;
}

Result<Client, HttpError> Client::create(boost::asio::any_io_executor executor, ClientOptions options) {
  if (auto checked = detail::check_headers(options.default_headers); !checked) return Unexpected(std::move(checked.error()));
  if (options.user_agent) {
    if (!is_valid_header_value(*options.user_agent)) return Unexpected(detail::invalid_header("user-agent", false));
    std::erase_if(options.default_headers, [](const Header& h) { return iequals(h.name, "user-agent"); });
    options.default_headers.push_back(Header{"user-agent", *options.user_agent});
  }
  auto tls = detail::load_tls_material(options.tls);
  if (!tls) return Unexpected(std::move(tls.error()));
  auto impl = std::make_shared<Impl>();
  impl->options = std::move(options);
  impl->tls = std::move(*tls);
  auto driver = detail::Driver::create(std::move(executor), impl->options.connector != nullptr);
  if (!driver) return Unexpected(std::move(driver.error()));
  impl->driver = std::move(*driver);
  return Client(std::move(impl));
}

Task<Result<Response, HttpError>> Client::send(Request request) const {
  std::shared_ptr<Impl> impl = impl_;  // keeps the pool alive while the request runs
  if (impl->driver->stopped()) {
    co_return Unexpected(
        HttpError::failure(ErrorKind::Request, SourceKind::Other, "the client's run time has shut down", request.url));
  }
  auto prepared = detail::prepare(*impl, std::move(request));
  if (!prepared) co_return Unexpected(std::move(prepared.error()));
  co_return co_await detail::async_run(impl->driver, std::move(*prepared), boost::asio::use_awaitable);
}

Task<Result<Response, HttpError>> Client::get(std::string url) const {
  Request request;
  request.url = std::move(url);
  co_return co_await send(std::move(request));
}

Task<Result<Response, HttpError>> Client::post(std::string url, std::string body, Headers headers) const {
  Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.body = std::move(body);
  request.headers = std::move(headers);
  co_return co_await send(std::move(request));
}

const ClientOptions& Client::options() const noexcept { return impl_->options; }

}  // namespace tessalune::http
