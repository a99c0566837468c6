// The window shell under a private X server: a page's calls, as requests and as script
// messages, reach the handler with their bodies, answers keep their status and type, and the
// shell's clipboard facility round-trips.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "json/value.hpp"
#include "platform/gtk_app.hpp"
#include "platform/gtk_shell.hpp"
#include "platform/text.hpp"
#include "testsupport/testsupport.hpp"
#include "testsupport/window_run.hpp"
#include "bundle/page_files.hpp"

namespace tessalune::platform {
namespace {

// Everything the page learns, sent back as one call named "report".
constexpr const char* probe_script = R"JS(
(async () => {
  const ipc = (name, body, type) => fetch('tessalune://localhost/ipc/' + encodeURIComponent(name), {
    method: 'POST', headers: type ? {'Content-Type': type} : {}, body });
  const out = {};
  let r = await ipc('missing', '{}');
  out.missing = [r.status, await r.text()];
  r = await ipc('echo', JSON.stringify({text: 'caf\u00e9 \u2603'}));
  out.echo = [r.status, r.headers.get('Content-Type'), await r.json()];
  r = await ipc('bytes', '{}');
  out.bytes = [r.status, r.headers.get('Content-Type'), (await r.arrayBuffer()).byteLength];
  r = await ipc('fail', '{}');
  out.fail = [r.status, await r.json()];
  r = await ipc('raw', 'abc', 'application/octet-stream');
  out.raw = [r.status, await r.json()];
  await ipc('plugin:clipboard-manager|write_text', JSON.stringify({text: 'copied \u00e9'}));
  r = await ipc('plugin:clipboard-manager|read_text', '{}');
  out.clipboard = await r.json();
  r = await ipc('plugin:opener|open_url', JSON.stringify({url: 'file:///etc/passwd'}));
  out.opener = r.status;
  const file = window.__FILES + '/export.json';
  r = await ipc('plugin:fs|write_text_file', JSON.stringify({path: file, contents: '{"version":1,"name":"caf\u00e9"}'}));
  out.write = [r.status, await r.json()];
  r = await ipc('plugin:fs|read_text_file', JSON.stringify({path: file}));
  out.read = [r.status, await r.json()];
  r = await ipc('plugin:fs|write_text_file', JSON.stringify({path: '/etc/tessalune-probe', contents: 'x'}));
  out.forbidden = [r.status, await r.json()];
  const zoomed = await ipc('plugin:webview|set_webview_zoom', JSON.stringify({value: 1.5}));
  const tooFar = await ipc('plugin:webview|set_webview_zoom', JSON.stringify({value: 5}));
  out.zoom = [zoomed.status, tooFar.status];
  // The same calls as script messages, the runtime's way for all but a result's rows.
  const msg = (m) => window.webkit.messageHandlers.tessalune.postMessage(m);
  out.msgEcho = await msg('echo\n' + JSON.stringify({text: 'caf\u00e9 \u2603'}));
  out.msgMissing = await msg('missing\n{}');
  out.msgFail = await msg('fail\n{}');
  const b = await msg('bytes\n{}');
  out.msgBytes = [b[0], [...atob(b[1])].map((c) => c.charCodeAt(0))];
  out.msgPlugin = await msg('plugin:clipboard-manager|read_text\n{}');
  out.msgMalformed = await msg('no line').then(() => 'answered', (e) => String(e?.message ?? e));
  // Calls the handler only starts, handed over on the UI thread and answered from elsewhere, in
  // flight together: each promise has its own call's answer. A call dropped unanswered still
  // comes back, on either way in.
  out.msgQuick = await Promise.all([1, 2, 3].map((n) => msg('quick\n' + JSON.stringify({n}))));
  out.msgDropped = [await msg('dropped\n{}'), await msg('quickdropped\n{}')];
  // A call the handler only starts, but answers before it returns (a task that needed no wait),
  // is answered there and then: ahead of an answer queued for the UI thread before it, and in
  // its own form, a failure's too, and as a request.
  const order = [];
  const held = msg('held\n{}').then((a) => (order.push('held'), a));
  const here = msg('here\n' + JSON.stringify({n: 4})).then((a) => (order.push('here'), a));
  out.startedHere = [await here, await held, await msg('herefail\n{}'), order];
  r = await ipc('here', JSON.stringify({n: 5}));
  out.startedHereRequest = [r.status, r.headers.get('Content-Type'), await r.json()];
  // Calls answered at once where they arrive, while a call that blocks holds a delivery thread:
  // they are not held up by it, one of them lets it go, and their answers keep their form (a
  // failure, a call nobody takes, one dropped unanswered, long arguments that go elsewhere).
  const blocked = msg('block\n{}');
  out.atOnce = await Promise.all([
    msg('inline\n' + JSON.stringify({n: 1})), msg('inline\n' + JSON.stringify({n: 2})),
    msg('inlinefail\n{}'), msg('inlinemissing\n{}'), msg('inlinedropped\n{}'),
    msg('inline\n' + JSON.stringify({pad: 'x'.repeat(5000)})).then((a) => a.length),
  ]);
  r = await ipc('inline', JSON.stringify({n: 3}));
  out.atOnceRequest = [r.status, r.headers.get('Content-Type'), await r.json()];
  await msg('release\n{}');
  out.blocked = await blocked;
  out.early = window.__EARLY;
  out.theme = window.__EARLY_THEME;
  await ipc('report', JSON.stringify(out));
})();
)JS";

using testsupport::Xvfb;

TEST(WindowShell, PageCallsAndAnswersKeepTheirForm) {
  ASSERT_EQ(::system("command -v Xvfb >/dev/null"), 0) << "Xvfb is missing: install xvfb (scripts/setup)";
  Xvfb x;
  ASSERT_FALSE(x.display.empty());
  ::setenv("DISPLAY", x.display.c_str(), 1);

  char tmpl[] = "/tmp/ts-window-files-XXXXXX";
  std::filesystem::path files = ::mkdtemp(tmpl);
  std::string report;
  std::string raw_seen;
  std::weak_ptr<GtkApp> weak;
  std::mutex threads_mutex;
  std::map<std::string, std::set<bool>> on_ui_thread;  // per command: whether it was handed over on the UI thread
  const auto ui_thread = std::this_thread::get_id();
  GtkAppOptions options;
  options.page_files = bundle::page_file;
  options.config_dir = "/nonexistent";
  options.file_roots = {files};
  options.starts_only = [](std::string_view name) {
    return name == "quick" || name == "quickdropped" || name == "held" || name == "here" || name == "herefail";
  };
  options.answers_at_once = [](std::string_view name, std::size_t bytes) {
    return (name == "inline" || name == "inlinefail" || name == "inlinemissing" || name == "inlinedropped" ||
            name == "release") &&
           bytes < 1000;
  };
  std::mutex block_mutex;
  std::condition_variable block_changed;
  bool released = false;
  Responder held;  // UI thread only
  options.handler = [&](CommandCall call) {
    {
      std::lock_guard lock(threads_mutex);
      on_ui_thread[call.name + (call.payload.size() >= 1000 ? " long" : "")].insert(std::this_thread::get_id() == ui_thread);
    }
    if (call.name == "block") {
      // Holds its thread until "release" is answered (bounded, so a shell that froze fails
      // here rather than hanging).
      std::unique_lock lock(block_mutex);
      const bool let_go = block_changed.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
      call.responder(Reply::json(let_go ? "\"released\"" : "\"never released\""));
    } else if (call.name == "release") {
      {
        std::lock_guard lock(block_mutex);
        released = true;
      }
      block_changed.notify_all();
      call.responder(Reply::json("null"));
    } else if (call.name == "inline") {
      call.responder(Reply::json(call.payload));
    } else if (call.name == "inlinefail") {
      call.responder(Reply::failure(json_string("it failed")));
    } else if (call.name == "inlinedropped") {
      // Taken, and let go without an answer.
    } else if (call.name == "quick") {
      std::thread([responder = std::move(call.responder), payload = std::move(call.payload)] {
        responder(Reply::json(payload));
      }).detach();
    } else if (call.name == "held") {
      held = std::move(call.responder);
    } else if (call.name == "here") {
      // The answer to "held", given first, goes through the UI thread's queue.
      if (held) std::exchange(held, nullptr)(Reply::json("\"held\""));
      call.responder(Reply::json(call.payload));
    } else if (call.name == "herefail") {
      call.responder(Reply::failure(json_string("it failed")));
    } else if (call.name == "dropped" || call.name == "quickdropped") {
      // Taken, and let go without an answer.
    } else if (call.name == "echo") {
      call.responder(Reply::json(call.payload));
    } else if (call.name == "bytes") {
      call.responder(Reply::bytes(std::string("\x00\x01\x02", 3)));
    } else if (call.name == "fail") {
      call.responder(Reply::failure(json_string("it failed")));
    } else if (call.name == "raw") {
      call.responder(Reply::json(call.raw_payload ? "true" : "false"));
    } else if (call.name == "report") {
      report = call.payload;
      call.responder(Reply::json("null"));
      if (auto a = weak.lock()) a->request_exit({ExitKind::Exit, 7});
    } else {
      return false;
    }
    return true;
  };
  auto created = GtkApp::create(options);
  ASSERT_TRUE(created) << created.error();
  auto app = *created;
  weak = app;
  app->set_theme(Theme::Dark);
  WindowConfig config;
  config.label = "probe";
  config.page = "connections.html";
  config.inner_size = {400, 300};
  config.init_scripts = {
      "window.__EARLY = document.readyState;",
      "window.__EARLY_THEME = [document.documentElement.dataset.theme, document.documentElement.dataset.appTheme];",
      "window.__FILES = " + js_string_literal(files.string()) + ";", probe_script};
  ASSERT_TRUE(app->build_window(config));
  EXPECT_FALSE(app->build_window(config)) << "a label in use is refused";

  // Bounded: the probe finishes in well under this.
  g_timeout_add_seconds(
      60,
      [](gpointer data) -> gboolean {
        static_cast<GtkApp*>(data)->request_exit({ExitKind::Exit, 1});
        return G_SOURCE_REMOVE;
      },
      app.get());
  auto exit = app->run();
  ASSERT_EQ(exit.code, 7) << "the page never reported";
  // The theme chosen before the first window reaches GTK's own preference once the loop has
  // turned (it is held back until the first page's processes have started).
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  EXPECT_TRUE(dark);
  // GTK loads its theme again on every setting of its preference, even to the value it has
  // (about 20 ms): the theme it already has is not set again, a new one is.
  int reloads = 0;
  auto counted = g_signal_connect_swapped(gtk_settings_get_default(), "notify::gtk-application-prefer-dark-theme",
                                          G_CALLBACK(+[](int* n) { ++*n; }), &reloads);
  app->set_theme(Theme::Dark);
  EXPECT_EQ(reloads, 0);
  app->set_theme(Theme::Light);
  EXPECT_EQ(reloads, 1);
  g_signal_handler_disconnect(gtk_settings_get_default(), counted);

  auto v = json::parse_value(report);
  ASSERT_TRUE(v) << report;
  EXPECT_EQ(json::to_text(*v->find("missing")), R"([404,"Command missing not found"])");
  EXPECT_EQ(json::to_text(*v->find("echo")), "[200,\"application/json\",{\"text\":\"caf\xC3\xA9 \xE2\x98\x83\"}]");
  EXPECT_EQ(json::to_text(*v->find("bytes")), R"([200,"application/octet-stream",3])");
  EXPECT_EQ(json::to_text(*v->find("fail")), R"([400,"it failed"])");
  EXPECT_EQ(json::to_text(*v->find("raw")), R"([200,true])");
  EXPECT_EQ(json::to_text(*v->find("clipboard")), "\"copied \xC3\xA9\"");
  EXPECT_EQ(json::to_text(*v->find("opener")), "400") << "only web and mail addresses are opened";
  EXPECT_EQ(json::to_text(*v->find("early")), "\"loading\"") << "initialisation scripts run before the page";
  EXPECT_EQ(json::to_text(*v->find("theme")), R"(["dark","dark"])")
      << "a page starts in the application's theme, before its scripts, and knows it without asking";
  EXPECT_EQ(json::to_text(*v->find("write")), "[200,null]");
  EXPECT_EQ(json::to_text(*v->find("read")), "[200,\"{\\\"version\\\":1,\\\"name\\\":\\\"caf\xC3\xA9\\\"}\"]");
  EXPECT_EQ(json::to_text(*v->find("forbidden")), "[400,\"forbidden path: /etc/tessalune-probe\"]");
  EXPECT_EQ(json::to_text(*v->find("zoom")), "[200,400]") << "zoom within 0.8 to 2 is taken, beyond it refused";
  EXPECT_EQ(json::to_text(*v->find("msgEcho")), "\"200 application/json\\n{\\\"text\\\":\\\"caf\xC3\xA9 \xE2\x98\x83\\\"}\"");
  EXPECT_EQ(json::to_text(*v->find("msgMissing")), "\"404 text/plain; charset=utf-8\\nCommand missing not found\"");
  EXPECT_EQ(json::to_text(*v->find("msgFail")), "\"400 application/json\\n\\\"it failed\\\"\"");
  EXPECT_EQ(json::to_text(*v->find("msgBytes")), R"(["200 application/octet-stream",[0,1,2]])");
  EXPECT_EQ(json::to_text(*v->find("msgPlugin")), "\"200 application/json\\n\\\"copied \xC3\xA9\\\"\"");
  EXPECT_EQ(json::to_text(*v->find("msgMalformed")), "\"malformed call\"");
  EXPECT_EQ(json::to_text(*v->find("msgQuick")),
            R"(["200 application/json\n{\"n\":1}","200 application/json\n{\"n\":2}","200 application/json\n{\"n\":3}"])");
  EXPECT_EQ(
      json::to_text(*v->find("msgDropped")),
      R"(["500 application/json\n\"the call was dropped unanswered\"","500 application/json\n\"the call was dropped unanswered\""])");
  EXPECT_EQ(json::to_text(*v->find("startedHere")),
            R"(["200 application/json\n{\"n\":4}","200 application/json\n\"held\"","400 application/json\n\"it failed\"",)"
            R"(["here","held"]])")
      << "an answer given while the call is handed over goes back from there, not through the queue";
  EXPECT_EQ(json::to_text(*v->find("startedHereRequest")), R"([200,"application/json",{"n":5}])");
  EXPECT_EQ(on_ui_thread["quick"], std::set<bool>{true}) << "a call the handler only starts is handed over at once";
  EXPECT_EQ(on_ui_thread["quickdropped"], std::set<bool>{true});
  EXPECT_EQ(on_ui_thread["echo"], std::set<bool>{false}) << "other calls never run on the UI thread";
  EXPECT_EQ(on_ui_thread["dropped"], std::set<bool>{false});
  EXPECT_EQ(json::to_text(*v->find("atOnce")),
            R"(["200 application/json\n{\"n\":1}","200 application/json\n{\"n\":2}","400 application/json\n\"it failed\"",)"
            R"("404 text/plain; charset=utf-8\nCommand inlinemissing not found",)"
            R"("500 application/json\n\"the call was dropped unanswered\"",5031])");
  EXPECT_EQ(json::to_text(*v->find("atOnceRequest")), R"([200,"application/json",{"n":3}])");
  EXPECT_EQ(json::to_text(*v->find("blocked")), R"("200 application/json\n\"released\"")")
      << "a call that blocks never holds the window's thread";
  for (const char* name : {"inline", "inlinefail", "inlinemissing", "inlinedropped", "release"})
    EXPECT_EQ(on_ui_thread[name], std::set<bool>{true}) << name << " is answered where it arrives";
  EXPECT_EQ(on_ui_thread["inline long"], std::set<bool>{false}) << "long arguments go to a delivery thread";
  EXPECT_EQ(on_ui_thread["block"], std::set<bool>{false});
  std::error_code ec;
  std::filesystem::remove_all(files, ec);
}

