#pragma once
// The streamed HTTP relay's commands: `fetch_stream` makes the request a page asks for and
// answers the head; the body follows as "fetch-stream" events to the calling window, one per
// piece as it arrives; `cancel_fetch_stream` aborts it upstream at once.
//
// The page names each stream itself (its "stream" argument, unique within the window) and
// listens before it calls, so no event can go out before the page hears it. The events:
//
//   {"id": stream, "seq": n, "chunk": base64 bytes}    a piece of the body, in order from 0
//   {"id": stream, "seq": n, "done": true}              the body ended
//   {"id": stream, "seq": n, "error": text}             the body broke off: "Failed to read HTTP response: ..."
//
// "seq" counts the stream's events, so a page that misses one (an event channel that dropped
// it) knows its body is incomplete. Nothing of the request (its URL, fields or body, where
// the keys are) ever goes into an event or an error text. A stream that the page cancels, or
// whose window closes, ends without further events.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/invocation.hpp"

namespace tessalune::relay {
class FetchStream;
}

namespace tessalune::app {

// Running streams by window and name. The lock is held for one insert or removal only.
class FetchStreams {
 public:
  // False when the window already runs a stream of that name.
  bool insert(const std::string& label, const std::string& id, std::shared_ptr<relay::FetchStream> stream);
  bool contains(const std::string& label, const std::string& id) const;
  std::shared_ptr<relay::FetchStream> take(const std::string& label, const std::string& id);
  // Removes the entry only while it still holds `stream`.
  void remove(const std::string& label, const std::string& id, const relay::FetchStream* stream);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<relay::FetchStream>> streams_;
};

std::shared_ptr<FetchStreams> fetch_streams_state(platform::App& app);

namespace commands {

Task<Answer> fetch_stream(Invocation in);
Task<Answer> cancel_fetch_stream(Invocation in);

}  // namespace commands

}  // namespace tessalune::app
