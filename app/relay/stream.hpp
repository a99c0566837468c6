#pragma once
// The streamed form of the HTTP relay: the same request as `fetch` (one client per call,
// redirects and their credential rule, the time limit), but the answer's body is handed on
// piece by piece as it arrives, so a page reading a model's server-sent events sees each one
// when the server writes it.
//
// A stream starts at once on the executor it is given. Its reader waits for the head, then
// takes the body in pieces; whatever arrived while the reader was busy comes as one piece, so
// a slow reader never falls behind by more than the body's size limit. `cancel` (or dropping
// the last handle) aborts the upstream request at once and closes its connection.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "app/relay/fetch.hpp"

namespace tessalune::relay {

// The final answer's status and the fields a page's response shows: all but the ones that
// describe how the body travelled (it is handed on decoded) and the cookies a browser keeps
// from pages too (Set-Cookie).
struct StreamHead {
  std::uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
};

class FetchStream {
 public:
  struct State;

  // Starts the request. Pass named values (g++ 12 and coroutine parameters, see `fetch`).
  [[nodiscard]] static std::shared_ptr<FetchStream> start(boost::asio::any_io_executor executor, FetchRequest request,
                                                          FetchLimits limits);
  ~FetchStream();  // cancels a request still running
  FetchStream(const FetchStream&) = delete;
  FetchStream& operator=(const FetchStream&) = delete;

  // Waits for the final head. Fails with "HTTP request failed: ..." as `fetch` does.
  // One reader at a time: `head` and then `next`, each awaited before the next call.
  [[nodiscard]] Task<Result<StreamHead, std::string>> head();
  // The body's bytes that arrived since the last call, waiting for at least one; an empty
  // text once the body has ended. Fails with "Failed to read HTTP response: ..." when the
  // body breaks off or outgrows the size limit, after every byte that did arrive was taken.
  [[nodiscard]] Task<Result<std::string, std::string>> next();
  // Aborts the upstream request now, from any thread; a waiting reader then fails.
  void cancel();
  [[nodiscard]] bool cancelled() const noexcept;

  explicit FetchStream(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

// {"status":..,"headers":[[name,value],...]}
[[nodiscard]] std::string write_stream_head(const StreamHead& head);

}  // namespace tessalune::relay