// A script that titles the page `title` once it has loaded, for good: the database page titles
// itself when it first renders, which on a busy machine comes after the load, and a title it
// replaced within one look would never be seen.
std::string title_once_loaded(const std::string& title) {
  return "addEventListener('load', () => { document.title = '" + title +
         "'; Object.defineProperty(document, 'title', { configurable: true, get: () => '" + title + "', set() {} }); });";
}

// Whether one of the program's windows carries `title`.
bool has_window_titled(std::string_view title) {
  GList* all = gtk_window_list_toplevels();
  bool found = false;
  for (GList* l = all; l; l = l->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
    if (t && title == t) found = true;
  }
  g_list_free(all);
  return found;
}

// Runs the app's loop until `done` holds, looked at every 100 ms for at most 60 seconds.
bool run_until(GtkApp& app, std::function<bool()> done) {
  struct Watch {
    GtkApp* app;
    std::function<bool()> done;
    int polls = 0;
  } watch{&app, std::move(done)};
  g_timeout_add(
      100,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Watch*>(data);
        const bool held = w->done();
        if (held || ++w->polls > 600) {
          w->app->request_exit({ExitKind::Exit, held ? 7 : 1});
          return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
      },
      &watch);
  return app.run().code == 7;
}

// Two database windows were both titled "Tessalune": the native title now follows the page's.
TEST(WindowShell, NativeTitleFollowsThePageTitle) {
  ASSERT_EQ(::system("command -v Xvfb >/dev/null"), 0) << "Xvfb is missing: install xvfb (scripts/setup)";
  Xvfb x;
  ASSERT_FALSE(x.display.empty());
  ::setenv("DISPLAY", x.display.c_str(), 1);
  GtkAppOptions options;
  options.page_files = bundle::page_file;
  options.config_dir = "/nonexistent";
  options.handler = [](CommandCall) { return false; };
  auto created = GtkApp::create(options);
  ASSERT_TRUE(created) << created.error();
  auto app = *created;
  WindowConfig config;
  config.label = "titled";
  config.title = "Tessalune";
  config.page = "database.html";
  config.inner_size = {400, 300};
  config.init_scripts = {title_once_loaded("public.orders \u2014 Shop")};
  ASSERT_TRUE(app->build_window(config));

  const bool titled = run_until(*app, [] { return has_window_titled("public.orders \xE2\x80\x94 Shop"); });
  EXPECT_TRUE(titled) << "the native title never followed the page's";
}

