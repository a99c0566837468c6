#pragma once
// The errors of the MySQL client.
//
// MySqlError is every failure the client hands out, in five kinds with fixed text forms:
//
// | kind   | text shown                 | what it means for the connection                    |
// |--------|----------------------------|-----------------------------------------------------|
// | Driver | "Driver error: {}"         | the client library lost step with the server        |
// | Io     | "Input/output error: {}"   | the link failed: refused, lost, TLS, name lookup    |
// | Other  | "Other error: {}"          | the client's own refusal (a value it cannot read)   |
// | Server | "Server error: {}"         | the server refused the statement; the session lives |
// | Url    | "URL error: {}"            | the settings cannot be given to the library         |
//
// MySqlValueError is the failure of converting one value; it leaves the client only as the
// text of an Other error.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace tessalune::mysql {

// AnswerTooLarge: the result outgrew the answer memory limit; its text says so whole.
enum class MySqlErrorKind : std::uint8_t { Driver, Io, Other, Server, Url, AnswerTooLarge };

class MySqlError {
 public:
  MySqlError(MySqlErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  static MySqlError driver(std::string text) { return {MySqlErrorKind::Driver, std::move(text)}; }
  static MySqlError io(std::string text) { return {MySqlErrorKind::Io, std::move(text)}; }
  static MySqlError other(std::string text) { return {MySqlErrorKind::Other, std::move(text)}; }
  static MySqlError server(std::string text, std::uint32_t code = 0) {
    MySqlError e{MySqlErrorKind::Server, std::move(text)};
    e.code_ = code;
    return e;
  }
  static MySqlError url(std::string text) { return {MySqlErrorKind::Url, std::move(text)}; }
  static MySqlError answer_too_large(std::string text) { return {MySqlErrorKind::AnswerTooLarge, std::move(text)}; }

  [[nodiscard]] MySqlErrorKind kind() const { return kind_; }
  // The library's own text, without the kind's prefix.
  [[nodiscard]] const std::string& text() const { return text_; }
  // The server's error number (Server kind only; 0 otherwise).
  [[nodiscard]] std::uint32_t code() const { return code_; }
  // The text the user reads.
  [[nodiscard]] std::string display() const;
  // True when the connection that met this error can no longer be trusted: the link failed,
  // the library lost step, or the server said it is ending the session. A refused statement
  // (a typo, a missing table) leaves the session, its transaction and its variables intact.
  [[nodiscard]] bool breaks_connection() const;
  // The same error, from a step whose failure leaves the session in a state the client no
  // longer knows (a read-only guard that did not close): the connection is replaced too.
  [[nodiscard]] MySqlError breaking() && {
    breaks_ = true;
    return std::move(*this);
  }

 private:
  MySqlErrorKind kind_;
  std::string text_;
  std::uint32_t code_ = 0;
  bool breaks_ = false;
};

// The error the client library reports for `errno_code` (its number), `sqlstate` and
// `message`: client-side numbers become Io or Driver, every other number is the server's.
[[nodiscard]] MySqlError mysql_error_from_library(unsigned errno_code, std::string_view sqlstate, std::string_view message);

class MySqlValueError {
 public:
  enum class Kind : std::uint8_t { InvalidUtf8, ParseInt, ParseFloat, ParseJson, ParseGeometry };
  MySqlValueError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  [[nodiscard]] Kind kind() const { return kind_; }
  // "invalid UTF-8: {}", "parse int: {}", "parse float: {}", "parse JSON: {}",
  // "parse geometry: {}".
  [[nodiscard]] std::string display() const;

 private:
  Kind kind_;
  std::string detail_;
};

}  // namespace tessalune::mysql
