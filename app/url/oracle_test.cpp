// The codec against the reference implementation of the URL standard in tests/js (the npm
// package whatwg-url, driven by tests/js/url-oracle.js), on generated URLs and parts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/url/codec.hpp"
#include "app/url/test_generators.hpp"
#include "testsupport/build_tree.hpp"
#include "testsupport/testsupport.hpp"

namespace tessalune::url {
namespace {

using testing_support::Generator;
using testing_support::page_decode;

std::string to_hex(std::string_view text) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0xF]);
  }
  return out;
}

std::optional<std::string> from_hex(std::string_view hex) {
  if (hex == "-") return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::string optional_hex(const std::optional<std::string>& text) { return text ? to_hex(*text) : "-"; }

// The fields of an answer line; an empty text is an empty field between two spaces.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t space = line.find(' ', start);
    out.push_back(line.substr(start, space == std::string::npos ? space : space - start));
    if (space == std::string::npos) return out;
    start = space + 1;
  }
}

// Runs the oracle over all requests at once (one node process) and answers its lines in order.
std::vector<std::string> ask_oracle(const std::vector<std::string>& requests) {
  const std::filesystem::path modules = testsupport::in_build_tree(TESSALUNE_URL_ORACLE_MODULES);
  if (!std::filesystem::exists(modules / "whatwg-url" / "package.json")) {
    ADD_FAILURE() << modules.string() << " has no whatwg-url: run scripts/setup (it runs npm ci in tests/js)";
    return {};
  }
  auto answers = testsupport::answer_lines("node", testsupport::in_build_tree(TESSALUNE_URL_ORACLE_SCRIPT), requests);
  if (!answers) {
    ADD_FAILURE() << "the oracle " << answers.error() << " (is node installed?)";
    return {};
  }
  EXPECT_EQ(answers->size(), requests.size()) << "the oracle answered too few lines";
  return *answers;
}

// The decode answer in the oracle's line format, for comparison with its answer.
std::string describe(const Result<UrlOption, UrlError>& decoded) {
  if (!decoded) return "fail";
  std::string out = "ok " + to_hex(decoded->scheme) + " " + optional_hex(decoded->host) + " " + to_hex(decoded->username) + " " +
                    optional_hex(decoded->password) + " " + (decoded->port ? std::to_string(*decoded->port) : "-") + " " +
                    to_hex(decoded->path) + " " + std::to_string(decoded->query.size());
  for (const auto& [name, value] : decoded->query) out += " " + to_hex(name) + " " + to_hex(value);
  return out;
}

// Readable form of an answer line, for failure messages.
std::string readable(const std::string& line) {
  auto fields = words(line);
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const bool hex = i > 0 && fields[i] != "-" && i != 5 && i != 7;
    out += (i ? " | " : "") + (hex ? from_hex(fields[i]).value_or("") : fields[i]);
  }
  return out;
}

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

