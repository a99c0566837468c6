#pragma once
// The URL record and the basic URL parser of the URL standard, without a base URL and without
// state overrides: the codec's setters build records directly (app/url/codec.cpp).
//
//   scheme ":" [ "//" [ username [ ":" password ] "@" ] host [ ":" port ] ] path [ "?" query ]
//   [ "#" fragment ]
//
// | part     | kept as                         | percent-encoded here                          |
// |----------|---------------------------------|-----------------------------------------------|
// | scheme   | ASCII lower case                | never (other characters end it)               |
// | userinfo | encoded text                    | userinfo set: path set + / : ; = @ [ \ ] |    |
// | host     | serialized host (host.hpp)      | opaque hosts: C0 controls and non-ASCII       |
// | port     | number; a special default: none | never (0 to 65535, digits only)               |
// | path     | segments, dot segments resolved | path set: C0, non-ASCII, space " # < > ? ^ ` { } |
// |          | or one opaque text ("mailto:x") | opaque: C0 controls and non-ASCII             |
// | query    | raw text, form-decoded later    | not needed: decoding would undo it            |
// | fragment | dropped                         |                                               |
//
// Special schemes (ftp, file, http, https, ws, wss) always have a host, read "\" as "/", and
// have their hosts read as domain names; the others keep hosts opaque.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "url/url_error.hpp"

namespace tessalune::url {

struct UrlRecord {
  std::string scheme;
  std::string username;             // percent-encoded, as serialized
  std::string password;             // percent-encoded; empty means none
  std::optional<std::string> host;  // serialized host; absent (null) or possibly empty
  std::optional<std::uint16_t> port;
  bool has_opaque_path = false;
  std::string opaque_path;           // when has_opaque_path
  std::vector<std::string> path;     // segments, otherwise
  std::optional<std::string> query;  // raw query text (form-decoded by the codec)
};

// Inputs this long cannot be addressed by the parser's 32-bit positions and are refused.
constexpr std::uint64_t max_url_length = std::uint64_t{1} << 32;

// True for ftp, file, http, https, ws and wss.
[[nodiscard]] bool is_special_scheme(std::string_view scheme);

// Parses `input` with no base URL. Failures carry the parser's message (url_error.hpp).
[[nodiscard]] Result<UrlRecord, UrlError> parse_url(std::string_view input);

// The path serializer: the opaque path, or "/" before each segment.
[[nodiscard]] std::string serialize_path(const UrlRecord& url);

// The URL serializer, without fragment.
[[nodiscard]] std::string serialize_url(const UrlRecord& url);

}  // namespace tessalune::url
