/*
 * Turns the host text of a URL into its canonical form, or into an error code. parse_host chooses
 * the path: bracketed text is read as IPv6 and written back in short form, an opaque host is only
 * checked and encoded, and anything else is decoded and mapped to an ASCII domain. A domain whose
 * last label looks like a number must then parse as IPv4, with no fallback to a name. The ICU
 * handle, opened at first need and kept, is the only state shared between calls.
 */
#include "url/host.hpp"

#include <unicode/uidna.h>

#include <optional>
#include <vector>

#include "core/form_urlencoded.hpp"
#include "core/utf8.hpp"
#include "url/percent.hpp"

namespace tessalune::url {
namespace {

using Failure = Unexpected<UrlError>;

Failure fail(UrlErrorCode code) { return Failure(UrlError{code}); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The forbidden host code points; domains forbid C0 controls, "%" and DEL besides.
constexpr std::string_view forbidden_host_bytes{"\0\t\n\r #/:<>?@[\\]^|", 17};

// The set begins with a NUL byte, hence its explicit length of 17; without it the view would be
// empty.
bool is_forbidden_host_byte(unsigned char c) { return forbidden_host_bytes.find(static_cast<char>(c)) != std::string_view::npos; }

bool is_forbidden_domain_byte(unsigned char c) { return is_forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// Returns at least one part, even for empty text, so callers may use back() unchecked. "a.b."
// gives "a", "b" and "".
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Values above this are out of range for every part of an IPv4 address; larger inputs are
// held at it so that long digit strings cannot overflow.
constexpr std::uint64_t ipv4_number_cap = std::uint64_t{1} << 40;

// The IPv4 number parser: decimal, "0x" hexadecimal or "0" octal; nullopt when not a number.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // A lone "0" stays decimal, and "0x" with nothing after it leaves no digits and counts as 0.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : input) {
    int digit = hex_value(c);
    // The radix test also refuses 8 and 9 after a leading zero, and a to f in a decimal number.
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(digit);
    // Held at 2^40, the value stays below 2^45 after the next digit, far inside 64 bits.
    if (value > ipv4_number_cap) value = ipv4_number_cap;
  }
  return value;
}

bool ends_in_a_number(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (parse_ipv4_number(last)) return true;
  if (last.empty()) return false;
  // Digits that failed as a number still count: "09" is not valid octal, so the host goes to
  // parse_ipv4 and fails there instead of passing as a name.
  for (char c : last) {
    if (!is_digit(c)) return false;
  }
  return true;
}

Result<std::string, UrlError> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(UrlErrorCode::InvalidIpv4Address);
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return fail(UrlErrorCode::InvalidIpv4Address);
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail(UrlErrorCode::InvalidIpv4Address);
  }
  // Four numbers leave 8 bits for the last, two leave 24, one leaves 32. The part count checked
  // above keeps the shift between 8 and 32.
  std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail(UrlErrorCode::InvalidIpv4Address);
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

Result<std::string, UrlError> parse_opaque_host(std::string_view input) {
  for (unsigned char c : input) {
    if (is_forbidden_host_byte(c)) return fail(UrlErrorCode::InvalidDomainCharacter);
  }
  std::string out;
  append_encoded(out, input, EncodeSet::C0Control, false);
  return out;
}

// UTS #46 as the URL standard calls it: non-transitional, hyphens and STD3 rules unchecked, no
// DNS length limits. ICU reports the unchecked rules as errors anyway, so they are masked out.
const UIDNA* uts46() {
  // Opened once, on the first call, and thread-safe as a local static. A failed open is remembered
  // as nullptr, so callers have to test for it.
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

// ICU counts in 32-bit lengths and mapping can make a name several times longer, so longer
// names that need mapping are refused rather than risk an overflow.
constexpr std::size_t max_mapped_domain_input = std::size_t{1} << 26;

// Names on the plain ASCII path get no length or hyphen checks either, so masking these errors
// keeps both paths alike.
constexpr std::uint32_t ignored_idna_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                              UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                              UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && (label[0] == 'x' || label[0] == 'X') && (label[1] == 'n' || label[1] == 'N') && label[2] == '-' &&
         label[3] == '-';
}

Result<std::string, UrlError> domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (unsigned char c : domain) ascii = ascii && c < 0x80;
  bool has_ace_label = false;
  if (ascii) {
    for (std::string_view label : split_dots(domain)) has_ace_label |= starts_with_ace_prefix(label);
  }
  std::string result;
  if (ascii && !has_ace_label) {
    // An ASCII name without punycode labels maps to its lower-case form under UTS #46.
    result = domain;
    for (char& c : result) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  } else {
    const UIDNA* idna = uts46();
    if (idna == nullptr) return fail(UrlErrorCode::InvalidInternationalDomainName);
    // Has to come before the casts to int32_t below.
    if (domain.size() > max_mapped_domain_input) return fail(UrlErrorCode::InvalidInternationalDomainName);
    std::vector<char> buffer(domain.size() + 64);
    for (int attempt = 0; attempt < 2; ++attempt) {
      // Reset per attempt: ICU functions return at once when the status already holds a failure.
      UErrorCode status = U_ZERO_ERROR;
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), buffer.data(),
                                              static_cast<int32_t>(buffer.size()), &info, &status);
      if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0 && length > 0) {
        buffer.resize(static_cast<std::size_t>(length) + 1);  // ICU reported the size it needs
        continue;
      }
      if (U_FAILURE(status) || (info.errors & ~ignored_idna_errors) != 0) {
        return fail(UrlErrorCode::InvalidInternationalDomainName);
      }
      result.assign(buffer.data(), static_cast<std::size_t>(length));
      break;
    }
  }
  // Mapping can delete characters, such as a soft hyphen, so a non-empty input can end up empty.
  if (result.empty()) return fail(UrlErrorCode::EmptyHost);
  // Checked after mapping, which can itself produce forbidden characters: a full-width percent
  // sign becomes "%".
  for (unsigned char c : result) {
    if (is_forbidden_domain_byte(c)) return fail(UrlErrorCode::InvalidDomainCharacter);
  }
  return result;
}

}  // namespace

