#include "app/relay/fetch.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "app/relay/charset.hpp"
#include "app/relay/follow.hpp"
#include "http/client.hpp"
#include "json/declare.hpp"
#include "json/writer.hpp"

namespace tessalune::relay {

const json::Kind& json_kind(const FetchMethod*) {
  static const json::EnumKind k(json::named_enum<FetchMethod>("FetchMethod", {"GET", "POST"}));
  return k.kind();
}

namespace {

using http::ErrorKind;
using http::HttpError;
using http::SourceKind;

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

using detail::failure_text;

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

struct UrlCloser {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlCloser>;

std::string url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

// Scheme, host and port (the default one when the URL names none); nothing for text that is
// no URL, which then counts as an origin of its own.
std::optional<Origin> origin_of(const std::string& url) {
  UrlHandle handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return Origin{lower(url_part(handle.get(), CURLUPART_SCHEME)), lower(url_part(handle.get(), CURLUPART_HOST)),
                url_part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

// The absolute URL a Location field names, resolved against the URL that answered it; nothing
// when it cannot be resolved (the redirect is then answered as it is).
std::optional<std::string> resolve_location(const std::string& base, std::string_view location) {
  if (location.find('\0') != std::string_view::npos) return std::nullopt;
  UrlHandle handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(handle.get(), CURLUPART_URL, std::string(location).c_str(), 0) != CURLUE_OK) return std::nullopt;
  std::string resolved = url_part(handle.get(), CURLUPART_URL);
  if (resolved.empty()) return std::nullopt;
  return resolved;
}

bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void erase_fields(http::Headers& headers, bool (*match)(std::string_view)) {
  std::erase_if(headers, [match](const http::Header& h) { return match(h.name); });
}

// Fields that describe a body; they go when a redirect drops the body.
bool is_body_header(std::string_view name) {
  const std::string n = lower(name);
  return n == "content-type" || n == "content-length" || n == "content-encoding" || n == "transfer-encoding";
}

// Collects the decoded body up to the limit; stops the transfer beyond it.
struct BodySink {
  std::size_t limit = 0;
  std::string bytes;
  bool too_large = false;

  bool take(std::string_view piece) {
    if (piece.size() > limit - bytes.size()) {
      too_large = true;
      return false;
    }
    bytes.append(piece);
    return true;
  }
};

}  // namespace

bool is_credential_header(std::string_view name) {
  // Names of the fields that services take keys and sessions in: Authorization and
  // Proxy-Authorization, Cookie, and the API-key and token fields of AI providers and clouds
  // (x-api-key, x-goog-api-key, api-key, x-auth-token, x-amz-security-token, ...).
  static constexpr std::array<std::string_view, 7> parts = {"auth", "cookie", "key", "token", "secret", "password", "session"};
  const std::string n = lower(name);
  return std::any_of(parts.begin(), parts.end(), [&n](std::string_view part) { return n.find(part) != std::string::npos; });
}

namespace detail {

// A failure as the page reads it: trouble with the body after the head arrived is a failure
// to read the response, everything before it a failed request.
std::string failure_text(const HttpError& error) {
  const bool reading = error.kind() == ErrorKind::Body || error.kind() == ErrorKind::Decode;
  return (reading ? "Failed to read HTTP response: " : "HTTP request failed: ") + http::describe_request_failure(error);
}

Task<Result<std::uint16_t, std::string>> follow(FetchRequest request, FetchLimits limits, std::shared_ptr<FinalSink> sink) {
  auto executor = co_await boost::asio::this_coro::executor;
  http::ClientOptions options;
  options.max_redirects = 0;  // followed below, where credentials can be held back
  options.use_system_proxy = true;
  options.connect_timeout = limits.connect_timeout;
  options.tls.extra_root_pem = limits.extra_root_pem;
  auto client = http::Client::create(executor, std::move(options));
  if (!client) co_return Unexpected(failure_text(client.error()));

  const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
  std::string method = request.method == FetchMethod::POST ? "POST" : "GET";
  std::string url = std::move(request.url);
  std::optional<std::string> body = std::move(request.body);
  http::Headers headers;
  headers.reserve(request.headers.size());
  for (auto& [name, value] : request.headers) headers.push_back({std::move(name), std::move(value)});
  const std::optional<Origin> first_origin = origin_of(url);
  bool credentials_dropped = false;

  for (int hops = 0;; ++hops) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      co_return Unexpected(failure_text(HttpError::failure(ErrorKind::Request, SourceKind::Timeout,
                                                           fmt::format("no answer within {} ms", limits.timeout.count()), url)));
    }
    // Set by the head: the Location of a redirect this loop follows, which then keeps the
    // hop's body (a short page about the move) from the sink.
    auto next = std::make_shared<std::optional<std::string>>();
    http::Request hop;
    hop.method = method;
    hop.url = url;
    hop.headers = headers;
    if (body) hop.body = *body;
    hop.timeout = left;
    hop.on_head = [next, sink, url](std::uint16_t status, const http::Headers& fields) {
      if (is_redirect(status)) {
        if (auto location = http::find_header(fields, "location")) *next = resolve_location(url, *location);
      }
      return next->has_value() || sink->on_head(status, fields);
    };
    hop.sink = http::BodyCallback([next, sink](std::string_view piece) { return next->has_value() || sink->on_piece(piece); });

