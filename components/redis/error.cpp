/*
 * Picks the sentence by kind; a detail stored with a timeout, Closed or Stopped is not shown.
 */
#include "redis/error.hpp"

#include <fmt/format.h>

namespace tessalune::redis {

std::string RedisError::display() const {
  switch (kind_) {
    case RedisErrorKind::Io: return fmt::format("I/O error: {}", detail_);
    case RedisErrorKind::Tls: return fmt::format("TLS error: {}", detail_);
    case RedisErrorKind::Protocol: return fmt::format("Protocol error: {}", detail_);
    case RedisErrorKind::ConnectTimeout: return "Connection timed out";
    case RedisErrorKind::ResponseTimeout: return "Response timed out";
    case RedisErrorKind::Closed: return "The server closed the connection";
    case RedisErrorKind::Handshake: return fmt::format("Handshake refused: {}", detail_);
    // Shown without a prefix, so the detail must read as a whole sentence.
    case RedisErrorKind::Refused: return detail_;
    case RedisErrorKind::Stopped: return "Stopped: the command was given up and its connection closed";
  }
  // Reached only by a value outside the enum; having no default lets compilers warn about a kind
  // without a case.
  return detail_;
}

}  // namespace tessalune::redis
