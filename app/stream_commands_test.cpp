// The streamed relay through the dispatcher, as a page uses it: the head as the answer, the
// body as numbered "fetch-stream" events that go out while the server still writes, Stop and
// a closed window ending the upstream request, and the failures a page can meet. No event
// carries anything of the request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "app/dispatch.hpp"
#include "app/test_support.hpp"
#include "core/base64.hpp"
#include "httptest/server.hpp"
#include "json/value.hpp"
#include "platform/registry_app.hpp"

namespace tessalune::app {
namespace {

using namespace std::chrono_literals;

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// One event as the window received it, kept both decoded and raw. The tests rebuild the body from
// `value` and search `payload`, the exact JSON text, for anything that came from the request.
struct StreamEvent {
  std::string label;
  std::string id;
  std::uint64_t seq = 0;
  std::string kind;   // chunk, done, error
  std::string value;  // the chunk's bytes or the error text
  std::string payload;
};

// A display-less application with the single window "db", which every call comes from. `events` is
// filled by the application's event callback and read by waiting threads, so each access holds
// `mutex`. `dir` is declared before `app`, so the folder is there when the application is built
// and is deleted only after this shell has let go of it.
struct StreamShell {
  tessalune::testing::TempDir dir;
  std::shared_ptr<platform::RegistryApp> app;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<StreamEvent> events;

  StreamShell() {
    // A proxy named in the environment could take the requests meant for the local server. The
    // change is to the whole process, so it also holds for the tests that run later.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(name);
    platform::RegistryAppOptions options{dir.path, {}, {}, {}};
    options.on_event = [this](std::string_view label, std::string_view name, std::string_view payload) {
      if (name != "fetch-stream") return;
      StreamEvent e{std::string(label), {}, 0, {}, {}, std::string(payload)};
      auto v = json::parse_value(payload);
      if (v && v->find("id")) {
        e.id = v->find("id")->as_string();
        e.seq = static_cast<std::uint64_t>(v->find("seq")->as_u64());
        if (auto* chunk = v->find("chunk")) {
          e.kind = "chunk";
          // Bytes that do not decode leave `value` empty, so a broken chunk shows up as a gap in
          // the body a test compares.
          auto bytes = core::base64_decode(chunk->as_string());
          if (bytes) e.value.assign(bytes->begin(), bytes->end());
        } else if (auto* error = v->find("error")) {
          e.kind = "error";
          e.value = error->as_string();
        } else if (v->find("done")) {
          e.kind = "done";
        }
      }
      // Parsing is finished before the lock is taken, so waiting threads are held up only for the
      // append. notify_all is needed because the server's before_piece hook and the test itself
      // can both be waiting, each for a different condition.
      std::lock_guard lock(mutex);
      events.push_back(std::move(e));
      changed.notify_all();
    };
    app = std::make_shared<platform::RegistryApp>(std::move(options));
    platform::WindowConfig window;
    window.label = "db";
    window.page = "database.html";
    EXPECT_TRUE(app->build_window(window));
  }

  // Sends one command through the dispatcher as window "db" and blocks until its responder is
  // called. The promise is shared with the responder, so an answer that comes after the wait has
  // given up still has a live promise to set.
  platform::Reply call(std::string name, std::string payload) {
    auto promise = std::make_shared<std::promise<platform::Reply>>();
    auto future = promise->get_future();
    platform::CommandCall c{std::move(name),
                            std::move(payload),
                            false,
                            "db",
                            app,
                            [promise](platform::Reply r) { promise->set_value(std::move(r)); }};
    EXPECT_TRUE(invoke_handler(std::move(c)));
    if (future.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return platform::Reply::failure("\"no answer\"");
    }
    return future.get();
  }

  // The events of stream `id` once `done` holds for them (or 20 s have passed).
  std::vector<StreamEvent> wait_for(const std::string& id, std::function<bool(const std::vector<StreamEvent>&)> done) {
    std::unique_lock lock(mutex);
    std::vector<StreamEvent> of;
    // The condition is tested before any sleep, so a `done` that is already true returns at once
    // with what has arrived so far. `of` is rebuilt on each wake-up. After a timeout it holds the
    // incomplete list, which the caller's own checks then report. `done` runs with the lock held
    // and must not call back into this shell.
    changed.wait_for(lock, 20s, [&] {
      of.clear();
      for (const auto& e : events)
        if (e.id == id) of.push_back(e);
      return done(of);
    });
    return of;
  }
  // A stream ends with "done" or "error", so the first last event that is not a chunk closes it.
  // After a timeout the list may be empty or end in a chunk, which is why callers still check the
  // last kind.
  std::vector<StreamEvent> until_last(const std::string& id) {
    return wait_for(id, [](const auto& of) { return !of.empty() && of.back().kind != "chunk"; });
  }
};

// `id`, the URL and `path` go into the JSON unescaped, so they must hold no quotes or backslashes.
// In the raw string the body's \" stays an escape, and the server receives {"stream":true}. The
// "sk-secret" header is the marker the tests look for in events and errors.
std::string request(std::string_view id, const httptest::ScriptedServer& server, std::string_view path) {
  return R"({"stream":")" + std::string(id) + R"(","method":"POST","url":")" + server.url(path) +
         R"(","headers":{"x-api-key":"sk-secret","content-type":"application/json"},"body":"{\"stream\":true}"})";
}

