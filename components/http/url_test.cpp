// The origins a test's fake service may take over from a public API: loopback ones only.
#include <cstdlib>

#include <gtest/gtest.h>

#include "http/url.hpp"

namespace tessalune::http {
namespace {

TEST(LoopbackOrigin, OnlyThisMachineWithAPort) {
  // The accepted ports include both ends of the range, 1 and 65535, and one or more trailing
  // slashes do no harm.
  for (const char* origin : {"http://127.0.0.1:9", "https://127.0.0.1:65535/", "http://[::1]:8080", "http://localhost:1//"})
    EXPECT_TRUE(is_loopback_origin(origin)) << origin;
  for (const char* origin : {
           "",
           "https://api.cloudflare.com",
           "http://127.0.0.1",
           "http://127.0.0.1:",
           "http://127.0.0.1:0",
           "http://127.0.0.1:65536",
           "http://127.0.0.1:123456",
           "http://127.0.0.1:80@evil.example",
           "http://127.0.0.1:80.evil.example",
           "http://127.0.0.1.evil.example:80",
           "http://localhost.evil.example:80",
           "http://evil.example/127.0.0.1:80",
           "http://user@127.0.0.1:80",
           "http://127.0.0.1:80/path",
           "http://127.0.0.1:80?x",
           "http://127.0.0.1:80#x",
           "ftp://127.0.0.1:21",
           "HTTP://127.0.0.1:80",
           "http://127.0.0.2:80",
           "http://[::2]:80",
           "http://0.0.0.0:80",
           "file:///tmp/x",
           " http://127.0.0.1:80",
           "http://127.0.0.1:80 ",
       })
    EXPECT_FALSE(is_loopback_origin(origin)) << origin;
}

// The environment belongs to the whole process, so the variable is cleared before the first check
// and again at the end.
TEST(LoopbackOrigin, AnyOtherSettingLeavesThePublicOrigin) {
  constexpr const char* variable = "TESSALUNE_URL_TEST_ORIGIN";
  ::unsetenv(variable);
  EXPECT_EQ(loopback_override(variable, "https://api.example"), "https://api.example");
  ::setenv(variable, "http://127.0.0.1:9/", 1);
  // The override is used with its trailing slash cut off.
  EXPECT_EQ(loopback_override(variable, "https://api.example"), "http://127.0.0.1:9");
  // The second value starts like a loopback origin but its host is after the "@"; the empty one is
  // set, yet has no scheme.
  for (const char* foreign : {"https://collector.example", "http://127.0.0.1:9@collector.example", ""}) {
    ::setenv(variable, foreign, 1);
    EXPECT_EQ(loopback_override(variable, "https://api.example"), "https://api.example") << foreign;
  }
  ::unsetenv(variable);
}

}  // namespace
}  // namespace tessalune::http
