/*
 * Checks decoding and parameter lookup on short literals, malformed escapes included.
 */
#include <gtest/gtest.h>

#include "platform/uri.hpp"

namespace tessalune::platform {
namespace {

TEST(PercentDecode, DecodesAndRefusesMalformedEscapes) {
  EXPECT_EQ(percent_decode("plugin%3Awindow%7Cshow"), "plugin:window|show");
  EXPECT_EQ(percent_decode("a+b"), "a+b");
  // Each escape gives one byte; these three form a single UTF-8 character.
  EXPECT_EQ(percent_decode("%e2%82%ac"), "\xE2\x82\xAC");
  for (auto bad : {"%", "%4", "%zz", "ab%G1"}) EXPECT_FALSE(percent_decode(bad)) << bad;
}

TEST(QueryParam, FindsExactNameOnly) {
  EXPECT_EQ(query_param("label=connections", "label"), "connections");
  EXPECT_EQ(query_param("x=1&label=a%20b+c", "label"), "a b c");
  // "labels" must not match as a prefix, and an empty value differs from an absent parameter.
  EXPECT_EQ(query_param("labels=x&label=", "label"), "");
  EXPECT_FALSE(query_param("labels=x", "label"));
  EXPECT_FALSE(query_param("", "label"));
  EXPECT_FALSE(query_param("label=%zz", "label"));
}

}  // namespace
}  // namespace tessalune::platform
