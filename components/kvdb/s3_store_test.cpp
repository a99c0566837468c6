// The S3 store against s3rver behind a front that checks every signature as the service does,
// its objects cross-checked with the aws command-line client, and against a scripted server
// for what s3rver cannot send: every attribute field, a nameless bucket, paged bucket lists, a
// console page with more.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <fmt/format.h>

#include "core/runtime.hpp"
#include "httptest/server.hpp"
#include "json/record.hpp"
#include "kvdb/lib.hpp"
#include "kvdb/s3_store.hpp"
#include "results/limit.hpp"
#include "testsupport/answer_limit.hpp"
#include "testsupport/run.hpp"
#include "testsupport/servers.hpp"

namespace tessalune::kvdb {
namespace {

namespace ts = tessalune::testsupport;

// One server for all tests of S3StoreTest, started at first use. Objects stay in its buckets
// between tests, so a test that compares a whole listing needs a bucket or a prefix that no other
// test writes to.
const ts::S3rverServer& server() {
  static auto s = [] {
    auto started = ts::S3rverServer::start("s3rver-test", {"alpha", "beta", "dots", "main", "zeta"});
    // A reference has to be returned and there is no server to refer to, so the whole run ends
    // here with the reason printed.
    if (!started) {
      std::cerr << started.error() << "\n";
      std::abort();
    }
    return std::make_unique<ts::S3rverServer>(std::move(*started));
  }();
  return *s;
}

// The defaults fit the shared server: its buckets are listed, and "main" is one of them.
config::S3Config settings(std::string endpoint, bool list_all = true, std::string default_bucket = "main") {
  config::S3Config c;
  c.access_key = ts::S3rverServer::access_key;
  c.secret_key = ts::S3rverServer::secret_key;
  c.endpoint = std::move(endpoint);
  c.default_bucket = std::move(default_bucket);
  c.list_all_buckets = list_all;
  return c;
}

KvInput text_input(std::string text, std::optional<S3Data> s3 = std::nullopt) {
  return KvInput{InputValue(GenericValue(TextValue{std::move(text)})), std::nullopt, std::nullopt, std::move(s3)};
}
// No S3 data is given, so the store passes on neither a content type nor metadata.
KvInput path_input(std::string path) {
  return KvInput{InputValue(FileValue{std::move(path)}), std::nullopt, std::nullopt, std::nullopt};
}

class S3StoreTest : public ::testing::Test {
 protected:
  // Uses EXPECT because ASSERT returns without a value and cannot stand in a function that returns
  // one. A failed connection is reported and gives null.
  std::shared_ptr<KvStore> open(config::S3Config c) {
    auto opened = core::block_on(runtime_, kv_connect(KvConfig(std::move(c))));
    EXPECT_TRUE(opened) << opened.error().display();
    return opened ? std::shared_ptr<KvStore>(std::move(*opened)) : nullptr;
  }
  void SetUp() override { store_ = open(settings(server().endpoint())); }
  testsupport::Runner run{runtime_};
  // Folds a result into one string, so that success and failure compare with a single expected
  // text: "error: " and the message, "null" for an operation without a value, and JSON for the
  // rest.
  template <class T>
  std::string answer(Task<Result<T, KvError>> task) {
    auto r = run(std::move(task));
    if (!r) return "error: " + r.error().display();
    // For void there is no *r to convert, so that branch must be discarded at compile time.
    if constexpr (std::is_void_v<T>)
      return "null";
    else
      return json::to_json(*r);
  }
  // A failing client marks the test as failed, yet the output is still returned, and the caller's
  // own checks run on it.
  std::string aws(std::vector<std::string> args) {
    auto r = server().aws(std::move(args));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return r.output;
  }

