#pragma once
// The connection-URL codec behind the `decode_url` and `encode_url` commands: URL text to parts
// and back, following the URL standard's parser, setters and form encoding.
//
// Round trip: for every user name, password and path p given to encode_url, decode_url of the
// result gives back text whose percent-decoding (UTF-8) is p, which is how the connection list
// page reads them. A path without a leading "/" comes back with one (the page strips it for the
// kinds that store a bare name); an empty password comes back absent. The one exception is a
// path that is exactly "/." or "/.." on a URL with a host: no URL text with a host can carry it.
#include <string>
#include <string_view>

#include "app/url/url_option.hpp"
#include "core/result.hpp"
#include "url/url_error.hpp"

namespace tessalune::url {

// Splits a URL text into its parts; fails with the parser's message.
[[nodiscard]] Result<UrlOption, UrlError> decode_url(std::string_view text);

// Builds a URL text from its parts; fails at the first part that cannot be set. No partial URL
// is ever returned.
[[nodiscard]] Result<std::string, UrlError> encode_url(const UrlOption& option);

}  // namespace tessalune::url
