#pragma once
// One connection's client record and the exchange every call makes with the warehouse: the
// encoded call POSTed to the endpoint with the bearer token, the reply body decoded.
//
// The transport rides out a warehouse that is still starting: while it answers 503 with
// "TEMPORARILY_UNAVAILABLE" in the body, the same bytes (sequence id included) go again after
// 5 seconds, at most 60 times in all. Every other failure ends the call at once: a non-2xx
// status with "HTTP {code} {reason}: {body}", a failure below HTTP with the HTTP client's own.
//
// The exchange (`databricks_thrift_call`) numbers each message from the client's counter (the
// first is 1; a failed exchange still uses its number), wraps the request as field 1 of the
// call's argument record, and reads field 0 of the reply's result record with the call's
// reader. A reply must carry its call's sequence id, else it is another call's answer and fails
// with "out of sequence response for {call}: expected {id}, got {id}" (names are not
// compared); an EXCEPTION reply fails with "server exception for {call}: {message}", a result
// without field 0 with "no success field in response for {call}", an unreadable head with
// "read message begin: {reason}".
//
// A reply body counts against the program's answer memory limit while it arrives, in the
// share the caller gives (a statement's, for its result pages); past the limit the call fails
// with the limit's text (AnswerTooLarge).
//
// Waiting goes through the client's Clock, so tests run the pauses and deadlines in virtual
// time.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "core/result.hpp"
#include "core/task.hpp"
#include "databricks/error.hpp"
#include "databricks/thrift.hpp"
#include "http/client.hpp"
#include "results/limit.hpp"

namespace tessalune::databricks {

// Time as the client sees it: a steady clock and a pause.
class Clock {
 public:
  virtual ~Clock() = default;
  [[nodiscard]] virtual std::chrono::steady_clock::time_point now() = 0;
  [[nodiscard]] virtual Task<void> sleep(std::chrono::milliseconds duration) = 0;
};

// The steady clock and a timer of the awaiting coroutine's executor.
[[nodiscard]] std::shared_ptr<Clock> system_clock();

inline constexpr std::uint32_t send_attempts = 60;
inline constexpr std::chrono::milliseconds unavailable_pause{5000};

// What every call of one connection needs; shared by the session and its background closes.
struct DatabricksClient {
  DatabricksClient(std::string endpoint_url, std::string bearer, http::Client client, std::shared_ptr<Clock> time,
                   boost::asio::any_io_executor run_on)
      : endpoint(std::move(endpoint_url)),
        token(std::move(bearer)),
        http(std::move(client)),
        clock(std::move(time)),
        executor(std::move(run_on)) {}

  std::string endpoint;
  std::string token;  // sent as the bearer token, never shown
  http::Client http;
  std::shared_ptr<Clock> clock;
  boost::asio::any_io_executor executor;  // where the background closes run
  std::atomic<std::int32_t> sequence{1};

  // The next message's sequence id; the counter wraps round at the 32-bit limit.
  std::int32_t next_sequence() noexcept { return sequence.fetch_add(1); }
};

// POSTs `message` and answers the reply body, counted in `held` (none: a share of its own,
// given back as the call ends).
[[nodiscard]] Task<Result<std::string, DatabricksError>> databricks_http_send(
    std::shared_ptr<DatabricksClient> client, std::string message, std::shared_ptr<results::AnswerBudget> held = nullptr);

using RequestWriter = std::function<ThriftResult<void>(ThriftWriter&)>;
template <class Resp>
using ResponseReader = ThriftResult<Resp> (*)(ThriftReader&);

// The call message: header, argument record holding the request as field 1, stop bytes.
[[nodiscard]] Result<std::string, DatabricksError> encode_call(std::string_view name, std::int32_t sequence,
                                                               const RequestWriter& write);
// Reads the reply's head; an EXCEPTION, or a sequence id other than `sequence` (when given),
// fails here. The reader is left at the result record.
[[nodiscard]] Result<void, DatabricksError> open_reply(std::string_view name, ThriftReader& reader,
                                                       std::optional<std::int32_t> sequence = std::nullopt);
[[nodiscard]] DatabricksError no_success_field(std::string_view name);
[[nodiscard]] DatabricksError thrift_failure(ThriftError error);

// The response record in field 0 of a reply body.
template <class Resp>
Result<Resp, DatabricksError> decode_reply(std::string_view name, std::string_view body, ResponseReader<Resp> read,
                                           std::optional<std::int32_t> sequence = std::nullopt) {
  ThriftReader reader(body);
  if (auto opened = open_reply(name, reader, sequence); !opened) return Unexpected(std::move(opened.error()));
  std::optional<Resp> success;
  for (;;) {
    auto header = reader.field();
    if (!header) return Unexpected(thrift_failure(header.error()));
    if (header->is_stop()) break;
    if (header->id == 0) {
      auto value = read(reader);
      if (!value) return Unexpected(thrift_failure(value.error()));
      success = std::move(*value);
    } else if (auto skipped = reader.skip(header->type); !skipped) {
      return Unexpected(thrift_failure(skipped.error()));
    }
  }
  if (!success) return Unexpected(no_success_field(name));
  return std::move(*success);
}

// One exchange of the call `name`; its reply body counts in `held` (see databricks_http_send).
template <class Resp>
Task<Result<Resp, DatabricksError>> databricks_thrift_call(std::shared_ptr<DatabricksClient> client, std::string name,
                                                           RequestWriter write, ResponseReader<Resp> read,
                                                           std::shared_ptr<results::AnswerBudget> held = nullptr) {
  const std::int32_t sequence = client->next_sequence();
  auto message = encode_call(name, sequence, write);
  if (!message) co_return Unexpected(std::move(message.error()));
  auto body = co_await databricks_http_send(client, std::move(*message), std::move(held));
  if (!body) co_return Unexpected(std::move(body.error()));
  co_return decode_reply<Resp>(name, *body, read, sequence);
}

}  // namespace tessalune::databricks
