#pragma once
// QuenbaseClient: one open, authenticated connection (the buffered stream and nothing else but
// whether it is still in step). One exchange at a time; whoever uses it holds it exclusively.
//
// A reply has no length of its own, so a reply abandoned in the middle (a stream failure, an
// unknown status or value byte, a malformed varint or text, a length above our limits) leaves
// the rest of it in the stream, where the next exchange would read it as its own reply. The
// client marks itself broken then: every later exchange fails at once with an I/O error of the
// broken-pipe kind instead of reading, and the connection opens a new client. Failures that
// come after the whole reply was read (the server's error message, a value count that is not
// a whole number of rows) leave it in step.
#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/task.hpp"
#include "quenbase/error.hpp"
#include "quenbase/stream.hpp"
#include "quenbase/wire.hpp"

namespace tessalune::quenbase {

class QuenbaseClient {
 public:
  explicit QuenbaseClient(std::unique_ptr<QuenbaseTransport> transport) : stream_(std::move(transport)) {}

  // An execute request, then its status.
  Task<Result<void, QuenbaseError>> execute(std::string sql);
  // A query request, its status and, on success, its result set.
  Task<Result<QuenbaseResultSet, QuenbaseError>> query(std::string sql);
  // One batch request with every statement in order, then one status for them all.
  Task<Result<void, QuenbaseError>> batch(std::vector<std::string> statements);
  // The close request; nothing is read back.
  Task<Result<void, QuenbaseError>> close();
  // The close request written without waiting, failure ignored (the last holder letting go).
  void close_without_waiting() noexcept;

  [[nodiscard]] bool broken() const noexcept { return broken_; }
  QuenbaseStream& stream() noexcept { return stream_; }

 private:
  Result<void, QuenbaseError> refuse_if_broken() const;
  // Marks the client broken unless the failure came after its reply was read whole.
  void settle(bool reply_read);

  QuenbaseStream stream_;
  bool broken_ = false;
};

}  // namespace tessalune::quenbase
