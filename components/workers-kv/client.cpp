/*
 * Sends the key-value REST calls and turns their replies into records or errors. A public call
 * builds its URL and body, then hands both to call(), which stops on a bad URL, sends through
 * send(), and has the reply read according to its status. Bulk writes and deletes go through
 * finished() as well, because a success status alone does not mean that the key was handled.
 * Clients are passed by value, so a running coroutine owns what it uses.
 */
#include "workers-kv/client.hpp"

#include <fmt/format.h>

#include "core/form_urlencoded.hpp"
#include "http/headers.hpp"
#include "http/url.hpp"
#include "json/writer.hpp"

namespace tessalune::workers_kv {

namespace {

constexpr std::string_view public_origin = "https://api.cloudflare.com";

using Sent = Result<http::Response, WorkersKvError>;

// Hands the URL back unchanged when it parses. Building a client does not run this check, so a
// broken origin first shows up here, when a call builds its URL.
Result<std::string, WorkersKvError> checked_url(std::string url) {
  if (auto why = http::url_parse_error(url)) return Unexpected(WorkersKvError(WorkersKvErrorKind::Url, std::move(*why)));
  return url;
}

// A Status fault already carries the full sentence to show. Other faults mean the body could not
// be read as its record, and they become a decode failure that also names the URL.
WorkersKvError fault_error(ReplyFault fault, std::string_view url) {
  if (fault.kind == ReplyFault::Kind::Status) return WorkersKvError(WorkersKvErrorKind::Message, std::move(fault.text));
  return WorkersKvError::http(http::HttpError::decode(std::move(fault.text), url));
}

// The request rule: method, bearer token, "Accept: */*", and for a body its JSON content type.
Task<Sent> send(WorkersKvClient client, std::string method, std::string url, std::optional<std::string> json_body) {
  // Checked here rather than by the transfer layer so that no text about the value can ever
  // carry the token itself.
  if (!http::is_valid_header_value(client.api_token))
    co_return Unexpected(
        WorkersKvError::http(http::HttpError::builder("the API token holds a control character and cannot be sent as a header")));
  // The token has passed the header check by now, so joining it into the Authorization value below
  // cannot add a line or another header.
  http::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.push_back({"Authorization", "Bearer " + client.api_token});
  request.headers.push_back({"Accept", "*/*"});
  if (json_body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::move(*json_body);
  }
  auto sent = co_await client.http.send(std::move(request));
  // Only a failed transfer ends here. A reply with an error status is still returned, because
  // call() needs both its status and its body to build the message.
  if (!sent) co_return Unexpected(WorkersKvError::http(sent.error()));
  co_return std::move(*sent);
}

template <class T>
Task<Result<T, WorkersKvError>> call(WorkersKvClient client, std::string method, Result<std::string, WorkersKvError> url,
                                     std::optional<std::string> json_body) {
  // The URL arrives as a result, so the public calls can pass on a failed one unchecked; it is
  // returned here before anything is sent.
  if (!url) co_return Unexpected(std::move(url.error()));
  // The URL is copied, not moved, because a decode failure below still has to name it.
  auto sent = co_await send(std::move(client), std::move(method), *url, std::move(json_body));
  if (!sent) co_return Unexpected(std::move(sent.error()));
  auto record = cf_kv_response<T>(sent->status, sent->body);
  if (!record) co_return Unexpected(fault_error(std::move(record.error()), *url));
  co_return std::move(*record);
}

// A bulk call is done only when its reply lists no key left unfinished.
Result<void, WorkersKvError> finished(BulkCall call, Result<DeleteResult, WorkersKvError> reply) {
  // The call's own failure takes precedence; the list of unfinished keys exists only in a reply
  // that was read.
  if (!reply) return Unexpected(std::move(reply.error()));
  if (auto why = unfinished_keys_sentence(call, *reply))
    return Unexpected(WorkersKvError(WorkersKvErrorKind::Message, std::move(*why)));
  return {};
}

// The endpoint takes a list, so a single key "k" is sent as {"keys":["k"],"withMetadata":true}.
std::string get_body(std::string_view key) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("keys");
  w.begin_array();
  w.string(key);
  w.end_array();
  w.key("withMetadata");
  w.boolean(true);
  w.end_object();
  return out;
}

std::string put_body(const BulkWriteEntry& e) {
  std::string out;
  // An empty entry with both optional members null takes 72 bytes, so 80 covers the fixed text.
  // Escapes, metadata or a long expiration can exceed the estimate, and the string then simply
  // grows.
  out.reserve(e.key.size() + e.value.size() + 80);
  json::Writer w(out);
  w.begin_array();
  w.begin_object();
  w.key("key");
  w.string(e.key);
  w.key("value");
  w.string(e.value);
  // The flag is only passed on. The value is written as given, so a caller that sets it must
  // supply text already in base64.
  w.key("base64");
  w.boolean(e.base64);
  w.key("expiration");
  // Tests presence, not value: an expiration of 0 is written as 0, and only an absent one as null.
  if (e.expiration)
    w.u64(*e.expiration);
  else
    w.null();
  w.key("metadata");
  if (e.metadata) {
    w.begin_object();
    for (const auto& [name, value] : *e.metadata) {
      w.key(name);
      w.value(value);
    }
    w.end_object();
  } else {
    w.null();
  }
  w.end_object();
  w.end_array();
  return out;
}

std::string delete_body(std::string_view key) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  w.string(key);
  w.end_array();
  return out;
}

}  // namespace