  // Declared before the store, and so destroyed after it: the store does not outlive the runtime
  // its tasks ran on.
  core::Runtime runtime_{2};
  std::shared_ptr<KvStore> store_;
  ts::TempDir dir_{"s3-store-test"};
};

TEST_F(S3StoreTest, BucketsAreTheNamespacesWithTheDefaultFirst) {
  // The server names the buckets in alphabetical order. "main" is taken out of fourth place and
  // put first, and the other four keep their order.
  EXPECT_EQ(
      answer(store_->namespaces()),
      R"([{"id":"main","title":null},{"id":"alpha","title":null},{"id":"beta","title":null},{"id":"dots","title":null},{"id":"zeta","title":null}])");
  // The comparison is exact: "Main" moves nothing and is not added.
  EXPECT_EQ(
      answer(open(settings(server().endpoint(), true, "Main"))->namespaces()),
      R"([{"id":"alpha","title":null},{"id":"beta","title":null},{"id":"dots","title":null},{"id":"main","title":null},{"id":"zeta","title":null}])");
  // Not listing: the default bucket alone, and nothing is sent (the endpoint cannot be reached).
  auto offline = open(settings("http://127.0.0.1:" + std::to_string(ts::free_port()), false, "anything"));
  // A request to this port would fail with an error, so the plain answer shows that none was made.
  EXPECT_EQ(answer(offline->namespaces()), R"([{"id":"anything","title":null}])");
}

TEST_F(S3StoreTest, ObjectsWrittenAndReadBackAgreeWithTheAwsClient) {
  // Written by the store, read by aws: text with its type and metadata, bytes, a file.
  S3Data meta{std::nullopt, "text/x-note", {{"owner", "ada"}}, {}};
  meta.content_length = 999;  // ignored: the body's own length is sent
  // The key has a letter outside ASCII, a space and a percent sign, which need escaping in a
  // request path. The aws client then has to find the object under the same name.
  ASSERT_EQ(answer(store_->set("alpha", string_key("notes/ü 1%.txt"), text_input("hello", meta))), "null");
  const std::string head = aws({"s3api", "head-object", "--bucket", "alpha", "--key", "notes/ü 1%.txt"});
  EXPECT_NE(head.find("\"ContentType\": \"text/x-note\""), std::string::npos) << head;
  EXPECT_NE(head.find("\"owner\": \"ada\""), std::string::npos) << head;
  // 5 is the length of "hello"; the 999 set above did not reach the service.
  EXPECT_NE(head.find("\"ContentLength\": 5"), std::string::npos) << head;
  // E9 must be followed by continuation bytes in UTF-8, so the body is not text. The zero byte
  // would cut it short wherever it was handled as a C string.
  std::string binary = {'\xe9', '\0', 'x'};
  KvInput bytes{InputValue(GenericValue(BytesValue{std::vector<std::uint8_t>(binary.begin(), binary.end())})), std::nullopt,
                std::nullopt, std::nullopt};
  ASSERT_EQ(answer(store_->set("alpha", string_key("bin"), bytes)), "null");
  // 300000 bytes are below the inline limit of 524288, so a get of an object of this size brings
  // the content along.
  const auto file = dir_.write("upload.csv", std::string(300000, 'q'));
  ASSERT_EQ(answer(store_->set("alpha", string_key("big.csv"), path_input(file.string()))), "null");
  ASSERT_EQ(answer(store_->set("alpha", string_key("empty"), text_input(""))), "null");
  // Read back by another client, so that an error the store made both when writing and when
  // reading could not cancel itself out.
  aws({"s3api", "get-object", "--bucket", "alpha", "--key", "bin", (dir_ / "bin.out").string()});
  EXPECT_EQ(ts::read_file(dir_ / "bin.out"), binary);
  aws({"s3", "cp", "s3://alpha/big.csv", (dir_ / "big.out").string()});
  EXPECT_EQ(ts::read_file(dir_ / "big.out"), std::string(300000, 'q'));

  // Written by aws, read by the store.
  aws({"s3api", "put-object", "--bucket", "alpha", "--key", "from-aws", "--body", file.string(), "--content-type", "text/csv",
       "--metadata", "k1=v1"});
  auto entry = run(store_->get("alpha", string_key("from-aws")));
  ASSERT_TRUE(entry) << entry.error().display();
  ASSERT_TRUE(entry->value && entry->s3);
  EXPECT_EQ(std::get<TextValue>(*entry->value).text, std::string(300000, 'q'));
  EXPECT_EQ(entry->s3->content_length, 300000);
  EXPECT_EQ(entry->s3->content_type, "text/csv");
  EXPECT_EQ(entry->s3->metadata, (std::map<std::string, std::string>{{"k1", "v1"}}));
  // One entry for each known attribute, whether or not the server sent it. An attribute without a
  // header has an entry without a value, hence has_value below.
  EXPECT_EQ(entry->s3->raw.size(), 36u);
  EXPECT_TRUE(entry->s3->raw.at("e_tag").has_value());
  EXPECT_TRUE(entry->s3->raw.at("last_modified").value_or("").ends_with("Z"));

  // E9, 00 and 'x' as numbers: 233, 0 and 120.
  EXPECT_EQ(answer(store_->get_content("alpha", string_key("bin"))), R"({"type":"bytes","value":[233,0,120]})");
  const std::string detail = answer(store_->get("alpha", string_key("bin")));
  // Just the start is compared, since the attributes that follow include ones that differ from run
  // to run, such as the modification time.
  EXPECT_TRUE(detail.starts_with(
      R"({"value":{"type":"bytes","value":[233,0,120]},"cloudflare":null,"redis":null,"s3":{"content_length":3,)"))
      << detail;
  // An empty object has an empty text as its value, not a missing value as a large one has.
  EXPECT_TRUE(answer(store_->get("alpha", string_key("empty"))).starts_with(R"({"value":{"type":"string","value":""},)"));
}

// A key with "." or ".." segments names an object of its own. Such a key was once signed as
// itself but sent with its segments resolved, so "x/../victim" reached "victim": a server that
// checks signatures refused it, one that does not read, overwrote or deleted "victim" instead
// (and ".." reached the bucket list).
TEST_F(S3StoreTest, DotSegmentKeysNameTheirOwnObjects) {
  // Each key, and the object its resolved form would reach (none: the bucket or the service).
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"x/../victim", "victim"}, {"a/./b", "a/b"}, {"./a", "a"}, {"..", ""}, {".", ""}, {"d/.", "d/"}, {"d/e/..", "d/"}};
  // The content repeats the key, so a read that reached another object shows up as the wrong text.
  const auto own = [](const std::string& key) { return "own:" + key; };
  // The log of the shared server also holds what earlier tests caused; only the part after this
  // position is searched.
  const std::size_t log_before = server().output().size();
  std::set<std::string> victims;
  for (const auto& [key, victim] : keys) {
    // "d/" is the target of two keys, and insert().second lets it be written once. Keys that
    // resolve to no object have an empty victim and are skipped.
    if (!victim.empty() && victims.insert(victim).second) {
      ASSERT_EQ(answer(store_->set("dots", string_key(victim), text_input("victim:" + victim))), "null");
    }
  }

