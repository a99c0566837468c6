// The Workers KV client against a scripted REST API on loopback: what each call sends (method,
// path, query, headers, body), the reply rule's outcomes, the refusals made before anything is
// sent, and the fuzz corpus of the reply reader.
#include <filesystem>
#include <fstream>
#include <future>

#include <boost/asio/io_context.hpp>
#include <gmock/gmock.h>
#include <fmt/format.h>

#include "httptest/server.hpp"
#include "testsupport/build_tree.hpp"
#include "testsupport/corpus.hpp"
#include "testsupport/run.hpp"
#include "workers-kv/client.hpp"
#include "workers-kv/fuzz/reply_entry.hpp"
#include "workers-kv/reply.hpp"

namespace tessalune::workers_kv {
namespace {

using httptest::Reply;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The service's answer to a bulk write or delete of one key that it stored everywhere.
constexpr const char* bulk_done =
    R"({"success":true,"errors":[],"messages":[],"result":{"successful_key_count":1,"unsuccessful_keys":[]}})";

// Each test has its own server and context. The tests run whole calls against it and look at two
// things: the requests the server recorded and the text a user would see for a failure.
class WorkersKvClient_ : public ::testing::Test {
 protected:
  WorkersKvClient client(std::string account = "acc", std::string token = "secret-token") {
    auto origin = server.url("/");
    // The client appends a path that begins with "/", so the slash that ends the server's URL has
    // to go; otherwise the compared targets would start with "//client".
    origin.pop_back();
    auto made = workers_kv_client_new(std::move(account), std::move(token), io.get_executor(), origin);
    if (!made) {
      // A helper that returns a value cannot use the ASSERT macros, so it records the reason and
      // aborts.
      ADD_FAILURE() << made.error().display();
      std::abort();
    }
    return std::move(*made);
  }
  testsupport::Runner run{io};
  // Reduces a call without a payload to one string, "ok" or the displayed error, so that tables
  // can hold both outcomes in a single column.
  std::string error_of(Result<void, WorkersKvError> r) { return r ? "ok" : r.error().display(); }