httptest::Reply pieces(std::vector<std::string> parts) {
  httptest::Reply reply;
  reply.headers = {{"Content-Type", "text/event-stream"}};
  reply.pieces = std::move(parts);
  return reply;
}

TEST(StreamCommands, TheBodyGoesOutAsNumberedEventsWhileTheServerStillWrites) {
  StreamShell s;
  httptest::ScriptedServer server;
  // \xC3\xA9 is one character in two UTF-8 bytes, so the body also shows that bytes beyond ASCII
  // survive the base64 step.
  auto reply = pieces({"event: a\ndata: 1\n\n", "event: b\ndata: \xC3\xA9\n\n", "event: c\ndata: 3\n\n"});
  // Counted on the server's side while the test thread is busy waiting, hence atomic.
  std::atomic<int> waited_out{0};
  // Each piece is written only once the one before has gone out as an event.
  reply.before_piece = [&](std::size_t i) {
    // Piece 0 needs no events and goes out at once; piece 2 waits until two have been seen. A
    // relay that collected the body first would leave this wait to run out, and the count would
    // show it.
    auto seen = s.wait_for("t1", [i](const auto& of) { return of.size() >= i; });
    if (seen.size() < i) ++waited_out;
  };
  server.enqueue(reply);

  auto head = s.call("fetch_stream", request("t1", server, "/v1/messages"));
  ASSERT_EQ(head.kind, platform::Reply::Kind::Json) << head.body;
  EXPECT_THAT(head.body, StartsWith(R"({"status":200,"headers":[)"));
  EXPECT_THAT(head.body, HasSubstr(R"(["Content-Type","text/event-stream"])"));

  auto events = s.until_last("t1");
  EXPECT_EQ(waited_out, 0) << "a piece was held back until the server went on by itself";
  // Three chunks numbered 0 to 2 and "done" as 3. Two pieces cannot merge into one event, because
  // each is written only after the one before was seen.
  ASSERT_EQ(events.size(), 4u);
  std::string body;
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].seq, i);
    EXPECT_EQ(events[i].label, "db") << "events go to the calling window only";
    EXPECT_THAT(events[i].payload, Not(HasSubstr("sk-secret")));
    EXPECT_THAT(events[i].payload, Not(HasSubstr("/v1/messages")));
    if (events[i].kind == "chunk") body += events[i].value;
  }
  EXPECT_EQ(events.back().kind, "done");
  EXPECT_EQ(body, "event: a\ndata: 1\n\nevent: b\ndata: \xC3\xA9\n\nevent: c\ndata: 3\n\n");
  ASSERT_EQ(server.requests().size(), 1u);
  // The key did reach the server, so its absence from the events is not due to a dropped header.
  EXPECT_EQ(server.requests()[0].header("x-api-key"), "sk-secret");

  // The whole-body relay is still there for the callers that read a short answer.
  server.enqueue(httptest::Reply::text(200, "ok"));
  auto whole = s.call("fetch", R"({"method":"GET","url":")" + server.url("/models") + "\"}");
  EXPECT_EQ(whole.body, R"({"status":200,"body":"ok"})");
}

TEST(StreamCommands, StopAndAClosedWindowEndTheUpstreamRequestAtOnce) {
  StreamShell s;
  httptest::ScriptedServer server;
  auto slow = pieces({"data: 1\n\n", "data: never\n\n"});
  // The pause is far longer than the 5 s allowed for the server to become idle, so only a closed
  // connection can end the request in time.
  slow.piece_pause = 60s;
  server.enqueue(slow);
  ASSERT_EQ(s.call("fetch_stream", request("stop-1", server, "/slow")).kind, platform::Reply::Kind::Json);
  // Waiting for the first event makes sure that the body is under way before Stop is called.
  ASSERT_EQ(s.wait_for("stop-1", [](const auto& of) { return !of.empty(); }).size(), 1u);
  EXPECT_EQ(s.call("cancel_fetch_stream", R"({"stream":"stop-1"})").body, "null");
  EXPECT_TRUE(server.wait_for_idle(5s)) << "Stop left the upstream connection open";
  // An unknown or finished stream is nothing to stop.
  EXPECT_EQ(s.call("cancel_fetch_stream", R"({"stream":"stop-1"})").body, "null");

  server.enqueue(slow);
  ASSERT_EQ(s.call("fetch_stream", request("closed", server, "/slow")).kind, platform::Reply::Kind::Json);
  ASSERT_EQ(s.wait_for("closed", [](const auto& of) { return !of.empty(); }).size(), 1u);
  // The page gets its events in the order they were sent, so anything Stop had sent the first
  // stream would have come before the second stream's first event.
  EXPECT_EQ(s.wait_for("stop-1", [](const auto&) { return true; }).size(), 1u) << "no event after Stop";
  s.app->destroy("db");
  EXPECT_TRUE(server.wait_for_idle(5s)) << "a closed window left its stream running";
}