    auto response = co_await client->send(std::move(hop));
    if (!response) {
      if (auto reason = sink->stop_reason(url)) co_return Unexpected(std::move(*reason));
      co_return Unexpected(failure_text(response.error()));
    }
    if (!next->has_value()) co_return response->status;

    if (hops + 1 > limits.max_redirects) {
      co_return Unexpected(failure_text(HttpError::failure(
          ErrorKind::Redirect, SourceKind::Other, fmt::format("too many redirects (more than {})", limits.max_redirects), url)));
    }
    // 301, 302 and 303 go on as a GET without the body; 307 and 308 repeat the request as it was.
    if (response->status != 307 && response->status != 308) {
      method = "GET";
      body.reset();
      erase_fields(headers, &is_body_header);
    }
    // Credentials were given for the first origin only. Once a hop has left it they stay off,
    // also when a later hop comes back.
    if (!credentials_dropped && (!first_origin || origin_of(**next) != first_origin)) {
      erase_fields(headers, &is_credential_header);
      credentials_dropped = true;
    }
    url = std::move(**next);
  }
}

std::string too_large_text(std::size_t limit, std::string_view url) {
  return failure_text(
      HttpError::failure(ErrorKind::Body, SourceKind::Other, fmt::format("the body is larger than {} bytes", limit), url));
}

}  // namespace detail

Task<Result<FetchResponse, std::string>> fetch(FetchRequest request, FetchLimits limits) {
  struct Whole {
    BodySink body;
    std::optional<std::string> content_type;
  };
  auto whole = std::make_shared<Whole>();
  whole->body.limit = limits.max_body_bytes;
  auto sink = std::make_shared<detail::FinalSink>();
  sink->on_head = [whole](std::uint16_t, const http::Headers& fields) {
    if (auto type = http::find_header(fields, "content-type")) whole->content_type = std::string(*type);
    return true;
  };
  sink->on_piece = [whole](std::string_view piece) { return whole->body.take(piece); };
  const std::size_t limit = limits.max_body_bytes;
  sink->stop_reason = [whole, limit](std::string_view url) -> std::optional<std::string> {
    if (whole->body.too_large) return detail::too_large_text(limit, url);
    return std::nullopt;
  };
  auto status = co_await detail::follow(std::move(request), std::move(limits), sink);
  if (!status) co_return Unexpected(std::move(status.error()));
  const std::string_view encoding =
      body_encoding(whole->content_type ? std::optional<std::string_view>(*whole->content_type) : std::nullopt);
  co_return FetchResponse{*status, decode_body(whole->body.bytes, encoding)};
}

std::string write_fetch_response(const FetchResponse& response) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("status");
  w.u64(response.status);
  w.key("body");
  w.string(response.body);
  w.end_object();
  return out;
}

}  // namespace tessalune::relay
