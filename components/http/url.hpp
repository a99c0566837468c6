#pragma once
// The URL checks the HTTP clients make before anything is sent: the URL parser's own words when
// a text is not an absolute URL, and the URL as the parser writes it back.
#include <optional>
#include <string>

#include "core/result.hpp"

namespace tessalune::http {

// Why `url` is not an absolute URL, in the parser's words; none when it is one.
[[nodiscard]] std::optional<std::string> url_parse_error(const std::string& url);

// `text` as the parser writes it back (default port left out), or the parser's complaint.
[[nodiscard]] Result<std::string, std::string> written_url(const std::string& text);

}  // namespace tessalune::http