// The web processes this process started.
std::set<pid_t> own_web_processes() { return testsupport::web_processes(::getpid()); }

// A window opened once the program has been running a while starts its page in the web process
// built ahead for it, not in a new one: its own scripts run before its page's, its calls come
// as its own, and the view built ahead is not shared with the next window. What the next window
// wants that can be readied before it is known is readied once, as that view is built.
TEST(WindowShell, TheNextWindowStartsInTheWebProcessBuiltAheadForIt) {
  ASSERT_EQ(::system("command -v Xvfb >/dev/null"), 0) << "Xvfb is missing: install xvfb (scripts/setup)";
  Xvfb x;
  ASSERT_FALSE(x.display.empty());
  ::setenv("DISPLAY", x.display.c_str(), 1);
  std::mutex mutex;
  std::set<std::string> callers;
  GtkAppOptions options;
  options.page_files = bundle::page_file;
  options.config_dir = "/nonexistent";
  options.handler = [&](CommandCall call) {
    std::lock_guard lock(mutex);
    callers.insert(call.window_label);
    return false;
  };
  int readied = 0;  // on the UI thread, as the test's checks
  options.on_view_ahead = [&] { ++readied; };
  auto created = GtkApp::create(options);
  ASSERT_TRUE(created) << created.error();
  auto app = *created;
  const auto window = [](const char* label, const char* title) {
    WindowConfig config;
    config.label = label;
    config.page = "database.html";
    config.inner_size = {400, 300};
    config.init_scripts = {title_once_loaded(title)};
    return config;
  };
  ASSERT_TRUE(app->build_window(window("first", "first")));
  std::set<pid_t> ahead;
  bool second_built = false;
  const bool done = run_until(*app, [&] {
    if (!second_built) {
      // The first window's page, and then a second web process for the next window.
      if (!has_window_titled("first") || (ahead = own_web_processes()).size() != 2) return false;
      if (readied != 1) return false;
      second_built = true;
      auto second = window("second", "second");
      // A call of the page's own kind, which the shell hands on with the window's label.
      second.init_scripts.push_back(
          "addEventListener('load', () => window.webkit.messageHandlers.tessalune.postMessage('probe\\n{}').catch(() => {}));");
      return !app->build_window(second);
    }
    std::lock_guard lock(mutex);
    return has_window_titled("second") && callers.contains("second");
  });
  ASSERT_TRUE(done) << (second_built ? "the second window's page never loaded or called"
                                     : "no web process was built ahead, or what the next window wants was not readied as it was");
  EXPECT_EQ(own_web_processes(), ahead) << "the second window started a web process of its own";
  EXPECT_EQ(readied, 1) << "readied again for a view that was not built ahead";
}

