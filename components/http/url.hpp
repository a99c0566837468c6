#pragma once
// The URL checks the HTTP clients make before anything is sent: the URL parser's own words when
// a text is not an absolute URL, and the URL as the parser writes it back.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tessalune::http {

// Why `url` is not an absolute URL, in the parser's words; none when it is one.
[[nodiscard]] std::optional<std::string> url_parse_error(const std::string& url);

// `text` as the parser writes it back (default port left out), or the parser's complaint.
[[nodiscard]] Result<std::string, std::string> written_url(const std::string& text);

// Whether `origin` is "http://" or "https://", then 127.0.0.1, [::1] or localhost, then ":"
// and a port (1 to 65535), with nothing after it but "/"s.
[[nodiscard]] bool is_loopback_origin(std::string_view origin);

// The origin of a service's API: the environment variable `variable` when it names a loopback
// origin (a test's or a developer's fake service on this machine), else `public_origin`; no
// trailing "/". Any other value is ignored, so no environment can send a user's tokens to
// another host.
[[nodiscard]] std::string loopback_override(const char* variable, std::string_view public_origin);

}  // namespace tessalune::http
