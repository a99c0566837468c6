// The Workers KV store against a scripted REST API on loopback: namespace paging and the
// default namespace, key pages and cursors, reads, writes with their byte-exact bodies,
// deletions, the console, the refusals that send nothing, and opening and testing a store.
#include <cstdlib>

#include <fmt/format.h>
#include <gmock/gmock.h>

#include "core/runtime.hpp"
#include "httptest/server.hpp"
#include "json/record.hpp"
#include "kvdb/cloudflare_kv.hpp"
#include "kvdb/lib.hpp"
#include "testsupport/run.hpp"
#include "testsupport/testsupport.hpp"

namespace tessalune::kvdb {
namespace {

using httptest::Reply;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The `acc` segment is the account id that store() configures, so the two have to change together.
const std::string base = "/client/v4/accounts/acc/storage/kv/namespaces";
// The service's answer to a bulk write or delete that it stored everywhere.
constexpr const char* bulk_done =
    R"({"success":true,"errors":[],"messages":[],"result":{"successful_key_count":1,"unsuccessful_keys":[]}})";

// Numbers the entries on from `from`, so joined pages have no duplicate ids: from 100 and count 2
// give id100 and id101. The reply carries no total, which leaves the store only the entry count to
// tell whether another page follows.
std::string namespaces_page(std::size_t from, std::size_t count) {
  std::string out = R"({"success":true,"result":[)";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ',';
    out += fmt::format(R"({{"id":"id{}","title":"t{}","supports_url_encoding":true}})", from + i, from + i);
  }
  return out + "]}";
}

// Each test gets its own scripted server and a store pointed at it through the environment.
// Replies are either queued in the order the requests will come or produced by a handler, and the
// recorded requests are then compared with what should have been sent.
class CloudflareKv_ : public ::testing::Test {
 protected:
  // Has to run before a store sends anything, since this variable is what leads its requests to
  // the loopback server.
  void SetUp() override {
    const std::string origin = server.url("/");
    setenv("TESSALUNE_CLOUDFLARE_API_ORIGIN", origin.c_str(), 1);
  }
  // Without this, later tests in the same process would inherit the address of a server that is
  // gone.
  void TearDown() override { unsetenv("TESSALUNE_CLOUDFLARE_API_ORIGIN"); }

  // Goes through kv_connect, so the tests see the store only as a KvStore. ADD_FAILURE does not
  // leave the function and there is no store to return, hence the abort. The trailing false is the
  // connection's read-only setting.
  std::unique_ptr<KvStore> store(std::string default_namespace = "", std::string token = "secret-token") {
    config::CloudflareKvConfig c{"acc", std::move(token), std::move(default_namespace), false};
    auto made = run(kv_connect(KvConfig(std::move(c))));
    if (!made) {
      ADD_FAILURE() << made.error().display();
      std::abort();
    }
    return std::move(*made);
  }
  testsupport::Runner run{runtime};
  // Flattens a result to one string, so success and failure are checked by the same comparison:
  // "error: " and the message, "ok" for a void result, otherwise the value as JSON. The void case
  // needs `if constexpr`, because dereferencing such a result gives nothing to convert.
  template <class T>
  std::string shown(Result<T, KvError> r) {
    if (!r) return "error: " + r.error().display();
    if constexpr (std::is_void_v<T>)
      return "ok";
    else
      return json::to_json(*r);
  }
  // Returns a copy, so a list or size taken earlier does not grow with later requests.
  std::vector<httptest::ReceivedRequest> sent() const { return server.requests(); }

