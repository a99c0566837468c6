// Whatever the page puts into a URL it must get back when it reads the URL again.
#include <gtest/gtest.h>

#include "app/url/codec.hpp"
#include "app/url/test_generators.hpp"

namespace tessalune::url {
namespace {

using testing_support::Generator;
using testing_support::page_decode;

// The path as it reads back: the URL form always starts a non-empty path with "/".
std::string expected_path(const std::string& path) { return path.empty() || path.front() == '/' ? path : "/" + path; }

// Guards the faults where a "%" in a user name or password came back decoded ("%41" read back
// as "A"), where "." and ".." segments of a file path were resolved ("/srv/../a.db" read back
// as "/a.db"), and where tabs and newlines were dropped.
TEST(RoundTrip, UserNamePasswordPathAndQueryComeBack) {
  Generator gen(20261215);
  static const char* const hosts[] = {"h", "db.internal", "::1", "10.0.0.1", "[::ffff:1.2.3.4]"};
  for (int i = 0; i < 20000; ++i) {
    UrlOption option;
    option.scheme = gen.chance(50) ? "postgresql" : "sqlite";
    if (gen.chance(60)) {
      option.host = gen.pick(hosts);
      option.username = gen.text(6);
      if (gen.chance(70)) option.password = gen.text(6);
      if (gen.chance(50)) option.port = static_cast<std::uint16_t>(gen.below(65536));
    }
    option.path = gen.path();
    for (std::size_t pairs = gen.below(4); pairs > 0; --pairs) option.query.insert(gen.text(3), gen.text(3));

    const std::string path = expected_path(option.path);
    // Under a host no URL text keeps "/." or "/.." alone; such paths are resolved, by design.
    if (option.host && (path == "/." || path == "/..")) continue;

    auto url = encode_url(option);
    ASSERT_TRUE(url) << "case " << i << ": " << url.error().display();
    auto back = decode_url(*url);
    ASSERT_TRUE(back) << "case " << i << ", " << *url << ": " << back.error().display();

    SCOPED_TRACE("case " + std::to_string(i) + ": " + *url);
    EXPECT_EQ(back->scheme, option.scheme);
    EXPECT_EQ(page_decode(back->path), path);
    EXPECT_EQ(back->query, option.query);
    EXPECT_EQ(back->host.has_value(), option.host.has_value());
    if (option.host) {
      EXPECT_EQ(page_decode(back->username), option.username);
      const bool has_password = option.password && !option.password->empty();
      ASSERT_EQ(back->password.has_value(), has_password);
      if (has_password) {
        EXPECT_EQ(page_decode(*back->password), *option.password);
      }
      EXPECT_EQ(back->port, option.port);
    }
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace tessalune::url
