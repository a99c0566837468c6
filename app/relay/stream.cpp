/*
 * Runs one HTTP request as a background coroutine and hands its answer to a single reader. The
 * transfer's callbacks put the head and body bytes into a shared state under a mutex, then ring a
 * one-slot channel; the reader's coroutines check that state, and wait on the channel only when it
 * holds nothing for them. The end of the transfer, with its error if there was one, goes through
 * the same state. Cancelling sets a flag that the callbacks check and emits a signal on the
 * transfer's strand.
 */
#include "app/relay/stream.hpp"

#include <mutex>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/relay/follow.hpp"
#include "json/writer.hpp"

namespace tessalune::relay {

namespace {

using Bell = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

constexpr std::string_view cancelled_text = "HTTP request failed: the request was cancelled";
// Given by `head` when the transfer ended with no head and no error of its own.
constexpr std::string_view no_answer_text = "HTTP request failed: the request ended without an answer";

// `lower` must already be in lower case, since only `a` is folded: "Set-Cookie" matches
// "set-cookie". Folding A-Z by hand keeps the result independent of the locale.
bool is_ascii_lower(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Fields that describe how the body travelled, which the page does not get the way it came
// (decoded, without framing), and cookies, which a page's own requests never see either.
bool hidden_field(std::string_view name) {
  for (std::string_view hidden : {"content-length", "content-encoding", "transfer-encoding", "set-cookie", "set-cookie2"})
    if (is_ascii_lower(name, hidden)) return true;
  return false;
}

}  // namespace

// Shared by the handle, the transfer and a waiting reader, so it outlives whichever of them goes
// first.
struct FetchStream::State {
  explicit State(boost::asio::any_io_executor executor) : strand(boost::asio::make_strand(executor)), bell(executor, 1) {}

  // Wakes the reader; a bell already rung stays rung until the reader takes it.
  void ring() { (void)bell.try_send(boost::system::error_code{}); }

  boost::asio::strand<boost::asio::any_io_executor> strand;
  boost::asio::cancellation_signal signal;  // emitted on `strand` only
  Bell bell;
  // Atomic because the callbacks and `cancelled` read it without the mutex.
  std::atomic<bool> cancel_requested{false};