  core::Runtime runtime{2};
  httptest::ScriptedServer server;
};

// Checks both ends of the paging rule: the number of requests shows where the store stops, and the
// last id shows that no page was lost or reordered.
TEST_F(CloudflareKv_, NamespacesArePagedByHundreds) {
  struct Case {
    std::vector<std::size_t> pages;
    std::size_t total;
  };
  // A page of exactly 100 may not be the last, so {100, 0} costs a second, empty request. In {101,
  // 3} the first page is over the limit and still asks for more, while 3 is below 100 and ends the
  // listing.
  for (const Case& c : {Case{{100, 0}, 100}, Case{{100, 100, 50}, 250}, Case{{101, 3}, 104}, Case{{0}, 0}}) {
    // A server for each case keeps the request counts apart. Replacing the variable here overrides
    // the one from SetUp, and TearDown still clears it.
    httptest::ScriptedServer fake;
    setenv("TESSALUNE_CLOUDFLARE_API_ORIGIN", fake.url("/").c_str(), 1);
    std::size_t from = 0;
    // `from` runs on across the pages: for {100, 100, 50} they start at 0, 100 and 200, so the
    // last id is id249.
    for (std::size_t n : c.pages) {
      fake.enqueue(Reply::json(200, namespaces_page(from, n)));
      from += n;
    }
    auto spaces = run(store()->namespaces());
    const auto requests = fake.requests();
    // Stops the test here on a mismatch, since the page numbers below are matched to the requests
    // by position. The pages count from 1.
    ASSERT_EQ(requests.size(), c.pages.size());
    for (std::size_t i = 0; i < requests.size(); ++i)
      EXPECT_EQ(requests[i].query, fmt::format("order=title&page={}&per_page=100", i + 1));
    // An account without namespaces is reported as an error, not as an empty list.
    if (c.total == 0) {
      EXPECT_EQ(shown(spaces), "error: Error: No namespaces found in Cloudflare KV");
      continue;
    }
    ASSERT_TRUE(spaces) << spaces.error().display();
    ASSERT_EQ(spaces->size(), c.total);
    EXPECT_EQ(spaces->back().id, fmt::format("id{}", c.total - 1)) << "pages joined in order";
  }
}

// The first page must hold a full 100 entries, or the store would never ask for the second. The
// 100 namespaces already read are not returned: the caller gets only the error.
TEST_F(CloudflareKv_, AFailingLaterPageFailsTheListing) {
  server.enqueue(Reply::json(200, namespaces_page(0, 100)));
  server.enqueue(Reply::json(500, R"({"errors":[{"code":10013,"message":"down"}]})"));
  EXPECT_EQ(shown(run(store()->namespaces())),
            "error: Error: HTTP Status: 500 Internal Server Error, Code: 10013, Message: down");
}

TEST_F(CloudflareKv_, TheDefaultNamespaceComesFirst) {
  // The titles cover null, empty, two spellings that differ in case, and a duplicate. The last
  // entry is an array instead of an object; its first element is still read as the id, so 7
  // appears in every expected order.
  const std::string listed =
      R"({"result":[{"id":"1","title":"alpha"},{"id":"2","title":null},{"id":"3","title":""},{"id":"4","title":"Prod"},)"
      R"({"id":"5","title":"prod"},{"id":"6","title":"prod"},["7","zeta"]]})";
  // The match is taken out and put in front while the others keep their order. For "prod" that is
  // 5,1,2,3,4,6,7; swapping it with the first entry would give 5,2,3,4,1,6,7.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"prod", "5,1,2,3,4,6,7"},                          // the first of two, the others in order
      {"Prod", "4,1,2,3,5,6,7"},                          // letter case counts
      {"alpha", "1,2,3,4,5,6,7"}, {"", "3,1,2,4,5,6,7"},  // only a present, empty title; never a null one
      {"2", "1,2,3,4,5,6,7"},                             // ids are not compared
      {"prod ", "1,2,3,4,5,6,7"},                         // no trimming
  };
  for (const auto& [fallback, order] : cases) {
    // One reply per case is enough, because 7 entries are fewer than 100 and end the listing.
    server.enqueue(Reply::json(200, listed));
    auto spaces = run(store(fallback)->namespaces());
    ASSERT_TRUE(spaces) << spaces.error().display();
    std::string ids;
    for (const auto& ns : *spaces) ids += (ids.empty() ? "" : ",") + ns.id;
    EXPECT_EQ(ids, order) << "default " << fallback;
  }
}

