// The HTTP exchange with its retry while the warehouse starts, and the message envelope.
#include "databricks/transport.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include "core/http_status.hpp"
#include "core/utf8.hpp"

namespace tessalune::databricks {

namespace {

class SteadyClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  Task<void> sleep(std::chrono::milliseconds duration) override {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    // as_tuple hands the wait's error back as a value, which is dropped here, so an aborted wait
    // ends the pause early instead of throwing.
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
};

// Looked for anywhere in the body of a 503, with exact case.
constexpr std::string_view unavailable_marker = "TEMPORARILY_UNAVAILABLE";

}  // namespace

std::shared_ptr<Clock> system_clock() { return std::make_shared<SteadyClock>(); }

// Sends until an attempt gives a final answer. `client` is held by value, so the shared record
// stays alive while the coroutine is suspended.
Task<Result<std::string, DatabricksError>> databricks_http_send(std::shared_ptr<DatabricksClient> client, std::string message,
                                                                std::shared_ptr<results::AnswerBudget> held) {
  if (!held) held = std::make_shared<results::AnswerBudget>();
  for (std::uint32_t attempt = 0;;) {
    // Tested before each send, so the 60th unavailable answer is still followed by its pause
    // before the call gives up: 60 pauses of 5 seconds, about 5 minutes besides the time of the
    // requests.
    if (attempt >= send_attempts)
      co_return Unexpected(DatabricksError::http_message("warehouse did not become available within the retry window"));
    ++attempt;
    http::Request request;
    request.method = "POST";
    request.url = client->endpoint;
    request.headers = {{"Content-Type", "application/x-thrift"}, {"Authorization", "Bearer " + client->token}};
    // Copied rather than moved, because a retry has to send the same bytes again.
    request.body = message;
    // Asked anew on each attempt, since the bodies of earlier attempts are also put to `held`
    // below, whatever their status.
    request.max_body_bytes = held->room();
    auto response = co_await client->http.send(std::move(request));
    // Has to precede the general error case, which would report an answer over the limit as an
    // ordinary HTTP failure.
    if (!response && response.error().is_too_large())
      co_return Unexpected(DatabricksError(DatabricksErrorKind::AnswerTooLarge, held->failure()));
    if (!response) co_return Unexpected(DatabricksError::http(response.error()));
    if (!held->take(response->body.size()))
      co_return Unexpected(DatabricksError(DatabricksErrorKind::AnswerTooLarge, held->failure()));
    if (response->is_success()) co_return std::move(response->body);
    // Error bodies may be in any encoding; the lossy decoding keeps the error text valid UTF-8.
    std::string body = core::decode_utf8_lossy(response->body);
    // Both conditions are needed: a 503 without the marker is final and falls through to the error
    // below.
    if (response->status == 503 && body.find(unavailable_marker) != std::string::npos) {
      co_await client->clock->sleep(unavailable_pause);
      continue;
    }
    co_return Unexpected(DatabricksError::http_message("HTTP " + core::http_status_text(response->status) + ": " + body));
  }
}

DatabricksError thrift_failure(ThriftError error) { return DatabricksError::thrift(std::string(error.text())); }

DatabricksError no_success_field(std::string_view name) {
  return DatabricksError::thrift("no success field in response for " + std::string(name));
}

// Each step runs only if the one before it succeeded, so `written` ends up holding the first
// failure and a partly written message is never returned.
Result<std::string, DatabricksError> encode_call(std::string_view name, std::int32_t sequence, const RequestWriter& write) {
  ThriftWriter writer;
  auto written = writer.message_begin(name, MessageType::Call, sequence);
  if (written) written = writer.field(ThriftType::Struct, 1);
  if (written) written = write(writer);
  // Ends the argument record only. `write` must already have written the stop byte of the request
  // struct itself, or this one would close the request and leave the record open.
  if (written) written = writer.stop();
  if (!written) return Unexpected(thrift_failure(written.error()));
  return std::move(writer).take();
}

// The sequence id is checked before the message type, so an exception that belongs to another call
// is reported as out of sequence, not as this call's failure. Without a `sequence` that check is
// left out.
Result<void, DatabricksError> open_reply(std::string_view name, ThriftReader& reader, std::optional<std::int32_t> sequence) {
  auto header = reader.message_begin();
  if (!header) return Unexpected(DatabricksError::thrift("read message begin: " + std::string(header.error().text())));
  // Another call's reply (a stale one on a reused connection, or a server's confusion) must not
  // pass for this call's.
  if (sequence && header->sequence != *sequence)
    return Unexpected(DatabricksError::thrift(
        fmt::format("out of sequence response for {}: expected {}, got {}", name, *sequence, header->sequence)));
  // On success the reader stands at the first field header of the result record, where
  // decode_reply goes on.
  if (header->type != MessageType::Exception) return {};
  // The server's message is field 1; anything unreadable leaves it empty.
  std::string message;
  // From here the call fails in every case; the loop only decides which text the error carries. If
  // field 1 occurs twice, the later one wins.
  for (;;) {
    auto field = reader.field();
    if (!field) {
      message.clear();
      break;
    }
    if (field->is_stop()) break;
    if (field->id == 1) {
      auto text = reader.string();
      if (!text) {
        message.clear();
        break;
      }
      message = std::move(*text);
    } else if (!reader.skip(field->type)) {
      // Drops a message that was already read, too, when a later field turns out to be unreadable.
      message.clear();
      break;
    }
  }
  return Unexpected(DatabricksError::thrift("server exception for " + std::string(name) + ": " + message));
}

}  // namespace tessalune::databricks