  boost::asio::io_context io;
  httptest::ScriptedServer server;
};

TEST_F(WorkersKvClient_, EachCallSendsItsMethodPathQueryAndBody) {
  // The handler picks its reply by path, because each call needs a record of its own shape to
  // succeed. Bulk writes and deletes fall through to the last line.
  server.set_handler([](const httptest::ReceivedRequest& r) {
    if (r.path.ends_with("/keys")) return Reply::json(200, R"({"result":[],"result_info":{"cursor":""}})");
    if (r.path.ends_with("/bulk/get")) return Reply::json(200, R"({"result":{"values":{}}})");
    if (r.path == "/client/v4/accounts/acc/storage/kv/namespaces") return Reply::json(200, R"({"result":[]})");
    return Reply::json(200, bulk_done);
  });
  // The calls below take copies of this one client. The copies share its HTTP client, which is
  // what the connection count at the end relies on.
  auto c = client();
  ASSERT_TRUE(run(list_namespaces_page(c, 3, 100)));
  ASSERT_TRUE(run(list_keys(c, "ns1", "abc", 100, "user 1/")));
  // These values hold characters with a meaning in a query. A space becomes "+", so a real plus
  // must become %2B; "&" and "=" are escaped too, and the two bytes of the accented letter become
  // %C3%A9.
  ASSERT_TRUE(run(list_keys(c, "ns1", "x+y=z", 7, "a b&c/\xc3\xa9")));
  // An empty prefix is not the same as none: this call sends "prefix=" with nothing after it,
  // while the next one leaves the pair out.
  ASSERT_TRUE(run(list_keys(c, "ns1", std::nullopt, 1000, "")));
  ASSERT_TRUE(run(list_keys(c, "ns1", std::nullopt, 100, std::nullopt)));
  ASSERT_TRUE(run(bulk_get(c, "ns1", "q\"\\\n\x01\x7f")));
  Metadata metadata{{"a", json::Value(std::uint64_t{1})}, {"b", json::Value(json::Value::Array{json::Value(1.5), nullptr})}};
  // Expiration 0 with metadata here, and neither of them in the next call, together show that 0 is
  // sent as a number and that absent members are sent as null instead of being dropped.
  ASSERT_EQ(error_of(run(bulk_put(c, "ns1", BulkWriteEntry{"greeting", "h\xc3\xa9llo", false, 0, metadata}))), "ok");
  ASSERT_EQ(error_of(run(bulk_put(c, "ns1", BulkWriteEntry{"k", "", true, std::nullopt, std::nullopt}))), "ok");
  ASSERT_EQ(error_of(run(bulk_delete(c, "ns1", "greeting"))), "ok");

  struct Want {
    std::string method, path, query, body;
  };
  // One row per call above, in the same order. Bodies are compared byte for byte, so member order
  // and the lack of spaces count as well.
  const std::vector<Want> want{
      {"GET", "/client/v4/accounts/acc/storage/kv/namespaces", "order=title&page=3&per_page=100", ""},
      {"GET", "/client/v4/accounts/acc/storage/kv/namespaces/ns1/keys", "limit=100&cursor=abc&prefix=user+1%2F", ""},
      {"GET", "/client/v4/accounts/acc/storage/kv/namespaces/ns1/keys", "limit=7&cursor=x%2By%3Dz&prefix=a+b%26c%2F%C3%A9", ""},
      {"GET", "/client/v4/accounts/acc/storage/kv/namespaces/ns1/keys", "limit=1000&prefix=", ""},
      {"GET", "/client/v4/accounts/acc/storage/kv/namespaces/ns1/keys", "limit=100", ""},
      {"POST", "/client/v4/accounts/acc/storage/kv/namespaces/ns1/bulk/get", "",
       "{\"keys\":[\"q\\\"\\\\\\n\\u0001\x7f\"],\"withMetadata\":true}"},
      {"PUT", "/client/v4/accounts/acc/storage/kv/namespaces/ns1/bulk", "",
       R"([{"key":"greeting","value":"h)"
       "\xc3\xa9"
       R"(llo","base64":false,"expiration":0,"metadata":{"a":1,"b":[1.5,null]}}])"},
      {"PUT", "/client/v4/accounts/acc/storage/kv/namespaces/ns1/bulk", "",
       R"([{"key":"k","value":"","base64":true,"expiration":null,"metadata":null}])"},
      {"POST", "/client/v4/accounts/acc/storage/kv/namespaces/ns1/bulk/delete", "", R"(["greeting"])"},
  };
  const auto sent = server.requests();
  // Stops the test on a wrong count, since the loop reads both lists by the same index.
  ASSERT_EQ(sent.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].method, want[i].method);
    EXPECT_EQ(sent[i].path, want[i].path);
    EXPECT_EQ(sent[i].query, want[i].query);
    EXPECT_EQ(sent[i].body, want[i].body);
    EXPECT_EQ(sent[i].header("authorization"), "Bearer secret-token");
    EXPECT_EQ(sent[i].header("accept"), "*/*");
    // Compares with an absent value, so even an empty User-Agent header would fail.
    EXPECT_EQ(sent[i].header("user-agent"), std::nullopt);
    // The rows without a body are the GET calls, and those must not announce a content type.
    EXPECT_EQ(sent[i].header("content-type"),
              want[i].body.empty() ? std::nullopt : std::optional<std::string>("application/json"));
  }
  // Nine requests were made. More than one connection would mean that the copies no longer share
  // their idle connections, or that a reply was not read to its end.
  EXPECT_EQ(server.connections(), 1u) << "later requests reuse the open connection";
}

TEST_F(WorkersKvClient_, AccountAndNamespaceIdsStayOnePathSegment) {
  // "{}" is enough for a delete to count as done: the reply names no unfinished keys, and neither
  // "result" nor "success" is required.
  server.set_handler([](const httptest::ReceivedRequest&) { return Reply::json(200, "{}"); });
  auto c = client("a/../../x?#");
  // An id that is just ".." would be a parent step in a path, so its dots are escaped as well,
  // giving %2E%2E. In the longer ids the dots stay, because the escaped slashes already keep them
  // inside one segment.
  EXPECT_EQ(error_of(run(bulk_delete(c, "..", "k"))), "ok");
  EXPECT_EQ(error_of(run(bulk_delete(c, "n/../../../tokens?x=1#f", "k"))), "ok");
  EXPECT_EQ(error_of(run(bulk_delete(client(""), "", "k"))), "ok");
  const auto sent = server.requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].target, "/client/v4/accounts/a%2F..%2F..%2Fx%3F%23/storage/kv/namespaces/%2E%2E/bulk/delete");
  EXPECT_EQ(sent[1].target,
            "/client/v4/accounts/a%2F..%2F..%2Fx%3F%23/storage/kv/namespaces/n%2F..%2F..%2F..%2Ftokens%3Fx%3D1%23f/bulk/delete");
  EXPECT_EQ(sent[2].target, "/client/v4/accounts//storage/kv/namespaces//bulk/delete") << "empty ids are sent as they are";
}

