// The codec's behaviour case by case: decoding, encoding, and the exact failure texts.
#include "app/url/codec.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "app/url/fuzz/url_entry.hpp"
#include "testsupport/build_tree.hpp"

namespace tessalune::url {
namespace {

using std::nullopt;

struct DecodeCase {
  const char* name;
  const char* url;
  UrlOption expected;
};

class Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, SplitsTheUrlIntoItsParts) {
  const auto& c = GetParam();
  auto decoded = decode_url(c.url);
  ASSERT_TRUE(decoded) << c.url << ": " << decoded.error().display();
  EXPECT_EQ(decoded->scheme, c.expected.scheme);
  EXPECT_EQ(decoded->host, c.expected.host);
  EXPECT_EQ(decoded->username, c.expected.username);
  EXPECT_EQ(decoded->password, c.expected.password);
  EXPECT_EQ(decoded->port, c.expected.port);
  EXPECT_EQ(decoded->path, c.expected.path);
  EXPECT_EQ(decoded->query.pairs(), c.expected.query.pairs());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Decode,
    testing::Values(
        // User name and password stay percent-encoded, so an encoded "@" is still "%40".
        DecodeCase{"EncodedAtStaysEncoded",
                   "postgresql://u%40x:p%40y@h:5432/db",
                   {"postgresql", "h", "u%40x", "p%40y", 5432, "/db", {}}},
        DecodeCase{"NoQueryGivesEmptyMap", "foo://h/p", {"foo", "h", "", nullopt, nullopt, "/p", {}}},
        // A repeated name keeps its first position and its last value; no "=" means "".
        DecodeCase{"RepeatedName", "foo://h/?a=1&a=2&b", {"foo", "h", "", nullopt, nullopt, "/", {{"a", "2"}, {"b", ""}}}},
        DecodeCase{"FormDecoding",
                   "foo://h?a+b=c%20d&&%zz=%FF&=",
                   {"foo", "h", "", nullopt, nullopt, "", {{"a b", "c d"}, {"%zz", "\uFFFD"}, {"", ""}}}},
        DecodeCase{"DefaultPortDropped", "https://h:443/", {"https", "h", "", nullopt, nullopt, "/", {}}},
        DecodeCase{"OtherPortKept", "https://h:8443/", {"https", "h", "", nullopt, 8443, "/", {}}},
        DecodeCase{"NonSpecialKeepsPort80", "foo://h:80", {"foo", "h", "", nullopt, 80, "", {}}},
        DecodeCase{"Ipv6InBrackets", "redis://[0:0:0:0:0:0:0:1]:6379", {"redis", "[::1]", "", nullopt, 6379, "", {}}},
        DecodeCase{
            "Ipv6LongestZeroRunCompressed", "http://[1:0:0:2:0:0:0:3]/", {"http", "[1:0:0:2::3]", "", nullopt, nullopt, "/", {}}},
        DecodeCase{"Ipv4ShortHexForm", "http://0x7f.1/", {"http", "127.0.0.1", "", nullopt, nullopt, "/", {}}},
        DecodeCase{"OpaqueHostKeepsNumbers", "foo://0x7f.1/", {"foo", "0x7f.1", "", nullopt, nullopt, "/", {}}},
        DecodeCase{"InternationalDomain",
                   "http://B\xC3\xBC"
                   "cher.de/",
                   {"http", "xn--bcher-kva.de", "", nullopt, nullopt, "/", {}}},
        DecodeCase{"DotSegmentsResolved", "http://h/a/./b/../%2E%2e/c", {"http", "h", "", nullopt, nullopt, "/c", {}}},
        DecodeCase{"OpaquePath", "mailto:u@x?s=1", {"mailto", nullopt, "", nullopt, nullopt, "u@x", {{"s", "1"}}}},
        DecodeCase{"FileWithoutHost",
                   "sqlite:/home/u/app.db?name=x",
                   {"sqlite", nullopt, "", nullopt, nullopt, "/home/u/app.db", {{"name", "x"}}}},
        DecodeCase{"FileDriveLetter", "file:///C|/x", {"file", "", "", nullopt, nullopt, "/C:/x", {}}},
        DecodeCase{"FileLocalhostIsEmpty", "FILE://LocalHost/etc", {"file", "", "", nullopt, nullopt, "/etc", {}}},
        DecodeCase{"FragmentDropped", "foo://h/p#x?y=1", {"foo", "h", "", nullopt, nullopt, "/p", {}}},
        DecodeCase{"WhiteSpaceAndNewlines", "  Foo://h/a\tb\n  ", {"foo", "h", "", nullopt, nullopt, "/ab", {}}},
        DecodeCase{"EmptyPasswordIsNone", "foo://u:@h", {"foo", "h", "u", nullopt, nullopt, "", {}}},
        DecodeCase{"PathCharactersEncoded",
                   "foo://h/a b\"<>`{}^?q",
                   {"foo", "h", "", nullopt, nullopt, "/a%20b%22%3C%3E%60%7B%7D%5E", {{"q", ""}}}}),
    [](const auto& info) { return info.param.name; });

struct FailureCase {
  const char* url;
  const char* text;
};

TEST(Decode, FailsWithTheParsersMessage) {
  const FailureCase cases[] = {
      {"", "relative URL without a base"},
      {"/db", "relative URL without a base"},
      {"1pg://h", "relative URL without a base"},
      {"//h/p", "relative URL without a base"},
      {"http://", "empty host"},
      {"http://u@/", "empty host"},
      {"http://:80/", "empty host"},
      {"foo://u@", "empty host"},
      {"foo://:1", "empty host"},
      {"http://h:65536/", "invalid port number"},
      {"foo://h:99999999999999999999/", "invalid port number"},
      {"foo://h:8a/", "invalid port number"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://0x100000000/", "invalid IPv4 address"},
      {"http://1.2.3.4.5/", "invalid IPv4 address"},
      {"http://09/", "invalid IPv4 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"foo://[1::2::3]/", "invalid IPv6 address"},
      {"foo://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
      {"foo://[::1.2.3.04]/", "invalid IPv6 address"},
      {"http://a b/", "invalid domain character"},
      {"foo://a<b/", "invalid domain character"},
      {"http://a%25b/", "invalid domain character"},
      {"http://xn--a/", "invalid international domain name"},
      {"http://a\xE2\x80\x8D"
       "b/",
       "invalid international domain name"},  // joiner out of context
  };
  for (const auto& c : cases) {
    auto decoded = decode_url(c.url);
    ASSERT_FALSE(decoded) << c.url;
    EXPECT_EQ(decoded.error().display(), c.text) << c.url;
  }
}

UrlOption option(std::string scheme, std::optional<std::string> host, std::string path = "", QueryMap query = {}) {
  UrlOption o;
  o.scheme = std::move(scheme);
  o.host = std::move(host);
  o.path = std::move(path);
  o.query = std::move(query);
  return o;
}

TEST(Encode, ConnectionUrlOfAReadOnlyDatabase) {
  auto o = option("postgresql", "db.internal", "app", {{"mode", "r"}, {"name", "Prod"}});
  o.username = "u";
  o.password = "p@ss";
  o.port = 5432;
  auto url = encode_url(o);
  ASSERT_TRUE(url) << url.error().display();
  EXPECT_EQ(*url, "postgresql://u:p%40ss@db.internal:5432/app?mode=r&name=Prod");
  auto back = decode_url(*url);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->path, "/app");
  EXPECT_EQ(back->password, "p%40ss");
}

TEST(Encode, SchemeRules) {
  // Special schemes cannot be set on the non-special seed; anything after ":" is refused.
  for (const char* bad : {"https", "HTTP:", "file", "ws:", "", ":", "1pg", "pg sql", "pg:x", "pg::", "p_g"}) {
    auto url = encode_url(option(bad, "h"));
    ASSERT_FALSE(url) << bad;
    EXPECT_EQ(url.error().display(), "Invalid URL Scheme") << bad;
  }
  EXPECT_EQ(encode_url(option("PostgreSQL:", "h")).value(), "postgresql://h");
  EXPECT_EQ(encode_url(option("git+ssh.v-2", "h")).value(), "git+ssh.v-2://h");
  EXPECT_EQ(encode_url(option("my\tsq\nl", "h")).value(), "mysql://h");
}

TEST(Encode, WithoutHostThereIsNoAuthority) {
  auto o = option("sqlite", nullopt, "/home/u/app.db", {{"name", "x"}});
  o.username = "ignored";
  o.password = "ignored";
  o.port = 1;
  EXPECT_EQ(encode_url(o).value(), "sqlite:/home/u/app.db?name=x");
}

TEST(Encode, EmptyHostCannotCarryAUserName) {
  auto url = encode_url(option("mysql", ""));
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().display(), "Invalid URL Username");
}

TEST(Encode, Hosts) {
  const std::pair<const char*, const char*> accepted[] = {
      {"::1", "pg://[::1]/"},
      {"[::1]", "pg://[::1]/"},
      {"[0:0::1]:80", "pg://[::1]/"},             // only the part before the ":" after "]"
      {"db.internal:5432", "pg://db.internal/"},  // the port comes from `port` alone
      {"10.0.0.1", "pg://10.0.0.1/"},
      {"010.0.0.1", "pg://010.0.0.1/"},  // not an IP address: an opaque host
      {"DB", "pg://DB/"},                // opaque hosts keep their case
      {"b\xC3\xBC"
       "cher",
       "pg://b%C3%BCcher/"},
      {"a%41", "pg://a%41/"},
  };
  for (const auto& [host, expected] : accepted) {
    auto url = encode_url(option("pg", host, "/"));
    ASSERT_TRUE(url) << host << ": " << url.error().display();
    EXPECT_EQ(*url, expected) << host;
  }
  const std::pair<const char*, const char*> refused[] = {
      {":5432", "invalid domain character"}, {"a/b", "invalid domain character"}, {"a b", "invalid domain character"},
      {"a?b", "invalid domain character"},   {"u@h", "invalid domain character"}, {"[::1", "invalid IPv6 address"},
      {"[::1]x", "invalid IPv6 address"},    {"[h]", "invalid IPv6 address"},
  };
  for (const auto& [host, text] : refused) {
    auto url = encode_url(option("pg", host, "/"));
    ASSERT_FALSE(url) << host;
    EXPECT_EQ(url.error().display(), text) << host;
  }
}

TEST(Encode, PortAndQuery) {
  auto o = option("redis", "h", "", {{"b", "2"}, {"a", "x y"}});
  o.port = 0;
  // The map's order is kept; the argument reader is what sorts the names.
  EXPECT_EQ(encode_url(o).value(), "redis://h:0?b=2&a=x+y");
  auto plain = option("redis", "h");
  EXPECT_EQ(encode_url(plain).value(), "redis://h");
  auto form = option("s3", nullopt, "", {{"k*-._~", "\xC3\xA9&=+%/ "}});
  EXPECT_EQ(encode_url(form).value(), "s3:?k*-._%7E=%C3%A9%26%3D%2B%25%2F+");
}

TEST(Encode, PathsAreEncodedNotCut) {
  const std::pair<const char*, const char*> cases[] = {
      {"app", "pg://h/app"},  // a leading "/" is added under a host
      {"", "pg://h"},
      {"/a?b#c d", "pg://h/a%3Fb%23c%20d"},  // "?" and "#" cannot end the path
      {"/50%off", "pg://h/50%25off"},        // "%" is encoded, so "%41" cannot read back as "A"
      {"/a\tb", "pg://h/a%09b"},             // a tab is kept, not dropped
      {"/a/../b", "pg://h/a%2F..%2Fb"},      // dot segments survive, joined to a neighbour
      {"/./x/.", "pg://h/.%2Fx%2F."},
      {"/..", "pg://h/"},  // alone under a host: no form can keep it
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(encode_url(option("pg", "h", path)).value(), expected) << path;
  }
}

TEST(Encode, FilePathsWithoutHost) {
  const std::pair<const char*, const char*> cases[] = {
      {"/home/u/app.db", "sqlite:/home/u/app.db"},
      {"", "sqlite:"},  // reads back as the empty path, not "/"
      {"//server/share/a.db", "sqlite:/.//server/share/a.db"},
      {"/srv/../data/./a.db", "sqlite:/srv%2F..%2Fdata%2F.%2Fa.db"},
      {"/..", "sqlite:%2F.."},
      {"..", "sqlite:%2F.."},
      {"bucket", "sqlite:/bucket"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(encode_url(option("sqlite", nullopt, path)).value(), expected) << path;
  }
}

TEST(Encode, LibSqlRemoteHasNoPath) {
  auto o = option("libsql", nullopt, "", {{"name", "Edge"}, {"token", "t"}, {"type", "remote"}, {"url", "libsql://db.example"}});
  EXPECT_EQ(encode_url(o).value(), "libsql:?name=Edge&token=t&type=remote&url=libsql%3A%2F%2Fdb.example");
}

TEST(Encode, GivesBackTheUrlItWasDecodedFrom) {
  for (const char* text : {"mysql://u:p@h:3306/shop?mode=r&name=Shop1", "redis://h:6380", "foo://[::1]:1/a/b?a=1&b=2",
                           "d1:/db1?account=a1&name=n&token=t2"}) {
    auto decoded = decode_url(text);
    ASSERT_TRUE(decoded) << text;
    EXPECT_EQ(encode_url(*decoded).value(), text);
  }
}

// Replays the pasted connection URL fuzz corpus through the fuzz entry: every saved input (the seeds and each
// finding of the fuzzer) reads or fails cleanly, so a saved crash that comes back shows here.
TEST(UrlCodec, TheFuzzCorpusReplaysCleanly) {
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(testsupport::in_build_tree(URL_FUZZ_CORPUS))) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(fuzz::url_one_input(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), 0) << entry.path();
    ++files;
  }
  EXPECT_GT(files, 0u) << "the corpus folder is empty";
}

}  // namespace
}  // namespace tessalune::url
