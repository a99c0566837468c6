#pragma once
// Percent-encoding, UTF-8 repair and the application/x-www-form-urlencoded format, as the URL
// parser and the codec use them. All functions work on UTF-8 bytes: every encode set below
// holds every byte above 0x7E, so encoding byte by byte equals encoding the code points.
#include <string>
#include <string_view>

namespace tessalune::url {

class QueryMap;

// The percent-encode sets of the URL standard that this codec needs, each a superset of the one
// before it (form-urlencoded aside).
enum class EncodeSet {
  C0Control,       // C0 controls and bytes above 0x7E: opaque hosts and opaque paths
  Path,            // C0Control + space " # < > ? ^ ` { }
  Userinfo,        // Path + / : ; = @ [ \ ] |
  FormUrlencoded,  // everything but ASCII letters, digits, * - . _ (space handled apart)
};

[[nodiscard]] bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends "%" and two upper-case hexadecimal digits.
void append_percent_byte(std::string& out, unsigned char byte);

// Appends `text` with every byte of `set` percent-encoded; with `encode_percent` a "%" is
// written as "%25" too, so that percent-decoding the result gives back `text` exactly.
void append_encoded(std::string& out, std::string_view text, EncodeSet set, bool encode_percent);

// Percent-decodes: "%" followed by two hexadecimal digits becomes that byte; anything else,
// a lone "%" included, is kept.
[[nodiscard]] std::string percent_decode(std::string_view text);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD (one per maximal subpart).
[[nodiscard]] std::string repair_utf8(std::string_view bytes);

// Parses an application/x-www-form-urlencoded text into `out`, in order of occurrence.
void form_urlencoded_parse(std::string_view text, QueryMap& out);

// Appends one name=value pair in application/x-www-form-urlencoded form (no separator).
void form_urlencoded_append_pair(std::string& out, std::string_view name, std::string_view value);

}  // namespace tessalune::url