// A page that keeps to the database page's standby handshake (frontend/src/database/standby.ts):
// loaded ahead, it waits for __TESSALUNE_WAKE__; loaded for its window, it starts at once. Each
// document reports what it started with, and the keys it heard from its first script on.
constexpr const char* standby_test_page = R"HTML(<!doctype html><html><head><title>Tessalune</title><script>
const doc = String(Math.random()).slice(2);
const standby = window.__TESSALUNE_STANDBY__ === true;
let keys = '';
let started = false;
const report = (what) => fetch('tessalune://localhost/ipc/report', { method: 'POST', body: JSON.stringify({
  what, doc, standby, woken: window.__WOKEN === true, connection: window.__CONNECTION ?? null,
  theme: document.documentElement.dataset.theme, keys, drawn: window.__DRAWN_AHEAD ?? '' }) });
addEventListener('keydown', (e) => { keys += e.key; if (started) report('key'); });
const start = () => { started = true; document.title = JSON.parse(window.__CONNECTION).name; report('started'); };
if (standby) {
  // A frame in standby (the size it was drawn at), and the page's word that it is drawn, as the
  // database page gives it.
  requestAnimationFrame(() => {
    if (!window.__TESSALUNE_STANDBY__) return;
    window.__DRAWN_AHEAD = innerWidth + 'x' + innerHeight;
    window.webkit.messageHandlers.tessalune.postMessage('').catch(() => {});
  });
  window.__TESSALUNE_WAKE__ = () => {
    if (!window.__TESSALUNE_STANDBY__) return false;
    window.__TESSALUNE_STANDBY__ = false;
    window.__WOKEN = true;
    start();
    return true;
  };
} else {
  start();
}
</script></head><body>page</body></html>)HTML";

// The pages' files of a shell that serves one page, `html` at `path`.
PageFiles one_page(std::string path, std::string html) {
  return [path = std::move(path), html = std::move(html)](std::string_view asked) -> Result<PageFile, PageFileError> {
    if (asked != path) return Unexpected(PageFileError::NotFound);
    return PageFile{"text/html; charset=utf-8", html};
  };
}

// A window on `page` that takes the page prepared for it, handed the connection named `label`.
WindowConfig taking_window(const std::string& label, const std::string& page, Size size) {
  WindowConfig config;
  config.label = label;
  config.page = page;
  config.inner_size = size;
  config.takes_prepared_page = true;
  config.init_scripts = {"window.__CONNECTION = " + js_string_literal(R"({"name":")" + label + R"("})") + ";"};
  return config;
}

struct PageReport {
  std::string label, what, doc, connection, theme, keys;
  bool woken = false;
};

