// Our requests against botocore's (the AWS SDK for Python, from Debian's awscli package), on a
// few hundred generated requests: every operation the client sends, keys and prefixes drawn
// from every class of character (unreserved, reserved, other punctuation, controls, multi-byte
// UTF-8, "." and ".." segments, empty segments), user metadata, empty and large bodies. The
// client sends each to a scripted server; botocore builds the same operation from the same
// members at the same request time (botocore_sign.py); the path, the query and the
// Authorization field that went out must be the ones botocore makes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/runtime.hpp"
#include "httptest/server.hpp"
#include "s3/client.hpp"
#include "testsupport/build_tree.hpp"
#include "testsupport/testsupport.hpp"

namespace tessalune::s3 {
namespace {

// Debian's awscli puts its botocore beside this interpreter.
constexpr const char* python = "/usr/bin/python3";
constexpr const char* region = "eu-central-1";

// Keys, prefixes and tokens can hold tabs and control characters, while the lines for the script
// are split by tabs. Values are therefore passed in hex, and the answers come back in hex too.
std::string hex(std::string_view text) { return testsupport::to_hex(text); }
std::string unhex(std::string_view text) { return testsupport::from_hex(text); }

// One request to be made by both sides. The optional members tell "not given" from "given but
// empty": an empty prefix is still passed on, an absent one is not.
struct Case {
  std::string op;
  std::string base_path;  // of the endpoint: "" or a folder
  std::string bucket;
  std::string key;
  std::optional<std::string> prefix;
  std::optional<std::string> token;
  std::int32_t max_keys = 1000;
  std::optional<std::string> content_type;
  std::map<std::string, std::string> metadata;
  std::string body;
};

// Pieces of keys, prefixes and tokens, one or more of each class of character.
const std::vector<std::string> key_pieces = {
    "a",    "Z",  "09", "-",  ".",  "_",   "~",  " ",   "  ",         "!",          "$",    "&",     "'",   "(", ")",
    "*",    "+",  ",",  ";",  "=",  ":",   "@",  "\"",  "#",          "%",          "%20",  "%2F",   "<",   ">", "?",
    "[",    "\\", "]",  "^",  "`",  "{",   "|",  "}",   "\x01",       "\x1f",       "\x7f", "\t",    "é",   "ü", "€",
    "日本", "😀",  "/",  "//", "./", "../", "/.", "/..", "report.csv", "2024/01/02", "..",   "x/../", "a/./"};
// Keys that resolve to other names if their dot segments are resolved, and other edge forms.
const std::vector<std::string> fixed_keys = {"x/../victim", "a/./b", "./a",    "..",   ".",
                                             "d/e/..",      "/lead", "trail/", "a//b", "%2e%2e"};
// "files" and "a-b-c" can stand as DNS labels; the others cannot, because of a dot, of capitals
// and an underscore, and of being only two characters long.
const std::vector<std::string> buckets = {"files", "my.bucket", "a-b-c", "Legacy_Bucket", "b0"};
// "A" and "a" are two keys in Case::metadata but one and the same HTTP field name, so a case that
// draws both tests how repeated fields are signed.
const std::vector<std::string> meta_names = {"owner", "Owner-Name", "x", "A", "a", "k9", "long-name-of-a-field"};
// Signature Version 4 trims header values and folds runs of spaces before signing; the padded,
// doubled and trailing spaces here exercise that, and the empty value its limit.
const std::vector<std::string> meta_values = {
    "ada", "", " padded ", "two  spaces", "tab\there", "a,b;c=d", "!#$%&'()*+/:<=>?@[]^`{|}~", "\"quoted\"", "trailing   "};
const std::vector<std::string> content_types = {"text/plain", "application/octet-stream", "text/csv; charset=utf-8", "image/png"};

// All draws come from one engine in sequence, so an added or moved call changes every case after
// it. The engine's numbers are fixed by the C++ standard but the distribution's are not, so
// another standard library may produce other cases.
class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}
  // A number from 0 to n - 1. The distribution's upper bound is inclusive, and n must not be 0, as
  // n - 1 would wrap round.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  template <class T>
  const T& pick(const std::vector<T>& from) {
    return from[below(from.size())];
  }
  // Joins 1 to max_pieces pieces, so the result is never empty. Joining also forms dot segments
  // that no single piece holds: "a", "/" and ".." make "a/..".
  std::string text(std::size_t max_pieces) {
    std::string out;
    const std::size_t n = 1 + below(max_pieces);
    for (std::size_t i = 0; i < n; ++i) out += pick(key_pieces);
    return out;
  }
  std::string bytes(std::size_t size) {
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(below(256));
    return out;
  }

