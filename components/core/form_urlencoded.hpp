#pragma once
// application/x-www-form-urlencoded as the WHATWG URL Standard defines it.
//
// Serialising works on UTF-8 bytes: A-Z a-z 0-9 * - . _ stay, a blank becomes "+", every other
// byte becomes "%" and two upper-case hex digits. Pairs are "name=value" joined by "&".
// Parsing splits at "&", skips empty pieces, splits each at its first "=" (none: empty value),
// turns "+" into a blank, percent-decodes ("%" without two hex digits stays as it is) and reads
// the bytes as UTF-8, each bad sequence becoming U+FFFD.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessalune::core {

using FormPair = std::pair<std::string, std::string>;

// Appends the encoded form of `text` to `out`.
void form_urlencode_append(std::string& out, std::string_view text);
std::string form_urlencode(std::string_view text);

// "a=1&b=2" for the pairs in their order; empty for no pairs.
std::string form_urlencoded_serialize(const std::vector<FormPair>& pairs);

std::vector<FormPair> form_urlencoded_parse(std::string_view text);

// Percent-decoding alone ("+" untouched), bytes as they come out (not checked as UTF-8).
std::string percent_decode(std::string_view text);

}  // namespace tessalune::core

namespace tessalune::core {

// `text` as one segment of a URL path: A-Z a-z 0-9 - . _ ~ stay, every other byte becomes "%"
// and two upper-case hex digits, so a "/", "?" or "#" in a name cannot move the request to
// another path. A segment made only of dots ("." or "..") has its dots encoded too, so that it
// is not taken for a step up or down the path.
std::string percent_encode_path_segment(std::string_view text);

}  // namespace tessalune::core
