// The tessalune: scheme of the desktop shell: the embedded bundle's files, and the pages' calls
// as POSTs to tessalune://localhost/ipc/{command}. A call is known by the web view it came
// from, so its window label cannot be forged by the page. Plugin calls go to the plugin table
// on the UI thread; every other call goes to the program's handler on a delivery thread.
#include <atomic>
#include <optional>
#include <string>

#include <boost/asio/post.hpp>

#include "platform/gtk_shell.hpp"
#include "platform/text.hpp"
#include "platform/uri.hpp"
#include "tools/bundle/assets.hpp"

namespace tessalune::platform {

namespace {

constexpr std::size_t max_ipc_body = std::size_t{256} << 20;  // larger page calls are refused
constexpr std::string_view plain_text = "text/plain; charset=utf-8";

// Answers a scheme request with a status, a content type and a body. UI thread only.
void finish(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string body) {
  auto* bytes = g_bytes_new(body.data(), body.size());
  auto* stream = g_memory_input_stream_new_from_bytes(bytes);
  auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // Set here as well: the headers given to the response are the ones the page's fetch sees,
  // and the page tells bytes from JSON by this type.
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void finish_reply(WebKitURISchemeRequest* request, const Reply& reply) {
  switch (reply.kind) {
    case Reply::Kind::Json: finish(request, 200, "application/json", reply.body); break;
    case Reply::Kind::Bytes: finish(request, 200, "application/octet-stream", reply.body); break;
    case Reply::Kind::Failure: finish(request, 400, "application/json", reply.body); break;
  }
}

std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  std::string body;
  if (stream == nullptr) return body;
  char buf[65536];
  for (;;) {
    gsize n = 0;
    if (!g_input_stream_read_all(stream, buf, sizeof buf, &n, nullptr, nullptr)) {
      g_object_unref(stream);
      return std::nullopt;
    }
    body.append(buf, n);
    if (body.size() > max_ipc_body) {
      g_object_unref(stream);
      return std::nullopt;
    }
    if (n < sizeof buf) break;
  }
  g_object_unref(stream);
  return body;
}

const char* request_header(WebKitURISchemeRequest* request, const char* name) {
  auto* headers = webkit_uri_scheme_request_get_http_headers(request);
  return headers == nullptr ? nullptr : soup_message_headers_get_one(headers, name);
}

// One page call in flight. Answered once from any thread; the request is finished on the UI
// thread. A call that nobody answered is finished with an error when the last holder lets go,
// so a page never waits forever.
struct PendingRequest {
  PendingRequest(GtkApp::Impl* app, WebKitURISchemeRequest* request) : app(app), request(request) { g_object_ref(request); }
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;
  ~PendingRequest() {
    if (!answered.exchange(true)) {
      send([](WebKitURISchemeRequest* r) { finish(r, 500, "application/json", json_string("the call was dropped unanswered")); });
    } else {
      // The finishing closure holds its own reference.
    }
    auto* r = request;
    app->post_to_ui([r] { g_object_unref(r); });
  }
  void answer(Reply reply) {
    if (answered.exchange(true)) return;
    send([reply = std::move(reply)](WebKitURISchemeRequest* r) { finish_reply(r, reply); });
  }
  void answer_status(int status, std::string type, std::string body) {
    if (answered.exchange(true)) return;
    send([=](WebKitURISchemeRequest* r) { finish(r, status, type, body); });
  }
  void answer_not_found(std::string_view command) { answer_status(404, std::string(plain_text), command_not_found(command)); }
  template <class F>
  void send(F f) {
    auto* r = request;
    g_object_ref(r);
    app->post_to_ui([r, f = std::move(f)] {
      f(r);
      g_object_unref(r);
    });
  }

  GtkApp::Impl* app;
  WebKitURISchemeRequest* request;
  std::atomic<bool> answered{false};
};

}  // namespace

void GtkApp::Impl::on_scheme_request(WebKitURISchemeRequest* request) {
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri.starts_with(gtk_origin)) {
    finish(request, 404, plain_text, "not found");
    return;
  }
  auto path = uri.substr(gtk_origin.size());
  path = path.substr(0, path.find_first_of("?#"));

  if (path.starts_with("ipc/")) {
    std::string method =
        webkit_uri_scheme_request_get_http_method(request) ? webkit_uri_scheme_request_get_http_method(request) : "";
    if (method != "POST") {
      finish(request, 405, plain_text, "commands are called with POST");
      return;
    }
    auto name = percent_decode(path.substr(4));
    // The label is the window of the web view the call came from, never something the page
    // says. A view that is no window of ours (none is built elsewhere, but a request can outlive
    // its window) has no one to answer for.
    auto* view = webkit_uri_scheme_request_get_web_view(request);
    auto label_it = labels_by_view.find(view);
    if (label_it == labels_by_view.end()) {
      finish(request, 403, "application/json", json_string("calls come only from the program's windows"));
      return;
    }
    std::string label = label_it->second;
    if (!name) {
      finish(request, 400, "application/json", json_string("malformed command name"));
      return;
    }
    auto body = read_body(request);
    if (!body) {
      finish(request, 413, "application/json", json_string("the call's arguments are too large"));
      return;
    }
    auto pending = std::make_shared<PendingRequest>(this, request);
    if (name->starts_with("plugin:")) {
      PluginCall call{*name, label, std::move(*body), [pending](Reply reply) { pending->answer(std::move(reply)); },
                      [pending, command = *name] { pending->answer_not_found(command); }};
      answer_plugin(*this, std::move(call));
      return;
    }
    const char* type = request_header(request, "Content-Type");
    bool raw = type != nullptr && std::string_view(type).starts_with("application/octet-stream");

    Responder responder = [pending](Reply reply) { pending->answer(std::move(reply)); };
    CommandCall call{*name, std::move(*body), raw, label, self.lock(), std::move(responder)};
    boost::asio::post(delivery, [this, call = std::move(call), pending]() mutable {
      std::string command = call.name;
      bool taken = options.handler && options.handler(std::move(call));
      if (!taken) pending->answer_not_found(command);
    });
    return;
  }

  auto* asset = bundle::find("/" + std::string(path));
  if (asset == nullptr) {
    finish(request, 404, plain_text, "not found");
    return;
  }
  auto bytes = bundle::decompress(*asset);
  if (!bytes) {
    finish(request, 500, plain_text, "damaged bundle entry");
    return;
  }
  finish(request, 200, asset->mime, std::move(*bytes));
}

}  // namespace tessalune::platform