TEST_F(CloudflareKv_, KeyPagesAndCursors) {
  auto s = store();
  // Service order and duplicates are kept, so b, a, b comes back as it was sent. The metadata is
  // dropped, and the reply's count does not become the page's total.
  server.enqueue(Reply::json(
      200,
      R"({"result":[{"name":"b","metadata":{"x":1}},{"name":"a"},{"name":"b"}],"result_info":{"cursor":"next1","count":3}})"));
  EXPECT_EQ(
      shown(run(s->keys("ns", std::nullopt, 100, std::nullopt))),
      R"({"keys":[{"type":"string","value":"b"},{"type":"string","value":"a"},{"type":"string","value":"b"}],"cursor":{"type":"string","value":"next1"},"scanned":null,"total":null})");
  // An empty page that carries a cursor is not the end of the listing: callers have to go by the
  // cursor, not by the number of keys.
  server.enqueue(Reply::json(200, R"({"result":[],"result_info":{"cursor":"more"}})"));
  EXPECT_EQ(shown(run(s->keys("ns", Cursor(TokenCursor{"next1"}), 100, "user"))),
            R"({"keys":[],"cursor":{"type":"string","value":"more"},"scanned":null,"total":null})");
  // An empty cursor becomes null, which is how a caller recognises the last page.
  server.enqueue(Reply::json(200, R"({"result":[{"name":"z"}],"result_info":{"cursor":""}})"));
  EXPECT_EQ(shown(run(s->keys("ns", std::nullopt, 100, std::nullopt))),
            R"({"keys":[{"type":"string","value":"z"}],"cursor":null,"scanned":null,"total":null})");
  // Index 1 is the second listing, the one with both a cursor and a search text. The search text
  // is sent as the service's key prefix.
  EXPECT_EQ(sent().at(1).query, "limit=100&cursor=next1&prefix=user");

  // Taken before the three refusals and compared after them, so a request from any one of them
  // would show.
  const auto before = sent().size();
  EXPECT_EQ(shown(run(s->keys("ns", Cursor(NumberCursor{5}), 100, std::nullopt))),
            "error: Error: 'Cursor' should be a 'String', NOTE: this error should not occur.");
  EXPECT_EQ(shown(run(s->get_content("ns", string_key("k")))),
            "error: Error: 'get_content' is not supported by this database, NOTE: this error should not occur.");
  // A fresh folder, so that finding no `out` in it shows the refused download created nothing.
  testsupport::TempDir dir("wkv-download");
  EXPECT_EQ(shown(run(s->download_content("ns", string_key("k"), (dir / "out").string()))),
            "error: Error: 'download_content' is not supported by this database, NOTE: this error should not occur.");
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
  EXPECT_EQ(sent().size(), before) << "refusals send nothing";
}

