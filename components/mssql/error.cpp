/*
 * Turns the client's errors into the text a user reads. A server token is formatted first, and
 * MsSqlError keeps that text as its detail, to which display() adds the prefix of its kind.
 */
#include "mssql/error.hpp"

#include <fmt/format.h>

namespace tessalune::mssql {

// Fields go in unquoted except the message, so an empty procedure leaves two spaces after
// "executing".
std::string TokenError::display() const {
  return fmt::format("'{}' on server {} executing {} on line {} (code: {}, state: {}, class: {})", message, server, procedure,
                     line, code, state, class_);
}

// Host "alt" and port 1444 are stored as "alt:1444"; display() adds the sentence and the
// backquotes.
MsSqlError MsSqlError::routing(const std::string& host, std::uint16_t port) {
  return {MsSqlErrorKind::Routing, fmt::format("{}:{}", host, port)};
}

std::string MsSqlError::display() const {
  // There is no default case, so compilers that check enum switches can point out a newly added
  // kind.
  switch (kind_) {
    case MsSqlErrorKind::AnswerTooLarge: return detail_;
    case MsSqlErrorKind::Cancelled: return "The statement was cancelled.";
    case MsSqlErrorKind::Io: return "An error occured during the attempt of performing I/O: " + detail_;
    case MsSqlErrorKind::Protocol: return "Protocol error: " + detail_;
    case MsSqlErrorKind::Encoding: return "Encoding error: " + detail_;
    case MsSqlErrorKind::Conversion: return "Conversion error: " + detail_;
    case MsSqlErrorKind::Utf8: return "UTF-8 error";
    case MsSqlErrorKind::Utf16: return "UTF-16 error";
    case MsSqlErrorKind::ParseInt: return "Error parsing an integer: " + detail_;
    case MsSqlErrorKind::Server: return "Token error: " + detail_;
    case MsSqlErrorKind::Tls: return "Error forming TLS connection: " + detail_;
    case MsSqlErrorKind::Routing: return "Server requested a connection to an alternative address: `" + detail_ + "`";
    case MsSqlErrorKind::BulkInput: return "BULK UPLOAD input failure: " + detail_;
    case MsSqlErrorKind::Unimplemented: return "Unimplemented: " + detail_;
    case MsSqlErrorKind::Encryption: return "Server does not allow the requested encryption level.";
  }
  // Reached only if kind_ holds a value outside the enumeration.
  return detail_;
}

}  // namespace tessalune::mssql
