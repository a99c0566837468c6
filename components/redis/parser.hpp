#pragma once
// The streaming RESP3 reader. Bytes are fed as they arrive; `next()` hands out each reply once
// it is whole and answers none (not an error) while more bytes are needed. The reader keeps its
// place between calls: the aggregates being filled sit on a stack with the count each still
// waits for, so a large reply arriving in many pieces is read once, never re-scanned.
//
// Limits (each refused with a protocol error that names it; after an error the reader is
// spent, since the stream is out of step from there on):
// - a header line (type byte to CR LF) is at most `max_line` bytes;
// - a blob is at most `max_blob` bytes;
// - aggregates nest at most `max_depth` deep;
// - an aggregate announces at most `max_count` elements; memory is reserved only for what the
//   buffered bytes could hold, never for the announced count.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "redis/reply.hpp"

namespace tessalune::redis {

inline constexpr std::size_t max_line = 64 * 1024;             // numbers and simple strings are short
inline constexpr std::size_t max_blob = 512ull * 1024 * 1024;  // the server's own default bulk limit
inline constexpr std::size_t max_depth = 512;                  // nesting deeper than this is refused
inline constexpr std::int64_t max_count = 1ll << 32;           // more elements than a server keeps in one key

class RespParser {
 public:
  // Appends bytes to what is buffered.
  void feed(std::string_view bytes);
  // The next whole reply, none when the buffered bytes end inside one, or the protocol error.
  [[nodiscard]] Result<std::optional<Reply>, std::string> next();
  // True when nothing is buffered and no reply is half read.
  [[nodiscard]] bool idle() const noexcept { return stack_.empty() && pos_ == buffer_.size(); }

 private:
  struct Frame {
    Reply reply;
    std::int64_t remaining;  // elements still to come
  };
  // Reads one element at pos_: a finished scalar or empty aggregate in `out`, a frame pushed, or
  // none when more bytes are needed.
  Result<bool, std::string> read_element(std::optional<Reply>& out);
  // Hands a finished element to the frame on top of the stack (or out, at the top level).
  std::optional<Reply> complete(Reply reply);
  void compact();

  std::string buffer_;
  std::size_t pos_ = 0;
  std::vector<Frame> stack_;
  std::optional<std::string> failed_;
};

// The bytes of one command in the request form: an array of blob strings.
void encode_command(std::string& out, const std::vector<std::string>& args);

}  // namespace tessalune::redis