TEST_F(CloudflareKv_, ReadingAValue) {
  auto s = store();
  // The reply holds more than was asked for: another key, an unknown field and a false success
  // flag. The store picks the requested key by its unescaped name, and the flag does not make the
  // read fail.
  server.enqueue(Reply::json(
      200,
      R"({"success":false,"result":{"values":{"other":{"value":"x"},"q\"k":{"value":"v\u00e9","metadata":{"b":2,"a":{"d":1,"c":[true]}},"expiration":0,"extra":1}}}})"));
  // Metadata keys come out sorted at each depth, and an expiration of 0 stays 0 instead of turning
  // into null. The literal is split because a raw string would not interpret the two byte escapes
  // of the é.
  EXPECT_EQ(shown(run(s->get("ns", string_key("q\"k")))),
            R"({"value":{"type":"string","value":"v)"
            "\xc3\xa9"
            R"("},"cloudflare":{"expiration":0,"metadata":{"a":{"c":[true],"d":1},"b":2}},"redis":null,"s3":null})");
  EXPECT_EQ(sent().at(0).body, R"({"keys":["q\"k"],"withMetadata":true})");

  // Absent metadata reads as null while an empty object stays an empty object. A key that is left
  // out of the values and a key whose entry is null give two different errors.
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"result":{"values":{"k":{"value":"v"}}}})",
       R"({"value":{"type":"string","value":"v"},"cloudflare":{"expiration":null,"metadata":null},"redis":null,"s3":null})"},
      {R"({"result":{"values":{"k":{"value":"v","metadata":{}}}}})",
       R"({"value":{"type":"string","value":"v"},"cloudflare":{"expiration":null,"metadata":{}},"redis":null,"s3":null})"},
      {R"({"result":{"values":{}}})", "error: Error: Key not found in response"},
      {R"({"result":{"values":{"k":null}}})", "error: Key does not exist"},
  };
  for (const auto& [body, want] : cases) {
    server.enqueue(Reply::json(200, body));
    EXPECT_EQ(shown(run(s->get("ns", string_key("k")))), want) << body;
  }
  // Here the entry exists and only its value is null, which is a decoding failure.
  server.enqueue(Reply::json(200, R"({"result":{"values":{"k":{"value":null}}}})"));
  EXPECT_THAT(shown(run(s->get("ns", string_key("k")))), StartsWith("error: HTTP: kind=decode")) << "not KeyNotExist";

  // The hex key is of the bytes kind. The unchanged request count shows that its kind is checked
  // before the read is sent.
  const auto before = sent().size();
  EXPECT_EQ(shown(run(s->get("ns", hex_key("0xff")))),
            "error: Error: Data type mismatch, expected 'String' but received 'Bytes', NOTE: this error should not occur.");
  EXPECT_EQ(sent().size(), before);
}

// Compares whole bodies as text, so field order, escaping and the explicit nulls are all fixed by
// this test.
TEST_F(CloudflareKv_, WritesSendByteExactBodies) {
  testsupport::TempDir dir("wkv-files");
  const auto text_file = dir.write("hello.txt", "line one\nline two\n");
  const auto empty_file = dir.write("empty.txt", "");
  // The length is given because the data ends in a NUL, which a string built from the bare literal
  // would lose. Nine bytes encode to twelve base64 characters without padding.
  const auto png = dir.write("pixel.png", std::string("\x89PNG\r\n\x1a\n\0", 9));
  const auto bytes = [](std::initializer_list<std::uint8_t> b) {
    return InputValue(GenericValue(BytesValue{std::vector<std::uint8_t>(b)}));
  };
  const auto text = [](std::string t) { return InputValue(GenericValue(TextValue{std::move(t)})); };
  const auto path = [](const std::filesystem::path& p) { return InputValue(FileValue{p.string()}); };
  struct Case {
    InputValue value;
    std::string value_and_flag;  // the body between "value": and ,"expiration"
  };
  // The content decides the encoding, not the kind of input. The bytes c3 a9 form a valid é, so
  // that value goes as text; 255 and a lone 128 are not valid UTF-8 and go as base64. Empty bytes
  // and empty files count as text.
  const std::vector<Case> cases{
      {text("hello"), R"("hello","base64":false)"},
      {bytes({'h', 0xc3, 0xa9, 'l', 'l', 'o'}), "\"h\xc3\xa9llo\",\"base64\":false"},
      {bytes({255, 0}), R"("/wA=","base64":true)"},
      {bytes({128}), R"("gA==","base64":true)"},
      {bytes({}), R"("","base64":false)"},
      {path(text_file), R"("line one\nline two\n","base64":false)"},
      {path(empty_file), R"("","base64":false)"},
      {path(png), R"("iVBORw0KGgoA","base64":true)"},
  };
  auto s = store();
  // A handler answers every request alike, so the cases can grow without queueing more replies.
  server.set_handler([](const httptest::ReceivedRequest&) { return Reply::json(200, bulk_done); });
  for (const auto& c : cases) {
    EXPECT_EQ(shown(run(s->set("ns", string_key("greeting"), KvInput{c.value, std::nullopt, std::nullopt, std::nullopt}))), "ok");
    EXPECT_EQ(sent().back().body,
              R"([{"key":"greeting","value":)" + c.value_and_flag + R"(,"expiration":null,"metadata":null}])");
  }
  EXPECT_EQ(sent().back().method, "PUT");
  EXPECT_EQ(sent().back().path, base + "/ns/bulk");

  // The keys are given out of order on purpose: the body below has them sorted at both levels,
  // with the null, the negative number and the fraction kept.
  auto metadata = json::from_text<std::map<std::string, json::Value>>(R"({"b":[1,-2,2.5],"a":{"y":null,"x":"t"}})");
  ASSERT_TRUE(metadata);
  // The key holds a quote, a backslash and a newline, each of which must be escaped in the JSON
  // body.
  EXPECT_EQ(shown(run(s->set("ns", string_key("a\"b\\c\n"),
                             KvInput{text("v"), CloudflareData{1700000000, *metadata}, std::nullopt, std::nullopt}))),
            "ok");
  EXPECT_EQ(
      sent().back().body,
      R"([{"key":"a\"b\\c\n","value":"v","base64":false,"expiration":1700000000,"metadata":{"a":{"x":"t","y":null},"b":[1,-2,2.5]}}])");
  // Empty and zero inputs are sent as they are. The empty namespace leaves an empty path segment,
  // hence the double slash in the target, and expiration 0 is written as 0, unlike the null of a
  // missing one.
  EXPECT_EQ(
      shown(run(s->set("", string_key(""), KvInput{text(""), CloudflareData{0, std::nullopt}, std::nullopt, std::nullopt}))),
      "ok");
  EXPECT_EQ(sent().back().target, base + "//bulk");
  EXPECT_EQ(sent().back().body, R"([{"key":"","value":"","base64":false,"expiration":0,"metadata":null}])");

  // A bulk deletion is a POST whose body is a bare array of keys, not the array of objects that a
  // write sends.
  EXPECT_EQ(shown(run(s->delete_key("ns", string_key("greeting")))), "ok");
  EXPECT_EQ(sent().back().method, "POST");
  EXPECT_EQ(sent().back().path, base + "/ns/bulk/delete");
  EXPECT_EQ(sent().back().body, R"(["greeting"])");
}