 private:
  std::mt19937 rng_;
};

// Builds 302 cases: 30 from the fixed keys, 20 bucket lists, 80 object lists, 60 reads and
// deletes, 110 uploads and 2 large uploads. The seed is constant, so a failing case comes up again
// on the next run.
std::vector<Case> generated_cases() {
  Generator g(53);
  std::vector<Case> cases;
  auto object_case = [&](std::string op, std::string key) {
    Case c;
    c.op = std::move(op);
    c.bucket = g.pick(buckets);
    c.key = std::move(key);
    c.base_path = g.below(5) == 0 ? "/base" : "";
    return c;
  };
  for (const auto& key : fixed_keys)
    for (const char* op : {"GetObject", "PutObject", "DeleteObject"}) cases.push_back(object_case(op, key));
  for (int i = 0; i < 20; ++i) {
    Case c;
    c.op = "ListBuckets";
    // Ten of the twenty, the odd ones, carry a token. The final count in the test depends on this
    // number.
    if (i % 2) c.token = g.text(4);
    c.base_path = i % 5 == 0 ? "/base" : "";
    cases.push_back(std::move(c));
  }
  for (int i = 0; i < 80; ++i) {
    Case c;
    c.op = "ListObjectsV2";
    c.bucket = g.pick(buckets);
    c.base_path = g.below(5) == 0 ? "/base" : "";
    // About three in four get a prefix, and every tenth case that does gets an empty one, so
    // absent, empty and filled prefixes all have a chance to occur.
    if (g.below(4)) c.prefix = i % 10 == 0 ? std::string() : g.text(5);
    if (g.below(3) == 0) c.token = g.text(4);
    c.max_keys = static_cast<std::int32_t>(g.below(1000) + 1);
    cases.push_back(std::move(c));
  }
  for (int i = 0; i < 60; ++i) cases.push_back(object_case(g.below(2) ? "GetObject" : "DeleteObject", g.text(6)));
  for (int i = 0; i < 110; ++i) {
    Case c = object_case("PutObject", g.text(6));
    if (g.below(3)) c.content_type = g.pick(content_types);
    // Up to three draws. A name drawn twice overwrites its earlier value, so the map may end up
    // smaller than the number of draws.
    for (std::size_t m = g.below(4); m > 0; --m) c.metadata[g.pick(meta_names)] = g.pick(meta_values);
    // Classes 0 to 2 and 9 give an empty body, 3 to 7 one below 4096 bytes, and 8 one just over 1
    // MiB, from 1048576 to 1049575 bytes.
    const std::size_t size_class = g.below(10);
    const std::size_t size = size_class < 3   ? 0
                             : size_class < 8 ? g.below(4096)
                             : size_class < 9 ? (1u << 20) + g.below(1000)
                                              : 0;
    c.body = g.bytes(size);
    cases.push_back(std::move(c));
  }
  // Large bodies: beyond any single read or write buffer.
  for (std::size_t size : {std::size_t(8u << 20) + 1, std::size_t(5u << 20)}) {
    Case c = object_case("PutObject", g.text(3));
    c.body = g.bytes(size);
    cases.push_back(std::move(c));
  }
  return cases;
}