TEST_F(WorkersKvClient_, ATokenWithAControlByteIsRefusedUnsentAndUnshown) {
  // The server would answer any request with success, so an error below can only come from the
  // client's own check.
  server.set_handler([](const httptest::ReceivedRequest&) { return Reply::json(200, "{}"); });
  // The token with a zero byte is given its length, 8, because building a string from a plain
  // literal would stop at the zero and leave just the first six characters. The tokens also
  // contain a recognisable word to search for in the error text.
  for (std::string token :
       {std::string("s3cr3t\n"), std::string("s3cr3t\rInjected: 1"), std::string("s3cr3t\0k", 8), std::string("s3cr3t\x7f")}) {
    const std::string shown = error_of(run(bulk_delete(client("acc", token), "ns", "k")));
    EXPECT_THAT(shown, StartsWith("HTTP: kind=builder")) << shown;
    EXPECT_THAT(shown, Not(HasSubstr("s3cr3t")));
  }
  // Has to stand before the accepted token below, which does reach the server and is then request
  // 0.
  EXPECT_EQ(server.requests().size(), 0u);
  // A tab and bytes of 128 and above make a valid header value.
  EXPECT_EQ(error_of(run(bulk_delete(client("acc", "t\tk\xc3\xa9"), "ns", "k"))), "ok");
  EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer t\tk\xc3\xa9");
}

// Table of how status and body together decide the outcome, using a delete because it has no
// payload to check.
TEST_F(WorkersKvClient_, TheReplyRule) {
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string want;  // "ok" or the error's display text (Http texts: a prefix)
  };
  // The status decides which record is read. Under 200 "success":false and the error list are
  // ignored, while under 404 "errors" is required. Of several errors the last is shown, and an
  // empty list leaves only the status. The code 2147483648 is 2^31, one more than a signed 32-bit
  // integer holds. "[]" reads as a record in array form with no elements, but "[1]" has a number
  // where the result belongs.
  const std::vector<Case> cases{
      {200, R"({"success":false,"errors":[{"code":1,"message":"ignored"}]})", "ok"},
      {201, "[]", "ok"},
      {200, " {\"a\":[1]}\n\t", "ok"},
      {200, "", "HTTP: kind=decode, cause=EOF while parsing a value at line 1 column 0"},
      {200, "{} x", "HTTP: kind=decode, cause=trailing characters at line 1 column 4"},
      {200, "[1]", "HTTP: kind=decode"},
      {200, "\"done\"", "HTTP: kind=decode"},
      {400, R"({"errors":[{"code":10001,"message":"first"},{"code":-2,"message":"the last"}],"success":false})",
       "Error: HTTP Status: 400 Bad Request, Code: -2, Message: the last"},
      {403, R"({"errors":[]})", "Error: HTTP Status: 403 Forbidden"},
      {599, R"({"errors":[]})", "Error: HTTP Status: 599 <unknown status code>"},
      {502, "<html><body>Bad gateway</body></html>", "HTTP: kind=decode, cause=expected value at line 1 column 1"},
      {404, R"({"errors":[{"message":"no code"}]})", "HTTP: kind=decode, cause=missing field `code`"},
      {404, R"({"errors":[{"code":2147483648,"message":"big"}]})",
       "HTTP: kind=decode, cause=invalid value: integer `2147483648`"},
      {404, R"({"errors":[{"code":1.0,"message":"m"}]})", "HTTP: kind=decode, cause=invalid type: floating point"},
      {404, R"({"errors":[[7,"array form"]]})", "Error: HTTP Status: 404 Not Found, Code: 7, Message: array form"},
      {404, R"({"errors":[],"errors":[]})", "HTTP: kind=decode, cause=duplicate field `errors`"},
  };
  for (const auto& c : cases) {
    server.enqueue(Reply::json(c.status, c.body));
    const std::string shown = error_of(run(bulk_delete(client(), "ns", "k")));
    // The decode texts go on after the wanted part, with details such as the URL, so only their
    // beginning is compared; the status sentences are compared in full.
    if (c.want.starts_with("HTTP: "))
      EXPECT_THAT(shown, StartsWith(c.want)) << c.status << " " << c.body;
    else
      EXPECT_EQ(shown, c.want) << c.status << " " << c.body;
  }
  // The decoding error names the URL, never the token.
  server.enqueue(Reply::json(200, "nope"));
  // Uses the fixture's default token, the word searched for below.
  const std::string shown = error_of(run(bulk_delete(client(), "ns", "k")));
  EXPECT_THAT(shown, HasSubstr("url=http://127.0.0.1:"));
  EXPECT_THAT(shown, Not(HasSubstr("secret-token")));
}