TEST_F(CloudflareKv_, WritesRefusedBeforeAnythingIsSent) {
  testsupport::TempDir dir("wkv-refusals");
  const auto file = dir.write("v.txt", "v");
  auto s = store();
  // This message is about the key's kind, and the next one about the value's. Keeping them apart
  // lets the cases below show which check ran first.
  const std::string string_only =
      "error: Error: Data type mismatch, expected 'String' but received 'Bytes', NOTE: this error should not occur.";
  const std::string redis_refused =
      "error: Error: Data type mismatch, expected 'String|Bytes' but received 'Redis Value', NOTE: this error should not occur.";
  const auto redis_value = InputValue(GenericValue(RedisValue(RedisStringValue{"v"})));
  const auto in = [](InputValue v) { return KvInput{std::move(v), std::nullopt, std::nullopt, std::nullopt}; };
  EXPECT_EQ(shown(run(s->set("ns", string_key("k"), in(redis_value)))), redis_refused);
  EXPECT_EQ(shown(run(s->set("ns", hex_key("0x00"), in(redis_value)))), redis_refused) << "the value is looked at first";
  // The file is readable, so only the byte key can be the reason for the refusal.
  EXPECT_EQ(shown(run(s->set("ns", hex_key("0x00"), in(InputValue(FileValue{file.string()}))))), string_only);
  // A missing file and a folder both fail while the value is read, before a request is made.
  EXPECT_EQ(shown(run(s->set("ns", string_key("k"), in(InputValue(FileValue{(dir / "missing").string()}))))),
            "error: IO error: No such file or directory");
  EXPECT_EQ(shown(run(s->set("ns", string_key("k"), in(InputValue(FileValue{dir.path().string()}))))),
            "error: IO error: Is a directory");
  EXPECT_EQ(shown(run(s->delete_key("ns", hex_key("0x00")))), string_only);
  EXPECT_EQ(sent().size(), 0u);

  // A token that cannot be a header value fails every operation, unsent and unshown.
  auto bad = store("", "s3cr3t\n");
  // The newline in the token is what makes the header invalid. The keys are text and the file is
  // readable, so no other check can be the cause, and each error is also searched for the token.
  for (const std::string& e : {shown(run(bad->namespaces())), shown(run(bad->keys("ns", std::nullopt, 1, std::nullopt))),
                               shown(run(bad->get("ns", string_key("k")))), shown(run(bad->delete_key("ns", string_key("k")))),
                               shown(run(bad->set("ns", string_key("k"), in(InputValue(FileValue{file.string()})))))}) {
    EXPECT_THAT(e, StartsWith("error: HTTP: kind=builder"));
    EXPECT_THAT(e, Not(HasSubstr("s3cr3t")));
  }
  EXPECT_EQ(sent().size(), 0u);
  EXPECT_THAT(bad->debug_text(), Not(HasSubstr("s3cr3t")));
  // Fixes the exact debug text with an ordinary token, which has to be redacted as well.
  EXPECT_EQ(store("main", "secret-token")->debug_text(),
            R"(CloudflareKv { client: Client { .. }, config: CloudflareKvConfig { account_id: "acc", api_token: "<redacted>", )"
            R"(default_namespace: "main", readonly: false } })");
}