  for (const auto& [key, victim] : keys) {
    SCOPED_TRACE(key);
    ASSERT_EQ(answer(store_->set("dots", string_key(key), text_input(own(key)))), "null");
    const std::string detail = answer(store_->get("dots", string_key(key)));
    EXPECT_TRUE(detail.starts_with(R"({"value":{"type":"string","value":")" + own(key) + "\"}")) << detail;
    EXPECT_EQ(answer(store_->get_content("dots", string_key(key))), R"({"type":"string","value":")" + own(key) + "\"}");
    // The same path serves each key in turn, so from the second key on the download also has to
    // replace an existing file.
    const auto target = dir_.path() / "download";
    ASSERT_EQ(answer(store_->download_content("dots", string_key(key), target.string())), "null");
    EXPECT_EQ(ts::read_file(target), own(key));
  }
  // Every key is an object of its own, beside the objects it would resolve to.
  std::set<std::string> expected(victims);
  // Seven keys and four victims ("victim", "a/b", "a" and "d/") make eleven names, which fit in
  // one page of 100.
  for (const auto& [key, victim] : keys) expected.insert(key);
  auto listed = run(store_->keys("dots", std::nullopt, 100, std::nullopt));
  ASSERT_TRUE(listed) << listed.error().display();
  std::set<std::string> names;
  for (const auto& key : listed->keys) names.insert(std::get<TextKey>(key).text);
  // Equal sets rule out both directions of error: a key stored under its resolved name would be
  // missing, and a stray object would be extra.
  EXPECT_EQ(names, expected);

  for (const auto& [key, victim] : keys) {
    SCOPED_TRACE(key);
    // The delete looks for the object first and then removes it, so both requests have to name the
    // unresolved key.
    ASSERT_EQ(answer(store_->delete_key("dots", string_key(key))), "null");
    EXPECT_EQ(answer(store_->get("dots", string_key(key))), "error: Key does not exist");
  }
  // The objects the keys would resolve to were never touched; the aws client reads them too.
  for (const auto& victim : victims) {
    EXPECT_EQ(answer(store_->get_content("dots", string_key(victim))), R"({"type":"string","value":"victim:)" + victim + "\"}");
    aws({"s3api", "get-object", "--bucket", "dots", "--key", victim, (dir_ / "victim.out").string()});
    EXPECT_EQ(ts::read_file(dir_ / "victim.out"), "victim:" + victim);
  }
  // A key signed in one form and sent in another would leave a refusal in the log, even if the
  // checks above had missed it.
  const std::string log = server().output().substr(log_before);
  EXPECT_EQ(log.find("s3 verifier refused"), std::string::npos) << log;
}

TEST_F(S3StoreTest, LargeObjectsComeWithoutContentAndDownloadWhole) {
  // The limit is 512 * 1024 = 524288 and is exclusive: a body of 524287 bytes comes with the
  // detail, one of 524288 does not.
  const std::string below(524287, 'a');
  const std::string at(524288, 'b');
  ASSERT_EQ(answer(store_->set("beta", string_key("below"), text_input(below))), "null");
  ASSERT_EQ(answer(store_->set("beta", string_key("at"), text_input(at))), "null");
  auto small = run(store_->get("beta", string_key("below")));
  ASSERT_TRUE(small && small->value);
  auto large = run(store_->get("beta", string_key("at")));
  ASSERT_TRUE(large) << large.error().display();
  // The read itself succeeds and the attributes are there; just the value is left out.
  EXPECT_FALSE(large->value);
  EXPECT_EQ(large->s3->content_length, 524288);
  EXPECT_EQ(large->s3->raw.at("content_length"), "524288");
  // get_content sets no inline limit, so the object that came without its value above is read
  // whole here.
  EXPECT_EQ(std::get<TextValue>(run(store_->get_content("beta", string_key("at"))).value()).text, at);

  // Written over in place without being cut, the file would keep 600000 - 524288 = 75712 old bytes
  // at its end.
  const auto target = dir_.write("saved", std::string(600000, 'x'));  // longer than the object
  ASSERT_EQ(answer(store_->download_content("beta", string_key("at"), target.string())), "null");
  EXPECT_EQ(ts::read_file(target), at);
  // A missing object, or a missing bucket, leaves the file as it was.
  EXPECT_EQ(answer(store_->download_content("beta", string_key("nope"), target.string())), "error: Key does not exist");
  // Only the start is compared, because the rest of the service's answer follows the code.
  const std::string no_bucket = answer(store_->download_content("no-such-bucket", string_key("at"), target.string()));
  EXPECT_TRUE(no_bucket.starts_with(R"(error: Error: Status: 404, Source: ServiceError { code: "NoSuchBucket")")) << no_bucket;
  // Still the content of the download that succeeded, after two that failed.
  EXPECT_EQ(ts::read_file(target), at);
  // The folder "no" does not exist. The failure is a local one and reads as an IO error, not as a
  // failed request.
  EXPECT_EQ(answer(store_->download_content("beta", string_key("at"), (dir_ / "no" / "f").string())),
            "error: IO error: No such file or directory (os error 2)");
}

TEST_F(S3StoreTest, ListingPagesPrefixesAndCursors) {
  // Zero-padded to three digits, so that the names are distinct and sort in the order they are
  // numbered.
  for (int i = 0; i < 250; ++i)
    ASSERT_EQ(answer(store_->set("zeta", string_key(fmt::format("k{:03}", i)), text_input("v"))), "null");
  std::vector<std::size_t> sizes;
  std::optional<Cursor> cursor;
  std::set<std::string> seen;
  do {
    auto page = run(store_->keys("zeta", cursor, 100, std::nullopt));
    ASSERT_TRUE(page) << page.error().display();
    sizes.push_back(page->keys.size());
    for (const auto& k : page->keys) seen.insert(key_text(k));
    // The count ends the loop after ten pages if the cursor never runs out, so a fault fails the
    // test instead of hanging it.
    cursor = page->cursor;
  } while (cursor && sizes.size() < 10);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));
  // The page sizes add up to 250, and 250 distinct names mean that no page repeated a key of
  // another.
  EXPECT_EQ(seen.size(), 250u);

  // The prefix is matched as plain text: "logs/2024" finds both "logs/2024-01.txt" and the name in
  // the nested folder, while "Logs/x" differs in case and is left out.
  for (const char* name : {"logs/2024-01.txt", "logs/2024/a/b.txt", "Logs/x"})
    ASSERT_EQ(answer(store_->set("main", string_key(name), text_input("x"))), "null");
  auto nested = run(store_->keys("main", std::nullopt, 100, "logs/2024"));
  ASSERT_TRUE(nested) << nested.error().display();
  std::set<std::string> names;
  for (const auto& k : nested->keys) names.insert(json::to_json(k));
  EXPECT_EQ(names, (std::set<std::string>{R"({"type":"string","value":"logs/2024-01.txt"})",
                                          R"({"type":"string","value":"logs/2024/a/b.txt"})"}));
  // Both names fit in the page, so there is nothing to continue from.
  EXPECT_EQ(nested->cursor, std::nullopt);
  EXPECT_EQ(answer(store_->keys("main", std::nullopt, 100, "nothing-here")),
            R"({"keys":[],"cursor":null,"scanned":null,"total":null})");
  // A cursor of the wrong kind is refused in list_page before a request goes out.
  EXPECT_EQ(answer(store_->keys("main", Cursor(NumberCursor{5}), 100, std::nullopt)),
            "error: Error: 'Cursor' should be a 'String', NOTE: this error should not occur.");
}

