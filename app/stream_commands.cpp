#include "app/stream_commands.hpp"

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/ai_commands.hpp"
#include "app/args.hpp"
#include "app/relay/stream.hpp"
#include "app/runtime.hpp"
#include "core/base64.hpp"
#include "json/writer.hpp"

namespace tessalune::app {

namespace {

constexpr std::string_view stream_event = "fetch-stream";
// Bytes of body per event: a long piece is split so that no one event holds the page's event
// channel (a web view's script call, the page host's event stream) for long.
constexpr std::size_t max_event_bytes = 64 * 1024;
// Least time between two events of a stream. What arrives meanwhile goes out as one event, so
// an answer written in many small pieces (a model's tokens) costs the page's event channel a
// few dozen events a second at most, far below what it holds queued (the page redraws a
// streaming reply only every 300 ms anyway).
constexpr auto event_spacing = std::chrono::milliseconds(15);
// Longest stream name the page may choose.
constexpr std::size_t max_stream_name = 64;
// A model's streamed answer can run for many minutes (long reasoning, long code); the page's
// Stop ends it sooner. Past this the request is given up.
constexpr auto stream_time_limit = std::chrono::minutes(30);

constexpr std::string_view duplicate_stream = "the window already runs a stream of that name";

std::string key_of(const std::string& label, const std::string& id) { return label + '\n' + id; }

bool valid_stream_name(std::string_view id) {
  if (id.empty() || id.size() > max_stream_name) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<std::string, std::string> read_stream_name_arg(const Invocation& in, std::string_view key) {
  auto id = read_string_arg(in, key);
  if (!id) return id;
  if (!valid_stream_name(*id))
    return Unexpected(invalid_args(in, key, "a stream name is 1 to 64 ASCII letters, digits, \"-\" or \"_\""));
  return id;
}

// {"id":..,"seq":..,<member>}; `write` adds the member.
template <class Member>
std::string event_json(const std::string& id, std::uint64_t seq, Member write) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("id");
  w.string(id);
  w.key("seq");
  w.u64(seq);
  write(w);
  w.end_object();
  return out;
}

Task<void> forward_stream(std::shared_ptr<platform::App> app, std::string label, std::string id,
                          std::shared_ptr<relay::FetchStream> stream, std::shared_ptr<FetchStreams> streams) {
  std::uint64_t seq = 0;
  auto send = [&](const std::string& payload) { (void)app->emit_to(label, stream_event, payload); };
  for (;;) {
    auto piece = co_await stream->next();
    // Cancelled by the page or by its window closing: nobody listens any more.
    if (stream->cancelled()) break;
    if (!piece) {
      send(event_json(id, seq++, [&](json::Writer& w) {
        w.key("error");
        w.string(piece.error());
      }));
      break;
    }
    if (piece->empty()) {
      send(event_json(id, seq++, [](json::Writer& w) {
        w.key("done");
        w.boolean(true);
      }));
      break;
    }
    for (std::size_t at = 0; at < piece->size(); at += max_event_bytes) {
      const std::string_view part = std::string_view(*piece).substr(at, max_event_bytes);
      send(event_json(id, seq++, [part](json::Writer& w) {
        w.key("chunk");
        w.string(core::base64_encode(part));
      }));
    }
    boost::asio::steady_timer spacing(co_await boost::asio::this_coro::executor, event_spacing);
    (void)co_await spacing.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
  streams->remove(label, id, stream.get());
}

}  // namespace

bool FetchStreams::insert(const std::string& label, const std::string& id, std::shared_ptr<relay::FetchStream> stream) {
  std::lock_guard lock(mutex_);
  return streams_.try_emplace(key_of(label, id), std::move(stream)).second;
}

bool FetchStreams::contains(const std::string& label, const std::string& id) const {
  std::lock_guard lock(mutex_);
  return streams_.contains(key_of(label, id));
}

std::shared_ptr<relay::FetchStream> FetchStreams::take(const std::string& label, const std::string& id) {
  std::shared_ptr<relay::FetchStream> out;
  std::lock_guard lock(mutex_);
  if (auto it = streams_.find(key_of(label, id)); it != streams_.end()) {
    out = std::move(it->second);
    streams_.erase(it);
  }
  return out;
}

void FetchStreams::remove(const std::string& label, const std::string& id, const relay::FetchStream* stream) {
  std::shared_ptr<relay::FetchStream> removed;  // released after the lock
  std::lock_guard lock(mutex_);
  if (auto it = streams_.find(key_of(label, id)); it != streams_.end() && it->second.get() == stream) {
    removed = std::move(it->second);
    streams_.erase(it);
  }
}

std::size_t FetchStreams::size() const {
  std::lock_guard lock(mutex_);
  return streams_.size();
}

std::shared_ptr<FetchStreams> fetch_streams_state(platform::App& app) {
  app.states().manage(std::make_shared<FetchStreams>());
  return app.states().get<FetchStreams>();
}

namespace commands {

Task<Answer> fetch_stream(Invocation in) {
  TS_ARG(id, read_stream_name_arg, "stream");
  auto request = read_fetch_request(in);
  if (!request) co_return failure_text(request.error());
  const std::string label = in.window_label();
  auto window = in.app().get_window(label);
  if (!window) co_return failure_text("HTTP request failed: the window " + label + " is gone");

  auto streams = fetch_streams_state(in.app());
  if (streams->contains(label, id)) co_return failure_text(invalid_args(in, "stream", duplicate_stream));

  relay::FetchLimits limits;
  limits.timeout = stream_time_limit;
  auto stream = relay::FetchStream::start(async_executor(), std::move(*request), std::move(limits));
  // Two calls of one name at the same moment: the later one is dropped, which cancels it.
  if (!streams->insert(label, id, stream)) co_return failure_text(invalid_args(in, "stream", duplicate_stream));
  // A window that closes takes its streams with it.
  std::weak_ptr<relay::FetchStream> weak = stream;
  (void)window->on_destroyed([weak] {
    if (auto s = weak.lock()) s->cancel();
  });

  auto head = co_await stream->head();
  if (!head) {
    streams->remove(label, id, stream.get());
    co_return failure_text(head.error());
  }
  boost::asio::co_spawn(async_executor(), forward_stream(in.app_ptr(), label, id, stream, streams), boost::asio::detached);
  co_return Answer::json(relay::write_stream_head(*head));
}

Task<Answer> cancel_fetch_stream(Invocation in) {
  TS_ARG(id, read_string_arg, "stream");
  auto streams = fetch_streams_state(in.app());
  if (auto stream = streams->take(in.window_label(), id)) stream->cancel();
  co_return json_null();
}

}  // namespace commands

}  // namespace tessalune::app
