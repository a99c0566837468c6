#pragma once
// The errors of the SQL Server client, in thirteen kinds with fixed text forms:
//
// | kind          | text shown                                                          |
// |---------------|---------------------------------------------------------------------|
// | Io            | "An error occured during the attempt of performing I/O: {}"         |
// | Protocol      | "Protocol error: {}"                                                |
// | Encoding      | "Encoding error: {}"                                                |
// | Conversion    | "Conversion error: {}"                                              |
// | Utf8          | "UTF-8 error"                                                       |
// | Utf16         | "UTF-16 error"                                                      |
// | ParseInt      | "Error parsing an integer: {}"                                      |
// | Server        | "Token error: {}" with the server's error token (see TokenError)    |
// | Tls           | "Error forming TLS connection: {}"                                  |
// | Routing       | "Server requested a connection to an alternative address: `{}:{}`"  |
// | BulkInput     | "BULK UPLOAD input failure: {}"                                     |
// | Unimplemented | "Unimplemented: {}"                                                 |
// | Encryption    | "Server does not allow the requested encryption level."            |
//
// Io and Protocol errors mean the connection itself broke or went out of step; every other
// kind leaves the connection as it was.
#include <cstdint>
#include <string>
#include <utility>

namespace tessalune::mssql {

enum class MsSqlErrorKind : std::uint8_t {
  Io,
  Protocol,
  Encoding,
  Conversion,
  Utf8,
  Utf16,
  ParseInt,
  Server,
  Tls,
  Routing,
  BulkInput,
  Unimplemented,
  Encryption,      // the server would not encrypt the connection
  AnswerTooLarge,  // the result outgrew the answer memory limit; the text says so whole
  Cancelled        // the statement was stopped by an attention (Stop, or the window closing)
};

// One ERROR token of the server's response.
struct TokenError {
  std::int32_t code = 0;
  std::uint8_t state = 0;
  std::uint8_t class_ = 0;
  std::string message;
  std::string server;
  std::string procedure;
  std::uint32_t line = 0;
  // "'{}' on server {} executing {} on line {} (code: {}, state: {}, class: {})"
  [[nodiscard]] std::string display() const;
};

class MsSqlError {
 public:
  MsSqlError(MsSqlErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  [[nodiscard]] static MsSqlError io(std::string system_message) { return {MsSqlErrorKind::Io, std::move(system_message)}; }
  [[nodiscard]] static MsSqlError protocol(std::string text) { return {MsSqlErrorKind::Protocol, std::move(text)}; }
  [[nodiscard]] static MsSqlError conversion(std::string text) { return {MsSqlErrorKind::Conversion, std::move(text)}; }
  [[nodiscard]] static MsSqlError cancelled() { return {MsSqlErrorKind::Cancelled, ""}; }
  [[nodiscard]] static MsSqlError answer_too_large(std::string text) { return {MsSqlErrorKind::AnswerTooLarge, std::move(text)}; }
  [[nodiscard]] static MsSqlError tls(std::string text) { return {MsSqlErrorKind::Tls, std::move(text)}; }
  [[nodiscard]] static MsSqlError unimplemented(std::string text) { return {MsSqlErrorKind::Unimplemented, std::move(text)}; }
  [[nodiscard]] static MsSqlError server(TokenError token) {
    MsSqlError e{MsSqlErrorKind::Server, token.display()};
    e.code_ = token.code;
    return e;
  }
  // `host` and `port` are kept apart so the text has one form.
  [[nodiscard]] static MsSqlError routing(const std::string& host, std::uint16_t port);

  [[nodiscard]] MsSqlErrorKind kind() const noexcept { return kind_; }
  // The server's error number (Server kind only; 0 otherwise).
  [[nodiscard]] std::int32_t code() const noexcept { return code_; }
  // The text the user reads.
  [[nodiscard]] std::string display() const;
  // True when the connection that met this error can no longer be used: it broke (I/O) or
  // went out of step with the server (Protocol).
  [[nodiscard]] bool breaks_connection() const noexcept {
    return kind_ == MsSqlErrorKind::Io || kind_ == MsSqlErrorKind::Protocol;
  }

 private:
  MsSqlErrorKind kind_;
  std::string detail_;
  std::int32_t code_ = 0;
};

}  // namespace tessalune::mssql
