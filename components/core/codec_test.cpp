/*
 * Checks the text codecs and the status phrases through tables of input and expected outcome. A
 * decoder's value and its error sentence are compared as plain strings, so the wording and offsets
 * of errors are pinned as firmly as the decoded bytes. Changing a message, a phrase or the order
 * in which faults are looked for therefore shows up here.
 */
#include "core/base64.hpp"
#include "core/form_urlencoded.hpp"
#include "core/hex.hpp"
#include "core/http_status.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tessalune::core;

// Folds both outcomes of a decode into one string, so that a table row can expect either the bytes
// or "error: " and the message.
std::string b64(std::string_view text) {
  auto r = base64_decode(text);
  if (!r) return "error: " + r.error().display();
  // Copied into a string because as_text only views the bytes held by `r`, which end with this
  // function.
  return std::string(as_text(*r));
}

// Inputs of 1, 2 and 3 bytes give two, one and no padding signs; FF FE brings out the "/" of the
// standard alphabet.
TEST(Base64, EncodesWithPadding) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe", "//4="},
      {"user:", "dXNlcjo="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(b64(text), bytes);
  }
}

// Each row pins which fault is reported first. "AQ===" has five characters like "Zm9vY", yet its
// misplaced "=" is named and not its length. In "AR==" the "R" is 17, binary 010001: its top two
// bits finish the byte and the leftover 0001 is not zero, so the symbol is refused.
TEST(Base64, StrictDecodingRefusesEveryNonCanonicalForm) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Zm9vYmFy\n", "error: Invalid symbol 10, offset 8."},  // trailing line break
      {"Zm9v YmFy", "error: Invalid symbol 32, offset 4."},
      {"Zm-v", "error: Invalid symbol 45, offset 2."},  // URL-safe alphabet
      {"Zm_v", "error: Invalid symbol 95, offset 2."},
      {"AQ", "error: Invalid padding"},  // two symbols, no padding
      {"AQI", "error: Invalid padding"},
      {"AQ=", "error: Invalid padding"},
      {"AQ===", "error: Invalid symbol 61, offset 2."},
      {"A===", "error: Invalid symbol 61, offset 1."},
      {"====", "error: Invalid symbol 61, offset 0."},
      {"AQ=A", "error: Invalid symbol 61, offset 2."},      // padding before a symbol
      {"AQ==AQ==", "error: Invalid symbol 61, offset 2."},  // padding in the middle
      {"A", "error: Invalid input length: 1"},
      {"Zm9vY", "error: Invalid input length: 5"},
      {"AR==", "error: Invalid last symbol 82, offset 1."},  // leftover bits set
      {"AQJ=", "error: Invalid last symbol 74, offset 2."},
      {"Zg==", "f"},
  };
  for (const auto& [text, outcome] : cases) EXPECT_EQ(b64(text), outcome) << text;
}

TEST(Base64, AllByteValuesRoundTrip) {
  Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  // 37 leaves remainder 1 when divided by 3, so successive lengths go through all three padding
  // cases; 37 bytes give (37 + 2) / 3 * 4 = 52 characters.
  for (std::size_t n = 0; n <= all.size(); n += 37) {
    const std::span<const std::uint8_t> part(all.data(), n);
    const auto text = base64_encode(part);
    EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
    EXPECT_EQ(base64_decode(text).value(), Bytes(part.begin(), part.end()));
  }
}