TEST_F(S3StoreTest, RefusalsAndFailuresInTheirOwnWords) {
  const std::string key_mismatch =
      "error: Error: Data type mismatch, expected 'String' but received 'Bytes', NOTE: this error should not occur.";
  // A bytes key cannot name an object; each operation that takes a key answers with the same
  // sentence.
  EXPECT_EQ(answer(store_->get("main", hex_key("0xff"))), key_mismatch);
  EXPECT_EQ(answer(store_->get_content("main", hex_key("0xff"))), key_mismatch);
  EXPECT_EQ(answer(store_->delete_key("main", hex_key("0xff"))), key_mismatch);
  EXPECT_EQ(answer(store_->download_content("main", hex_key("0xff"), (dir_ / "never").string())), key_mismatch);
  // The key is refused before the download starts, so no file appears.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "never"));
  // Value and file errors come before the key's.
  KvInput redis{InputValue(GenericValue(RedisValue(RedisStringValue{"x"}))), std::nullopt, std::nullopt, std::nullopt};
  // Both the value and the key are unusable here, and the value's error wins because put prepares
  // the body first.
  EXPECT_EQ(
      answer(store_->set("main", hex_key("0xff"), redis)),
      "error: Error: Data type mismatch, expected 'Bytes|String' but received 'Redis Value', NOTE: this error should not occur.");
  EXPECT_EQ(answer(store_->set("main", hex_key("0xff"), path_input((dir_ / "missing").string()))),
            "error: Error: Read file failed: IO error");
  // An empty path has no file size, so it fails as a missing file does.
  EXPECT_EQ(answer(store_->set("main", string_key("k"), path_input(""))), "error: Error: Read file failed: IO error");
  // With a usable value, the same key now gets its own error.
  EXPECT_EQ(answer(store_->set("main", hex_key("0xff"), text_input("x"))), key_mismatch);

  EXPECT_EQ(answer(store_->get("main", string_key("absent"))), "error: Key does not exist");
  // A read and a delete of a missing object are worded differently: the delete says that nothing
  // was done.
  EXPECT_EQ(answer(store_->delete_key("main", string_key("absent"))),
            "error: Error: Nothing was deleted: there is no object \"absent\" in the bucket \"main\".");
  const std::string no_bucket = answer(store_->set("no-such-bucket", string_key("k"), text_input("x")));
  EXPECT_TRUE(no_bucket.starts_with(R"(error: Error: Status: 404, Source: ServiceError { code: "NoSuchBucket")")) << no_bucket;

  // Connecting succeeds with these keys because no request is made yet; the first listing is what
  // the service refuses.
  auto wrong = settings(server().endpoint());
  wrong.access_key = "NOT-AN-ACCOUNT";
  wrong.secret_key = "not-the-secret";
  const std::string refused = answer(open(wrong)->namespaces());
  EXPECT_TRUE(refused.starts_with(R"(error: Error: Status: 403, Source: ServiceError { code: "InvalidAccessKeyId")")) << refused;
  // The error text quotes the service's answer, and the secret must not be part of what the user
  // sees.
  EXPECT_EQ(refused.find("not-the-secret"), std::string::npos);
  // Nothing listens on the port, so there is no answer to take a status from, and the message says
  // "None".
  const std::string unreachable =
      answer(open(settings("http://127.0.0.1:" + std::to_string(ts::free_port())))->keys("main", std::nullopt, 10, std::nullopt));
  EXPECT_TRUE(unreachable.starts_with("error: Error: Status: None, Source: DispatchFailure")) << unreachable;
}

TEST_F(S3StoreTest, ConsoleLinesAndTheReadOnlyRefusal) {
  // The extension is in capitals on purpose: the content type must be found without regard to
  // case.
  const auto photo = dir_.write("photo.PNG", "png bytes");
  EXPECT_EQ(answer(store_->run_command("main", "set c/k hello", false)), R"({"type":"done"})");
  // "from" makes the value a path, so the type comes from the extension; the line above stores
  // plain text.
  EXPECT_EQ(answer(store_->run_command("main", "set c/p from " + photo.string(), false)), R"({"type":"done"})");
  EXPECT_NE(aws({"s3api", "head-object", "--bucket", "main", "--key", "c/k"}).find("\"ContentType\": \"text/plain\""),
            std::string::npos);
  EXPECT_NE(aws({"s3api", "head-object", "--bucket", "main", "--key", "c/p"}).find("\"ContentType\": \"image/png\""),
            std::string::npos);
  // Reading is allowed on a read-only connection, as is the search below.
  const std::string got = answer(store_->run_command("main", "get c/k", true));
  EXPECT_TRUE(got.starts_with(
      R"({"type":"get","value":{"key":{"type":"string","value":"c/k"},"output":{"value":{"type":"string","value":"hello"})"))
      << got;
  // "c/" is the prefix sent to the service, and "k$" is the pattern applied to the names that come
  // back. "c/p" has the prefix but does not match, so it is dropped.
  EXPECT_EQ(answer(store_->run_command("main", "search c/ k$", true)), R"({"type":"keys","value":["c/k"]})");
  const std::string refused = "error: Error: The current connection is 'Read-only' mode";
  // The object exists and the line is valid, so the read-only setting alone causes the refusal.
  // The successful delete further down needs the object to have survived both refusals.
  EXPECT_EQ(answer(store_->run_command("main", "set c/k other", true)), refused);
  EXPECT_EQ(answer(store_->run_command("main", "delete c/k", true)), refused);
  // Also asked with read-only set: a line that is no command fails at parsing, before the setting
  // is looked at.
  EXPECT_EQ(answer(store_->run_command("main", "frobnicate x", true)), "error: Unknown command: frobnicate");
  EXPECT_EQ(answer(store_->run_command("main", "delete c/k", false)), R"({"type":"done"})");
  EXPECT_EQ(answer(store_->get("main", string_key("c/k"))), "error: Key does not exist");
}

