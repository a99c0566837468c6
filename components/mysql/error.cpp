#include "mysql/error.hpp"

#include <fmt/format.h>

namespace tessalune::mysql {

namespace {

// Client-library numbers: the classic range and the library's own extension range.
constexpr unsigned client_first = 2000, client_last = 2999;
constexpr unsigned extension_first = 5000, extension_last = 5999;

// Client-library numbers that mean the link itself failed.
bool is_link_failure(unsigned code) {
  switch (code) {
    case 2001:  // cannot create a socket
    case 2002:  // cannot connect
    case 2003:  // cannot connect to the host
    case 2004:  // cannot create a TCP socket
    case 2005:  // unknown host
    case 2006:  // server has gone away
    case 2011:  // TCP connection
    case 2012:  // handshake failed
    case 2013:  // lost connection during a query
    case 2026:  // TLS connection error
    case 2055:  // lost connection, extended
    case 5013:  // read error
    case 5014:  // write error
    case 5015:  // cannot uncompress a packet
      return true;
    default: return false;
  }
}

// Server numbers sent just before the server closes the session.
constexpr std::uint32_t server_shutdown = 1053;
constexpr std::uint32_t connection_killed = 1927;

}  // namespace

// The library's text follows its kind's prefix bare: the server's messages end in quoted names
// ("Duplicate column name 'price'") that a quote of our own around them would garble.
std::string MySqlError::display() const {
  switch (kind_) {
    case MySqlErrorKind::Driver: return fmt::format("Driver error: {}", text_);
    case MySqlErrorKind::Io: return fmt::format("Input/output error: {}", text_);
    case MySqlErrorKind::Other: return fmt::format("Other error: {}", text_);
    case MySqlErrorKind::Server: return fmt::format("Server error: {}", text_);
    case MySqlErrorKind::Url: return fmt::format("URL error: {}", text_);
    case MySqlErrorKind::AnswerTooLarge: return text_;
  }
  return text_;
}

bool MySqlError::breaks_connection() const {
  if (breaks_) return true;
  switch (kind_) {
    case MySqlErrorKind::Driver:
    case MySqlErrorKind::Io: return true;
    case MySqlErrorKind::Server: return code_ == server_shutdown || code_ == connection_killed;
    case MySqlErrorKind::Other:
    case MySqlErrorKind::Url:
    case MySqlErrorKind::AnswerTooLarge: return false;
  }
  return false;
}

MySqlError mysql_error_from_library(unsigned errno_code, std::string_view sqlstate, std::string_view message) {
  const bool client = (errno_code >= client_first && errno_code <= client_last) ||
                      (errno_code >= extension_first && errno_code <= extension_last);
  if (client) {
    if (is_link_failure(errno_code)) return MySqlError::io(std::string(message));
    return MySqlError::driver(std::string(message));
  }
  return MySqlError::server(fmt::format("ERROR {} ({}): {}", errno_code, sqlstate, message), errno_code);
}

std::string MySqlValueError::display() const {
  switch (kind_) {
    case Kind::InvalidUtf8: return fmt::format("invalid UTF-8: {}", detail_);
    case Kind::ParseInt: return fmt::format("parse int: {}", detail_);
    case Kind::ParseFloat: return fmt::format("parse float: {}", detail_);
    case Kind::ParseJson: return fmt::format("parse JSON: {}", detail_);
    case Kind::ParseGeometry: return fmt::format("parse geometry: {}", detail_);
  }
  return detail_;
}

}  // namespace tessalune::mysql