TEST(Hex, DecodesPairsAndReportsTheFirstBadCharacter) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"00FFab", "00ffab"},
      {"", ""},
      {"abc", "Odd number of digits"},
      {"zzz", "Odd number of digits"},  // length is checked first
      {"zz", "Invalid character 'z' at position 0"},
      {"0g", "Invalid character 'g' at position 1"},
      {"4G", "Invalid character 'G' at position 1"},
      {"00 1", "Invalid character ' ' at position 2"},
      {"0\n", "Invalid character '\\n' at position 1"},
      {"0'", "Invalid character '\\'' at position 1"},
      {"0\x7f", "Invalid character '\\u{7f}' at position 1"},
      {"0\xe9", "Invalid character '\xc3\xa9' at position 1"},  // byte E9 shown as é
  };
  for (const auto& [text, outcome] : cases) {
    auto r = hex_decode(text);
    // A success is shown by encoding it again, which is why "00FFab" is expected as "00ffab";
    // PrintToString keeps control bytes readable in a failure report.
    EXPECT_EQ(r ? hex_encode(*r) : r.error().display(), outcome) << testing::PrintToString(text);
  }
}

TEST(FormUrlencoded, SerialiseEncodesBytesOfUtf8) {
  EXPECT_EQ(form_urlencode("a b*-._~!'()&=+/%"), "a+b*-._%7E%21%27%28%29%26%3D%2B%2F%25");
  EXPECT_EQ(form_urlencode("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(form_urlencoded_serialize({}), "");
  // The empty pair still writes its "=", and the "&" and "=" inside names and values are escaped
  // so they cannot pass for separators.
  EXPECT_EQ(form_urlencoded_serialize({{"q", "1 2"}, {"", ""}, {"k&", "v="}}), "q=1+2&=&k%26=v%3D");
}

TEST(FormUrlencoded, ParseSplitsDecodesAndRepairs) {
  using Pairs = std::vector<FormPair>;
  const std::pair<std::string_view, Pairs> cases[] = {
      {"", {}},
      {"&&", {}},
      {"a=1&&b", {{"a", "1"}, {"b", ""}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"=x", {{"", "x"}}},
      {"n+a%20me=v%2Bw", {{"n a me", "v+w"}}},
      {"bad=%zz%4&tail=%", {{"bad", "%zz%4"}, {"tail", "%"}}},
      {"k=%FF", {{"k", "\xEF\xBF\xBD"}}},
      {"k=%C3%A9", {{"k", "\xC3\xA9"}}},
  };
  for (const auto& [text, pairs] : cases) EXPECT_EQ(form_urlencoded_parse(text), pairs) << text;
  // Unlike the form parser, this leaves a literal "+" alone; the second plus comes from "%2B", and
  // the lone "%" stays.
  EXPECT_EQ(percent_decode("a+b%2B%"), "a+b+%");
}

TEST(PercentEncodePathSegment, KeepsUnreservedBytesAndEncodesEveryOther) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"abc-1_2.x~", "abc-1_2.x~"},     {"", ""},     {"a b", "a%20b"}, {"../x", "..%2Fx"},
      {"a/b?c#d%", "a%2Fb%3Fc%23d%25"}, {".", "%2E"}, {"..", "%2E%2E"}, {"...", "%2E%2E%2E"},
      {"\xC3\xA9", "%C3%A9"},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(percent_encode_path_segment(text), encoded) << text;
}

TEST(HttpStatus, ReasonPhrasesAndUnknownCodes) {
  const std::pair<std::uint16_t, std::string_view> cases[] = {
      {200, "200 OK"},
      {203, "203 Non Authoritative Information"},
      {404, "404 Not Found"},
      {413, "413 Payload Too Large"},
      {418, "418 I'm a teapot"},
      {422, "422 Unprocessable Entity"},
      {429, "429 Too Many Requests"},
      {502, "502 Bad Gateway"},
      {511, "511 Network Authentication Required"},
      {306, "306 <unknown status code>"},
      {509, "509 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {0, "0 <unknown status code>"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(http_status_text(code), text);
  int known = 0;
  // Counts the codes that have a phrase, so adding or dropping a table entry in http_status.cpp
  // means changing 61 here too.
  for (int code = 0; code < 1000; ++code) known += http_reason_phrase(static_cast<std::uint16_t>(code)).has_value();
  EXPECT_EQ(known, 61);
}

}  // namespace
