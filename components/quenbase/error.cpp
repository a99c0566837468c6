/*
 * Builds Quenbase errors and renders them as text. The factories store a kind with its placeholder
 * values as strings, and display() passes the error and the table of texts to
 * core::render_failure. A stream failure is first sorted by kind_of into an IoKind, which
 * is_link_failure() later reads to tell a broken link from other trouble. Both the table and that
 * test depend on the enumerator order in the header.
 */
#include "quenbase/error.hpp"

#include <array>
#include <cerrno>
#include <string_view>

#include <boost/asio/error.hpp>
#include <fmt/format.h>

namespace tessalune::quenbase {

namespace {

IoKind kind_of(const boost::system::error_code& ec) {
  namespace error = boost::asio::error;
  if (ec == error::eof) return IoKind::UnexpectedEof;
  // A number has meaning only within its category, so a code from elsewhere, such as Asio's own,
  // must not reach the errno comparison below.
  if (ec.category() != boost::system::system_category() && ec.category() != boost::system::generic_category())
    return IoKind::Other;
  switch (ec.value()) {
    case ECONNREFUSED: return IoKind::ConnectionRefused;
    case ECONNRESET: return IoKind::ConnectionReset;
    case EHOSTUNREACH: return IoKind::HostUnreachable;
    case ENETUNREACH: return IoKind::NetworkUnreachable;
    case ECONNABORTED: return IoKind::ConnectionAborted;
    case EPIPE: return IoKind::BrokenPipe;
    case ETIMEDOUT: return IoKind::TimedOut;
    default: return IoKind::Other;
  }
}

}  // namespace

QuenbaseError QuenbaseError::io(IoKind kind, std::string text) {
  QuenbaseError e(QuenbaseErrorKind::Io, {std::move(text)});
  // Construction leaves io_kind_ at Other, so the actual kind is set afterwards.
  e.io_kind_ = kind;
  return e;
}

QuenbaseError QuenbaseError::io(const boost::system::error_code& ec) {
  // Caught before kind_of so that the end of the stream reads "unexpected end of file", as from
  // unexpected_eof(), and not in Asio's wording.
  if (ec == boost::asio::error::eof) return unexpected_eof();
  return io(kind_of(ec), ec.message());
}

QuenbaseError QuenbaseError::unknown_status(std::uint8_t byte) {
  // The byte is shown as a decimal number, not as a character: 9 gives "Unknown Status: 9".
  return QuenbaseError(QuenbaseErrorKind::UnknownStatus, {std::to_string(byte)});
}
QuenbaseError QuenbaseError::unknown_value(std::uint8_t byte) {
  return QuenbaseError(QuenbaseErrorKind::UnknownValue, {std::to_string(byte)});
}
QuenbaseError QuenbaseError::invalid_values_length(std::uint64_t values, std::uint64_t columns) {
  return QuenbaseError(QuenbaseErrorKind::InvalidValuesLength, {std::to_string(values), std::to_string(columns)});
}
QuenbaseError QuenbaseError::unsupported_version(std::uint8_t major, std::uint8_t minor) {
  // The version record in its structural form: Version { major: 1, minor: 2 }.
  return QuenbaseError(QuenbaseErrorKind::UnsupportedVersion, {fmt::format("Version {{ major: {}, minor: {} }}", major, minor)});
}

bool QuenbaseError::is_link_failure() const noexcept {
  // Relies on the link failures standing first in IoKind: UnexpectedEof (7) passes, WriteZero (8)
  // does not. An enumerator inserted before UnexpectedEof would count as a link failure too.
  return kind_ == QuenbaseErrorKind::Io &&
         static_cast<std::uint8_t>(io_kind_) <= static_cast<std::uint8_t>(IoKind::UnexpectedEof);
}

std::string QuenbaseError::display() const {
  // The texts follow the order of QuenbaseErrorKind. Leaving one out would still compile: later
  // texts would move up by one and the last entry would be an empty view.
  static constexpr std::array<std::string_view, 13> texts{"Async Runtime Error: {}",
                                                          "IO Error: {}",
                                                          "UTF-8 Error: {}",
                                                          "Varint Error",
                                                          "Invalid Argon2 Params",
                                                          "Argon2 Error: {}",
                                                          "Unknown Status: {}",
                                                          "Unknown Value: {}",
                                                          "Invalid query values length: values {}, columns {}",
                                                          "Unsupported Version: {}",
                                                          "Response: {}",
                                                          "Only UTF-8 'TEXT' value is supported",
                                                          core::bare_failure};
  return core::render_failure(*this, texts);
}

}  // namespace tessalune::quenbase
