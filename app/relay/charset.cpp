/*
 * Finds the encoding of a response body and converts the body to UTF-8. A Content-Type value is
 * parsed for its charset, the charset is looked up in a sorted label table, and the canonical name
 * found there selects a decoder. UTF-16, ISO-8859-16 and x-user-defined are decoded by hand, UTF-8
 * by the core helper, and the remaining encodings through an ICU converter with its own error
 * callback. Nothing is reported as an error: an unknown label or a malformed header ends in UTF-8,
 * and malformed bytes end in U+FFFD. No mutable state is shared between calls.
 */
#include "app/relay/charset.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/utf8.hpp"

namespace tessalune::relay {

namespace {

// A pair of names used by two tables: in `labels` it maps a label to the standard's encoding name,
// in `icu_names` that encoding name to ICU's converter name. Both views point at string literals,
// so a view copied out of a table stays valid for the whole run.
struct Label {
  // The key looked up. In `labels` it must be in lower case, since the search key is lowered
  // before it is compared.
  std::string_view label;
  std::string_view encoding;
};

// The standard's label table, sorted by label for the binary search below.
constexpr auto labels = std::to_array<Label>({
    {"866", "IBM866"},
    {"ansi_x3.4-1968", "windows-1252"},
    {"arabic", "ISO-8859-6"},
    {"ascii", "windows-1252"},
    {"asmo-708", "ISO-8859-6"},
    {"big5", "Big5"},
    {"big5-hkscs", "Big5"},
    {"chinese", "GBK"},
    {"cn-big5", "Big5"},
    {"cp1250", "windows-1250"},
    {"cp1251", "windows-1251"},
    {"cp1252", "windows-1252"},
    {"cp1253", "windows-1253"},
    {"cp1254", "windows-1254"},
    {"cp1255", "windows-1255"},
    {"cp1256", "windows-1256"},
    {"cp1257", "windows-1257"},
    {"cp1258", "windows-1258"},
    {"cp819", "windows-1252"},
    {"cp866", "IBM866"},
    {"csbig5", "Big5"},
    {"cseuckr", "EUC-KR"},
    {"cseucpkdfmtjapanese", "EUC-JP"},
    {"csgb2312", "GBK"},
    {"csibm866", "IBM866"},
    {"csiso2022jp", "ISO-2022-JP"},
    {"csiso2022kr", "replacement"},
    {"csiso58gb231280", "GBK"},
    {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"},
    {"csiso88598e", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"},
    {"csisolatin1", "windows-1252"},
    {"csisolatin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"},
    {"csisolatin5", "windows-1254"},
    {"csisolatin6", "ISO-8859-10"},
    {"csisolatin9", "ISO-8859-15"},
    {"csisolatinarabic", "ISO-8859-6"},
    {"csisolatincyrillic", "ISO-8859-5"},
    {"csisolatingreek", "ISO-8859-7"},
    {"csisolatinhebrew", "ISO-8859-8"},
    {"cskoi8r", "KOI8-R"},
    {"csksc56011987", "EUC-KR"},
    {"csmacintosh", "macintosh"},
    {"csshiftjis", "Shift_JIS"},
    {"csunicode", "UTF-16LE"},
    {"cyrillic", "ISO-8859-5"},
    {"dos-874", "windows-874"},
    {"ecma-114", "ISO-8859-6"},
    {"ecma-118", "ISO-8859-7"},
    {"elot_928", "ISO-8859-7"},
    {"euc-jp", "EUC-JP"},
    {"euc-kr", "EUC-KR"},
    {"gb18030", "gb18030"},
    {"gb2312", "GBK"},
    {"gb_2312", "GBK"},
    {"gb_2312-80", "GBK"},
    {"gbk", "GBK"},
    {"greek", "ISO-8859-7"},
    {"greek8", "ISO-8859-7"},
    {"hebrew", "ISO-8859-8"},
    {"hz-gb-2312", "replacement"},
    {"ibm819", "windows-1252"},
    {"ibm866", "IBM866"},
    {"iso-10646-ucs-2", "UTF-16LE"},
    {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"},
    {"iso-2022-jp", "ISO-2022-JP"},
    {"iso-2022-kr", "replacement"},
    {"iso-8859-1", "windows-1252"},
    {"iso-8859-10", "ISO-8859-10"},
    {"iso-8859-11", "windows-874"},
    {"iso-8859-13", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"},
    {"iso-8859-15", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"iso-8859-2", "ISO-8859-2"},
    {"iso-8859-3", "ISO-8859-3"},
    {"iso-8859-4", "ISO-8859-4"},
    {"iso-8859-5", "ISO-8859-5"},
    {"iso-8859-6", "ISO-8859-6"},
    {"iso-8859-6-e", "ISO-8859-6"},
    {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-8859-7", "ISO-8859-7"},
    {"iso-8859-8", "ISO-8859-8"},
    {"iso-8859-8-e", "ISO-8859-8"},
    {"iso-8859-8-i", "ISO-8859-8-I"},
    {"iso-8859-9", "windows-1254"},
    {"iso-ir-100", "windows-1252"},
    {"iso-ir-101", "ISO-8859-2"},
    {"iso-ir-109", "ISO-8859-3"},
    {"iso-ir-110", "ISO-8859-4"},
    {"iso-ir-126", "ISO-8859-7"},
    {"iso-ir-127", "ISO-8859-6"},
    {"iso-ir-138", "ISO-8859-8"},
    {"iso-ir-144", "ISO-8859-5"},
    {"iso-ir-148", "windows-1254"},
    {"iso-ir-149", "EUC-KR"},
    {"iso-ir-157", "ISO-8859-10"},
    {"iso-ir-58", "GBK"},
    {"iso8859-1", "windows-1252"},
    {"iso8859-10", "ISO-8859-10"},
    {"iso8859-11", "windows-874"},
    {"iso8859-13", "ISO-8859-13"},
    {"iso8859-14", "ISO-8859-14"},
    {"iso8859-15", "ISO-8859-15"},
    {"iso8859-2", "ISO-8859-2"},
    {"iso8859-3", "ISO-8859-3"},
    {"iso8859-4", "ISO-8859-4"},
    {"iso8859-5", "ISO-8859-5"},
    {"iso8859-6", "ISO-8859-6"},
    {"iso8859-7", "ISO-8859-7"},
    {"iso8859-8", "ISO-8859-8"},
    {"iso8859-9", "windows-1254"},
    {"iso88591", "windows-1252"},
    {"iso885910", "ISO-8859-10"},
    {"iso885911", "windows-874"},
    {"iso885913", "ISO-8859-13"},
    {"iso885914", "ISO-8859-14"},
    {"iso885915", "ISO-8859-15"},
    {"iso88592", "ISO-8859-2"},
    {"iso88593", "ISO-8859-3"},
    {"iso88594", "ISO-8859-4"},
    {"iso88595", "ISO-8859-5"},
    {"iso88596", "ISO-8859-6"},
    {"iso88597", "ISO-8859-7"},
    {"iso88598", "ISO-8859-8"},
    {"iso88599", "windows-1254"},
    {"iso_8859-1", "windows-1252"},
    {"iso_8859-15", "ISO-8859-15"},
    {"iso_8859-1:1987", "windows-1252"},
    {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"},
    {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"},
    {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"},
    {"iso_8859-5", "ISO-8859-5"},
    {"iso_8859-5:1988", "ISO-8859-5"},
    {"iso_8859-6", "ISO-8859-6"},
    {"iso_8859-6:1987", "ISO-8859-6"},
    {"iso_8859-7", "ISO-8859-7"},
    {"iso_8859-7:1987", "ISO-8859-7"},
    {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"},
    {"iso_8859-9", "windows-1254"},
    {"iso_8859-9:1989", "windows-1254"},
    {"koi", "KOI8-R"},
    {"koi8", "KOI8-R"},
    {"koi8-r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"},
    {"koi8-u", "KOI8-U"},
    {"koi8_r", "KOI8-R"},
    {"korean", "EUC-KR"},
    {"ks_c_5601-1987", "EUC-KR"},
    {"ks_c_5601-1989", "EUC-KR"},
    {"ksc5601", "EUC-KR"},
    {"ksc_5601", "EUC-KR"},
    {"l1", "windows-1252"},
    {"l2", "ISO-8859-2"},
    {"l3", "ISO-8859-3"},
    {"l4", "ISO-8859-4"},
    {"l5", "windows-1254"},
    {"l6", "ISO-8859-10"},
    {"l9", "ISO-8859-15"},
    {"latin1", "windows-1252"},
    {"latin2", "ISO-8859-2"},
    {"latin3", "ISO-8859-3"},
    {"latin4", "ISO-8859-4"},
    {"latin5", "windows-1254"},
    {"latin6", "ISO-8859-10"},
    {"logical", "ISO-8859-8-I"},
    {"mac", "macintosh"},
    {"macintosh", "macintosh"},
    {"ms932", "Shift_JIS"},
    {"ms_kanji", "Shift_JIS"},
    {"replacement", "replacement"},
    {"shift-jis", "Shift_JIS"},
    {"shift_jis", "Shift_JIS"},
    {"sjis", "Shift_JIS"},
    {"sun_eu_greek", "ISO-8859-7"},
    {"tis-620", "windows-874"},
    {"ucs-2", "UTF-16LE"},
    {"unicode", "UTF-16LE"},
    {"unicode-1-1-utf-8", "UTF-8"},
    {"unicode11utf8", "UTF-8"},
    {"unicode20utf8", "UTF-8"},
    {"unicodefeff", "UTF-16LE"},
    {"unicodefffe", "UTF-16BE"},
    {"us-ascii", "windows-1252"},
    {"utf-16", "UTF-16LE"},
    {"utf-16be", "UTF-16BE"},
    {"utf-16le", "UTF-16LE"},
    {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"},
    {"visual", "ISO-8859-8"},
    {"windows-1250", "windows-1250"},
    {"windows-1251", "windows-1251"},
    {"windows-1252", "windows-1252"},
    {"windows-1253", "windows-1253"},
    {"windows-1254", "windows-1254"},
    {"windows-1255", "windows-1255"},
    {"windows-1256", "windows-1256"},
    {"windows-1257", "windows-1257"},
    {"windows-1258", "windows-1258"},
    {"windows-31j", "Shift_JIS"},
    {"windows-874", "windows-874"},
    {"windows-949", "EUC-KR"},
    {"x-cp1250", "windows-1250"},
    {"x-cp1251", "windows-1251"},
    {"x-cp1252", "windows-1252"},
    {"x-cp1253", "windows-1253"},
    {"x-cp1254", "windows-1254"},
    {"x-cp1255", "windows-1255"},
    {"x-cp1256", "windows-1256"},
    {"x-cp1257", "windows-1257"},
    {"x-cp1258", "windows-1258"},
    {"x-euc-jp", "EUC-JP"},
    {"x-gbk", "GBK"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"x-mac-roman", "macintosh"},
    {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"x-sjis", "Shift_JIS"},
    {"x-unicode20utf8", "UTF-8"},
    {"x-user-defined", "x-user-defined"},
    {"x-x-big5", "Big5"},
});

// Compares each label with the one before it by strict byte order, so a repeated label fails as
// well as a misplaced one. Punctuation counts: "iso_8859-15" comes before "iso_8859-1:1987"
// because '5' is 0x35 and ':' is 0x3A.
constexpr bool labels_sorted() {
  for (std::size_t i = 1; i < labels.size(); ++i)
    if (!(labels[i - 1].label < labels[i].label)) return false;
  return true;
}
// Checked while compiling, because a misplaced entry would otherwise show up only as a label the
// binary search fails to find.
static_assert(labels_sorted(), "keep the label table sorted, each label once");

// The ICU converter that decodes an encoding as the standard does. The standard's Big5, EUC-KR
// and Shift_JIS are the extended forms browsers use; ISO-8859-8-I differs from ISO-8859-8 only
// in how text is laid out, not in its bytes.
constexpr auto icu_names = std::to_array<Label>({
    {"Big5", "Big5-HKSCS"},
    {"EUC-KR", "windows-949"},
    {"ISO-8859-8-I", "ISO-8859-8"},
    {"Shift_JIS", "windows-31j"},
    {"IBM866", "ibm-866"},
});

// Form feed counts as white space here but vertical tab does not, and the answer does not depend
// on the locale.
bool is_ascii_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Changes A to Z alone; bytes of 0x80 and above pass through as they are, whatever the locale.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The characters an HTTP token may hold. '/', ';', '=', '"' and white space are not among them,
// which is what makes the parser's `token` stop at each separator.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The decoders calculate in 32-bit integers; the cast to the helper's character type is kept in
// this one place.
void append_code_point(std::string& out, std::uint32_t cp) { core::append_utf8(out, static_cast<char32_t>(cp)); }

// Fits in a single UTF-16 unit, which the ICU callback relies on when it writes just one.
constexpr std::uint32_t replacement_character = 0xFFFD;

// UTF-16 code units in either byte order: pairs joined, a lone surrogate and an odd last byte
// each one U+FFFD.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  // A first guess, not a limit: a two-byte unit such as U+20AC takes three bytes in UTF-8, so the
  // string may still grow.
  out.reserve(bytes.size());
  // Reads the bytes at `i` and `i + 1`, so the caller must have checked that both exist. The casts
  // to unsigned come first, since a negative char would spread its sign bits over the other byte.
  auto unit = [&](std::size_t i) -> std::uint32_t {
    const auto a = static_cast<std::uint8_t>(bytes[i]);
    const auto b = static_cast<std::uint8_t>(bytes[i + 1]);
    // For the bytes 0x20 0xAC, big-endian gives 0x20AC and little-endian 0xAC20.
    return big_endian ? (a << 8 | b) : (b << 8 | a);
  };
  std::size_t i = 0;
  // Written as `i + 1 < size` because `size - 1` would wrap around for an empty body.
  while (i + 1 < bytes.size()) {
    const std::uint32_t u = unit(i);
    // Steps past this unit before the surrogate test, so that `i` already points at the possible
    // second half.
    i += 2;
    if (u < 0xD800 || u > 0xDFFF) {
      append_code_point(out, u);
      continue;
    }
    // `u` is a surrogate by now, so this bound keeps the high ones, which alone may start a pair.
    // A low one, or a high one with fewer than two bytes after it, falls through to the
    // replacement.
    if (u <= 0xDBFF && i + 1 < bytes.size()) {
      const std::uint32_t next = unit(i);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 2;
        // Each half carries ten bits: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600.
        append_code_point(out, 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
        continue;
      }
    }
    append_code_point(out, replacement_character);  // the unit after it is read on its own
  }
  if (i < bytes.size()) append_code_point(out, replacement_character);
  return out;
}

// ISO-8859-16, which ICU's data lacks: 0x00..0x9F are the code points of the same number,
// 0xA0..0xFF these.
constexpr std::array<std::uint16_t, 96> iso_8859_16_high = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB, 0x0179, 0x00AD,
    0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7, 0x017E, 0x010D, 0x0219, 0x00BB,
    0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9,
    0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF, 0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A,
    0x0170, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107,
    0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

std::string decode_iso_8859_16(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    // A byte from 0xA0 to 0xFF gives an index from 0 to 95, the whole table and no more. 0xA4 is
    // entry 4, U+20AC.
    append_code_point(out, b < 0xA0 ? b : iso_8859_16_high[b - 0xA0]);
  }
  return out;
}

// ASCII stays as it is and 0x80..0xFF move to U+F780..U+F7FF in the private use area. The low
// eight bits of each result are still the original byte, so binary data carried as text can be
// recovered.
std::string decode_user_defined(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    append_code_point(out, b < 0x80 ? b : 0xF780 + b - 0x80);
  }
  return out;
}

// The windows-* tables of ICU leave some bytes of 0x80..0x9F without a character; the
// standard gives each of them the C1 control of the same number.
bool is_c1(std::uint8_t b) { return b >= 0x80 && b <= 0x9F; }

// What the ICU callback needs to know about the encoding, handed to it as an untyped pointer.
// `c1_holes` is set for the windows-* encodings.
struct CallbackContext {
  bool c1_holes = false;
};

// Every malformed or unmapped sequence becomes one U+FFFD (ICU would write U+001A for some
// single-byte tables).
void to_unicode_replacement(const void* context, UConverterToUnicodeArgs* args, const char* code_units, int32_t length,
                            UConverterCallbackReason reason, UErrorCode* error) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone: nothing to write
  const auto* ctx = static_cast<const CallbackContext*>(context);
  UChar unit = static_cast<UChar>(replacement_character);
  // Only a single byte can be such a hole: 0x81 reported alone in a windows-* encoding is written
  // as U+0081, while a longer bad sequence in windows-31j or the like still becomes U+FFFD.
  if (ctx->c1_holes && length == 1 && is_c1(static_cast<std::uint8_t>(code_units[0])))
    unit = static_cast<UChar>(static_cast<std::uint8_t>(code_units[0]));
  *error = U_ZERO_ERROR;
  // The error was cleared just before, since ICU stops converting when a callback leaves it set.
  // Writing through ICU's helper, not straight to the target, lets ICU keep a unit that no longer
  // fits and deliver it in the next round.
  ucnv_cbToUWriteUChars(args, &unit, 1, 0, error);
}

// Lets a unique_ptr own the converter, so each return path of the decoder closes it.
struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// Opens a converter for the encoding, lets it fill a buffer of UTF-16 units round by round, and
// appends each round to the result as UTF-8. If the converter cannot be opened or its callback
// cannot be set, the bytes are read as UTF-8.
std::string decode_with_icu(std::string_view bytes, std::string_view encoding) {
  // An encoding not listed in `icu_names` is opened under the standard's own name.
  std::string_view icu_name = encoding;
  for (const Label& n : icu_names)
    if (n.label == encoding) icu_name = n.encoding;
  // The context outlives the converter, which calls the callback once more when it closes.
  CallbackContext context{encoding.starts_with("windows-")};
  UErrorCode status = U_ZERO_ERROR;
  // ICU wants a NUL-terminated name, which a string_view does not promise; the temporary string
  // lives until the call is over.
  std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(std::string(icu_name).c_str(), &status));
  // A converter this ICU lacks: the text is read as UTF-8 rather than refused.
  if (U_FAILURE(status) || !converter) return core::decode_utf8_lossy(bytes);
  ucnv_setToUCallBack(converter.get(), &to_unicode_replacement, &context, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return core::decode_utf8_lossy(bytes);

  // The added 16 keeps the buffer from being empty when the body is: 10 bytes give 36 units, none
  // give 16.
  std::vector<UChar> units(bytes.size() * 2 + 16);  // no byte gives more than two units
  const char* source = bytes.data();
  const char* source_end = bytes.data() + bytes.size();
  std::string out;
  for (;;) {
    UChar* target = units.data();
    // Must be reset each round: ICU returns at once when handed a failed status, so an overflow
    // left over from the last round would keep this loop going forever.
    status = U_ZERO_ERROR;
    // ICU moves `source` and `target` forward, so another round goes on where this one stopped.
    // The `true` says no more input follows, so a sequence cut off at the end goes to the callback
    // instead of being held back for later bytes.
    ucnv_toUnicode(converter.get(), &target, units.data() + units.size(), &source, source_end, nullptr, true, &status);
    // UTF-16 from ICU is well formed: its surrogates come in pairs.
    for (UChar* p = units.data(); p < target; ++p) {
      std::uint32_t u = *p;
      if (u >= 0xD800 && u <= 0xDBFF && p + 1 < target && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
        u = 0x10000 + ((u - 0xD800) << 10) + (p[1] - 0xDC00);
        // The second half was used up with the first, so the loop must not see it again.
        ++p;
      } else if (u >= 0xD800 && u <= 0xDFFF) {
        u = replacement_character;
      }
      append_code_point(out, u);
    }
    // Only a full buffer calls for another round. Success ends the loop, and so does any other
    // failure, with the text decoded up to there kept.
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
  }
  return out;
}

}  // namespace

std::optional<std::string_view> encoding_for_label(std::string_view label) {
  while (!label.empty() && is_ascii_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_space(label.back())) label.remove_suffix(1);
  // The longest label in the table has 19 characters, so the limit turns away nothing that could
  // match, and an overlong value is not copied.
  if (label.empty() || label.size() > 32) return std::nullopt;
  std::string key;
  for (char c : label) key += ascii_lower(c);
  // Finds the first label not less than the key, which may be another label or the end: "utf-7"
  // lands on "utf-8". Hence the test for equality after it.
  auto it = std::lower_bound(labels.begin(), labels.end(), key, [](const Label& l, const std::string& k) { return l.label < k; });
  if (it == labels.end() || it->label != key) return std::nullopt;
  // The view is of the table's literal, not of `key` or the caller's label, so it outlives both.
  return it->encoding;
}

// Walks the value once with the cursor `i`, which both lambdas move. The rest of the value is
// still checked after a charset is found, so "text/html; charset=utf-8; x" gives none because of
// its last part.
std::optional<std::string> charset_parameter(std::string_view value) {
  for (char c : value) {
    // Unsigned, so that bytes above 0x7F fail the upper bound instead of appearing as negative
    // numbers.
    const auto b = static_cast<std::uint8_t>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return std::nullopt;
  }
  std::size_t i = 0;
  auto skip_space = [&] {
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  };
  // Returns an empty view, without moving, when no token character is at the cursor; the callers
  // take that as malformed.
  auto token = [&]() -> std::string_view {
    const std::size_t start = i;
    while (i < value.size() && is_token_char(value[i])) ++i;
    return value.substr(start, i - start);
  };
  skip_space();
  if (token().empty()) return std::nullopt;
  if (i >= value.size() || value[i] != '/') return std::nullopt;
  ++i;
  if (token().empty()) return std::nullopt;
  std::optional<std::string> charset;
  for (;;) {
    skip_space();
    if (i == value.size()) return charset;
    if (value[i] != ';') return std::nullopt;
    ++i;
    skip_space();
    if (i == value.size()) return charset;  // a trailing ";" is harmless
    const std::string_view name = token();
    // No space may stand before the "=": "charset =utf-8" gives none. A space right after it fails
    // too, as the value's token is then empty.
    if (name.empty() || i >= value.size() || value[i] != '=') return std::nullopt;
    ++i;
    std::string parameter;
    if (i < value.size() && value[i] == '"') {
      ++i;
      bool closed = false;
      while (i < value.size()) {
        const char c = value[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // The character after a backslash is taken as it is, so an escaped quote does not close
        // the string: "a\"b" in quotes gives a"b.
        if (c == '\\' && i < value.size()) {
          parameter += value[i++];
          continue;
        }
        parameter += c;
      }
      if (!closed) return std::nullopt;
    } else {
      const std::string_view plain = token();
      // An unquoted value must not be empty, but a quoted one may be: charset="" gives an empty
      // string, which the label lookup then rejects.
      if (plain.empty()) return std::nullopt;
      parameter = plain;
    }
    bool is_charset = name.size() == 7;
    // The length test before it keeps the index inside both strings. The name matches in any
    // letter case.
    for (std::size_t k = 0; is_charset && k < 7; ++k) is_charset = ascii_lower(name[k]) == "charset"[k];
    // The first charset wins; in "charset=a; charset=b" the second is parsed and dropped.
    if (is_charset && !charset) charset = std::move(parameter);
  }
}

// Falls back to UTF-8 at each step: no field, no usable charset, or a label not in the table.
// "text/html; charset=Latin1" gives "windows-1252". The result views a literal, so it does not
// depend on the parsed string, which ends here.
std::string_view body_encoding(std::optional<std::string_view> content_type) {
  if (!content_type) return "UTF-8";
  auto charset = charset_parameter(*content_type);
  if (!charset) return "UTF-8";
  return encoding_for_label(*charset).value_or("UTF-8");
}

std::string decode_body(std::string_view bytes, std::string_view encoding) {
  // The marks are tested before any encoding name, so even a body labelled "replacement" is
  // decoded normally when it starts with one.
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
    encoding = "UTF-8";
  } else if (bytes.starts_with("\xFE\xFF")) {
    bytes.remove_prefix(2);
    encoding = "UTF-16BE";
  } else if (bytes.starts_with("\xFF\xFE")) {
    bytes.remove_prefix(2);
    // The bytes FF FE 41 00 thus decode to "A", whatever the charset said.
    encoding = "UTF-16LE";
  }
  // Names are compared exactly, letter case included, so callers must pass the canonical form that
  // `body_encoding` or `encoding_for_label` gives.
  if (encoding == "UTF-8") return core::decode_utf8_lossy(bytes);
  if (encoding == "UTF-16LE") return decode_utf16(bytes, false);
  if (encoding == "UTF-16BE") return decode_utf16(bytes, true);
  if (encoding == "x-user-defined") return decode_user_defined(bytes);
  if (encoding == "ISO-8859-16") return decode_iso_8859_16(bytes);
  // The encodings that cannot be decoded safely: any content is one replacement character.
  if (encoding == "replacement") return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
  return decode_with_icu(bytes, encoding);
}

}  // namespace tessalune::relay