// The next window's page is prepared ahead in standby and handed the window's scripts as the
// window takes it: the window shows its own connection and title from that page, in the web
// process built ahead, with a key typed at once; a reload loads the page with the same scripts;
// each window gets a page of its own; a theme change and an event to every window drop the
// prepared page (it read both as it loaded); a prepared page whose web process ended is not used.
TEST(WindowShell, ADatabaseWindowTakesThePagePreparedForItAndHandsItItsConnection) {
  ASSERT_EQ(::system("command -v Xvfb >/dev/null"), 0) << "Xvfb is missing: install xvfb (scripts/setup)";
  Xvfb x;
  ASSERT_FALSE(x.display.empty());
  ::setenv("DISPLAY", x.display.c_str(), 1);
  std::mutex mutex;
  std::vector<PageReport> reports;
  GtkAppOptions options;
  options.page_files = one_page("/standby.html", standby_test_page);
  options.config_dir = "/nonexistent";
  options.prepared_page = "standby.html";
  options.spare_view_delay = std::chrono::milliseconds(100);
  options.handler = [&](CommandCall call) {
    if (call.name != "report") return false;
    auto v = json::parse_value(call.payload);
    if (v) {
      const auto text = [&](const char* key) {
        auto* f = v->find(key);
        return f && f->type() == json::Type::string ? f->as_string() : std::string();
      };
      PageReport r{call.window_label, text("what"), text("doc"), text("connection"), text("theme"), text("keys")};
      auto* woken = v->find("woken");
      r.woken = woken && woken->type() == json::Type::boolean && woken->as_bool();
      std::lock_guard lock(mutex);
      reports.push_back(std::move(r));
    }
    call.responder(Reply::json("null"));
    return true;
  };
  auto created = GtkApp::create(options);
  ASSERT_TRUE(created) << created.error();
  auto app = *created;
  const auto connection = [](const std::string& name) { return R"({"name":")" + name + R"("})"; };
  const auto window = [](const std::string& label, double width) {
    auto config = taking_window(label, "standby.html", {width, width * 2 / 3});
    config.visible = true;
    return config;
  };
  // The latest report of `label` that `accept` takes.
  const auto reported = [&](const std::string& label, const std::function<bool(const PageReport&)>& accept) {
    std::lock_guard lock(mutex);
    std::optional<PageReport> found;
    for (auto& r : reports)
      if (r.label == label && accept(r)) found = r;
    return found;
  };
  const auto started = [&](const std::string& label) {
    return reported(label, [&](const PageReport& r) { return r.what == "started" && r.connection == connection(label); });
  };
  auto input = testsupport::XInput::open(x.display);
  ASSERT_TRUE(input) << input.error();

  std::string step = "the first window";
  ASSERT_TRUE(app->build_window(window("first", 300)));
  std::set<pid_t> ahead, before_spare;
  PageReport taken;
  bool typed = false;
  const bool done = run_until(*app, [&]() -> bool {
    if (step == "the first window") {
      // Nothing was prepared before the first window: it loads its page.
      auto first = started("first");
      if (!first) return false;
      EXPECT_FALSE(first->woken);
      step = "a page prepared";
    }
    if (step == "a page prepared") {
      if (!app->page_prepared()) return false;
      ahead = own_web_processes();
      if (!app->build_window(window("second", 600))) return true;
      step = "the second window";
    }
    if (step == "the second window") {
      // A key typed the moment the window is on the screen, before anything in it is clicked.
      if (!typed) {
        if (!input->focus_window_of(::getpid())) return false;
        input->type("k");
        typed = true;
      }
      auto second = started("second");
      auto keyed = reported("second", [](const PageReport& r) { return r.keys.find('k') != std::string::npos; });
      if (!second || !keyed || !has_window_titled("second")) return false;
      EXPECT_TRUE(second->woken) << "the second window loaded its page anew instead of taking the prepared one";
      EXPECT_EQ(keyed->doc, second->doc);
      EXPECT_EQ(own_web_processes(), ahead) << "the second window started a web process of its own";
      taken = *second;
      // A reload loads the page as any window's page, its connection handed at its start.
      auto w = std::dynamic_pointer_cast<GtkWindowImpl>(app->get_window("second"));
      if (!w || !w->view()) return true;
      webkit_web_view_reload(w->view());
      step = "the reload";
    }
    if (step == "the reload") {
      auto again = reported("second", [&](const PageReport& r) {
        return r.what == "started" && r.doc != taken.doc && r.connection == connection("second");
      });
      if (!again) return false;
      EXPECT_FALSE(again->woken);
      step = "the theme";
    }
    if (step == "the theme") {
      // The page prepared after the second window read the light theme; the dark one drops it.
      if (!app->page_prepared()) return false;
      app->set_theme(Theme::Dark);
      EXPECT_FALSE(app->page_prepared()) << "the prepared page outlived a theme change";
      step = "the third window";
    }
    if (step == "the third window") {
      if (!app->page_prepared()) return false;
      if (!app->build_window(window("third", 400))) return true;
      step = "the third page";
    }
    if (step == "the third page") {
      auto third = started("third");
      if (!third) return false;
      EXPECT_TRUE(third->woken);
      EXPECT_EQ(third->theme, "dark");
      EXPECT_NE(third->doc, taken.doc) << "two windows were given the same page";
      step = "an event";
    }
    if (step == "an event") {
      if (!app->page_prepared()) return false;
      EXPECT_TRUE(app->emit_to("first", "refresh-theme", "null"));
      EXPECT_TRUE(app->page_prepared()) << "an event to one window dropped the prepared page";
      EXPECT_TRUE(app->emit("refresh-theme", "null"));
      EXPECT_FALSE(app->page_prepared()) << "the prepared page outlived an event to every window";
      before_spare = own_web_processes();
      step = "a page that dies";
    }
    if (step == "a page that dies") {
      if (!app->page_prepared()) return false;
      auto now = own_web_processes();
      std::vector<pid_t> spare;
      for (pid_t p : now)
        if (!before_spare.contains(p)) spare.push_back(p);
      if (spare.size() != 1) return false;
      ::kill(spare.front(), SIGKILL);
      step = "the page gone";
    }
    if (step == "the page gone") {
      if (app->page_prepared()) return false;
      if (!app->build_window(window("fourth", 500))) return true;
      step = "the fourth window";
    }
    if (step == "the fourth window") {
      auto fourth = started("fourth");
      if (!fourth) return false;
      EXPECT_FALSE(fourth->woken);
      step = "done";
      return true;
    }
    return false;
  });
  EXPECT_TRUE(done && step == "done") << "stopped at: " << step;
}

// A prepared page that cannot be started where it waits (here: it never set up its wake, as a
// page whose scripts failed) is not left blank: its window loads the page anew, with its scripts.
TEST(WindowShell, APreparedPageThatCannotStartIsLoadedAnewForItsWindow) {
  ASSERT_EQ(::system("command -v Xvfb >/dev/null"), 0) << "Xvfb is missing: install xvfb (scripts/setup)";
  Xvfb x;
  ASSERT_FALSE(x.display.empty());
  ::setenv("DISPLAY", x.display.c_str(), 1);
  std::mutex mutex;
  std::set<std::string> started;  // "label connection woken"
  GtkAppOptions options;
  std::string broken = standby_test_page;
  const std::string wake = "window.__TESSALUNE_WAKE__ = ";
  broken.replace(broken.find(wake), wake.size(), "window.__NO_WAKE__ = ");
  options.page_files = one_page("/broken.html", broken);
  options.config_dir = "/nonexistent";
  options.prepared_page = "broken.html";
  options.spare_view_delay = std::chrono::milliseconds(100);
  options.handler = [&](CommandCall call) {
    if (call.name != "report") return false;
    auto v = json::parse_value(call.payload);
    if (v && v->find("connection") && v->find("connection")->type() == json::Type::string) {
      std::lock_guard lock(mutex);
      started.insert(call.window_label + " " + v->find("connection")->as_string() + " " +
                     (v->find("woken")->type() == json::Type::boolean && v->find("woken")->as_bool() ? "woken" : "loaded"));
    }
    call.responder(Reply::json("null"));
    return true;
  };
  auto created = GtkApp::create(options);
  ASSERT_TRUE(created) << created.error();
  auto app = *created;
  const auto window = [](const std::string& label) { return taking_window(label, "broken.html", {300, 200}); };
  ASSERT_TRUE(app->build_window(window("first")));
  bool second = false;
  const bool done = run_until(*app, [&] {
    if (!second) {
      if (!app->page_prepared()) return false;
      second = true;
      return !app->build_window(window("second"));
    }
    std::lock_guard lock(mutex);
    return started.contains(R"(second {"name":"second"} loaded)");
  });
  EXPECT_TRUE(done) << (second ? "the second window's page never started" : "no page was prepared");
}

