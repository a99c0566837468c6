// Response bodies to text: labels, the Content-Type's charset, byte-order marks and malformed
// bytes.
#include "app/relay/charset.hpp"

#include <gtest/gtest.h>

namespace tessalune::relay {
namespace {

using namespace std::string_view_literals;

TEST(Charset, LabelsFollowTheStandardTable) {
  struct Case {
    std::string_view label;
    std::optional<std::string_view> encoding;
  };
  const Case cases[] = {
      {"utf-8", "UTF-8"},
      {" \tUTF8\n", "UTF-8"},
      {"ISO-8859-1", "windows-1252"},  // the web reads Latin-1 as windows-1252
      {"us-ascii", "windows-1252"},
      {"latin2", "ISO-8859-2"},
      {"Shift_JIS", "Shift_JIS"},
      {"sjis", "Shift_JIS"},
      {"utf-16", "UTF-16LE"},
      {"iso-2022-kr", "replacement"},
      {"koi8-ru", "KOI8-U"},
      {"x-user-defined", "x-user-defined"},
      {"utf-32", std::nullopt},
      {"utf 8", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(encoding_for_label(c.label), c.encoding) << "'" << c.label << "'";
}

TEST(Charset, CharsetParameterOfTheContentType) {
  struct Case {
    std::string_view content_type;
    std::optional<std::string> charset;
  };
  const Case cases[] = {
      {"text/plain; charset=ISO-8859-1", "ISO-8859-1"},
      {"text/html;CHARSET=\"shift_jis\"", "shift_jis"},
      {"application/json; q=1; charset=utf-16; charset=latin1", "utf-16"},  // the first one counts
      {"text/plain;", std::nullopt},
      {"text/plain", std::nullopt},
      {"text", std::nullopt},                                    // no subtype
      {"text/plain; charset", std::nullopt},                     // a parameter without value
      {"text/plain; charset=\"latin1", std::nullopt},            // an open quote
      {"text/plain; charset=latin1 junk", std::nullopt},         // not a media type
      {"text/plain; charset=latin1; x=\xC3\xA9", std::nullopt},  // not visible ASCII
  };
  for (const Case& c : cases) EXPECT_EQ(charset_parameter(c.content_type), c.charset) << c.content_type;

  EXPECT_EQ(body_encoding(std::nullopt), "UTF-8");
  EXPECT_EQ(body_encoding("text/plain; charset=nonsense"), "UTF-8");
  EXPECT_EQ(body_encoding("text/plain; charset=latin1"), "windows-1252");
}

TEST(Charset, BodiesDecodeByEncodingAndByteOrderMark) {
  struct Case {
    std::string_view bytes;
    std::string_view encoding;
    std::string_view text;
  };
  const Case cases[] = {
      {"caf\xC3\xA9", "UTF-8", "café"},
      {"a\xFF"
       "b",
       "UTF-8", "a\uFFFDb"},                                   // a malformed byte
      {"a\xF0\x9F\x98", "UTF-8", "a\uFFFD"},                   // a sequence cut off at the end
      {"\xE9\x80\x81\x9D", "windows-1252", "é€\u0081\u009D"},  // unmapped bytes of 0x80..0x9F are C1 controls
      {"\x81\x8A\x98", "windows-1250", "\u0081Š\u0098"},
      {"\xAA\xA4\x9F", "ISO-8859-16", "Ș€\u009F"},
      {"\xA5", "ISO-8859-3", "\uFFFD"},  // a byte the encoding leaves out
      {"\x82\xA0\x8A\xBF", "Shift_JIS", "あ漢"},
      {"\xA4\xA2", "EUC-JP", "あ"},
      {"\xC1\xC9", "KOI8-R", "аи"},
      {"\xB0\xA1", "GBK", "啊"},
      {"\xA4\x40", "Big5", "一"},
      {"\xB0\xA1", "EUC-KR", "가"},
      {"\x80\x7F", "x-user-defined", "\uF780\x7F"},
      {"anything", "replacement", "\uFFFD"},
      {"", "replacement", ""},
      // Byte-order marks win over the encoding and are not part of the text.
      {"\xEF\xBB\xBF\xC3\xA9", "windows-1252", "é"},
      {"\xFF\xFEh\0i\0"sv, "UTF-8", "hi"},
      {"\xFE\xFF\0h\0i"sv, "windows-1252", "hi"},
      {"h\0i\0"sv, "UTF-16LE", "hi"},
      {"\x3D\xD8\x00\xDE"sv, "UTF-16LE", "😀"},
      {"\x00\xD8"
       "a\0"sv,
       "UTF-16LE", "\uFFFDa"},            // a lone lead surrogate
      {"a\0b"sv, "UTF-16LE", "a\uFFFD"},  // an odd last byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_body(c.bytes, c.encoding), c.text) << c.encoding << " " << testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace tessalune::relay