TEST(StreamCommands, FailuresReachThePageWithoutTheRequest) {
  StreamShell s;
  httptest::ScriptedServer server;
  auto cut = pieces({"data: 1\n\n", "data: 2\n\n"});
  // The head has already been answered when the connection breaks, so the call succeeds and the
  // failure can only arrive as the stream's last event.
  cut.close_mid_body = true;
  server.enqueue(cut);
  // A key in the URL (some services take one there) stays out of the error too.
  ASSERT_EQ(s.call("fetch_stream", request("cut", server, "/cut?key=sk-secret")).kind, platform::Reply::Kind::Json);
  auto events = s.until_last("cut");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, "error");
  EXPECT_THAT(events.back().value, StartsWith("Failed to read HTTP response: "));
  EXPECT_THAT(events.back().payload, Not(HasSubstr("sk-secret")));
  // The error takes the next number after the chunks: with two chunks delivered it is 2, in a list
  // of three events.
  EXPECT_EQ(events.back().seq, events.size() - 1);

  // No answer at all: the call itself fails and no event goes out.
  httptest::Reply dropped;
  dropped.drop_connection = true;
  server.enqueue(dropped);
  auto failed = s.call("fetch_stream", request("none", server, "/none"));
  EXPECT_EQ(failed.kind, platform::Reply::Kind::Failure);
  EXPECT_THAT(failed.body, StartsWith("\"HTTP request failed: "));
  EXPECT_THAT(failed.body, Not(HasSubstr("sk-secret")));

  struct Case {
    std::string payload;
    std::string failure;
  };
  // The first three are refused for their arguments, with the full text expected. In the last, the
  // JSON \n becomes a real line break inside a header value; only the start of its error is fixed,
  // and the loop checks that the value is not quoted in it.
  const std::vector<Case> cases = {
      {R"({"method":"GET","url":"http://127.0.0.1:9/"})",
       "\"invalid args `stream` for command `fetch_stream`: command fetch_stream missing required key stream\""},
      {R"({"stream":"a b","method":"GET","url":"http://127.0.0.1:9/"})",
       R"("invalid args `stream` for command `fetch_stream`: a stream name is 1 to 64 ASCII letters, digits, \"-\" or \"_\"")"},
      {R"({"stream":"x","method":"PUT","url":"http://127.0.0.1:9/"})",
       "\"invalid args `method` for command `fetch_stream`: unknown variant `PUT`, expected `GET` or `POST`\""},
      {R"({"stream":"x","method":"GET","url":"http://127.0.0.1:9/","headers":{"x-api-key":"sk-secret\n"}})",
       "\"HTTP request failed: "},
  };
  for (const auto& c : cases) {
    auto r = s.call("fetch_stream", c.payload);
    EXPECT_EQ(r.kind, platform::Reply::Kind::Failure) << c.payload;
    EXPECT_THAT(r.body, StartsWith(c.failure)) << c.payload;
    EXPECT_THAT(r.body, Not(HasSubstr("sk-secret"))) << c.payload;
  }

  // One name runs once per window at a time.
  auto slow = pieces({"data: 1\n\n", "data: 2\n\n"});
  // The pause keeps the first stream running while the second call asks for the same name. Only
  // one reply is queued, since the second call must be refused without reaching the server.
  slow.piece_pause = 60s;
  server.enqueue(slow);
  ASSERT_EQ(s.call("fetch_stream", request("twice", server, "/slow")).kind, platform::Reply::Kind::Json);
  auto again = s.call("fetch_stream", request("twice", server, "/slow"));
  EXPECT_EQ(again.body, "\"invalid args `stream` for command `fetch_stream`: the window already runs a stream of that name\"");
  EXPECT_EQ(s.call("cancel_fetch_stream", R"({"stream":"twice"})").body, "null");
  // The refused call must leave the running stream's entry in place, or the cancel above would
  // find nothing to stop.
  EXPECT_TRUE(server.wait_for_idle(5s));

  // Checked last, so that a late event of the failed call has had the time of all the calls since
  // to turn up.
  EXPECT_EQ(s.wait_for("none", [](const auto&) { return true; }).size(), 0u);
}

}  // namespace
}  // namespace tessalune::app