// Runs console lines through parsing, the read-only check and the request they lead to. HOME is
// changed for the whole process, so it has to be put back at the end.
TEST_F(CloudflareKv_, TheConsole) {
  testsupport::TempDir home("wkv-home");
  home.write("hello.txt", "from home\n");
  const char* old_home = std::getenv("HOME");
  // Copied before setenv below, which may invalidate the pointer that getenv returned.
  const std::string saved = old_home ? old_home : "";
  setenv("HOME", home.path().c_str(), 1);
  auto s = store();
  // Chooses the reply by the end of the path. Writes and deletions fall through to the last line,
  // since both expect the same kind of answer.
  server.set_handler([](const httptest::ReceivedRequest& r) {
    if (r.path.ends_with("/keys")) {
      // The only key here does not match the pattern `^user`, but the page has a cursor, so that
      // search yields nothing except "...".
      if (r.query.find("prefix=none") != std::string::npos)
        return Reply::json(200, R"({"result":[{"name":"none:1"}],"result_info":{"cursor":"c"}})");
      return Reply::json(200,
                         R"({"result":[{"name":"user:1"},{"name":"user:x"},{"name":"user:22"}],"result_info":{"cursor":"c"}})");
    }
    if (r.path.ends_with("/bulk/get")) return Reply::json(200, R"({"result":{"values":{"greeting":{"value":"hi"}}}})");
    return Reply::json(200, bulk_done);
  });
  struct Case {
    std::string line;
    bool readonly;
    std::string want;
    std::string request;  // method, path and query or body of the one request, or "" for none
  };
  // Prefix and pattern are separate steps: "user" goes to the service, then `^user:[0-9]+$` drops
  // user:x from the reply. Searching and getting work when read-only, setting and deleting do not.
  // "set greeting" fails on its length even when read-only, so parsing comes before that check.
  const std::vector<Case> cases{
      {"search user ^user:[0-9]+$", false, R"({"type":"keys","value":["user:1","user:22","..."]})",
       "GET " + base + "/ns/keys limit=1000&prefix=user"},
      {"SEARCH user", true, R"({"type":"keys","value":["user:1","user:x","user:22","..."]})",
       "GET " + base + "/ns/keys limit=1000&prefix=user"},
      {"search none ^user", false, R"({"type":"keys","value":["..."]})", "GET " + base + "/ns/keys limit=1000&prefix=none"},
      {"get greeting", true,
       R"({"type":"get","value":{"key":{"type":"string","value":"greeting"},"output":{"value":{"type":"string","value":"hi"},"cloudflare":{"expiration":null,"metadata":null},"redis":null,"s3":null}}})",
       "POST " + base + R"(/ns/bulk/get {"keys":["greeting"],"withMetadata":true})"},
      {"set greeting hello", false, R"({"type":"done"})",
       "PUT " + base + R"(/ns/bulk [{"key":"greeting","value":"hello","base64":false,"expiration":null,"metadata":null}])"},
      {"set greeting FROM ~/hello.txt", false, R"({"type":"done"})",
       "PUT " + base + R"(/ns/bulk [{"key":"greeting","value":"from home\n","base64":false,"expiration":null,"metadata":null}])"},
      {"delete greeting", false, R"({"type":"done"})", "POST " + base + R"(/ns/bulk/delete ["greeting"])"},
      {"delete greeting", true, "error: Error: The current connection is 'Read-only' mode", ""},
      {"set greeting hello", true, "error: Error: The current connection is 'Read-only' mode", ""},
      {"set greeting", true, "error: Wrong argument length, expected 2 or 3 but found 1", ""},
      {"   ", false, "error: Empty Command", ""},
      {"search a (", false, "error: missing ): (", ""},
      {"list", false, "error: Unknown command: list", ""},
  };
  for (const auto& c : cases) {
    // Counting around each line shows that a refused command sends nothing and an accepted one
    // sends exactly one request.
    const auto before = sent().size();
    EXPECT_EQ(shown(run(s->run_command("ns", c.line, c.readonly))), c.want) << c.line;
    const auto after = sent();
    if (c.request.empty()) {
      EXPECT_EQ(after.size(), before) << c.line;
      continue;
    }
    ASSERT_EQ(after.size(), before + 1) << c.line;
    const auto& r = after.back();
    // The listing is a GET without a body, so its query is compared instead.
    EXPECT_EQ(r.method + " " + r.path + " " + (r.body.empty() ? r.query : r.body), c.request) << c.line;
  }
  // Replaces the handler, so that the key is left out of the reply. The console passes on the same
  // error as a plain get.
  server.set_handler([](const httptest::ReceivedRequest&) { return Reply::json(200, R"({"result":{"values":{}}})"); });
  EXPECT_EQ(shown(run(s->run_command("ns", "get missing", false))), "error: Error: Key not found in response");
  // An unset HOME is removed again rather than left as an empty string. Only whether the old
  // pointer was null matters here; the text comes from the copy.
  if (old_home)
    setenv("HOME", saved.c_str(), 1);
  else
    unsetenv("HOME");
}