// Fills `address` from the left and notes in `compress` the index just after a "::"; the pieces
// behind it are moved to the end once their number is known.
Result<Ipv6Address, UrlError> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = input.size();
  // -1 marks the end, so looking ahead needs no bounds test; the unsigned cast keeps byte 0xFF
  // apart from it.
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };
  const auto invalid = fail(UrlErrorCode::InvalidIpv6Address);

  if (at(p) == ':') {
    if (at(p + 1) != ':') return invalid;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return invalid;
    if (at(p) == ':') {
      if (compress != -1) return invalid;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // Four hex digits at most keep the value within 16 bits; a fifth is refused below as neither
    // ":" nor the end.
    while (length < 4 && at(p) != -1 && hex_value(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return invalid;
      // Steps back, since the digits were read as hex and have to be read again as decimal.
      p -= length;
      if (piece > 6) return invalid;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return invalid;
          }
        }
        if (at(p) == -1 || !is_digit(static_cast<char>(at(p)))) return invalid;
        while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
          int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return invalid;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return invalid;
          ++p;
        }
        // Two numbers share a piece: 192 then 168 gives 192 * 256 + 168 = 0xC0A8.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return invalid;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon may not end the address; "1::" passes because another ":" follows.
      if (at(p) == -1) return invalid;
    } else if (at(p) != -1) {
      return invalid;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    // For "1::2", compress is 2 and piece 3, so one swap moves the 2 from index 2 to index 7 and
    // leaves a zero behind.
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return invalid;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // The first longest run of at least two zero pieces.
  int compress = -1;
  int best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  bool ignore_zero = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // The piece before has already written its colon, so one more completes "::"; at index 0
      // there is none.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string hex;
    std::uint16_t value = address[i];
    do {
      hex.insert(hex.begin(), digits[value & 0xF]);
      value = static_cast<std::uint16_t>(value >> 4);
    } while (value != 0);
    out += hex;
    if (i != 7) out.push_back(':');
  }
  return out;
}

// Stricter than parse_ipv4: four plain decimal numbers up to 255, so "127.1" and "0x7f.0.0.1" are
// not accepted.
bool is_dotted_quad(std::string_view text) {
  auto parts = split_dots(text);
  if (parts.size() != 4) return false;
  for (std::string_view part : parts) {
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    int value = 0;
    for (char c : part) {
      if (!is_digit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
  }
  return true;
}

Result<std::string, UrlError> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return fail(UrlErrorCode::InvalidIpv6Address);
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return Failure(address.error());
    return "[" + serialize_ipv6(*address) + "]";
  }
  if (is_opaque) return parse_opaque_host(input);
  // Percent-decoding comes first because escapes may spell the bytes of one UTF-8 character, as
  // %C3%A9 does.
  auto ascii = domain_to_ascii(core::decode_utf8_lossy(core::percent_decode(input)));
  if (!ascii) return ascii;
  // Tested on the mapped name, so full-width digits count as digits too.
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace tessalune::url