// The service answers 200 to a bulk call whose keys it could not store everywhere, and lists
// them in the result: the write or delete has then failed, and says which keys to send again.
TEST_F(WorkersKvClient_, ABulkReplyListingUnfinishedKeysIsAFailureNamingThem) {
  struct Case {
    std::string body;
    std::string write, remove;  // "ok" or the display text
  };
  // A null or absent result, and a null or absent key list, count as nothing unfinished. Keys that
  // are listed appear quoted and escaped, so a newline in a key shows as \n within the one-line
  // message. The last row is the array form: the result's first element is the key list ["k"].
  const std::vector<Case> cases{
      {bulk_done, "ok", "ok"},
      {R"({"success":true,"result":null})", "ok", "ok"},
      {R"({"success":true,"result":{"successful_key_count":1}})", "ok", "ok"},
      {R"({"result":{"unsuccessful_keys":null}})", "ok", "ok"},
      {R"({"success":true,"errors":[],"messages":[],"result":{"successful_key_count":0,"unsuccessful_keys":["greeting"]}})",
       R"(Error: Workers KV did not store these keys everywhere, write them again: "greeting")",
       R"(Error: Workers KV did not delete these keys everywhere, delete them again: "greeting")"},
      {R"({"result":{"unsuccessful_keys":["a\"b","c\n"]}})",
       R"(Error: Workers KV did not store these keys everywhere, write them again: "a\"b", "c\n")",
       R"(Error: Workers KV did not delete these keys everywhere, delete them again: "a\"b", "c\n")"},
      {R"({"result":[["k"]]})", R"(Error: Workers KV did not store these keys everywhere, write them again: "k")",
       R"(Error: Workers KV did not delete these keys everywhere, delete them again: "k")"},
  };
  for (const auto& c : cases) {
    // Each reply serves one request, so the same body is queued again for the delete. Running both
    // calls on it shows that only the wording depends on the call.
    server.enqueue(Reply::json(200, c.body));
    EXPECT_EQ(error_of(run(bulk_put(client(), "ns", BulkWriteEntry{"greeting", "hi", false, std::nullopt, std::nullopt}))),
              c.write)
        << c.body;
    server.enqueue(Reply::json(200, c.body));
    EXPECT_EQ(error_of(run(bulk_delete(client(), "ns", "greeting"))), c.remove) << c.body;
  }
  // A list that is not one of texts cannot say what was done.
  for (const char* body :
       {R"({"result":{"unsuccessful_keys":[1]}})", R"({"result":{"unsuccessful_keys":"k"}})", R"({"result":"done"})"}) {
    // These replies also have status 200. Reporting success for them would hide that the outcome
    // is unknown, so they must surface as decode failures.
    server.enqueue(Reply::json(200, body));
    EXPECT_THAT(error_of(run(bulk_delete(client(), "ns", "greeting"))), StartsWith("HTTP: kind=decode")) << body;
  }
}

