/*
 * Tests the strict check, the lossy decoding and the encoder, first on fixed byte strings and then
 * against each other. The tables pin each function alone, while the closing sweep feeds the
 * encoder's output to both decoders. A failure in the sweep can therefore come from either side,
 * and the tables help to tell which.
 */
#include "core/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using tessalune::core::append_utf8;
using tessalune::core::decode_utf8_lossy;
using tessalune::core::validate_utf8;

// Folds success and fault into one text, so that a single comparison covers the fault's kind,
// length and start.
std::string outcome(std::string_view bytes) {
  auto r = validate_utf8(bytes);
  return r ? "ok" : r.error().display();
}

TEST(Utf8, StrictValidationNamesTheFaultAndWhereItStarts) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // In "ab\xE2\x82x" the lead at index 2 wants three bytes and 82 fits, but "x" does not continue
  // it: 2 bad bytes from index 2. The ten digits before \xC3 take the validator through its
  // eight-byte step and then its single-byte loop.
  const Case cases[] = {
      {"", "ok"},
      {"plain ascii that is longer than one word", "ok"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "ok"},  // é € 😀
      {"\xF4\x8F\xBF\xBF", "ok"},                      // U+10FFFF
      {"\xED\x9F\xBF", "ok"},                          // U+D7FF, just below the surrogates
      {"abc\x80", "invalid utf-8 sequence of 1 bytes from index 3"},
      {"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},          // overlong lead
      {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong 3-byte
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // surrogate
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
      {"\xF5\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xFF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\xE2\x82"
       "x",
       "invalid utf-8 sequence of 2 bytes from index 2"},
      {"\xF0\x9F\x98"
       "x",
       "invalid utf-8 sequence of 3 bytes from index 0"},
      {"0123456789\xC3", "incomplete utf-8 byte sequence from index 10"},
      {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
      {"\xE2\x82", "incomplete utf-8 byte sequence from index 0"},
      {std::string("a\0b", 3), "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.bytes), c.text) << testing::PrintToString(c.bytes);
}

TEST(Utf8, LossyDecodingReplacesEachMaximalSubpartOnce) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    std::string text;
  };
  // The literals are split before "b" because a hex escape takes in every hex digit after it, and
  // "b" is one. ED A0 80 gives three replacements: A0 is above the 9F allowed after ED, so ED
  // falls alone, and neither A0 nor 80 can start a sequence.
  const Case cases[] = {
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"a\xF0\x9F\x98"
       "b",
       "a" + r + "b"},              // one truncated 4-byte sequence, one U+FFFD
      {"\xC0\xAF", r + r},          // two bytes that start nothing: two U+FFFD
      {"\xED\xA0\x80", r + r + r},  // a surrogate is three bad bytes
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"\xE2\x82", r},  // incomplete at the end
      {"x\xE2\x82\xAC\x80y", "x\xE2\x82\xAC" + r + "y"},
      {"valid \xC3\xA9 stays", "valid \xC3\xA9 stays"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.bytes), c.text) << testing::PrintToString(c.bytes);
}

TEST(Utf8, EncodesEachLengthAtItsBoundaries) {
  const struct {
    char32_t cp;
    std::string bytes;
  } cases[] = {
      {0x00, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    // Starts with text already in place, so an encoder that overwrote instead of appending would
    // fail.
    std::string out = "x";
    append_utf8(out, c.cp);
    EXPECT_EQ(out, "x" + c.bytes) << std::hex << static_cast<unsigned>(c.cp);
  }
}

// Takes every value below 0x800 and each 61st from there on, which still lands on 34 of the 2048
// surrogates, the first being U+D805.
TEST(Utf8, EveryCodePointBoundaryAgreesWithTheStandard) {
  // Each scalar value encodes to bytes that validate; each surrogate encoding is refused.
  for (char32_t cp = 0; cp <= 0x10FFFF; cp += (cp < 0x800 ? 1 : 61)) {
    std::string s;
    append_utf8(s, cp);
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    ASSERT_EQ(validate_utf8(s).has_value(), !surrogate) << std::hex << static_cast<unsigned>(cp);
    // Surrogates are left out here, since their bytes decode to replacement characters and not to
    // themselves.
    if (!surrogate) {
      ASSERT_EQ(decode_utf8_lossy(s), s);
    }
  }
}

}  // namespace
