#pragma once
// QuenbaseError: every failure of the Quenbase client, one display text per kind. The engine
// layer carries it as it is and shows `display()` without a prefix.
//
// | kind                 | display                                                |
// |----------------------|--------------------------------------------------------|
// | AsyncRuntime         | "Async Runtime Error: {}" (the hashing task failed)    |
// | Io                   | "IO Error: {}" (the stream's or our own text)          |
// | Utf8                 | "UTF-8 Error: {}" (the decoder's description)          |
// | Varint               | "Varint Error"                                         |
// | InvalidArgon2Params  | "Invalid Argon2 Params"                                |
// | Argon2               | "Argon2 Error: {}"                                     |
// | UnknownStatus        | "Unknown Status: {}"                                   |
// | UnknownValue         | "Unknown Value: {}"                                    |
// | InvalidValuesLength  | "Invalid query values length: values {}, columns {}"   |
// | UnsupportedVersion   | "Unsupported Version: Version { major: M, minor: N }"  |
// | Response             | "Response: {}" (the server's message)                  |
// | NonUtf8Text          | "Only UTF-8 'TEXT' value is supported"                 |
// | AnswerTooLarge       | the answer memory limit's text (results/limit.hpp)     |
//
// An Io error also says which kind of stream failure it was, so that the connection can tell
// a broken link (worth reconnecting) from anything else.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/system/error_code.hpp>

#include "core/failure.hpp"

namespace tessalune::quenbase {

enum class QuenbaseErrorKind : std::uint8_t {
  AsyncRuntime,
  Io,
  Utf8,
  Varint,
  InvalidArgon2Params,
  Argon2,
  UnknownStatus,
  UnknownValue,
  InvalidValuesLength,
  UnsupportedVersion,
  Response,
  NonUtf8Text,
  AnswerTooLarge
};

// What an Io error stands for. The first eight are the link failures after which a connection
// is opened again; the others leave it alone.
enum class IoKind : std::uint8_t {
  ConnectionRefused,
  ConnectionReset,
  HostUnreachable,
  NetworkUnreachable,
  ConnectionAborted,
  BrokenPipe,
  TimedOut,
  UnexpectedEof,
  WriteZero,
  InvalidData,
  InvalidInput,
  Other
};

class QuenbaseError : public core::EngineFailure<QuenbaseErrorKind> {
 public:
  using EngineFailure::EngineFailure;

  [[nodiscard]] static QuenbaseError io(IoKind kind, std::string text);
  // A stream failure reported by the operating system or the I/O library, by its own text.
  [[nodiscard]] static QuenbaseError io(const boost::system::error_code& ec);
  [[nodiscard]] static QuenbaseError unexpected_eof() { return io(IoKind::UnexpectedEof, "unexpected end of file"); }
  [[nodiscard]] static QuenbaseError early_eof() { return io(IoKind::UnexpectedEof, "early eof"); }
  [[nodiscard]] static QuenbaseError utf8(std::string description) {
    return QuenbaseError(QuenbaseErrorKind::Utf8, {std::move(description)});
  }
  [[nodiscard]] static QuenbaseError argon2(std::string text) {
    return QuenbaseError(QuenbaseErrorKind::Argon2, {std::move(text)});
  }
  [[nodiscard]] static QuenbaseError response(std::string message) {
    return QuenbaseError(QuenbaseErrorKind::Response, {std::move(message)});
  }
  [[nodiscard]] static QuenbaseError answer_too_large(std::string text) {
    return QuenbaseError(QuenbaseErrorKind::AnswerTooLarge, {std::move(text)});
  }
  [[nodiscard]] static QuenbaseError unknown_status(std::uint8_t byte);
  [[nodiscard]] static QuenbaseError unknown_value(std::uint8_t byte);
  [[nodiscard]] static QuenbaseError invalid_values_length(std::uint64_t values, std::uint64_t columns);
  [[nodiscard]] static QuenbaseError unsupported_version(std::uint8_t major, std::uint8_t minor);

  [[nodiscard]] IoKind io_kind() const noexcept { return io_kind_; }
  // An Io error of a broken link: refused, reset, unreachable host or network, aborted, broken
  // pipe, timed out, or the stream's end.
  [[nodiscard]] bool is_link_failure() const noexcept;
  [[nodiscard]] std::string display() const;

 private:
  IoKind io_kind_ = IoKind::Other;
};

}  // namespace tessalune::quenbase