WorkersKvError WorkersKvError::http(const http::HttpError& error) {
  return WorkersKvError(WorkersKvErrorKind::Http, http::describe_request_failure(error));
}

// The label for Message is "Error", unlike the kind's name. The return after the switch serves
// that kind.
std::string WorkersKvError::display() const {
  switch (kind_) {
    case WorkersKvErrorKind::Http: return "HTTP: " + text_;
    case WorkersKvErrorKind::Url: return "URL error: " + text_;
    case WorkersKvErrorKind::Message: break;
  }
  return "Error: " + text_;
}

std::string cloudflare_api_origin() { return http::loopback_override("TESSALUNE_CLOUDFLARE_API_ORIGIN", public_origin); }

Result<WorkersKvClient, WorkersKvError> workers_kv_client_new(std::string account_id, std::string api_token,
                                                              boost::asio::any_io_executor executor, std::string origin) {
  auto http = http::Client::create(std::move(executor));
  // Creating the HTTP client is the one step here that can fail; the origin and the token are not
  // examined until a call is made.
  if (!http) return Unexpected(WorkersKvError::http(http.error()));
  // The account id is one path segment: a "/", "?", "#" or ".." in it cannot reach another path.
  std::string base = fmt::format("{}/client/v4/accounts/{}", origin, core::percent_encode_path_segment(account_id));
  return WorkersKvClient{std::move(base), std::move(api_token), std::move(*http)};
}

// Only the namespace id is encoded. `tail` is inserted as it is, so it must already be valid URL
// text, such as "/keys?limit=100".
Result<std::string, WorkersKvError> namespace_url(const WorkersKvClient& client, std::string_view namespace_id,
                                                  std::string_view tail) {
  return checked_url(
      fmt::format("{}/storage/kv/namespaces/{}{}", client.account_base, core::percent_encode_path_segment(namespace_id), tail));
}

Task<Result<NameSpacesResponse, WorkersKvError>> list_namespaces_page(WorkersKvClient client, std::uint64_t page,
                                                                      std::uint64_t per_page) {
  // Built in its own statement because the next one moves the client away, and the order in which
  // arguments are evaluated is not fixed.
  auto url =
      checked_url(fmt::format("{}/storage/kv/namespaces?order=title&page={}&per_page={}", client.account_base, page, per_page));
  co_return co_await call<NameSpacesResponse>(std::move(client), "GET", std::move(url), std::nullopt);
}

Task<Result<KeysResponse, WorkersKvError>> list_keys(WorkersKvClient client, std::string namespace_id,
                                                     std::optional<std::string> cursor, std::uint64_t limit,
                                                     std::optional<std::string> prefix) {
  auto url = namespace_url(client, namespace_id, fmt::format("/keys?limit={}", limit));
  // A URL that failed the check is left alone and reported by call(). The pairs are appended after
  // the check, which holds because form encoding leaves no character that could break the URL.
  if (url) {
    // Present but empty values still send their pair.
    if (cursor) {
      *url += "&cursor=";
      core::form_urlencode_append(*url, *cursor);
    }
    if (prefix) {
      *url += "&prefix=";
      core::form_urlencode_append(*url, *prefix);
    }
  }
  co_return co_await call<KeysResponse>(std::move(client), "GET", std::move(url), std::nullopt);
}

Task<Result<GetResponse, WorkersKvError>> bulk_get(WorkersKvClient client, std::string namespace_id, std::string key) {
  auto url = namespace_url(client, namespace_id, "/bulk/get");
  co_return co_await call<GetResponse>(std::move(client), "POST", std::move(url), get_body(key));
}

Task<Result<void, WorkersKvError>> bulk_put(WorkersKvClient client, std::string namespace_id, BulkWriteEntry entry) {
  auto url = namespace_url(client, namespace_id, "/bulk");
  // Must come before the entry is cleared on the next line.
  std::string body = put_body(entry);
  entry = BulkWriteEntry{};  // the value may be large: held once, in the body
  auto done = co_await call<DeleteResult>(std::move(client), "PUT", std::move(url), std::move(body));
  // Writes and deletes share one reply record; the BulkCall value selects the wording of the
  // message about unfinished keys.
  co_return finished(BulkCall::Write, std::move(done));
}

Task<Result<void, WorkersKvError>> bulk_delete(WorkersKvClient client, std::string namespace_id, std::string key) {
  auto url = namespace_url(client, namespace_id, "/bulk/delete");
  auto done = co_await call<DeleteResult>(std::move(client), "POST", std::move(url), delete_body(key));
  co_return finished(BulkCall::Delete, std::move(done));
}

}  // namespace tessalune::workers_kv