std::string generated_url(Generator& gen) {
  // A name whose mapped form is many times longer than itself (U+3316 is six katakana).
  static const std::string long_mapped = repeated("\xE3\x8C\x96", 30) + ".jp";
  static const char* const schemes[] = {"http", "https",   "HTTP",  "ws",         "wss",    "ftp",   "file",
                                        "foo",  "git+ssh", "a.b-c", "postgresql", "sqlite", "redis", "mailto"};
  static const char* const joins[] = {"://", "://", "://", ":", ":/", ":///", ":\\\\", "://\\", ":////"};
  static const char* const userinfos[] = {
      "", "", "", "u@", "u:p@", "u%40x:p%3A@", ":p@", "@", "a@b@", "us er:p w@", "\xC3\xBC:\xE6\x97\xA5@", "u:@"};
  static const char* const hosts[] = {"h",
                                      "H.Example.COM",
                                      "db.internal",
                                      "127.0.0.1",
                                      "0x7f.1",
                                      "017700000001",
                                      "4294967295",
                                      "4294967296",
                                      "1.2.3.256",
                                      "1.2.3.4.",
                                      "1..2",
                                      "09",
                                      "0x",
                                      "0xg",
                                      "[::1]",
                                      "[1:2:3:4:5:6:7:8]",
                                      "[::ffff:1.2.3.4]",
                                      "[1::2::3]",
                                      "[::1",
                                      "[1:0:0:2::0:0]",
                                      "%41bc",
                                      "a%2Eb",
                                      "a%25b",
                                      "b\xC3\xBC"
                                      "cher.de",
                                      "\xC3\x84\xC3\x96.com",
                                      "\xE6\x97\xA5\xE6\x9C\xAC.jp",
                                      "xn--bcher-kva.de",
                                      "xn--a",
                                      "a b",
                                      "a<b",
                                      "a^b",
                                      "a|b",
                                      "",
                                      "localhost",
                                      "LOCALHOST",
                                      "a\xC2\xAD"
                                      "b",
                                      "\xC3\x9F.de",
                                      "C:",
                                      "c|",
                                      "a_b~c",
                                      "a%00b",
                                      "a..b.",
                                      long_mapped.c_str()};
  static const char* const ports[] = {"",       "",       "",   ":",      ":80",          ":443", ":21", ":8443",
                                      ":65535", ":65536", ":0", ":00080", ":99999999999", ":1a",  ":-1"};
  static const char* const paths[] = {"",     "/",     "/a/b",   "/a/../b", "/./a",      "/a/%2e%2E/x",  "/.%2E/",
                                      "/a b", "/a\\b", "/C:/x",  "/C|/x",   "/\xC3\xA4", "/a/..",        "//x",
                                      "/%zz", "/..",   "/../..", "/x/./",   "/%2e/",     "/a/b/../../.."};
  static const char* const queries[] = {
      "", "", "?", "?a=1&a=2&b", "?x=a+b%20c", "?%FF=1", "?&&=&", "?a=%zz", "?a=b=c", "?\xC3\xA9=\xE6\x97\xA5", "?a b'<"};
  static const char* const fragments[] = {"", "", "#f", "#a?b=1"};
  std::string url = std::string(gen.pick(schemes)) + gen.pick(joins) + gen.pick(userinfos) + gen.pick(hosts) + gen.pick(ports) +
                    gen.pick(paths) + gen.pick(queries) + gen.pick(fragments);
  // Now and then a few pieces of syntax land anywhere (on character boundaries).
  for (std::size_t n = gen.chance(35) ? gen.below(3) + 1 : 0; n > 0; --n) {
    std::size_t at = gen.below(url.size() + 1);
    while (at < url.size() && (static_cast<unsigned char>(url[at]) & 0xC0) == 0x80) ++at;
    url.insert(at, gen.text(1));
  }
  if (gen.chance(5)) url = " \t" + url + "\n ";
  return url;
}

TEST(Oracle, DecodeAgreesWithTheReferenceParser) {
  Generator gen(8);
  std::vector<std::string> urls, requests;
  for (int i = 0; i < 6000; ++i) {
    urls.push_back(generated_url(gen));
    requests.push_back("parse " + to_hex(urls.back()));
  }
  const auto answers = ask_oracle(requests);
  ASSERT_EQ(answers.size(), urls.size());
  int mismatches = 0;
  for (std::size_t i = 0; i < urls.size() && mismatches < 10; ++i) {
    const std::string ours = describe(decode_url(urls[i]));
    if (ours != answers[i]) {
      ++mismatches;
      ADD_FAILURE() << "URL: " << urls[i] << "\n  ours:      " << readable(ours) << "\n  reference: " << readable(answers[i]);
    }
  }
}

std::string encode_request(const UrlOption& o) {
  std::string out = "encode " + to_hex(o.scheme) + " " + optional_hex(o.host) + " " + to_hex(o.username) + " " +
                    optional_hex(o.password) + " " + (o.port ? std::to_string(*o.port) : "-") + " " + to_hex(o.path) + " " +
                    std::to_string(o.query.size());
  for (const auto& [name, value] : o.query) out += " " + to_hex(name) + " " + to_hex(value);
  return out;
}