TEST_F(S3StoreTest, OpeningAndTheConnectionTest) {
  EXPECT_EQ(answer(kv_open(KvConfig(settings(server().endpoint())))), "null");
  // A default config has no endpoint, so it is refused while connecting, without a request.
  config::S3Config empty;
  auto refused = run(kv_connect(KvConfig(empty)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Error: S3 endpoint URL cannot be empty");
  // No bucket named and none listed: every request would ask the endpoint's root.
  auto nameless = settings(server().endpoint(), false, "");
  EXPECT_EQ(answer(kv_open(KvConfig(nameless))),
            "error: Error: No bucket to open: set the default bucket, or turn on \"List all buckets\"");
  // Empty keys open; the first request fails.
  auto anonymous = settings(server().endpoint());
  anonymous.access_key.clear();
  anonymous.secret_key.clear();
  // kv_open goes further than kv_connect: it makes a request as well, so a refusal by the service
  // shows here.
  EXPECT_TRUE(answer(kv_open(KvConfig(anonymous))).starts_with("error: Error: Status: 403"))
      << answer(kv_open(KvConfig(anonymous)));
  EXPECT_EQ(store_->debug_text().find("S3RVER"), std::string::npos) << store_->debug_text();
}

// What s3rver never sends.
class S3ScriptedTest : public ::testing::Test {
 protected:
  // Always converts *r to JSON, so it serves operations that return a value, not those that return
  // void.
  template <class T>
  std::string answer(Task<Result<T, KvError>> task) {
    auto r = core::block_on(runtime_, std::move(task));
    if (!r) return "error: " + r.error().display();
    return json::to_json(*r);
  }
  // Connecting sends nothing, so the first scripted reply goes to the first operation. The request
  // counts in these tests rely on that.
  std::shared_ptr<KvStore> store(bool list_all = true) {
    auto opened = core::block_on(runtime_, kv_connect(KvConfig(settings(server_.url(""), list_all))));
    return std::shared_ptr<KvStore>(std::move(*opened));
  }
  static httptest::Reply xml(std::string body) { return httptest::Reply::text(200, std::move(body)); }

  core::Runtime runtime_{2};
  httptest::ScriptedServer server_;
};

TEST_F(S3ScriptedTest, BucketPagesAndANamelessBucket) {
  // The first two replies serve the first call: page one gives a, main and the token p2, and page
  // two gives c and p2 again. As p2 was already sent, the list ends there, and main moves ahead of
  // a and c.
  server_.enqueue(
      xml("<ListAllMyBucketsResult><Buckets><Bucket><Name>a</Name></Bucket><Bucket><Name>main</Name></Bucket>"
          "</Buckets><ContinuationToken>p2</ContinuationToken></ListAllMyBucketsResult>"));
  server_.enqueue(
      xml("<ListAllMyBucketsResult><Buckets><Bucket><Name>c</Name></Bucket></Buckets>"
          "<ContinuationToken>p2</ContinuationToken></ListAllMyBucketsResult>"));  // repeats: the list ends
  // The second call starts with no tokens sent, so p2 counts as new and leads to one more page.
  server_.enqueue(
      xml("<ListAllMyBucketsResult><Buckets><Bucket><Name>a</Name></Bucket></Buckets>"
          "<ContinuationToken>p2</ContinuationToken></ListAllMyBucketsResult>"));
  // The nameless bucket fails the whole call, including the bucket a from the page before.
  server_.enqueue(xml("<ListAllMyBucketsResult><Buckets><Bucket></Bucket></Buckets></ListAllMyBucketsResult>"));
  server_.enqueue(xml("<ListAllMyBucketsResult><Buckets></Buckets></ListAllMyBucketsResult>"));
  auto s = store();
  EXPECT_EQ(answer(s->namespaces()), R"([{"id":"main","title":null},{"id":"a","title":null},{"id":"c","title":null}])");
  // The second request must carry the token of the first page.
  EXPECT_EQ(server_.requests().at(1).query, "continuation-token=p2");
  EXPECT_EQ(answer(s->namespaces()), "error: Error: Bucket name should not be empty");
  EXPECT_EQ(answer(s->namespaces()), R"([{"id":"main","title":null}])");  // no buckets at all
  // Two pages, two pages and one page; a sixth request would mean that the repeated token had been
  // followed.
  EXPECT_EQ(server_.requests().size(), 5u);
}

TEST_F(S3ScriptedTest, EveryAttributeFieldReachesTheRawMap) {
  // The body is four bytes long, which is where the expected content_length of 4 comes from: it is
  // not among the headers below.
  httptest::Reply r = httptest::Reply::text(200, "body");
  // These headers fill every name the raw map knows. The last one is user metadata, which goes to
  // the metadata map under a lower-case name instead of into raw.
  r.headers = {{"Accept-Ranges", "bytes"},
               {"x-amz-server-side-encryption-bucket-key-enabled", "true"},
               {"Cache-Control", "no-cache"},
               {"x-amz-checksum-crc32", "c32"},
               {"x-amz-checksum-crc32c", "c32c"},
               {"x-amz-checksum-crc64nvme", "c64"},
               {"x-amz-checksum-sha1", "s1"},
               {"x-amz-checksum-sha256", "s256"},
               {"x-amz-checksum-type", "FULL_OBJECT"},
               {"Content-Disposition", "attachment"},
               {"Content-Encoding", "gzip"},
               {"Content-Language", "fr"},
               {"Content-Range", "bytes 0-3/4"},
               {"Content-Type", "text/plain"},
               {"x-amz-delete-marker", "false"},
               {"ETag", "\"e\""},
               {"x-amz-expiration", "expiry-date=\"x\""},
               {"Expires", "soon"},
               {"Last-Modified", "Tue, 05 Mar 2024 07:08:09 GMT"},
               {"x-amz-missing-meta", "1"},
               {"x-amz-object-lock-legal-hold", "ON"},
               {"x-amz-object-lock-mode", "GOVERNANCE"},
               {"x-amz-object-lock-retain-until-date", "2030-01-02T03:04:05.000500Z"},
               {"x-amz-mp-parts-count", "3"},
               {"x-amz-replication-status", "COMPLETED"},
               {"x-amz-request-charged", "requester"},
               {"x-amz-restore", "ongoing-request=\"false\""},
               {"x-amz-server-side-encryption", "aws:kms"},
               {"x-amz-server-side-encryption-customer-algorithm", "AES256"},
               {"x-amz-server-side-encryption-customer-key-MD5", "md5"},
               {"x-amz-server-side-encryption-aws-kms-key-id", "kms"},
               {"x-amz-storage-class", "GLACIER_IR"},
               {"x-amz-tagging-count", "2"},
               {"x-amz-version-id", "v1"},
               {"x-amz-website-redirect-location", "/elsewhere"},
               {"x-amz-meta-Color", "blue"}};
  // Some values change on the way and others do not. Last-Modified turns into
  // 2024-03-05T07:08:09Z, and the retain date loses its trailing zeros, from .000500 to .0005. The
  // ETag keeps its quotes, "soon" stays although it is no date, and the body is not decompressed
  // despite the gzip header.
  server_.enqueue(r);
  EXPECT_EQ(
      answer(store()->get("b", string_key("k"))),
      R"({"value":{"type":"string","value":"body"},"cloudflare":null,"redis":null,"s3":{"content_length":4,"content_type":"text/plain","metadata":{"color":"blue"},"raw":{)"
      R"("accept_ranges":"bytes","bucket_key_enabled":"true","cache_control":"no-cache","checksum_crc32":"c32","checksum_crc32_c":"c32c",)"
      R"("checksum_crc64_nvme":"c64","checksum_sha1":"s1","checksum_sha256":"s256","checksum_type":"FULL_OBJECT",)"
      R"("content_disposition":"attachment","content_encoding":"gzip","content_language":"fr","content_length":"4",)"
      R"("content_range":"bytes 0-3/4","content_type":"text/plain","delete_marker":"false","e_tag":"\"e\"",)"
      R"("expiration":"expiry-date=\"x\"","expires_string":"soon","last_modified":"2024-03-05T07:08:09Z","missing_meta":"1",)"
      R"("object_lock_legal_hold_status":"ON","object_lock_mode":"GOVERNANCE","object_lock_retain_until_date":"2030-01-02T03:04:05.0005Z",)"
      R"("parts_count":"3","replication_status":"COMPLETED","request_charged":"requester","restore":"ongoing-request=\"false\"",)"
      R"("server_side_encryption":"aws:kms","sse_customer_algorithm":"AES256","sse_customer_key_md5":"md5","ssekms_key_id":"kms",)"
      R"("storage_class":"GLACIER_IR","tag_count":"2","version_id":"v1","website_redirect_location":"/elsewhere"}}})");
}

