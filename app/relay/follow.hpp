#pragma once
// The request path that the whole-body and the streamed relay share (inside the relay only).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/relay/fetch.hpp"
#include "http/error.hpp"
#include "http/headers.hpp"

namespace tessalune::relay::detail {

// Where the final answer of a call goes; the answers of redirect hops never reach it. The
// callbacks run on the HTTP client's strand and must not block.
struct FinalSink {
  std::function<bool(std::uint16_t status, const http::Headers& headers)> on_head;  // false stops the transfer
  std::function<bool(std::string_view piece)> on_piece;                             // false stops the transfer
  // Why the sink stopped the transfer, as the page reads it; nothing when it did not.
  std::function<std::optional<std::string>(std::string_view url)> stop_reason;
};

// A failure as the page reads it: "HTTP request failed: ..." before the final head,
// "Failed to read HTTP response: ..." after it.
[[nodiscard]] std::string failure_text(const http::HttpError& error);

// "Failed to read HTTP response: the body is larger than {limit} bytes" (with the URL).
[[nodiscard]] std::string too_large_text(std::size_t limit, std::string_view url);

// One call: a client of its own, redirects followed here (credential fields held back once a
// hop leaves the first origin), the time limit over the whole chain. Succeeds with the final
// answer's status once its body has ended. Cancelling the awaiting coroutine aborts the
// transfer and closes its connection.
[[nodiscard]] Task<Result<std::uint16_t, std::string>> follow(FetchRequest request, FetchLimits limits,
                                                              std::shared_ptr<FinalSink> sink);

}  // namespace tessalune::relay::detail
