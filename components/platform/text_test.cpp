/*
 * Checks the quoting functions against exact expected output, and the event name rule against
 * accepted and refused names. Bad UTF-8 is included, to fix how many replacement characters it
 * yields.
 */
#include <gtest/gtest.h>

#include "platform/app.hpp"
#include "platform/text.hpp"

namespace tessalune::platform {
namespace {

TEST(JsStringLiteral, NothingInsideCanEndTheLiteralOrTheScript) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // A replaced sequence moves the decoder on by one byte, so the three bytes of the encoded
  // surrogate give three U+FFFD, while the lone FF gives one.
  const Case cases[] = {
      {"", "''"},
      {"plain", "'plain'"},
      {"it's", "'it\\'s'"},
      {"back\\slash", "'back\\\\slash'"},
      {"\\'", "'\\\\\\''"},  // a backslash before a quote must not un-escape the quote
      {"say \"hi\"", "'say \\\"hi\\\"'"},
      {"line\nbreak\r", "'line\\nbreak\\r'"},
      {"</script><script>", "'\\u003C/script>\\u003Cscript>'"},
      {"nul\x01", "'nul\\u0001'"},
      {"sep\xE2\x80\xA8par\xE2\x80\xA9", "'sep\\u2028par\\u2029'"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "'caf\xC3\xA9 \xF0\x9F\x98\x80'"},
      {"bad\xFF", "'bad\xEF\xBF\xBD'"},
      {"\xED\xA0\x80", "'\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD'"},  // an encoded surrogate is no text
  };
  for (auto& c : cases) EXPECT_EQ(js_string_literal(c.in), c.out) << c.in;
}

TEST(JsonString, EscapesWhatJsonRequires) {
  EXPECT_EQ(json_string("Command a not found"), "\"Command a not found\"");
  // The JSON writer uses lower-case hex digits, unlike the upper-case ones of js_string_literal.
  EXPECT_EQ(json_string("q\"b\\\n\t\x1f"), "\"q\\\"b\\\\\\n\\t\\u001f\"");
  // `<` stays as it is here; only the JavaScript literal escapes it.
  EXPECT_EQ(json_string("</x>"), "\"</x>\"");
  EXPECT_EQ(json_string("\xC0\xAF"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\"");  // overlong "/"
}

// RegistryApp's emit and emit_to refuse names by this same check, before their sink is called.
TEST(EventName, OnlyTheAllowedCharacters) {
  for (auto ok : {"refresh-connections", "switch-settings-tab", "a/b:c_d", "X9"}) {
    EXPECT_TRUE(valid_event_name(ok)) << ok;
  }
  for (auto bad : {"", "with space", "quote'", "paren(", "dot.name", "caf\xC3\xA9"}) {
    EXPECT_FALSE(valid_event_name(bad)) << bad;
  }
}

}  // namespace
}  // namespace tessalune::platform