TEST_F(S3ScriptedTest, AConsoleSearchAsksForOnePageAndMarksMore) {
  server_.enqueue(
      xml("<ListBucketResult><Contents><Key>a.txt</Key></Contents><Contents><Key>b.csv</Key></Contents>"
          "<NextContinuationToken>more</NextContinuationToken></ListBucketResult>"));
  // "a" is the prefix and "txt$" the pattern. The scripted server ignores the prefix and also
  // sends b.csv, which the pattern removes; the token adds "..." to show that more names may
  // follow.
  EXPECT_EQ(answer(store()->run_command("b", "search a txt$", false)), R"({"type":"keys","value":["a.txt","..."]})");
  // The token is not followed: a console search reads a single page.
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].query, "list-type=2&max-keys=1000&prefix=a");
}

// A server that hands out a new bucket token with every page kept the listing going until the
// program ran out of memory: it stops at a bound of pages, saying what to set instead.
TEST_F(S3ScriptedTest, AnEndlessBucketListStopsAtItsBound) {
  // Atomic, because the handler runs on the server's side while the test waits for the answer.
  std::atomic<int> page{0};
  server_.set_handler([&page](const httptest::ReceivedRequest&) {
    // Each page has a new token, so the check for repeated tokens never ends this list; the bound
    // on pages has to.
    const int n = ++page;
    return xml(
        fmt::format("<ListAllMyBucketsResult><Buckets><Bucket><Name>b{}</Name></Bucket></Buckets>"
                    "<ContinuationToken>t{}</ContinuationToken></ListAllMyBucketsResult>",
                    n, n));
  });
  EXPECT_EQ(answer(store()->namespaces()),
            "error: Error: The bucket list did not end after 1000 pages; set the default bucket and turn off \"List all "
            "buckets\"");
  // The bound is tested before a request is made, so exactly 1000 go out.
  EXPECT_EQ(server_.requests().size(), s3_max_bucket_pages);
}

// A content read kept the whole object in memory, whatever its size.
TEST_F(S3ScriptedTest, AContentReadStopsAtTheAnswerMemoryLimit) {
  // 1 << 20 bytes is 1 MiB, the size the message below names.
  const tessalune::testsupport::AnswerLimit answer_limit(std::uint64_t{1} << 20);
  httptest::Reply large;
  // 3 MiB, three times the limit.
  large.generated_bytes = 3u << 20;
  server_.enqueue(large);
  server_.enqueue(httptest::Reply::text(200, "fits"));
  auto s = store(false);
  EXPECT_EQ(answer(s->get_content("b", string_key("big"))),
            "error: Error: The object is larger than the answer memory limit of 1 MiB and was not read; download it "
            "instead, or raise the limit in the settings.");
  // The refused read leaves the store usable: the next one gets its answer whole.
  EXPECT_EQ(answer(s->get_content("b", string_key("small"))), R"({"type":"string","value":"fits"})");
}

