#pragma once
// PgError: the one error of the PostgreSQL client. Ten kinds, each with a fixed text form;
// `display()` is the text the user reads (the engine layer adds nothing in front).
//
// | kind     | text shown                              |
// |----------|-----------------------------------------|
// | Io       | "IO error: {}"                          |
// | Tls      | "TLS error: {}"  (context ", " cause)   |
// | Proxy    | the tunnel's own text                   |
// | Codec    | "Codec error: {}"                       |
// | Message  | "Message error: {}"                     |
// | Server   | "{}" (the rendered ErrorResponse)       |
// | Base64   | "Base64 error: {}" (the field name)     |
// | Utf8     | "UTF-8 error: '{}' {}"                  |
// | Hmac     | "Hmac::<Sha256> error: invalid length"  |
// | Saslprep | "saslprep error: {}"                    |
//
// Only a Server error proves the session is still in step with the server; after any other
// kind the stream may sit in the middle of an exchange.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessalune::pgsq {

enum class PgErrorKind : std::uint8_t { Io, Tls, Proxy, Codec, Message, Server, Base64, Utf8, Hmac, Saslprep };

class PgError {
 public:
  PgError(PgErrorKind kind, std::string text, std::string context = {})
      : kind_(kind), text_(std::move(text)), context_(std::move(context)) {}

  static PgError io(std::string text) { return {PgErrorKind::Io, std::move(text)}; }
  static PgError codec(std::string text) { return {PgErrorKind::Codec, std::move(text)}; }
  static PgError message(std::string text) { return {PgErrorKind::Message, std::move(text)}; }
  static PgError proxy(std::string tunnel_text) { return {PgErrorKind::Proxy, std::move(tunnel_text)}; }

  [[nodiscard]] PgErrorKind kind() const { return kind_; }
  [[nodiscard]] bool is_server() const { return kind_ == PgErrorKind::Server; }
  // The payload: the I/O or codec text, the TLS text, the field name, the decoder text...
  [[nodiscard]] const std::string& text() const { return text_; }
  // The text the user reads.
  [[nodiscard]] std::string display() const;

 private:
  PgErrorKind kind_;
  std::string text_;
  std::string context_;  // Utf8 only: which protocol value failed
};

// One field of an ErrorResponse or NoticeResponse: its code byte and its value.
struct PgErrorField {
  char code = 0;
  std::string value;
};

// TLS-kind error: the context, a comma and a blank, then the cause's text.
[[nodiscard]] PgError pg_error_new(std::string_view context, std::string_view cause);

// Server-kind error: every field but V as "Label: value", joined by ", ", in server order.
[[nodiscard]] PgError pg_error_response_text(std::vector<PgErrorField> fields);

struct BackendMessage;

// Message-kind error "expected '{}' but received '{}'" with the message's debug rendering.
[[nodiscard]] PgError pg_unexpected_message(std::string_view expected, const BackendMessage& received);

}  // namespace tessalune::pgsq