TEST_F(WorkersKvClient_, RecordsOfTheListingsAndTheRead) {
  // The second key is in array form, and "a" is listed twice. A listing is a sequence, so the
  // repeat stays and three entries are expected. The unknown "count" is skipped.
  server.enqueue(
      Reply::json(200, R"({"result":[{"name":"a","expiration":5},["b"],{"name":"a"}],"result_info":{"cursor":"c2","count":3}})"));
  auto keys = run(list_keys(client(), "ns", std::nullopt, 100, std::nullopt));
  ASSERT_TRUE(keys) << keys.error().display();
  ASSERT_EQ(keys->result.size(), 3u);
  EXPECT_EQ(keys->result[1].name, "b");
  EXPECT_EQ(keys->result_info.cursor, "c2");

  // "k" is listed twice, and the later entry replaces the first as a whole: its metadata is null,
  // not the object from the earlier one. "other" is null, meaning a key with no value.
  server.enqueue(Reply::json(
      200, R"({"result":{"values":{"k":{"value":"v","metadata":{"b":{"y":1,"x":2},"a":true},"expiration":1700000000,"x":1},)"
           R"("k":{"value":"last","metadata":null},"other":null}}})"));
  auto got = run(bulk_get(client(), "ns", "k"));
  ASSERT_TRUE(got) << got.error().display();
  // Refers into `got`, which is assigned again further down, so it must not be used after that.
  const auto& k = got->result.values.at("k");
  // The map holds optional entries: at() proves that the key was listed, and this proves that its
  // entry is not null.
  ASSERT_TRUE(k);
  EXPECT_EQ(k->value, "last") << "a repeated key keeps its last entry";
  EXPECT_EQ(k->metadata, std::nullopt);
  EXPECT_EQ(got->result.values.at("other"), std::nullopt);

  server.enqueue(Reply::json(200, R"({"result":{"values":{"k":{"value":"v","metadata":{"b":{"y":1,"x":2},"a":true}}}}})"));
  got = run(bulk_get(client(), "ns", "k"));
  ASSERT_TRUE(got);
  std::string written;
  // Writes the metadata out member by member. The reply had "b" before "a" and "y" before "x", so
  // the expected text shows sorting at both levels.
  for (const auto& [name, value] : *got->result.values.at("k")->metadata) written += name + "=" + json::to_text(value) + ";";
  EXPECT_EQ(written, R"(a=true;b={"x":2,"y":1};)") << "members in byte order at every depth";

  // One row per refused reply; the flag selects which of the two readers the body is meant for.
  struct Bad {
    bool listing;  // a key listing's reply, else a read's
    std::string body;
    std::string why;
  };
  // Null is refused where a text is required, such as the cursor or a value, although a null entry
  // or null metadata is accepted. An expiration must be a whole number from 0 upwards, so -1 and
  // 1.5 fail with different messages.
  const std::vector<Bad> bad{
      {true, R"({"result":[],"result_info":{"cursor":null}})", "invalid type: null, expected a string"},
      {true, R"({"result":[]})", "missing field `result_info`"},
      {true, R"({"result":[{"id":5}],"result_info":{"cursor":""}})", "missing field `name`"},
      {false, R"({"result":{"values":{"k":{"value":null}}}})", "invalid type: null, expected a string"},
      {false, R"({"result":{"values":{"k":{"value":"v","metadata":[]}}}})", "invalid type: sequence, expected a map"},
      {false, R"({"result":{"values":{"k":{"value":"v","expiration":-1}}}})", "invalid value: integer `-1`, expected u64"},
      {false, R"({"result":{"values":{"k":{"value":"v","expiration":1.5}}}})",
       "invalid type: floating point `1.5`, expected u64"},
      {false, R"({"result":null})", "invalid type: null, expected struct GetResult"},
  };
  for (const auto& b : bad) {
    server.enqueue(Reply::json(200, b.body));
    // error() is taken without a check first, so a row belongs here only if its reply is refused.
    const std::string shown = b.listing ? run(list_keys(client(), "ns", std::nullopt, 1, std::nullopt)).error().display()
                                        : run(bulk_get(client(), "ns", "k")).error().display();
    // Looks for the reason directly after "cause=", which ties it to the start of the cause and
    // leaves the position that follows open.
    EXPECT_THAT(shown, HasSubstr("cause=" + b.why)) << b.body;
  }
}