// `delete reports/` answered "Done" and removed nothing: a name that is no object is refused,
// saying that nothing was deleted and why, and the objects under it stay.
TEST_F(S3StoreTest, ADeleteOfANameThatIsNoObjectSaysNothingWasDeleted) {
  // "reportsheet" begins with "reports" but is not under "reports/". It must not be counted, so
  // the message says 2 objects.
  for (const char* key : {"reports/a.csv", "reports/b.csv", "reportsheet"})
    ASSERT_EQ(answer(store_->set("main", string_key(key), text_input("x"))), "null");
  const std::string prefix_text =
      " is not an object but the beginning of the names of 2 objects (a prefix is not an object). Delete each object by "
      "its full name.";
  // With and without the slash the name leads to the same count, as a missing slash is added
  // before looking. The third name neither exists nor has anything under it, so it gets the
  // shorter sentence.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"delete reports/", "error: Error: Nothing was deleted: \"reports/\"" + prefix_text},
      {"delete reports", "error: Error: Nothing was deleted: \"reports\"" + prefix_text},
      {"delete reports/c.csv", "error: Error: Nothing was deleted: there is no object \"reports/c.csv\" in the bucket \"main\"."},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(answer(store_->run_command("main", line, false)), expected) << line;
  // All three objects are still there after the refused deletes, "reportsheet" included.
  EXPECT_EQ(
      answer(store_->keys("main", std::nullopt, 10, "report")),
      R"({"keys":[{"type":"string","value":"reports/a.csv"},{"type":"string","value":"reports/b.csv"},{"type":"string","value":"reportsheet"}],"cursor":null,"scanned":null,"total":null})");
  // An object is deleted, and then is gone.
  EXPECT_EQ(answer(store_->run_command("main", "delete reports/a.csv", false)), R"({"type":"done"})");
  EXPECT_EQ(answer(store_->get("main", string_key("reports/a.csv"))), "error: Key does not exist");
  // Deleting the same name twice is an error the second time, and not a silent success.
  EXPECT_EQ(answer(store_->delete_key("main", string_key("reports/a.csv"))),
            "error: Error: Nothing was deleted: there is no object \"reports/a.csv\" in the bucket \"main\".");
}

// The browser's list asks for the service's own page.
TEST_F(S3StoreTest, TheListReadsPagesOfAThousand) { EXPECT_EQ(store_->browse_page_size(), 1000u); }