// Text for which the standard's setters lose nothing and so agree with ours: no "%", tab or
// newline.
std::string plain_text(Generator& gen, std::size_t pieces) {
  std::string out;
  for (char c : gen.text(pieces)) {
    if (c != '%' && c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

bool has_dot_segment(std::string_view path) {
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    std::string_view segment = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (segment == "." || segment == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

TEST(Oracle, EncodeAgreesWithTheStandardSettersWhereTheyLoseNothing) {
  Generator gen(1215);
  static const char* const schemes[] = {"pg", "PostgreSQL", "redis:", "git+ssh", "a.b-c", "S3"};
  static const char* const hosts[] = {"h",
                                      "db.internal",
                                      "DB",
                                      "10.0.0.1",
                                      "::1",
                                      "1::2:3",
                                      "ab%41",
                                      "b\xC3\xBC"
                                      "cher",
                                      "a-b_c~",
                                      "[::1]",
                                      "x.y.z"};
  std::vector<UrlOption> options;
  std::vector<std::string> requests;
  while (options.size() < 4000) {
    UrlOption o;
    o.scheme = gen.pick(schemes);
    if (gen.chance(60)) {
      o.host = gen.pick(hosts);
      o.username = plain_text(gen, 5);
      if (gen.chance(60)) o.password = plain_text(gen, 5);
      if (gen.chance(50)) o.port = static_cast<std::uint16_t>(gen.below(65536));
    }
    o.path = plain_text(gen, 8);
    for (std::size_t n = gen.below(4); n > 0; --n) o.query.insert(gen.text(3), gen.text(3));
    if (has_dot_segment(o.path.starts_with('/') ? o.path.substr(1) : o.path)) continue;
    if (!o.host && o.path.empty()) continue;  // written as "scheme:" so that it reads back empty
    requests.push_back(encode_request(o));
    options.push_back(std::move(o));
  }
  const auto answers = ask_oracle(requests);
  ASSERT_EQ(answers.size(), options.size());
  int mismatches = 0;
  for (std::size_t i = 0; i < options.size() && mismatches < 10; ++i) {
    auto ours = encode_url(options[i]);
    const std::string line = ours ? "ok " + to_hex(*ours) : "fail";
    if (line != answers[i]) {
      ++mismatches;
      auto fields = words(answers[i]);
      ADD_FAILURE() << requests[i] << "\n  ours:      " << (ours ? *ours : "fail")
                    << "\n  reference: " << (fields.size() == 2 ? *from_hex(fields[1]) : answers[i]);
    }
  }
}

// The lossless forms this codec writes where the standard's setters would lose characters are
// read back right by the reference parser too, not only by ours.
TEST(Oracle, ReferenceParserReadsTheLosslessFormsBack) {
  Generator gen(42);
  static const char* const hosts[] = {"h", "db.internal", "::1"};
  std::vector<UrlOption> options;
  std::vector<std::string> requests;
  while (options.size() < 4000) {
    UrlOption o;
    o.scheme = "sqlite";
    if (gen.chance(50)) {
      o.host = gen.pick(hosts);
      o.username = gen.text(5);
      o.password = gen.text(5);
    }
    o.path = gen.path();
    const std::string path = o.path.empty() || o.path.front() == '/' ? o.path : "/" + o.path;
    if (o.host && (path == "/." || path == "/..")) continue;
    auto url = encode_url(o);
    ASSERT_TRUE(url) << url.error().display();
    requests.push_back("parse " + to_hex(*url));
    options.push_back(std::move(o));
  }
  const auto answers = ask_oracle(requests);
  ASSERT_EQ(answers.size(), options.size());
  for (std::size_t i = 0; i < options.size(); ++i) {
    const auto& o = options[i];
    auto fields = words(answers[i]);
    ASSERT_GE(fields.size(), 8u) << requests[i] << ": " << answers[i];
    const std::string path = o.path.empty() || o.path.front() == '/' ? o.path : "/" + o.path;
    EXPECT_EQ(page_decode(*from_hex(fields[6])), path) << *from_hex(requests[i].substr(6));
    if (o.host) {
      EXPECT_EQ(page_decode(*from_hex(fields[3])), o.username);
      EXPECT_EQ(page_decode(from_hex(fields[4]).value_or("")), o.password.value_or(""));
    }
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace tessalune::url