// botocore's answers, one per line asked, from one run of the script.
std::vector<std::string> ask_botocore(const std::vector<std::string>& lines) {
  auto answers = testsupport::answer_lines(python, testsupport::in_build_tree(TESSALUNE_BOTOCORE_SIGN_SCRIPT), lines);
  if (!answers) {
    // ADD_FAILURE records the failure but does not stop the test; the empty list returned next
    // makes the caller's size assertion fail and end it.
    ADD_FAILURE() << "botocore " << answers.error() << " (is Debian's awscli installed? scripts/setup installs it)";
    return {};
  }
  return *answers;
}

// Splits a query into its pairs and sorts them, so that the comparison ignores their order; the
// signature does not depend on it either, as signing sorts the parameters. Duplicates are kept, an
// empty query gives no pairs, and "b=2&a=1" gives "a=1", "b=2".
std::vector<std::string> sorted_query(std::string_view query) {
  std::vector<std::string> pairs;
  std::size_t start = 0;
  while (start <= query.size() && !query.empty()) {
    const std::size_t amp = query.find('&', start);
    pairs.emplace_back(query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start));
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

// Keys appear in hex as well as raw, since control characters would be unreadable in a failure
// message.
std::string describe(const Case& c) {
  std::string out = c.op + " bucket=" + c.bucket + " key=" + hex(c.key) + " (" + c.key + ")";
  if (c.prefix) out += " prefix=" + hex(*c.prefix);
  if (c.token) out += " token=" + hex(*c.token);
  for (const auto& [name, value] : c.metadata) out += " meta:" + name + "=[" + value + "]";
  out += " body=" + std::to_string(c.body.size());
  return out;
}

// Works in two passes. The first sends each case through the client and writes a line describing
// it, including the date the client signed with; the second compares the recorded requests with
// the answers. Collecting the lines first lets a single script run answer them all.
TEST(BotocoreDifferential, RequestsAreSignedAndSentAsBotocoreSignsThem) {
  if (!std::filesystem::exists(python)) GTEST_FAIL() << python << " is missing: scripts/setup installs Debian's awscli";
  // Declared before the clients, so it is destroyed after them; they are created with its
  // executor.
  core::Runtime runtime{2};
  httptest::ScriptedServer server;
  testsupport::TempDir dir("s3-botocore");
  const std::string origin = server.url("");
  const std::string access_key = "AKIDEXAMPLE";
  const std::string secret_key = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
  auto make = [&](const std::string& base_path) {
    auto made =
        S3Client::create(runtime.executor(), S3ClientConfig{{access_key, secret_key}, region, origin + base_path, nullptr});
    EXPECT_TRUE(made);
    return std::move(*made);
  };
  const S3Client plain = make("");
  const S3Client based = make("/base");

  const std::vector<Case> cases = generated_cases();
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const S3Client& client = c.base_path.empty() ? plain : based;
    // The reply is queued before the call because block_on waits for the call to finish. Each
    // operation gets a minimal reply meant to make its call succeed, as a failed call ends the
    // test below.
    httptest::Reply reply = httptest::Reply::text(200, "");
    if (c.op == "ListBuckets") reply.body = "<ListAllMyBucketsResult><Buckets/></ListAllMyBucketsResult>";
    if (c.op == "ListObjectsV2") reply.body = "<ListBucketResult></ListBucketResult>";
    if (c.op == "GetObject") reply.body = "x";
    if (c.op == "DeleteObject") reply.status = 204;
    server.enqueue(reply);
    bool sent = false;
    if (c.op == "ListBuckets") {
      sent = core::block_on(runtime, client.list_buckets(c.token)).has_value();
    } else if (c.op == "ListObjectsV2") {
      sent = core::block_on(runtime, client.list_objects_v2(ListObjectsRequest{c.bucket, c.prefix, c.token, c.max_keys}))
                 .has_value();
    } else if (c.op == "GetObject") {
      sent = core::block_on(runtime, client.get_object(c.bucket, c.key, std::nullopt)).has_value();
    } else if (c.op == "PutObject") {
      sent = core::block_on(runtime, client.put_object(PutObjectRequest{c.bucket, c.key, c.body, c.content_type, c.metadata}))
                 .has_value();
    } else {
      sent = core::block_on(runtime, client.delete_object(c.bucket, c.key)).has_value();
    }
    ASSERT_TRUE(sent) << describe(c);
    // Exactly one request per case, without retries, keeps request i paired with case i; back()
    // here and requests[i] in the second pass rely on it.
    ASSERT_EQ(server.requests().size(), i + 1) << describe(c);
    const auto request = server.requests().back();

    // The signature depends on the request time, so the date is read back from the request that
    // was sent and handed to the script instead of taking the clock again.
    std::string line = "op=" + hex(c.op) + "\tendpoint=" + hex(origin + c.base_path) + "\tregion=" + hex(region) +
                       "\tamz_date=" + hex(request.header("x-amz-date").value_or("")) + "\taccess_key=" + hex(access_key) +
                       "\tsecret_key=" + hex(secret_key);
    if (c.op != "ListBuckets") line += "\tBucket=" + hex(c.bucket);
    if (c.op == "GetObject" || c.op == "PutObject" || c.op == "DeleteObject") line += "\tKey=" + hex(c.key);
    if (c.prefix) line += "\tPrefix=" + hex(*c.prefix);
    if (c.token) line += "\tContinuationToken=" + hex(*c.token);
    if (c.op == "ListObjectsV2") line += "\tMaxKeys=" + hex(std::to_string(c.max_keys));
    if (c.content_type) line += "\tContentType=" + hex(*c.content_type);
    for (const auto& [name, value] : c.metadata) line += "\tmeta:" + name + "=" + hex(value);
    // Bodies can be several megabytes, so the line carries a file path in place of the bytes. The
    // index keeps the names distinct, and all files must last until the script has run.
    if (!c.body.empty()) line += "\tbody_file=" + hex(dir.write("body-" + std::to_string(i), c.body).string());
    lines.push_back(std::move(line));
  }

  const auto requests = server.requests();
  const auto answers = ask_botocore(lines);
  // Guards the indexing of answers in the loop that follows.
  ASSERT_EQ(answers.size(), cases.size());
  std::size_t compared = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    if (answers[i].starts_with("skip ")) {
      // An older botocore's model may lack a member (the bucket list's continuation token).
      EXPECT_EQ(c.op, "ListBuckets") << answers[i];
      continue;
    }
    // An answer is three hex fields parted by spaces: URL, Authorization field and canonical
    // request. Hex has no spaces, so the first two spaces found are the separators.
    const std::size_t space = answers[i].find(' ');
    const std::size_t second = answers[i].find(' ', space + 1);
    const std::string url = unhex(answers[i].substr(0, space));
    const std::string authorization = unhex(answers[i].substr(space + 1, second - space - 1));
    const std::string canonical = unhex(answers[i].substr(second + 1));
    // For a case with a bucket this also requires botocore to address it path-style: a bucket name
    // in front of the host would break the match with origin.
    ASSERT_TRUE(url.starts_with(origin)) << url;
    const std::string target = url.substr(origin.size());
    const std::size_t mark = target.find('?');
    const auto& sent = requests[i];
    // The canonical request is not compared, only printed: when the signatures differ, it shows
    // what botocore signed.
    const std::string why = describe(c) + "\nbotocore's canonical request:\n" + canonical + "\nsent: " + sent.target;
    EXPECT_EQ(sent.path, target.substr(0, mark)) << why;
    EXPECT_EQ(sorted_query(sent.query), sorted_query(mark == std::string::npos ? "" : target.substr(mark + 1))) << why;
    // The signature covers the signed headers and the payload hash as well, so a difference in
    // metadata or body shows up here although neither is compared by itself.
    EXPECT_EQ(sent.header("authorization").value_or(""), authorization) << why;
    ++compared;
  }
  // Allows for the ten bucket lists with a token, which an older model may skip; at least 292 of
  // the 302 cases must really have been compared, or a script that skips too much would pass.
  EXPECT_GE(compared, cases.size() - 10);
}

}  // namespace
}  // namespace tessalune::s3