// The page prepared in standby is drawn once before any window takes it, out of sight and at the
// size of the window that will take it, and is let go again: the window that takes it shows it,
// woken, at its own size.
TEST(WindowShell, ThePagePreparedInStandbyIsDrawnOnceOutOfSightBeforeAWindowTakesIt) {
  ASSERT_EQ(::system("command -v Xvfb >/dev/null"), 0) << "Xvfb is missing: install xvfb (scripts/setup)";
  Xvfb x;
  ASSERT_FALSE(x.display.empty());
  ::setenv("DISPLAY", x.display.c_str(), 1);
  std::mutex mutex;
  std::map<std::string, std::string> drawn;  // label: what its started page had drawn ahead
  std::map<std::string, bool> woken;
  GtkAppOptions options;
  options.page_files = one_page("/standby.html", standby_test_page);
  options.config_dir = "/nonexistent";
  options.prepared_page = "standby.html";
  options.prepared_page_size = {640, 480};
  options.spare_view_delay = std::chrono::milliseconds(100);
  options.handler = [&](CommandCall call) {
    if (call.name != "report") return false;
    auto v = json::parse_value(call.payload);
    const auto* what = v ? v->find("what") : nullptr;
    if (what && what->type() == json::Type::string && what->as_string() == "started") {
      std::lock_guard lock(mutex);
      drawn[call.window_label] = v->find("drawn")->as_string();
      woken[call.window_label] = v->find("woken")->as_bool();
    }
    call.responder(Reply::json("null"));
    return true;
  };
  auto created = GtkApp::create(options);
  ASSERT_TRUE(created) << created.error();
  auto app = *created;
  const auto window = [](const std::string& label) {
    auto config = taking_window(label, "standby.html", {500, 300});
    config.visible = true;
    return config;
  };
  ASSERT_TRUE(app->build_window(window("first")));
  std::string step = "drawn ahead";
  const bool done = run_until(*app, [&] {
    if (step == "drawn ahead") {
      if (!app->page_drawn_ahead()) return false;
      step = "taken";
      return !app->build_window(window("second"));
    }
    std::lock_guard lock(mutex);
    return drawn.contains("second");
  });
  ASSERT_TRUE(done) << "stopped at: " << step;
  std::lock_guard lock(mutex);
  EXPECT_EQ(drawn["first"], "") << "a page loaded for its window was drawn ahead";
  EXPECT_TRUE(woken["second"]) << "the window loaded its page anew instead of taking the prepared one";
  EXPECT_EQ(drawn["second"], "640x480") << "the prepared page was not drawn ahead at its window's size";
  auto second = std::dynamic_pointer_cast<GtkWindowImpl>(app->get_window("second"));
  ASSERT_TRUE(second && second->view());
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(second->view()));
  EXPECT_FALSE(GTK_IS_OFFSCREEN_WINDOW(top)) << "the window's page is still held out of sight";
  EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(second->view())));
}

