// The streamed relay in a real application window under a private X server: the page's call
// reaches the dispatcher through the window's scheme, the body's pieces reach the page through
// the window's event script while the upstream server still holds the rest back, and the
// page's Stop closes the upstream connection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/dispatch.hpp"
#include "httptest/server.hpp"
#include "json/value.hpp"
#include "platform/gtk_app.hpp"
#include "platform/text.hpp"
#include "testsupport/testsupport.hpp"
#include "bundle/page_files.hpp"

namespace tessalune::app {
namespace {

using namespace std::chrono_literals;

// Runs before the page's own scripts: records every "fetch-stream" event the window's event
// script hands the page (passing each on to the page runtime), then drives two streams and
// reports what it saw as one call named "report".
constexpr const char* probe_script = R"JS(
(() => {
  const seen = [];
  let runtime = null;
  Object.defineProperty(window, '__TESSALUNE_EVENT__', {
    configurable: true,
    get() { return (name, payload) => { if (name === 'fetch-stream') seen.push(payload); if (runtime) runtime(name, payload); }; },
    set(f) { runtime = f; },
  });
  const ipc = (name, args) => fetch('tessalune://localhost/ipc/' + encodeURIComponent(name), {
    method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(args) });
  const until = (done) => new Promise((resolve) => {
    const started = Date.now();
    const check = () => (done() || Date.now() - started > 20000) ? resolve() : setTimeout(check, 10);
    check();
  });
  const of = (id) => seen.filter((e) => e.id === id);
  (async () => {
    const out = {};
    const request = (stream, path) => ({ stream, method: 'POST', url: window.__UPSTREAM + path,
      headers: { 'x-api-key': 'sk-secret', 'content-type': 'application/json' }, body: '{"stream":true}' });
    let r = await ipc('fetch_stream', request('w1', '/v1/messages'));
    out.head = [r.status, await r.json()];
    await until(() => of('w1').length >= 1);
    out.first = of('w1').map((e) => atob(e.chunk ?? ''));
    await ipc('first_seen', {});
    await until(() => of('w1').some((e) => !e.chunk));
    out.events = of('w1').map((e) => [e.seq, e.chunk !== undefined ? atob(e.chunk) : e.done ? 'done' : 'error: ' + e.error]);
    r = await ipc('fetch_stream', request('w2', '/slow'));
    await until(() => of('w2').length >= 1);
    r = await ipc('cancel_fetch_stream', { stream: 'w2' });
    out.cancel = r.status;
    out.raw = JSON.stringify(seen);
    await ipc('report', out);
  })();
})();
)JS";

using testsupport::Xvfb;

TEST(StreamWindow, PiecesReachThePageWhileTheServerWritesAndStopClosesTheRequest) {
  ASSERT_EQ(::system("command -v Xvfb >/dev/null"), 0) << "Xvfb is missing: install xvfb (scripts/setup)";
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  Xvfb x;
  ASSERT_FALSE(x.display.empty());
  ::setenv("DISPLAY", x.display.c_str(), 1);

  httptest::ScriptedServer server;
  std::promise<void> first_seen;
  auto first_seen_future = first_seen.get_future().share();
  std::atomic<int> waited_out{0};
  httptest::Reply reply;
  reply.headers = {{"Content-Type", "text/event-stream"}};
  reply.pieces = {"data: 1\n\n", "data: 2\n\n"};
  // The second piece is written only once the page has the first.
  reply.before_piece = [first_seen_future, &waited_out](std::size_t) {
    if (first_seen_future.wait_for(20s) != std::future_status::ready) ++waited_out;
  };
  server.enqueue(reply);
  httptest::Reply slow;
  slow.headers = {{"Content-Type", "text/event-stream"}};
  slow.pieces = {"data: a\n\n", "data: never\n\n"};
  slow.piece_pause = 60s;
  server.enqueue(slow);

  std::string report;
  std::weak_ptr<platform::GtkApp> weak;
  platform::GtkAppOptions options;
  options.page_files = bundle::page_file;
  options.config_dir = "/nonexistent";
  options.handler = [&](platform::CommandCall call) {
    if (call.name == "first_seen") {
      first_seen.set_value();
      call.responder(platform::Reply::json("null"));
      return true;
    }
    if (call.name == "report") {
      report = call.payload;
      call.responder(platform::Reply::json("null"));
      if (auto a = weak.lock()) a->request_exit({platform::ExitKind::Exit, 7});
      return true;
    }
    // Only the relay's commands: the page's own start-up calls find nothing.
    if (call.name != "fetch_stream" && call.name != "cancel_fetch_stream") return false;
    return invoke_handler(std::move(call));
  };
  auto created = platform::GtkApp::create(options);
  ASSERT_TRUE(created) << created.error();
  auto app = *created;
  weak = app;
  platform::WindowConfig config;
  config.label = "db";
  config.page = "connections.html";
  config.inner_size = {400, 300};
  config.init_scripts = {"window.__UPSTREAM = " + platform::js_string_literal(server.url("")) + ";", probe_script};
  ASSERT_TRUE(app->build_window(config));
  g_timeout_add_seconds(
      90,
      [](gpointer data) -> gboolean {
        static_cast<platform::GtkApp*>(data)->request_exit({platform::ExitKind::Exit, 1});
        return G_SOURCE_REMOVE;
      },
      app.get());
  ASSERT_EQ(app->run().code, 7) << "the page never reported";

  auto v = json::parse_value(report);
  ASSERT_TRUE(v) << report;
  EXPECT_EQ(json::to_text(*v->find("head")), R"([200,{"headers":[["Content-Type","text/event-stream"]],"status":200}])");
  EXPECT_EQ(json::to_text(*v->find("first")), R"(["data: 1\n\n"])") << "the page had the first piece before the second existed";
  EXPECT_EQ(json::to_text(*v->find("events")), R"([[0,"data: 1\n\n"],[1,"data: 2\n\n"],[2,"done"]])");
  EXPECT_EQ(waited_out, 0);
  EXPECT_EQ(json::to_text(*v->find("cancel")), "200");
  EXPECT_EQ(v->find("raw")->as_string().find("sk-secret"), std::string::npos) << "an event carried the key";
  EXPECT_TRUE(server.wait_for_idle(5s)) << "Stop left the upstream connection open";
}

}  // namespace
}  // namespace tessalune::app
