#pragma once
// Turning a response body into text the way browsers do (the WHATWG Encoding Standard): the
// encoding comes from the Content-Type's charset parameter, a byte-order mark overrides it,
// and malformed bytes become U+FFFD. Decoding never fails.
#include <optional>
#include <string>
#include <string_view>

namespace tessalune::relay {

// The encoding's canonical name ("UTF-8", "windows-1252", "Shift_JIS", ...) for a label, as the
// standard's label table gives it: surrounding ASCII white space ignored, ASCII letters
// compared without case. None for a label the table does not know.
[[nodiscard]] std::optional<std::string_view> encoding_for_label(std::string_view label);

// The charset parameter of a Content-Type field value, unquoted. None when the value holds
// bytes other than visible ASCII, spaces and tabs, is no media type (type/subtype followed by
// ;-separated name=value parameters), or has no charset.
[[nodiscard]] std::optional<std::string> charset_parameter(std::string_view content_type);

// The encoding a body is decoded with when it carries no byte-order mark: the charset's,
// else UTF-8. `content_type` is none when the response has no such field.
[[nodiscard]] std::string_view body_encoding(std::optional<std::string_view> content_type);

// Decodes `bytes` with `encoding` (a canonical name), after a UTF-8, UTF-16LE or UTF-16BE
// byte-order mark, which wins over `encoding` and is not part of the text. Gives UTF-8.
[[nodiscard]] std::string decode_body(std::string_view bytes, std::string_view encoding);

}  // namespace tessalune::relay
