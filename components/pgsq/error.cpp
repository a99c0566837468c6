/*
 * Builds the client's errors and turns each into the text a user reads. The builder functions
 * compose the payload once, and the kind they set decides which prefix display() adds later.
 * Server and Proxy payloads get no prefix, so their text must be complete when the error is made.
 */
#include "pgsq/error.hpp"

#include <fmt/format.h>

#include "pgsq/message.hpp"

namespace tessalune::pgsq {
namespace {

// Case matters: 'S' is the severity but 's' the schema, 'C' the code but 'c' the column.
std::string_view field_label(char code) {
  switch (code) {
    case 'S': return "Severity";
    case 'C': return "Code";
    case 'M': return "Message";
    case 'D': return "Detail";
    case 'H': return "Hint";
    case 'P': return "Position";
    case 'p': return "InternalPosition";
    case 'q': return "InternalQuery";
    case 'W': return "Where";
    case 's': return "Schema";
    case 't': return "Table";
    case 'c': return "Column";
    case 'd': return "Data type";
    case 'n': return "Constraint";
    case 'F': return "File";
    case 'L': return "Line";
    case 'R': return "Routine";
    default: return "Unknown";
  }
}

}  // namespace

std::string PgError::display() const {
  switch (kind_) {
    case PgErrorKind::Io: return "IO error: " + text_;
    case PgErrorKind::Tls: return "TLS error: " + text_;
    case PgErrorKind::Proxy: return text_;
    case PgErrorKind::Codec: return "Codec error: " + text_;
    case PgErrorKind::Message: return "Message error: " + text_;
    case PgErrorKind::Server: return text_;
    case PgErrorKind::Base64: return "Base64 error: " + text_;
    case PgErrorKind::Utf8: return fmt::format("UTF-8 error: '{}' {}", context_, text_);
    // The payload is ignored for this kind.
    case PgErrorKind::Hmac: return "Hmac::<Sha256> error: invalid length";
    case PgErrorKind::Saslprep: return "saslprep error: " + text_;
  }
  // Reached only if kind_ holds no listed value; without a default case, compilers can warn about
  // an unhandled new kind.
  return text_;
}

PgError pg_error_new(std::string_view context, std::string_view cause) {
  return {PgErrorKind::Tls, fmt::format("{}, {}", context, cause)};
}

PgError pg_error_response_text(std::vector<PgErrorField> fields) {
  std::string text;
  for (auto& field : fields) {
    // V repeats the severity untranslated; S already shows it once.
    if (field.code == 'V') continue;
    // Tests the text, not the index, so a skipped V in first place leaves no leading comma.
    if (!text.empty()) text += ", ";
    text += field_label(field.code);
    text += ": ";
    text += field.value;
  }
  return {PgErrorKind::Server, std::move(text)};
}

PgError pg_unexpected_message(std::string_view expected, const BackendMessage& received) {
  return PgError::message(fmt::format("expected '{}' but received '{}'", expected, debug_render(received)));
}

}  // namespace tessalune::pgsq