bool draws_with_gpu() {
  std::error_code ec;
  for (auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

// The shell on the display `x`, started from a session that set neither compositing nor GL
// settings nor preloaded libraries, except `name` as `value` (none when null).
Result<std::shared_ptr<GtkApp>, std::string> create_in_session(const Xvfb& x, const char* name, const char* value) {
  ::setenv("DISPLAY", x.display.c_str(), 1);
  for (const char* setting :
       {"WEBKIT_DISABLE_COMPOSITING_MODE", "GDK_GL", "__EGL_VENDOR_LIBRARY_FILENAMES", "JSC_numberOfGCMarkers", "LD_PRELOAD"}) {
    ::unsetenv(setting);
  }
  if (value) ::setenv(name, value, 1);
  GtkAppOptions options;
  options.page_files = bundle::page_file;
  options.config_dir = "/nonexistent";
  options.handler = [](CommandCall) { return false; };
  return GtkApp::create(options);
}

// Builds a window on the database page in `app` and runs it until the page has loaded: the web
// process that drew it.
Result<pid_t, std::string> first_page_loaded(GtkApp& app) {
  WindowConfig config;
  config.label = "first";
  config.page = "database.html";
  config.inner_size = {400, 300};
  config.init_scripts = {title_once_loaded("loaded")};
  if (!app.build_window(config)) return Unexpected(std::string("the window was not built"));
  if (!run_until(app, [] { return has_window_titled("loaded"); })) return Unexpected(std::string("the page never loaded"));
  auto web = testsupport::web_process(::getpid());
  if (!web) return Unexpected(std::string("no web process found"));
  return *web;
}

// Without a GPU the web processes start with GTK's GL and WebKit's compositing off (each would
// load the emulated GL driver once more before its page could start), while the programs a
// page opens get the user's own environment; a value the user set is kept and handed on.
// `user_gdk_gl`: GDK_GL as the user's session has it (or none); `ours`: what this process and
// its web processes run with; `opened`: what a program opened from a page gets (or none).
void expect_gl_environment(const char* user_gdk_gl, const char* ours, const char* opened) {
  if (draws_with_gpu()) GTEST_SKIP() << "this machine draws with its GPU";
  ASSERT_EQ(::system("command -v Xvfb >/dev/null"), 0) << "Xvfb is missing: install xvfb (scripts/setup)";
  Xvfb x;
  ASSERT_FALSE(x.display.empty());
  auto created = create_in_session(x, "GDK_GL", user_gdk_gl);
  ASSERT_TRUE(created) << created.error();
  EXPECT_STREQ(std::getenv("GDK_GL"), ours);
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "1");

  auto* context = launch_context();
  gchar** env = g_app_launch_context_get_environment(context);
  std::map<std::string, std::string, std::less<>> launched;
  for (gchar** e = env; e && *e; ++e) {
    std::string_view kv(*e);
    launched.emplace(kv.substr(0, kv.find('=')), kv.substr(kv.find('=') + 1));
  }
  g_strfreev(env);
  g_object_unref(context);
  EXPECT_FALSE(launched.contains("WEBKIT_DISABLE_COMPOSITING_MODE"));
  // The web processes' collector's threads are theirs alone too.
  EXPECT_STREQ(std::getenv("JSC_numberOfGCMarkers"), "2");
  EXPECT_FALSE(launched.contains("JSC_numberOfGCMarkers"));
  if (opened) {
    EXPECT_EQ(launched["GDK_GL"], opened);
  } else {
    EXPECT_FALSE(launched.contains("GDK_GL"));
  }
}

TEST(WindowShell, WebProcessesStartWithoutGlOfTheirOwnAndOpenedProgramsWithTheUsers) {
  expect_gl_environment(nullptr, "disable", nullptr);
}

TEST(WindowShell, GlChosenByTheUserIsKeptEverywhere) { expect_gl_environment("gles", "gles", "gles"); }

// Whether a process has the Mesa GL driver loaded.
bool has_gl_driver(pid_t pid) {
  return testsupport::read_file("/proc/" + std::to_string(pid) + "/maps").find("libEGL_mesa") != std::string::npos;
}

// Without a GPU this process never draws with GL, so it does not load the emulated driver that
// WebKit would set up on its UI thread while the first page's web process waits; that web
// process still loads it (it cannot start without), and no process started later inherits the
// empty driver list. A driver list the user set is theirs: this process then loads their driver.
// `user_list`: the user's __EGL_VENDOR_LIBRARY_FILENAMES (or none); `driver_here`: whether this
// process ends up with the driver loaded.
void expect_gl_left_to_web_processes(const char* user_list, bool driver_here) {
  if (draws_with_gpu()) GTEST_SKIP() << "this machine draws with its GPU";
  ASSERT_EQ(::system("command -v Xvfb >/dev/null"), 0) << "Xvfb is missing: install xvfb (scripts/setup)";
  Xvfb x;
  ASSERT_FALSE(x.display.empty());
  auto created = create_in_session(x, "__EGL_VENDOR_LIBRARY_FILENAMES", user_list);
  ASSERT_TRUE(created) << created.error();
  auto web = first_page_loaded(**created);
  ASSERT_TRUE(web) << web.error();
  EXPECT_EQ(has_gl_driver(::getpid()), driver_here);
  EXPECT_TRUE(has_gl_driver(*web)) << "the web process draws its page with GL";
  if (user_list) {
    EXPECT_STREQ(std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES"), user_list);
  } else {
    EXPECT_EQ(std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES"), nullptr) << "started processes would find no driver";
  }
}

TEST(WindowShell, WithoutAGpuThisProcessLeavesGlToItsWebProcesses) { expect_gl_left_to_web_processes(nullptr, false); }

TEST(WindowShell, GlDriversChosenByTheUserAreKept) {
  const char* mesa = "/usr/share/glvnd/egl_vendor.d/50_mesa.json";
  if (!std::filesystem::exists(mesa)) GTEST_SKIP() << "no Mesa GL driver here";
  expect_gl_left_to_web_processes(mesa, true);
}

// The value of `name` in the environment a process started with; none when it has none.
std::optional<std::string> started_with(pid_t pid, std::string_view name) {
  const auto environment = testsupport::read_file("/proc/" + std::to_string(pid) + "/environ");
  const std::string prefix = std::string(name) + "=";
  for (std::size_t at = 0; at < environment.size();) {
    const auto end = std::min(environment.find('\0', at), environment.size());
    const std::string_view entry(environment.data() + at, end - at);
    if (entry.starts_with(prefix)) return std::string(entry.substr(prefix.size()));
    at = end + 1;
  }
  return std::nullopt;
}

// The library WebKit binds the most of its own symbols for is loaded first in its web processes,
// after the ones the user's session preloads; the programs a page opens get the session's list
// as it was. `session`: the session's LD_PRELOAD (or none); `web`: the web process's;
// `opened`: an opened program's (or none).
void expect_web_processes_preloading(const char* session, const std::string& web, const char* opened) {
  ASSERT_EQ(::system("command -v Xvfb >/dev/null"), 0) << "Xvfb is missing: install xvfb (scripts/setup)";
  Xvfb x;
  ASSERT_FALSE(x.display.empty());
  auto created = create_in_session(x, "LD_PRELOAD", session);
  ASSERT_TRUE(created) << created.error();
  auto web_process = first_page_loaded(**created);
  ASSERT_TRUE(web_process) << web_process.error();
  EXPECT_EQ(started_with(*web_process, "LD_PRELOAD"), web);

  auto* context = launch_context();
  gchar** env = g_app_launch_context_get_environment(context);
  const char* launched = g_environ_getenv(env, "LD_PRELOAD");
  EXPECT_EQ(launched ? std::optional<std::string>(launched) : std::nullopt,
            opened ? std::optional<std::string>(opened) : std::nullopt);
  g_strfreev(env);
  g_object_unref(context);
}

#ifdef TESSALUNE_WEBKIT_FIRST_LIBRARY
constexpr const char* webkit_first = TESSALUNE_WEBKIT_FIRST_LIBRARY;

TEST(WindowShell, WebProcessesLoadWebKitsBusiestLibraryFirst) { expect_web_processes_preloading(nullptr, webkit_first, nullptr); }

TEST(WindowShell, LibrariesTheSessionPreloadsStayAheadAndOpenedProgramsGetThemAsTheyWere) {
  expect_web_processes_preloading("libz.so.1:libm.so.6", std::string("libz.so.1:libm.so.6 ") + webkit_first,
                                  "libz.so.1:libm.so.6");
}

// A program that restarted itself after an update inherits the list this one made.
TEST(WindowShell, ARestartedProgramListsTheLibraryOnce) {
  const auto inherited = std::string("libz.so.1 ") + webkit_first;
  expect_web_processes_preloading(inherited.c_str(), inherited, "libz.so.1");
}
#endif

// A window's own page starts loading before its view is put into the window. The page still
// starts with everything the window hands it before its first script: the theme, the window's
// own scripts; it is laid out at the window's size, and the keys typed into the window reach it
// without a click first.
constexpr const char* first_window_page = R"HTML(<!doctype html><html><head><title>Tessalune</title><script>
const seen = { theme: document.documentElement.dataset.theme ?? '', connection: window.__CONNECTION ?? '', keys: '' };
const report = (what) => fetch('tessalune://localhost/ipc/report', { method: 'POST', body: JSON.stringify({
  what, ...seen, width: innerWidth }) });
addEventListener('keydown', (e) => { seen.keys += e.key; report('key'); });
addEventListener('load', () => report('started'));
</script></head><body>page</body></html>)HTML";

TEST(WindowShell, AWindowsOwnPageStartsWithItsThemeScriptsSizeAndKeys) {
  ASSERT_EQ(::system("command -v Xvfb >/dev/null"), 0) << "Xvfb is missing: install xvfb (scripts/setup)";
  Xvfb x;
  ASSERT_FALSE(x.display.empty());
  ::setenv("DISPLAY", x.display.c_str(), 1);
  struct Seen {
    std::string what, theme, connection, keys;
    double width = 0;
  };
  std::mutex mutex;
  std::vector<Seen> seen;
  GtkAppOptions options;
  options.page_files = [](std::string_view path) -> Result<PageFile, PageFileError> {
    if (path != "/first.html") return Unexpected(PageFileError::NotFound);
    return PageFile{"text/html; charset=utf-8", first_window_page};
  };
  options.config_dir = "/nonexistent";
  options.handler = [&](CommandCall call) {
    if (call.name != "report") return false;
    if (auto v = json::parse_value(call.payload)) {
      const auto text = [&](const char* key) {
        auto* f = v->find(key);
        return f && f->type() == json::Type::string ? f->as_string() : std::string();
      };
      auto* width = v->find("width");
      std::lock_guard lock(mutex);
      seen.push_back({text("what"), text("theme"), text("connection"), text("keys"),
                      width && width->type() == json::Type::u64 ? double(width->as_u64()) : 0});
    }
    call.responder(Reply::json("null"));
    return true;
  };
  auto created = GtkApp::create(options);
  ASSERT_TRUE(created) << created.error();
  auto app = *created;
  // Set before the first window, as the program's start-up does from the saved theme.
  app->set_theme(Theme::Dark);
  WindowConfig config;
  config.label = "first";
  config.page = "first.html";
  config.inner_size = {420, 300};
  config.init_scripts = {"window.__CONNECTION = \"handed\";"};
  config.visible = true;
  ASSERT_TRUE(app->build_window(config));
  auto input = testsupport::XInput::open(x.display);
  ASSERT_TRUE(input) << input.error();

  const auto last = [&](std::string_view what) {
    std::lock_guard lock(mutex);
    std::optional<Seen> found;
    for (auto& s : seen)
      if (s.what == what) found = s;
    return found;
  };
  bool typed = false;
  const bool done = run_until(*app, [&] {
    auto started = last("started");
    if (!started) return false;
    if (!typed) {
      if (!input->focus_window_of(::getpid())) return false;
      input->type("k");
      typed = true;
    }
    auto keyed = last("key");
    return keyed && keyed->keys.find('k') != std::string::npos;
  });
  ASSERT_TRUE(done) << (last("started") ? "a key typed into the window never reached its page" : "the page never started");
  auto started = *last("started");
  EXPECT_EQ(started.theme, "dark") << "the page's first script ran before the window's theme was set";
  EXPECT_EQ(started.connection, "handed") << "the page's first script ran before the window's own scripts";
  EXPECT_EQ(started.width, 420) << "the page was laid out at another size than its window's";
}

// A page's own files (its scripts, styles and pictures) are served once a drawing of the window
// that is due has been done, not as they are asked for: they still come with their bytes and
// type, and a file that is missing or damaged in the bundle fails as it did, each request
// answered once however many are in flight together.
constexpr const char* files_page = R"HTML(<!doctype html><html><head><title>files</title>
<link rel="stylesheet" href="/files.css"><script src="/files.js"></script></head><body><script>
(async () => {
  const got = async (path) => {
    const r = await fetch(path);
    return [r.status, r.headers.get('Content-Type'), await r.text()];
  };
  const out = {
    ran: window.__FILES_SCRIPT ?? null,
    styled: getComputedStyle(document.body).marginLeft,
    script: await got('/files.js'),
    missing: (await got('/missing.js'))[0],
    damaged: (await got('/damaged.js'))[0],
    together: (await Promise.all(Array.from({ length: 20 }, (_, i) => got('/files.js?' + i)))).every((r) => r[2] === 'window.__FILES_SCRIPT = "ran";'),
  };
  await fetch('tessalune://localhost/ipc/report', { method: 'POST', body: JSON.stringify(out) });
})();
</script></body></html>)HTML";

TEST(WindowShell, APagesOwnFilesComeWithTheirBytesAndFailuresAsBefore) {
  ASSERT_EQ(::system("command -v Xvfb >/dev/null"), 0) << "Xvfb is missing: install xvfb (scripts/setup)";
  Xvfb x;
  ASSERT_FALSE(x.display.empty());
  ::setenv("DISPLAY", x.display.c_str(), 1);
  std::mutex mutex;
  std::string report;
  GtkAppOptions options;
  options.page_files = [](std::string_view path) -> Result<PageFile, PageFileError> {
    if (path == "/files.html") return PageFile{"text/html; charset=utf-8", files_page};
    if (path == "/files.js") return PageFile{"text/javascript", R"(window.__FILES_SCRIPT = "ran";)"};
    if (path == "/files.css") return PageFile{"text/css", "body { margin-left: 7px; }"};
    if (path == "/damaged.js") return Unexpected(PageFileError::Damaged);
    return Unexpected(PageFileError::NotFound);
  };
  options.config_dir = "/nonexistent";
  options.handler = [&](CommandCall call) {
    if (call.name != "report") return false;
    std::lock_guard lock(mutex);
    report = call.payload;
    call.responder(Reply::json("null"));
    return true;
  };
  auto created = GtkApp::create(options);
  ASSERT_TRUE(created) << created.error();
  auto app = *created;
  WindowConfig config;
  config.label = "files";
  config.page = "files.html";
  config.inner_size = {320, 200};
  config.visible = true;
  ASSERT_TRUE(app->build_window(config));
  const bool done = run_until(*app, [&] {
    std::lock_guard lock(mutex);
    return !report.empty();
  });
  ASSERT_TRUE(done) << "the page never reported what it was served";
  auto v = json::parse_value(report);
  ASSERT_TRUE(v) << report;
  EXPECT_EQ(json::to_text(*v->find("ran")), "\"ran\"") << "the page's script was not run";
  EXPECT_EQ(json::to_text(*v->find("styled")), "\"7px\"") << "the page's stylesheet was not applied";
  EXPECT_EQ(json::to_text(*v->find("script")), R"([200,"text/javascript","window.__FILES_SCRIPT = \"ran\";"])");
  EXPECT_EQ(json::to_text(*v->find("missing")), "404");
  EXPECT_EQ(json::to_text(*v->find("damaged")), "500");
  EXPECT_EQ(json::to_text(*v->find("together")), "true");
}

}  // namespace
}  // namespace tessalune::platform
