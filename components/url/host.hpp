#pragma once
// The host parser of the URL standard, answering the serialized host:
//
// | input                      | parsed as                       | serialized                   |
// |----------------------------|---------------------------------|------------------------------|
// | "[" ... "]"                | IPv6 address                    | "[" compressed form "]"      |
// | other, non-special scheme  | opaque host                     | C0 controls, non-ASCII as %XX|
// | other, special scheme      | domain: percent-decode, UTS #46 | lower-case ASCII (punycode)  |
// | domain ending in a number  | IPv4 address (dec, 0x hex, 0 oct)| dotted decimal              |
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "url/url_error.hpp"

namespace tessalune::url {

using Ipv6Address = std::array<std::uint16_t, 8>;

// Host-parses `input` (already free of tab and newline), opaque for non-special schemes.
[[nodiscard]] Result<std::string, UrlError> parse_host(std::string_view input, bool is_opaque);

// The IPv6 address parser (the text between the brackets).
[[nodiscard]] Result<Ipv6Address, UrlError> parse_ipv6(std::string_view input);

// The IPv6 serializer: lower-case hexadecimal, the first longest run of two or more zero
// pieces written as "::". No brackets.
[[nodiscard]] std::string serialize_ipv6(const Ipv6Address& address);

// True when `text` is four decimal numbers from 0 to 255 joined by ".", none with a leading zero.
[[nodiscard]] bool is_dotted_quad(std::string_view text);

}  // namespace tessalune::url
