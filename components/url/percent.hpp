#pragma once
// The percent-encode sets of the URL parser and the codec. Encoding works on UTF-8 bytes: every
// set below holds every byte above 0x7E, so encoding byte by byte equals encoding the code
// points. (Decoding and the form-urlencoded format are core's.)
#include <string>
#include <string_view>

namespace tessalune::url {

// The percent-encode sets of the URL standard that this codec needs, each a superset of the one
// before it.
enum class EncodeSet {
  C0Control,  // C0 controls and bytes above 0x7E: opaque hosts and opaque paths
  Path,       // C0Control + space " # < > ? ^ ` { }
  Userinfo,   // Path + / : ; = @ [ \ ] |
};

[[nodiscard]] bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends "%" and two upper-case hexadecimal digits.
void append_percent_byte(std::string& out, unsigned char byte);

// Appends `text` with every byte of `set` percent-encoded; with `encode_percent` a "%" is
// written as "%25" too, so that percent-decoding the result gives back `text` exactly.
void append_encoded(std::string& out, std::string_view text, EncodeSet set, bool encode_percent);

}  // namespace tessalune::url