  std::mutex mutex;  // guards what follows: the transfer writes it, the reader takes it
  // Set before the transfer starts. `received` counts every byte accepted, also those the reader
  // has already taken.
  std::size_t limit = 0;
  std::size_t received = 0;
  bool too_large = false;
  std::optional<StreamHead> head;
  std::string pending;
  bool ended = false;
  // Empty once `ended` is set means the body ended normally.
  std::optional<std::string> failure;
};

namespace {

Task<void> run_stream(std::shared_ptr<FetchStream::State> state, FetchRequest request, FetchLimits limits,
                      std::shared_ptr<detail::FinalSink> sink) {
  auto status = co_await detail::follow(std::move(request), std::move(limits), std::move(sink));
  {
    std::lock_guard lock(state->mutex);
    state->ended = true;
    // Set under the same lock as `ended`, so the reader can't take a failed transfer for a
    // finished one.
    if (!status) state->failure = std::move(status.error());
  }
  state->ring();
}

}  // namespace

std::shared_ptr<FetchStream> FetchStream::start(boost::asio::any_io_executor executor, FetchRequest request, FetchLimits limits) {
  auto state = std::make_shared<State>(executor);
  state->limit = limits.max_body_bytes;
  auto sink = std::make_shared<detail::FinalSink>();
  // The transfer's coroutine keeps the state until it ends; the sink looks at it weakly.
  std::weak_ptr<State> weak = state;
  sink->on_head = [weak](std::uint16_t status, const http::Headers& fields) {
    const auto s = weak.lock();
    if (!s || s->cancel_requested) return false;
    StreamHead head{status, {}};
    for (const http::Header& field : fields)
      if (!hidden_field(field.name)) head.headers.emplace_back(field.name, field.value);
    {
      std::lock_guard lock(s->mutex);
      s->head = std::move(head);
    }
    s->ring();
    return true;
  };
  sink->on_piece = [weak](std::string_view piece) {
    const auto s = weak.lock();
    if (!s || s->cancel_requested) return false;
    {
      std::lock_guard lock(s->mutex);
      // `received` never exceeds `limit`, so the subtraction can't wrap. With a limit of 8 and two
      // pieces of 6 bytes, the first leaves 2, and the second is refused whole.
      if (piece.size() > s->limit - s->received) {
        s->too_large = true;
        return false;
      }
      s->received += piece.size();
      s->pending.append(piece);
    }
    s->ring();
    return true;
  };
  sink->stop_reason = [weak](std::string_view url) -> std::optional<std::string> {
    const auto s = weak.lock();
    // A cancel wins over the size limit when both apply.
    if (!s || s->cancel_requested) return std::string(cancelled_text);
    std::lock_guard lock(s->mutex);
    if (s->too_large) return detail::too_large_text(s->limit, url);
    return std::nullopt;
  };
  // Binding the slot here is what lets the signal reach the coroutine; the strand keeps its steps
  // and the emit from overlapping.
  boost::asio::co_spawn(state->strand, run_stream(state, std::move(request), std::move(limits), std::move(sink)),
                        boost::asio::bind_cancellation_slot(state->signal.slot(), boost::asio::detached));
  return std::make_shared<FetchStream>(state);
}

FetchStream::~FetchStream() { cancel(); }

void FetchStream::cancel() {
  // Only the first call goes on. The flag is up before the signal is posted, so the callbacks
  // refuse data from here on.
  if (state_->cancel_requested.exchange(true)) return;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->ended) return;
  }
  // The signal belongs to the transfer's strand; emitting it there aborts the transfer at its
  // next step, which closes the upstream connection.
  boost::asio::post(state_->strand, [state = state_] { state->signal.emit(boost::asio::cancellation_type::terminal); });
}

bool FetchStream::cancelled() const noexcept { return state_->cancel_requested; }

Task<Result<StreamHead, std::string>> FetchStream::head() {
  // The coroutine's own copy keeps the state alive if the handle is dropped during the wait.
  std::shared_ptr<State> state = state_;
  for (;;) {
    std::optional<Result<StreamHead, std::string>> out;
    {
      std::lock_guard lock(state->mutex);
      // Checked before `ended`, so a head that arrived is still returned when the body failed
      // later. It is copied, not moved, and can be asked for again.
      if (state->head)
        out = *state->head;
      else if (state->ended)
        out = Unexpected(state->failure.value_or(std::string(no_answer_text)));
    }
    // A ring between the unlock and the wait stays in the channel, so no wake-up is lost; a stale
    // ring just costs another check.
    if (out) co_return std::move(*out);
    (void)co_await state->bell.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
}

Task<Result<std::string, std::string>> FetchStream::next() {
  std::shared_ptr<State> state = state_;
  for (;;) {
    std::optional<Result<std::string, std::string>> out;
    {
      std::lock_guard lock(state->mutex);
      // Bytes go out before the end or the failure is looked at, so the reader gets all that was
      // accepted first.
      if (!state->pending.empty()) {
        out = std::move(state->pending);
        // A moved-from string has no guaranteed content; without this, old bytes could be handed
        // out twice.
        state->pending.clear();
      } else if (state->ended) {
        if (state->failure)
          out = Unexpected(*state->failure);
        else
          out = std::string();
      }
    }
    if (out) co_return std::move(*out);
    (void)co_await state->bell.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
}

std::string write_stream_head(const StreamHead& head) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("status");
  w.u64(head.status);
  w.key("headers");
  w.begin_array();
  // Pairs in an array keep the fields' order and repeated names, which object keys would not.
  for (const auto& [name, value] : head.headers) {
    w.begin_array();
    w.string(name);
    w.string(value);
    w.end_array();
  }
  w.end_array();
  w.end_object();
  return out;
}

}  // namespace tessalune::relay