// Covers two failures: a connection dropped after the request was accepted, and a server that is
// no longer listening.
TEST_F(WorkersKvClient_, ATransportFailureIsAnHttpError) {
  Reply dropped;
  dropped.drop_connection = true;
  server.enqueue(dropped);
  const std::string shown = error_of(run(bulk_delete(client(), "ns", "k")));
  // Only the start is compared, so the test does not settle which kind a dropped connection gets;
  // the refused connection below is pinned to "connect".
  EXPECT_THAT(shown, StartsWith("HTTP: kind="));
  // The URL is taken while the server still runs, then the server is stopped, which leaves an
  // origin that nothing answers.
  auto origin = server.url("/");
  server.stop();
  origin.pop_back();
  // Still succeeds with the server gone, because building a client opens no connection.
  auto c = workers_kv_client_new("acc", "t", io.get_executor(), origin);
  ASSERT_TRUE(c);
  EXPECT_THAT(error_of(run(bulk_delete(*c, "ns", "k"))), StartsWith("HTTP: kind=connect"));
}

TEST_F(WorkersKvClient_, ABrokenOriginIsAUrlErrorAndSendsNothing) {
  auto c = workers_kv_client_new("acc", "t", io.get_executor(), "not a url");
  // The unusable origin is accepted at this point; the calls below are what report it.
  ASSERT_TRUE(c);
  EXPECT_THAT(error_of(run(bulk_delete(*c, "ns", "k"))), StartsWith("URL error: "));
  // Asks for the URL directly, so that the error's kind can be checked and not just its text.
  auto url = namespace_url(*c, "ns", "/bulk");
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().kind(), WorkersKvErrorKind::Url);
}

TEST(WorkersKvOrigin, ALoopbackOriginFromTheEnvironmentWithoutATrailingSlash) {
  // The variable belongs to the whole process, so it is cleared first, to see the default whatever
  // the surroundings set, and again at the end, so that later tests do not inherit it.
  unsetenv("TESSALUNE_CLOUDFLARE_API_ORIGIN");
  EXPECT_EQ(cloudflare_api_origin(), "https://api.cloudflare.com");
  // The trailing slash must be dropped, since the account path is appended with a slash of its
  // own.
  setenv("TESSALUNE_CLOUDFLARE_API_ORIGIN", "http://127.0.0.1:9/", 1);
  EXPECT_EQ(cloudflare_api_origin(), "http://127.0.0.1:9");
  // Only a fake on this machine takes the place of the service: the token goes nowhere else.
  setenv("TESSALUNE_CLOUDFLARE_API_ORIGIN", "https://collector.example", 1);
  EXPECT_EQ(cloudflare_api_origin(), "https://api.cloudflare.com");
  unsetenv("TESSALUNE_CLOUDFLARE_API_ORIGIN");
}

// What each record reader makes of a seed answered with a success status, and what the bulk
// reader makes of it under a failure status.
std::string describe(std::string_view body) {
  using testsupport::outcome;
  // Shared by the readers below. It returns the bare fault text, without the "HTTP: " or "Error: "
  // label that the client adds.
  const auto refused = [](const ReplyFault& f) { return f.text; };
  // The same bytes go through each reader in turn, so one seed shows how the record types differ
  // in what they accept. The parts are joined in a fixed order that the table below repeats.
  const auto namespaces = outcome(
      cf_kv_response<NameSpacesResponse>(200, body),
      [](const NameSpacesResponse& r) {
        std::string out = std::to_string(r.result.size());
        // A namespace without a title prints "-", so it can be told apart from one whose title is
        // empty.
        for (const auto& n : r.result) out += fmt::format(" {}:{}", n.id, n.title.value_or("-"));
        return out;
      },
      refused);
  const auto keys = outcome(
      cf_kv_response<KeysResponse>(200, body),
      [](const KeysResponse& r) { return fmt::format("{} cursor '{}'", r.result.size(), r.result_info.cursor); }, refused);
  // Worded as for a write. A reply without unfinished keys gives no sentence and prints
  // "finished".
  const auto bulk = outcome(
      cf_kv_response<DeleteResult>(200, body),
      [](const DeleteResult& r) { return std::string(unfinished_keys_sentence(BulkCall::Write, r).value_or("finished")); },
      refused);
  const auto got = outcome(
      cf_kv_response<GetResponse>(200, body),
      [](const GetResponse& r) {
        std::string out = std::to_string(r.result.values.size());
        // A key whose entry is null prints as "gone=null", the same form as a value that is the
        // text null.
        for (const auto& [key, data] : r.result.values) out += fmt::format(" {}={}", key, data ? data->value : "null");
        return out;
      },
      refused);
  // A failure status makes the reader look for the error list instead of the record. The success
  // callback must exist but has nothing to print; the seeds listed below are all refused here.
  const auto failed = outcome(
      cf_kv_response<DeleteResult>(404, body), [](const DeleteResult&) { return std::string(); }, refused);
  return fmt::format("namespaces {}; keys {}; bulk {}; get {}; under 404 {}", namespaces, keys, bulk, got, failed);
}

