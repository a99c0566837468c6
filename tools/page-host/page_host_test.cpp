/*
 * Exercises the page host over real loopback connections and checks statuses, content types,
 * bodies and the windows that requests leave behind. The earlier tests run a host inside the test
 * process, so they can also look into its window registry and emit events directly. The last tests
 * start the built program as a child process and learn its port from the line it prints. Plain
 * requests funnel into one helper that opens a new connection per request and blocks for the
 * answer, while call sockets and one event stream keep a connection open. Each test builds its own
 * host over a fresh temporary folder.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "app/dispatch.hpp"
#include "app/runtime.hpp"
#include "app/startup.hpp"
#include "app/test_support.hpp"
#include "app/window.hpp"
#include "testsupport/build_tree.hpp"
#include "tools/page-host/page_host.hpp"

namespace tessalune::page_host {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using tessalune::testing::TempDir;

struct Answer {
  unsigned status = 0;
  std::string type;
  std::string body;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// One request with exactly the headers given, beside Host and the body's length.
Answer send(std::uint16_t port, http::verb method, std::string target, const Headers& headers, std::string host = "127.0.0.1",
            std::string body = {}) {
  // The context is never run: every operation here is synchronous and throws on failure, which
  // fails the calling test. The socket closes on return, so a stream that was let in is dropped as
  // well.
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  http::request<http::string_body> req{method, target, 11};
  // An empty host still sends a Host field, with an empty value. The fields set after it replace
  // earlier ones of the same name, so a name listed twice goes out with its last value.
  req.set(http::field::host, host);
  for (auto& [name, value] : headers) req.set(name, value);
  req.body() = std::move(body);
  // Has to follow the assignment of the body, because it derives Content-Length from the body's
  // size.
  req.prepare_payload();
  http::write(socket, req);
  boost::beast::flat_buffer buffer;
  // A parser, unlike a plain response object, lets the head be read and examined first and the
  // body be read afterwards with the same buffer, which may already hold the body's first bytes.
  http::response_parser<http::string_body> parser;
  http::read_header(socket, buffer, parser);
  // An event stream that is let in never ends: only its head is read.
  if (parser.get()[http::field::content_type] != "text/event-stream") http::read(socket, buffer, parser);
  auto res = parser.release();
  return {res.result_int(), std::string(res[http::field::content_type]), res.body()};
}

// An empty label leaves X-Window-Label out altogether, which is how a test makes an unlabelled
// call. The content type is added to POST requests alone, so a GET ignores that argument.
Answer request(std::uint16_t port, http::verb method, std::string target, std::string body = {}, std::string label = {},
               std::string type = "application/json", std::string host = "127.0.0.1") {
  Headers headers;
  if (!label.empty()) headers.emplace_back("X-Window-Label", label);
  if (method == http::verb::post) headers.emplace_back("Content-Type", type);
  return send(port, method, std::move(target), headers, std::move(host), std::move(body));
}

// The command goes into the path as written: a caller wanting an encoded space passes
// "hostname%20", while "plugin:fs|read_file" is sent with its colon and bar unencoded.
Answer post(std::uint16_t port, std::string command, std::string body = "{}", std::string label = "connections") {
  return request(port, http::verb::post, "/ipc/" + command, std::move(body), std::move(label));
}

// Runs a host in the test process. The folder is declared before the host, so it is destroyed
// after it and the host never outlives its configuration folder.
struct Host {
  TempDir dir;
  std::unique_ptr<PageHost> host;
  explicit Host(bool call_socket = true, std::vector<std::filesystem::path> file_roots = {}) {
    // Port 0 lets the system pick a free port, so hosts of different tests cannot collide; port()
    // then tells which one it was.
    auto started =
        PageHost::start(app::async_executor(), {dir.path, 0, app::invoke_handler, std::move(file_roots), nullptr, call_socket});
    // The macro evaluates the streamed error only when the check fails, so error() is not called
    // on a successful result.
    EXPECT_TRUE(started) << started.error();
    host = std::move(*started);
    // The states and the setup go to the app that the host created, which is why they can come
    // only after the start.
    app::manage_initial_states(host->app()->states());
    (void)app::setup(*host->app());
  }
  std::uint16_t port() const { return host->port(); }
};

TEST(PageHost, ServesPagesAndAssetsWithTheirTypes) {
  Host h;
  auto page = request(h.port(), http::verb::get, "/connections.html?label=connections");
  EXPECT_EQ(page.status, 200u);
  EXPECT_EQ(page.type, "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<div id=\"app\">"), std::string::npos);
  EXPECT_TRUE(h.host->app()->get_window("connections")) << "a page opened for a label is that window";

  // The script's path is taken from the served page, so the test does not depend on the file name
  // the bundle gives it.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(page.body, m, std::regex("/assets/[^\"]+\\.js")));
  auto script = request(h.port(), http::verb::get, m.str());
  EXPECT_EQ(script.status, 200u);
  EXPECT_EQ(script.type, "text/javascript; charset=utf-8");
  EXPECT_EQ(request(h.port(), http::verb::get, "/nothing.html").status, 404u);
  // "%zz" is not a valid percent escape, so the request itself is bad (400) rather than naming a
  // missing file (404).
  EXPECT_EQ(request(h.port(), http::verb::get, "/%zz").status, 400u);
}

TEST(PageHost, CommandsAnswerWithStatusAndType) {
  Host h;
  auto host = post(h.port(), "hostname");
  EXPECT_EQ(host.status, 200u);
  EXPECT_EQ(host.type, "application/json");
  // Only the opening quote is checked, since the name itself differs between machines; the quote
  // shows that the answer is a JSON string.
  EXPECT_EQ(host.body.front(), '"');

  // Names must match exactly: neither another case nor a trailing space finds "hostname".
  for (auto name : {"Hostname", "hostname%20", "no_such_command"}) {
    auto missing = post(h.port(), name);
    EXPECT_EQ(missing.status, 404u) << name;
    // The path is decoded before the lookup, so the message for "hostname%20" names the command
    // with a real space at its end.
    auto decoded = std::string(name) == "hostname%20" ? std::string("hostname ") : std::string(name);
    EXPECT_EQ(missing.body, "Command " + decoded + " not found");
  }
  EXPECT_EQ(request(h.port(), http::verb::get, "/ipc/hostname").status, 405u);

  // The order matters: false, then set, then true. Each call has its own connection, so the flag
  // must live in the host's state and not with a connection.
  EXPECT_EQ(post(h.port(), "get_wait_app_restart").body, "false");
  EXPECT_EQ(post(h.port(), "set_wait_app_restart").body, "null");
  EXPECT_EQ(post(h.port(), "get_wait_app_restart").body, "true");
}

namespace websocket = boost::beast::websocket;

// A page's call socket: opened with the headers given, or the reason it was not.
struct CallSocket {
  // Declared before the stream, which is built on this context and must be destroyed before it.
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  std::string refused;

  CallSocket(std::uint16_t port, std::string target, std::string origin = {}) {
    ws.next_layer().connect({asio::ip::make_address_v4("127.0.0.1"), port});
    // The decorator adds the Origin to the upgrade request, as a browser would by itself. An empty
    // origin sends no such header, like a client that is not a browser.
    ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (!origin.empty()) req.set(http::field::origin, origin);
    }));
    websocket::response_type res;
    boost::system::error_code ec;
    ws.handshake(res, "127.0.0.1:" + std::to_string(port), target, ec);
    // A refused upgrade is kept as status and body, for example 403 followed by the quoted reason.
    // An empty string therefore means that the socket is open.
    if (ec) refused = std::to_string(res.result_int()) + " " + res.body();
  }
  void send(std::string frame) { ws.write(asio::buffer(frame)); }
  // Returns one whole message. It blocks without a time limit, so an answer that never comes hangs
  // the test instead of failing it.
  std::string read() {
    boost::beast::flat_buffer buffer;
    ws.read(buffer);
    return boost::beast::buffers_to_string(buffer.data());
  }
};

TEST(PageHost, CallsOnTheCallSocketAnswerAsTheirRequestsDo) {
  Host h;
  ASSERT_EQ(request(h.port(), http::verb::get, "/connections.html?label=connections").status, 200u);
  CallSocket s(h.port(), "/ipc?label=connections", "http://127.0.0.1:" + std::to_string(h.port()));
  ASSERT_EQ(s.refused, "");
  // Sent together, answered each under its own number, in whatever order they finish.
  s.send("1 get_wait_app_restart\n{}");
  s.send("2 no_such_command\n{}");
  s.send("3 set_theme\n{\"theme\":7}");
  // The command in a frame is percent-encoded like the path of a POST: this one decodes to
  // "plugin:window|show".
  s.send("4 plugin%3Awindow%7Cshow\n{}");
  std::map<std::string, std::string> answers;
  for (int i = 0; i < 4; ++i) {
    auto frame = s.read();
    // The text before the first space is the call's number, so "2 404 ..." is filed under "2" and
    // the order of arrival does not matter.
    answers[frame.substr(0, frame.find(' '))] = frame;
  }
  EXPECT_EQ(answers["1"], "1 200 application/json\nfalse");
  EXPECT_EQ(answers["2"], "2 404 text/plain; charset=utf-8\nCommand no_such_command not found");
  // The expected body is fetched by a POST with the same bad argument, so the two ways of calling
  // must report a failure in the same words.
  EXPECT_EQ(answers["3"], "3 400 application/json\n" + post(h.port(), "set_theme", "{\"theme\":7}").body);
  EXPECT_EQ(answers["4"], "4 200 application/json\nnull");

  // A frame the page runtime never writes ends the socket.
  s.send("x hostname\n{}");
  // Reads with an error code instead of read(), which would throw: here the error is the expected
  // outcome, and any answer frame would leave the code clear.
  boost::beast::flat_buffer buffer;
  boost::system::error_code ec;
  s.ws.read(buffer, ec);
  EXPECT_TRUE(ec) << "the socket stayed open after a malformed call";
}

// Answers are written one at a time as their commands finish, from the socket's own thread
// (a command that answers as it is called) and from the run time's (one that runs as a task):
// many calls in flight at once are each answered once, whole, and a socket closed with calls
// still running leaves the host serving.
TEST(PageHost, ManyCallsInFlightOnOneSocketAreEachAnsweredOnceAndWhole) {
  Host h;
  ASSERT_EQ(request(h.port(), http::verb::get, "/connections.html?label=connections").status, 200u);
  const auto origin = "http://127.0.0.1:" + std::to_string(h.port());
  {
    CallSocket s(h.port(), "/ipc?label=connections", origin);
    ASSERT_EQ(s.refused, "");
    // The remainder by 3 picks the command, so 600 calls make 200 of each kind. All of them are
    // written before the first answer is read, which keeps many in flight together.
    constexpr int calls = 600;
    for (int i = 1; i <= calls; ++i)
      s.send(std::to_string(i) + (i % 3 == 0 ? " connection_list\n{}" : i % 3 == 1 ? " get_wait_app_restart\n{}" : " nope\n{}"));
    std::map<int, std::string> answers;
    for (int i = 0; i < calls; ++i) {
      auto frame = s.read();
      int id = std::stoi(frame.substr(0, frame.find(' ')));
      // emplace reports false when the number is already there. With 600 reads and no number
      // repeated, the map must end with 600 entries.
      EXPECT_TRUE(answers.emplace(id, frame.substr(frame.find(' ') + 1)).second) << "call " << id << " answered twice";
    }
    ASSERT_EQ(answers.size(), std::size_t{calls});
    for (auto& [id, answer] : answers) {
      if (id % 3 == 0)
        EXPECT_EQ(answer, "200 application/json\n[]") << id;
      else if (id % 3 == 1)
        EXPECT_EQ(answer, "200 application/json\nfalse") << id;
      else
        EXPECT_EQ(answer, "404 text/plain; charset=utf-8\nCommand nope not found") << id;
    }
    // Gone with calls still running: their answers have no one to go to.
    for (int i = 1; i <= 200; ++i) s.send(std::to_string(i) + " connection_list\n{}");
  }
  // The first socket was destroyed at the end of the block, which drops its connection without a
  // websocket closing handshake. A new one must still be accepted and answered.
  CallSocket again(h.port(), "/ipc?label=connections", origin);
  ASSERT_EQ(again.refused, "");
  again.send("7 get_wait_app_restart\n{}");
  EXPECT_EQ(again.read(), "7 200 application/json\nfalse");
}

TEST(PageHost, CallSocketsOpenOnlyForTheHostsOwnPagesAndWhenOffered) {
  Host h;
  const auto port = std::to_string(h.port());
  EXPECT_EQ(CallSocket(h.port(), "/ipc?label=connections", "https://evil.example").refused,
            "403 \"the page host answers only its own pages\"");
  // The origin is the host's own here, so the missing label alone is the reason for the refusal.
  EXPECT_EQ(CallSocket(h.port(), "/ipc", "http://127.0.0.1:" + port).refused, "403 \"call sockets need a label\"");
  Host off(false);
  // Origin and label are both acceptable, so only the switched-off option can refuse. The check
  // does not pin down the status.
  EXPECT_NE(CallSocket(off.port(), "/ipc?label=connections", "http://127.0.0.1:" + std::to_string(off.port())).refused, "")
      << "a host started without call sockets let one open";
}

TEST(PageHost, WindowCommandsOpenWindowsOfTheRegistryWithTheirGlobals) {
  Host h;
  auto shown = post(h.port(), "show_connections_window");
  EXPECT_EQ(shown.status, 200u);
  EXPECT_EQ(shown.body, "null");
  EXPECT_TRUE(h.host->app()->get_window("connections"));

  // The tab name holds a quote, which could end the script's string literal, and a closing script
  // tag, which could end the script element.
  ASSERT_TRUE(window::show_settings_window(*h.host->app(), std::string("it's </script>")));
  auto page = request(h.port(), http::verb::get, "/settings.html?label=settings");
  auto at = page.body.find("window.__DEFAULT_TAB = 'it\\'s \\u003C/script>';");
  ASSERT_NE(at, std::string::npos) << page.body;
  EXPECT_LT(at, page.body.find("type=\"module\"")) << "globals come before the page's scripts";

  // Closing the connection list as the last window but one leaves the settings window.
  EXPECT_EQ(post(h.port(), "plugin:window|close", "{}", "connections").body, "null");
  EXPECT_FALSE(h.host->app()->get_window("connections"));
  // Closing the settings window as the last window brings the connection list back.
  EXPECT_EQ(post(h.port(), "plugin:window|close", "{}", "settings").body, "null");
  EXPECT_TRUE(h.host->app()->get_window("connections"));
}

TEST(PageHost, EventsReachTheirWindowsAsServerSentEvents) {
  Host h;
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), h.port()});
  std::string req = "GET /events?label=settings HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  asio::write(socket, asio::buffer(req));
  asio::streambuf buf;
  // Events are emitted only once the ready line has arrived, so the stream is known to be open
  // before the first one.
  asio::read_until(socket, buf, ": ready\n\n");
  // This event has the same name and payload as the last one expected. If it leaked into this
  // stream, it would stand before the settings event and the exact comparison at the end would
  // fail.
  ASSERT_TRUE(h.host->app()->emit_to("database", "refresh-connections", "null"));  // not ours
  ASSERT_TRUE(h.host->app()->emit_to("settings", "switch-settings-tab", "\"ai\""));
  // A page's own event reaches the others through the shell.
  EXPECT_EQ(post(h.port(), "plugin:event|emit", R"({"event":"refresh-connections","payload":null})").body, "null");
  // An event name with a space is refused both through the command and, below, directly on the
  // app.
  EXPECT_EQ(post(h.port(), "plugin:event|emit", R"({"event":"bad name"})").status, 400u);
  EXPECT_FALSE(h.host->app()->emit("bad name", "null"));
  asio::read_until(socket, buf, "event: refresh-connections\ndata: null\n\n");
  // The buffer has consumed nothing so far, so it holds the stream from its first byte, head
  // included.
  std::string all(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
  auto head_end = all.find("\r\n\r\n");
  EXPECT_NE(all.find("Content-Type: text/event-stream"), std::string::npos);
  // Skips the four bytes of the blank line that ends the head. The rest must match byte for byte,
  // so a stray event or any chunk framing would show.
  EXPECT_EQ(all.substr(head_end + 4),
            ": ready\n\nevent: switch-settings-tab\ndata: \"ai\"\n\nevent: refresh-connections\ndata: null\n\n");
}

// A web site open in the user's browser, or rebound by its DNS name to this machine, must not
// reach the commands: a chosen file written through an export, a system file imported, the
// saved connections (with their passwords) read.
TEST(PageHost, CallsAndEventStreamsAnswerOnlyTheHostsOwnPages) {
  // The folder the pages' exports may be written to, as a save dialog's answer grants.
  TempDir dir;
  Host h(true, {dir.path});
  const auto port = std::to_string(h.port());
  const auto own_host = "127.0.0.1:" + port;
  const std::pair<std::string, std::string> label{"X-Window-Label", "connections"}, json{"Content-Type", "application/json"};
  const auto origin = [](std::string o) { return std::pair<std::string, std::string>{"Origin", std::move(o)}; };
  const auto type = [](std::string t) { return std::pair<std::string, std::string>{"Content-Type", std::move(t)}; };
  // The reasons are JSON strings, so the quotes belong to the expected bodies.
  const std::string foreign_host = "\"the page host answers only requests addressed to 127.0.0.1 or localhost\"";
  const std::string foreign_origin = "\"the page host answers only its own pages\"";
  const std::string foreign_type = "\"calls send their arguments as application/json\"";

  struct Case {
    const char* what;
    std::string host;
    Headers headers;
    unsigned status;
    std::string body;
  };
  // The first four rows keep all the rules and must be answered; each later row breaks a single
  // rule, so a failing row points at the check concerned.
  const Case cases[] = {
      {"the pages' own call", own_host, {label, json}, 200, "\"auto\""},
      {"the own page's Origin", own_host, {label, json, origin("http://127.0.0.1:" + port)}, 200, "\"auto\""},
      {"the own page by name", "localhost:" + port, {label, json, origin("http://localhost:" + port)}, 200, "\"auto\""},
      {"a JSON type with its charset", own_host, {label, type("Application/JSON; charset=utf-8")}, 200, "\"auto\""},
      {"a name rebound to this machine", "rebound.example:" + port, {label, json}, 403, foreign_host},
      {"another port's Host", "127.0.0.1:1", {label, json}, 403, foreign_host},
      {"a page of another site", own_host, {label, json, origin("https://evil.example")}, 403, foreign_origin},
      {"another local port's page", own_host, {label, json, origin("http://127.0.0.1:1")}, 403, foreign_origin},
      {"a sandboxed or file page", own_host, {label, json, origin("null")}, 403, foreign_origin},
      {"no window label", own_host, {json}, 403, "\"calls need X-Window-Label\""},
      {"a form's plain text", own_host, {label, type("text/plain")}, 415, foreign_type},
      {"no content type", own_host, {label}, 415, foreign_type},
      {"a JSON look-alike", own_host, {label, type("application/jsonp")}, 415, foreign_type},
  };
  for (const auto& c : cases) {
    auto answer = send(h.port(), http::verb::post, "/ipc/get_theme", c.headers, c.host, "{}");
    EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_EQ(answer.body, c.body) << c.what;
  }
  // A refused call runs nothing: the export that the pages' own call writes is not written.
  auto export_to = [&](const std::string& file, Headers headers) {
    // The path is pasted into the JSON below unescaped, which works as long as it holds no quote
    // or backslash.
    auto target = (dir.path / file).string();
    auto answer = send(h.port(), http::verb::post, "/ipc/sql_export_batch_insert", headers, own_host,
                       "{\"path\":\"" + target + "\",\"options\":[\"t\",[],0]}");
    return std::pair{answer.status, std::filesystem::exists(target)};
  };
  // The permitted export comes first: it proves that the command and its arguments work, so the
  // missing files below are due to the refusals.
  EXPECT_EQ(export_to("own.sql", {label, json}), std::pair(200u, true));
  EXPECT_EQ(export_to("form.sql", {label, type("text/plain")}), std::pair(415u, false));
  EXPECT_EQ(export_to("site.sql", {label, json, origin("https://evil.example")}), std::pair(403u, false));

  // Event streams: the same Host and Origin rules, and a window to listen for.
  const std::string stream = "/events?label=settings";
  auto open = send(h.port(), http::verb::get, stream, {}, own_host);
  EXPECT_EQ(open.status, 200u);
  EXPECT_EQ(open.type, "text/event-stream");
  EXPECT_EQ(send(h.port(), http::verb::get, stream, {origin("http://localhost:" + port)}, own_host).status, 200u);
  auto rebound = send(h.port(), http::verb::get, stream, {}, "rebound.example:" + port);
  EXPECT_EQ(rebound.status, 403u);
  EXPECT_EQ(rebound.body, foreign_host);
  auto foreign = send(h.port(), http::verb::get, stream, {origin("https://evil.example")}, own_host);
  EXPECT_EQ(foreign.status, 403u);
  EXPECT_EQ(foreign.body, foreign_origin);
  auto unlabelled = send(h.port(), http::verb::get, "/events", {}, own_host);
  EXPECT_EQ(unlabelled.status, 403u);
  EXPECT_EQ(unlabelled.body, "\"event streams need a label\"");
}

// A backup or database window's page carries its connection record with the password: a site rebound
// to this machine, or a page of another site, neither reads it nor registers a window.
TEST(PageHost, PagesAnswerOnlyTheHostsOwnPagesAndNavigations) {
  Host h;
  const auto port = std::to_string(h.port());
  const auto own_host = "127.0.0.1:" + port;
  ASSERT_TRUE(window::show_backup_window(*h.host->app(), {"c1", R"({"cid":"c1","name":"n","config":{"password":"hunter2"}})"}));
  const std::string target = "/backup.html?label=backup_c1";
  // Without this check, the searches for the password in refused answers would prove nothing, as
  // they would also pass if no page ever carried it.
  ASSERT_NE(send(h.port(), http::verb::get, target, {}, own_host).body.find("hunter2"), std::string::npos)
      << "the window's own page carries its record";
  const auto header = [](std::string name, std::string value) { return std::pair{std::move(name), std::move(value)}; };
  struct Case {
    const char* what;
    std::string host;
    Headers headers;
    unsigned status;
  };
  const Case cases[] = {
      {"a typed address", own_host, {header("Sec-Fetch-Site", "none")}, 200},
      {"the host's own page",
       own_host,
       {header("Sec-Fetch-Site", "same-origin"), header("Origin", "http://127.0.0.1:" + port)},
       200},
      {"by name", "localhost:" + port, {}, 200},
      {"a name rebound to this machine", "evil.example:" + port, {}, 403},
      {"another port's Host", "127.0.0.1:1", {}, 403},
      {"no Host", "", {}, 403},
      {"a fetch of another site", own_host, {header("Origin", "https://evil.example")}, 403},
      {"a frame of another site", own_host, {header("Sec-Fetch-Site", "cross-site")}, 403},
      {"a page of another local port", own_host, {header("Sec-Fetch-Site", "same-site")}, 403},
  };
  for (const auto& c : cases) {
    // Three targets for each case: the page of an existing window, a page whose label is not
    // registered yet, and the root.
    for (const std::string& path : {target, std::string("/database.html?label=planted"), std::string("/")}) {
      auto answer = send(h.port(), http::verb::get, path, c.headers, c.host);
      EXPECT_EQ(answer.status, c.status) << c.what << " " << path;
      if (c.status == 403) {
        EXPECT_EQ(answer.body.find("hunter2"), std::string::npos) << c.what;
      }
    }
    if (c.status == 403) {
      EXPECT_FALSE(h.host->app()->get_window("planted")) << c.what << ": a refused page registers no window";
    } else {
      EXPECT_TRUE(h.host->app()->get_window("planted")) << c.what;
      // Closes the window again so that the next case starts without it; left open, it would make
      // the later refused cases look as if they had registered it.
      ASSERT_TRUE(h.host->app()->get_window("planted")->close());
    }
  }
  EXPECT_EQ(send(h.port(), http::verb::get, target, {}, "evil.example:" + port).body,
            "\"the page host answers only requests addressed to 127.0.0.1 or localhost\"");
}

// Runs the built program as a child. The port stays 0 if the pipe or the fork fails or if no
// address is printed, so tests assert on it before sending anything.
struct Program {
  pid_t pid = -1;
  std::uint16_t port = 0;
  explicit Program(const std::filesystem::path& config, std::vector<std::string> extra = {}) {
    std::string program = testsupport::in_build_tree(TESSALUNE_PAGE_HOST);
    int out[2];
    if (::pipe(out) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
      // The pointers lead into strings owned by this constructor, which stay valid until execv
      // replaces the process; the array must end with a null pointer.
      std::vector<char*> argv{program.data()};
      for (auto& a : extra) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // Reads byte by byte up to the newline. The parent has closed its copy of the write end, so a
    // child that exits without printing gives end of file instead of a hang.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    std::smatch m;
    if (std::regex_match(line, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/)"))) {
      port = static_cast<std::uint16_t>(std::stoi(m[1]));
    }
  }
  // Ends the program as a desktop session would; its wait status.
  int stop() {
    int status = 0;
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, &status, 0);
      // Marks the child as already waited for, so the destructor does not signal or wait for that
      // process number again after an explicit stop.
      pid = -1;
    }
    return status;
  }
  ~Program() { stop(); }
};

TEST(PageHostProgram, FileCallsReachOnlyTheFilesFolderAndOnlyFromItsOwnPages) {
  // Declared before the program, so the folders are removed only after it has been stopped.
  TempDir config, files, elsewhere;
  Program p(config.path, {"--files", files.path.string()});
  ASSERT_NE(p.port, 0u);
  auto inside = (files.path / "connections.json").string();
  // The contents are JSON text inside a JSON string, hence the doubled escapes; the file must
  // receive the plain text {"version":1}.
  auto args = "{\"path\":\"" + inside + "\",\"contents\":\"{\\\"version\\\":1}\"}";

  auto written = post(p.port, "plugin:fs|write_text_file", args);
  EXPECT_EQ(written.status, 200u);
  EXPECT_EQ(written.body, "null");
  EXPECT_EQ(tessalune::testing::read_file(inside), "{\"version\":1}");
  auto read = post(p.port, "plugin:fs|read_text_file", "{\"path\":\"" + inside + "\"}");
  EXPECT_EQ(read.status, 200u);
  EXPECT_EQ(read.body, "\"{\\\"version\\\":1}\"");
  // The same file read as bytes comes back raw, whereas the text command above wraps it in a JSON
  // string with escaped quotes.
  auto bytes = post(p.port, "plugin:fs|read_file", "{\"path\":\"" + inside + "\"}");
  EXPECT_EQ(bytes.type, "application/octet-stream");
  EXPECT_EQ(bytes.body, "{\"version\":1}");

  auto outside = (elsewhere.path / "x.json").string();
  auto refused = post(p.port, "plugin:fs|write_text_file", "{\"path\":\"" + outside + "\",\"contents\":\"\"}");
  // This is the command's own failure, hence 400; the host's refusal of a foreign request is 403.
  EXPECT_EQ(refused.status, 400u);
  EXPECT_EQ(refused.body, "\"forbidden path: " + outside + "\"");
  EXPECT_FALSE(std::filesystem::exists(outside));

  // A page of another site: no window label (a cross-site request cannot add one unasked),
  // or a name of its own that resolved to this machine.
  EXPECT_EQ(request(p.port, http::verb::post, "/ipc/plugin:fs|read_text_file", "{\"path\":\"" + inside + "\"}").status, 403u);
  EXPECT_EQ(request(p.port, http::verb::post, "/ipc/plugin:fs|read_text_file", "{\"path\":\"" + inside + "\"}", "connections",
                    "application/json", "rebound.example:" + std::to_string(p.port))
                .status,
            403u);
  // The same call addressed to localhost succeeds, so the 403 above came from the host name alone.
  EXPECT_EQ(request(p.port, http::verb::post, "/ipc/plugin:fs|read_text_file", "{\"path\":\"" + inside + "\"}", "connections",
                    "application/json", "localhost:" + std::to_string(p.port))
                .status,
            200u);
  EXPECT_EQ(post(p.port, "plugin:fs|remove", "{}").body, "Command plugin:fs|remove not found");
}

TEST(PageHostProgram, WithoutAFilesFolderEveryPathIsRefused) {
  TempDir config;
  Program p(config.path);
  ASSERT_NE(p.port, 0u);
  // The target lies in the program's own configuration folder, showing that even this folder is
  // not reachable unless it is passed with --files.
  auto target = (config.path / "x.json").string();
  auto refused = post(p.port, "plugin:fs|write_text_file", "{\"path\":\"" + target + "\",\"contents\":\"\"}");
  EXPECT_EQ(refused.status, 400u);
  EXPECT_EQ(refused.body, "\"forbidden path: " + target + "\"");
}

TEST(PageHostProgram, PrintsItsLoopbackAddressAndServesCommands) {
  TempDir dir;
  Program p(dir.path, {"--port", "0"});
  ASSERT_NE(p.port, 0u) << "no loopback address was printed";
  EXPECT_EQ(post(p.port, "get_theme").body, "\"auto\"");
  // The child's XDG_CONFIG_HOME points at the temporary folder, so its configuration folder
  // appears there and not in the user's home.
  EXPECT_TRUE(std::filesystem::is_directory(dir.path / "app.tessalune.desktop"));
  // True only if the program ended by exiting: it must handle SIGTERM, since a process killed by
  // the signal would report otherwise.
  EXPECT_TRUE(WIFEXITED(p.stop()));
}

}  // namespace
}  // namespace tessalune::page_host