// Stopping an upload said the server no longer ran it while the file went on and landed,
// overwriting the object: Stop ends the transfer, the front (like the service) stores nothing
// of a body that never ended, and the line says how far it got.
TEST(S3StoreStop, StoppingAnUploadEndsItAndStoresNothing) {
  // The front takes bodies at 2 MB a second: a 32 MiB file takes long enough to be stopped.
  auto started = ts::S3rverServer::start("s3rver-stop", {"main"}, {"--upload-rate", "2000000"});
  // This test starts a server of its own, since the slow upload rate would hold up the tests that
  // share the other one. At that rate 32 MiB take about 17 seconds.
  ASSERT_TRUE(started) << started.error();
  core::Runtime runtime(2);
  auto opened = core::block_on(runtime, kv_connect(KvConfig(settings(started->endpoint(), false))));
  ASSERT_TRUE(opened) << opened.error().display();
  std::shared_ptr<KvStore> store(std::move(*opened));
  // The object the upload would overwrite; its text is compared at the end.
  ASSERT_TRUE(core::block_on(runtime, store->set("main", string_key("report.bin"), text_input("the old report"))));
  // On an idle store stop_console answers false, which gives the true further down its meaning.
  EXPECT_FALSE(core::block_on(runtime, store->stop_console())) << "nothing runs";

  ts::TempDir dir("s3-store-upload");
  const auto file = dir.write("new.bin", std::string(32u << 20, 'n'));
  // The caller's own watch is passed in, so the test can follow the progress of the line while it
  // runs.
  auto watch = std::make_shared<core::TransferWatch>();
  // Started beside the test, not waited for, because the stop has to arrive in the middle of the
  // upload.
  auto line = boost::asio::co_spawn(runtime.executor(),
                                    store->run_console_line("main", "set report.bin from " + file.string(), false, watch),
                                    boost::asio::use_future);
  // Waits until bytes have gone out; stopped any earlier, the line would not show that an upload
  // under way is ended.
  ASSERT_TRUE(ts::eventually([&] { return watch->received() > 0; }));
  EXPECT_EQ(watch->total(), 32u << 20) << "the progress counts of the file's length";
  EXPECT_TRUE(core::block_on(runtime, store->stop_console()));
  // Five seconds are far less than the upload needs, so being ready by then means that it was cut
  // short.
  ASSERT_EQ(line.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto stopped = line.get();
  ASSERT_FALSE(stopped);
  const std::string text = stopped.error().display();
  EXPECT_TRUE(text.starts_with("Error: Stopped: the upload of \"report.bin\" was ended after ")) << text;
  // 32 MiB are 33554432 bytes; in steps of 1000 that is 33.55, written without its fraction as 33
  // MB. How much had been sent varies, so just the two ends of the sentence are compared.
  EXPECT_TRUE(text.ends_with(" of 33 MB, so nothing was stored and \"report.bin\" is as it was.")) << text;
  // The server side is checked as well: it has to have seen the body break off, not merely the
  // client giving up.
  ASSERT_TRUE(ts::eventually([&] { return started->output().find("dropped PUT /main/report.bin") != std::string::npos; }))
      << started->output();
  auto kept = core::block_on(runtime, store->get_content("main", string_key("report.bin")));
  ASSERT_TRUE(kept) << kept.error().display();
  EXPECT_EQ(json::to_json(*kept), R"({"type":"string","value":"the old report"})");
}

// One 503 SlowDown or a body cut off failed a listing, an upload or a download: through a front
// that answers each request 503 once and cuts each object's first body in half, everything
// arrives whole.
TEST(S3StoreRetry, SlowDownsAndCutBodiesAreTriedAgainAndResumed) {
  // Another server of its own: its deliberate faults would disturb tests that count on plain
  // answers.
  auto started = ts::S3rverServer::start("s3rver-flaky", {"main"}, {"--flaky"});
  ASSERT_TRUE(started) << started.error();
  core::Runtime runtime(2);
  auto opened = core::block_on(runtime, kv_connect(KvConfig(settings(started->endpoint(), false))));
  ASSERT_TRUE(opened) << opened.error().display();
  std::shared_ptr<KvStore> store(std::move(*opened));
  std::string content(300000, ' ');
  // The letters repeat every 26 bytes, so a wrong join shows. Position 150000 holds 'g' (150000 %
  // 26 = 6); a read that began again at the start would put 'a' there.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  for (const char* key : {"read.txt", "saved.txt"})
    ASSERT_TRUE(core::block_on(runtime, store->set("main", string_key(key), text_input(content))));
  auto page = core::block_on(runtime, store->keys("main", std::nullopt, 100, std::nullopt));
  ASSERT_TRUE(page) << page.error().display();
  EXPECT_EQ(page->keys.size(), 2u);
  auto read = core::block_on(runtime, store->get_content("main", string_key("read.txt")));
  ASSERT_TRUE(read) << read.error().display();
  // The first body was cut in half, so equality here means that the rest was fetched and joined at
  // the right byte.
  EXPECT_EQ(std::get<TextValue>(*read).text, content);
  ts::TempDir dir("s3-store-flaky");
  const auto target = dir.path() / "saved.txt";
  auto saved = core::block_on(runtime, store->download_content("main", string_key("saved.txt"), target.string()));
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_EQ(ts::read_file(target), content);
  // Without these checks the test would also pass if the server had caused no faults at all.
  const std::string faults = started->output();
  EXPECT_NE(faults.find("faulted PUT /main/read.txt: SlowDown"), std::string::npos) << faults;
  EXPECT_NE(faults.find("faulted GET /main?list-type=2"), std::string::npos) << faults;
  // Half of the 300000 bytes arrived before the cut.
  EXPECT_NE(faults.find("faulted GET /main/read.txt: cut after 150000 of 300000 bytes"), std::string::npos) << faults;
  EXPECT_NE(faults.find("faulted GET /main/saved.txt: cut after 150000 of 300000 bytes"), std::string::npos) << faults;
}

// A key allowed to delete objects but not to read them still deletes: the existence check it
// may not make is left out, and the delete goes as it did.
TEST_F(S3ScriptedTest, ADeleteThatMayNotLookFirstStillDeletes) {
  server_.set_handler([](const httptest::ReceivedRequest& request) {
    // 403 is one of the three statuses after which remove goes on without knowing whether the
    // object exists.
    if (request.method == "HEAD") return httptest::Reply::text(403, "");
    return httptest::Reply::text(204, "");
  });
  auto s = store(false);
  EXPECT_EQ(answer(s->run_command("b", "delete k", false)), R"({"type":"done"})");
  const auto requests = server_.requests();
  // One HEAD and one DELETE: no listing is made, since that is for names known to be no object.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "DELETE");
}

// A detail read went on for seconds after its window closed: closing lets go of it at once.
TEST_F(S3ScriptedTest, StoppingTheTransfersEndsADetailRead) {
  // Below the inline limit, so get waits for the body. The pause of 30 seconds is longer than the
  // waits in this test, so only a stop can end the read in time.
  httptest::Reply slow = httptest::Reply::text(200, std::string(400000, 'd'));
  slow.delay_mid_body = std::chrono::seconds(30);
  server_.enqueue(slow);
  auto s = store(false);
  auto read = boost::asio::co_spawn(runtime_.executor(), s->get("b", string_key("k")), boost::asio::use_future);
  // The request must have reached the server, or the stop would come before there was anything to
  // end.
  ASSERT_TRUE(server_.wait_for_requests(1, std::chrono::seconds(5)));
  s->stop_transfers();
  ASSERT_TRUE(ts::eventually([&] {
    s->stop_transfers();  // the read may register a moment after its request went out
    return read.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  }));
  // A read that was stopped is a failure, not an entry with half a body.
  EXPECT_FALSE(read.get());
  // The server becomes idle well before its pause would end, so the connection was closed as well.
  EXPECT_TRUE(server_.wait_for_idle(std::chrono::seconds(5)));
}

// Closing the window ends the downloads of its store: the part file goes and the target stays.
TEST_F(S3ScriptedTest, StoppingTheTransfersEndsADownload) {
  httptest::Reply endless;
  // 3000 pieces with 10 ms between them last about 30 seconds, much longer than the test waits for
  // the stopped download.
  endless.pieces.assign(3000, std::string(4096, 'z'));
  endless.piece_pause = std::chrono::milliseconds(10);
  server_.enqueue(endless);
  auto s = store(false);
  ts::TempDir dir("s3-store-stop");
  // The target exists beforehand, so the test can tell whether a stopped download touches it.
  const auto target = dir.write("kept.bin", "old");
  auto watch = std::make_shared<core::TransferWatch>();
  auto download = boost::asio::co_spawn(runtime_.executor(), s->download_content("b", string_key("k"), target.string(), watch),
                                        boost::asio::use_future);
  // Waits up to 1000 times 10 ms for the first bytes, so that the stop hits a download that is
  // already writing.
  for (int i = 0; i < 1000 && watch->received() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(watch->received(), 0u);
  // The watch came from the test, yet the store can stop it, because download_content registers
  // the watch it is given.
  s->stop_transfers();
  ASSERT_EQ(download.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto done = download.get();
  ASSERT_FALSE(done);
  // A stop is among the kinds that download_content shows as an IO error with the cause as its
  // text.
  EXPECT_EQ(done.error().display(), "IO error: the transfer was cancelled");
  EXPECT_EQ(ts::read_file(target), "old");
  // One entry in the folder, the target itself: the part file has been removed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
  EXPECT_TRUE(server_.wait_for_idle(std::chrono::seconds(5)));
}

}  // namespace
}  // namespace tessalune::kvdb