// Opening makes two requests: the namespace listing, then a listing of up to 10 keys in the
// namespace that ended up first.
TEST_F(CloudflareKv_, OpeningTestsTheFirstNamespace) {
  config::CloudflareKvConfig c{"acc", "secret-token", "second", false};
  // "second" is listed last but is the default, so it moves to the front and n2 is the one tested.
  server.enqueue(Reply::json(200, R"({"result":[{"id":"n1","title":"first"},{"id":"n2","title":"second"}]})"));
  server.enqueue(Reply::json(200, R"({"result":[],"result_info":{"cursor":""}})"));
  EXPECT_EQ(shown(run(kv_open(KvConfig(c)))), "ok");
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[1].target, base + "/n2/keys?limit=10") << "the default namespace is the first one listed";

  server.enqueue(Reply::json(200, R"({"result":[]})"));
  EXPECT_EQ(shown(run(kv_open(KvConfig(c)))), "error: Error: No namespaces found in Cloudflare KV");
  // This namespace has no title, so the default matches nothing and n1 stays first. The listing
  // succeeds, and the 403 of the key request becomes the error of opening.
  server.enqueue(Reply::json(200, R"({"result":[{"id":"n1"}]})"));
  server.enqueue(Reply::json(403, R"({"errors":[{"code":10000,"message":"Authentication error"}]})"));
  EXPECT_EQ(shown(run(kv_open(KvConfig(c)))),
            "error: Error: HTTP Status: 403 Forbidden, Code: 10000, Message: Authentication error");

  // Connecting, unlike opening, accepts even an empty account and token without sending a request.
  const auto before = sent().size();
  config::CloudflareKvConfig empty{"", "", "", true};
  EXPECT_TRUE(run(kv_connect(KvConfig(empty)))) << "nothing is checked or sent when a store opens";
  EXPECT_EQ(sent().size(), before);
}

}  // namespace
}  // namespace tessalune::kvdb
