// The JSON form of the codec's records: reading the `encode_url` argument and writing the
// `decode_url` answer.
#include "app/url/url_json.hpp"

#include <gtest/gtest.h>

#include "app/url/codec.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace tessalune::url {
namespace {

// Reads the option as the argument reader does: from the arguments' value tree.
std::string read_option(std::string_view text) {
  // Going through the value tree matters: it puts object names in ascending order, which the query
  // cases below rely on.
  auto value = json::parse_value(text);
  // The prefix tells a typing mistake in a case's JSON from an answer of the reader under test.
  if (!value) return "bad test JSON: " + value.error().display();
  auto option = json::from_value<UrlOption>(*value);
  // Success is marked with "ok " and shows the record written back, so one string comparison
  // covers both the parsed members and the error texts.
  return option ? "ok " + json::to_json(*option) : option.error().display();
}

TEST(UrlOptionJson, ReadsTheArgumentForms) {
  // The array form needs exactly seven elements, so six and eight both fail, with different
  // messages. A port must be an integer from 0 to 65535: 70000 is out of range, 8.0 is refused for
  // its type although it is a whole number, and 0 is accepted. Unknown names such as "extra" are
  // skipped.
  const std::pair<const char*, const char*> cases[] = {
      {R"(["mysql",null,"u",null,null,"/",{}])",
       R"(ok {"scheme":"mysql","host":null,"username":"u","password":null,"port":null,"path":"/","query":{}})"},
      {R"(["mysql",null,"u",null,null,"/"])", "invalid length 6, expected struct UrlOption with 7 elements"},
      {R"(["mysql",null,"u",null,null,"/",{},0])", "invalid length 8, expected fewer elements in array"},
      {R"({"scheme":"s","username":"u","path":"/"})", "missing field `query`"},
      {R"({"username":"u","path":"/"})", "missing field `scheme`"},
      {R"({"scheme":"s","username":"u","path":"/","port":70000,"query":{}})", "invalid value: integer `70000`, expected u16"},
      {R"({"scheme":"s","username":"u","path":"/","port":8.0,"query":{}})", "invalid type: floating point `8.0`, expected u16"},
      {R"({"scheme":"s","username":"u","path":"/","query":{"a":1}})", "invalid type: integer `1`, expected a string"},
      {R"({"scheme":"s","username":"u","path":"/","query":[]})", "invalid type: sequence, expected a map"},
      {R"({"scheme":"s","username":"u","path":"/","query":{}, "extra":1, "host":null})",
       R"(ok {"scheme":"s","host":null,"username":"u","password":null,"port":null,"path":"/","query":{}})"},
      // The argument's names come in ascending order, and the map keeps that order.
      {R"({"scheme":"s","host":"h","username":"u","password":"p","port":0,"path":"/","query":{"b":"2","a":"x y"}})",
       R"(ok {"scheme":"s","host":"h","username":"u","password":"p","port":0,"path":"/","query":{"a":"x y","b":"2"}})"},
  };
  // The input is printed on failure, since the expected text alone does not tell which case it
  // was.
  for (const auto& [text, expected] : cases) EXPECT_EQ(read_option(text), expected) << text;
}

// The names are given as "b", "a" and come out as "a", "b", because the value tree has sorted them
// before the map sees them.
TEST(UrlOptionJson, EncodesTheQueryInTheArgumentsOrder) {
  auto value = json::parse_value(R"({"scheme":"pg","username":"","path":"","query":{"b":"2","a":"x y"}})");
  ASSERT_TRUE(value);
  auto option = json::from_value<UrlOption>(*value);
  ASSERT_TRUE(option);
  // Without a host there is no "//", and the empty path adds nothing between "pg:" and "?". The
  // space in the value becomes "+".
  EXPECT_EQ(encode_url(*option).value(), "pg:?a=x+y&b=2");
}

// "z" occurs twice: it keeps its first place, before "a", but takes the last value, "2".
TEST(UrlOptionJson, WritesTheDecodedUrlWithTheQueryInUrlOrder) {
  // The user name keeps its escape "%40", while the query is decoded, so "%22" becomes a quote
  // that the JSON writer then escapes. The absent password is written as null.
  auto option = decode_url("https://u%40x@[::1]:8443/a%20b?z=1&a=%22&z=2");
  ASSERT_TRUE(option);
  EXPECT_EQ(json::to_json(*option), R"({"scheme":"https","host":"[::1]","username":"u%40x","password":null,"port":8443,)"
                                    R"("path":"/a%20b","query":{"z":"2","a":"\""}})");
}

}  // namespace
}  // namespace tessalune::url