TEST(WorkersKvFuzzCorpus, EveryEntryReplaysAsItExpects) {
  testsupport::replay_corpus(
      testsupport::in_build_tree(WORKERS_KV_FUZZ_CORPUS), &fuzz::reply_one_input, describe,
      {
          {"bulk_unfinished.json",
           R"~(namespaces refused invalid type: map, expected a sequence at line 1 column 51; keys refused invalid type: map, expected a sequence at line 1 column 51; bulk ok Workers KV did not store these keys everywhere, write them again: "greeting", "a\"b"; get refused missing field `values` at line 1 column 117; under 404 refused HTTP Status: 404 Not Found)~"},
          {"failure_code_overflow.json",
           R"~(namespaces refused missing field `result` at line 1 column 52; keys refused missing field `result` at line 1 column 52; bulk ok finished; get refused missing field `result` at line 1 column 52; under 404 refused invalid value: integer `2147483648`, expected i32 at line 1 column 29)~"},
          {"failure_two.json",
           R"~(namespaces refused missing field `result` at line 1 column 105; keys refused missing field `result` at line 1 column 105; bulk ok finished; get refused missing field `result` at line 1 column 105; under 404 refused HTTP Status: 404 Not Found, Code: -7, Message: last)~"},
          {"get_bad_expiration.json",
           R"~(namespaces refused invalid type: map, expected a sequence at line 1 column 10; keys refused invalid type: map, expected a sequence at line 1 column 10; bulk ok finished; get refused invalid value: integer `-1`, expected u64 at line 1 column 53; under 404 refused missing field `errors` at line 1 column 72)~"},
          {"get_null_value.json",
           R"~(namespaces refused invalid type: map, expected a sequence at line 1 column 10; keys refused invalid type: map, expected a sequence at line 1 column 10; bulk ok finished; get refused invalid type: null, expected a string at line 1 column 38; under 404 refused missing field `errors` at line 1 column 42)~"},
          {"get_ok.json",
           R"~(namespaces refused invalid type: map, expected a sequence at line 1 column 10; keys refused invalid type: map, expected a sequence at line 1 column 10; bulk ok finished; get ok 2 gone=null k=v; under 404 refused missing field `errors` at line 1 column 147)~"},
          {"keys_array_form.json",
           R"~(namespaces refused missing field `id` at line 1 column 24; keys ok 2 cursor 'c1'; bulk refused invalid type: map, expected a sequence at line 1 column 2; get refused invalid type: string "a", expected struct GetData at line 1 column 13; under 404 refused missing field `code` at line 1 column 24)~"},
          {"namespaces_missing_id.json", R"~(namespaces refused missing field `id` at line 1 column 61; keys refused missing field `name` at line 1 column 35; bulk refused invalid type: map, expected a sequence at line 1 column 11; get refused invalid type: string "n1", expected struct GetData at line 1 column 21; under 404 refused missing field `errors` at line 1 column 63)~"},
          {"not_json.html",
           R"~(namespaces refused expected value at line 1 column 1; keys refused expected value at line 1 column 1; bulk refused expected value at line 1 column 1; get refused expected value at line 1 column 1; under 404 refused expected value at line 1 column 1)~"},
          {"repeated_member.json",
           R"~(namespaces refused missing field `result` at line 1 column 25; keys refused missing field `result` at line 1 column 25; bulk ok finished; get refused missing field `result` at line 1 column 25; under 404 refused duplicate field `errors` at line 1 column 21)~"},
          {"trailing.json",
           R"~(namespaces refused trailing characters at line 1 column 43; keys refused trailing characters at line 1 column 43; bulk refused trailing characters at line 1 column 43; get refused invalid length 0, expected struct GetResult with 1 element at line 1 column 12; under 404 refused missing field `errors` at line 1 column 41)~"},
      });
}

}  // namespace
}  // namespace tessalune::workers_kv
