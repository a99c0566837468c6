// Workers KV connections end to end through the engine layer and the command bodies, against a
// scripted REST API on loopback (its origin set through the environment, as a developer would
// point the program at a fake): Test, connecting a window, the key-value commands, and a
// read-only connection's refusals.
#include <cstdlib>

#include <gmock/gmock.h>

#include "core/runtime.hpp"
#include "database/commands.hpp"
#include "httptest/server.hpp"
#include "testsupport/run.hpp"

namespace tessalune::database {
namespace {

using httptest::Reply;
using ::testing::StartsWith;

// The account id is "acc/..", and its slash must travel as %2F: unescaped, it would split the id
// into two path segments, the second of them "..".
const std::string base = "/client/v4/accounts/acc%2F..";

config::ConnectionConfig workers_kv(bool readonly = false, std::string token = "secret-token") {
  config::CloudflareKvConfig c{"acc/..", std::move(token), "main", readonly};
  return config::ConnectionConfig(std::in_place_index<config::kind_index(config::StoreKind::CloudflareKv)>, std::move(c));
}

std::string text(const CommandAnswer& a) { return a ? *a : "error: " + a.error(); }

// Members are destroyed in reverse order: the scripted server first, then the store, while the
// runtime still exists.
class KvCloudflareCommands : public ::testing::Test {
 protected:
  // The variable must be set before a test connects, and it is unset afterwards so that later
  // tests in the process do not inherit this server's address.
  void SetUp() override {
    setenv("TESSALUNE_CLOUDFLARE_API_ORIGIN", server.url("/").c_str(), 1);
    // Replies are chosen by how the path ends, without the query. Bulk writes and deletes match
    // none of the endings and get the last reply, in which no key failed.
    server.set_handler([](const httptest::ReceivedRequest& r) {
      if (r.path.ends_with("/namespaces"))
        return Reply::json(200, R"({"result":[{"id":"n0","title":"aux"},{"id":"n1","title":"main"}]})");
      if (r.path.ends_with("/keys")) return Reply::json(200, R"({"result":[{"name":"greeting"}],"result_info":{"cursor":"c1"}})");
      if (r.path.ends_with("/bulk/get"))
        return Reply::json(200, R"({"result":{"values":{"greeting":{"value":"hello","expiration":1700000000}}}})");
      return Reply::json(200, bulk_reply("[]"));
    });
  }
  // The service's answer to a bulk write or delete: the keys it did not store everywhere.
  static std::string bulk_reply(const std::string& unsuccessful_keys) {
    // The key array is spliced in as JSON text, and the two closing braces end "result" and the
    // whole object.
    return R"({"success":true,"errors":[],"messages":[],"result":{"successful_key_count":1,"unsuccessful_keys":)" +
           unsuccessful_keys + "}}";
  }
  void TearDown() override { unsetenv("TESSALUNE_CLOUDFLARE_API_ORIGIN"); }
  testsupport::Runner run{runtime_};
  // Gives method, target with its query, and the body if there is one. At least one request must
  // have arrived, since back() on an empty list is undefined.
  std::string last_request() const {
    const auto r = server.requests().back();
    return r.method + " " + r.target + (r.body.empty() ? "" : " " + r.body);
  }

  core::Runtime runtime_{2};
  ConnectionStore store_;
  httptest::ScriptedServer server;
};

// The server lists n0 before n1, yet the keys are asked of n1: its title "main" is the one the
// configuration names, and that namespace is put first.
TEST_F(KvCloudflareCommands, TestListsNamespacesThenTenKeysOfTheFirst) {
  EXPECT_EQ(text(run(test_command(workers_kv()))), "null");
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(last_request(), "GET " + base + "/storage/kv/namespaces/n1/keys?limit=10");
  server.set_handler([](const httptest::ReceivedRequest&) { return Reply::json(200, R"({"result":[]})"); });
  EXPECT_EQ(text(run(test_command(workers_kv()))), R"(error: "Error: No namespaces found in Cloudflare KV")");
  // A line break cannot stand in a header value, so the request fails while it is built. Had it
  // been sent, the answer would be the "No namespaces found" error of the handler set above.
  EXPECT_THAT(text(run(test_command(workers_kv(false, "bad\r\ntoken")))), StartsWith(R"(error: "HTTP: kind=builder)"));
}

TEST_F(KvCloudflareCommands, CommandsOnAConnectedWindow) {
  ASSERT_EQ(text(run(connect_command(store_, "w", workers_kv()))), "null");
  EXPECT_EQ(server.requests().size(), 0u) << "connecting sends nothing";
  EXPECT_EQ(text(run(kv_namespaces_command(store_, "w"))), R"([{"id":"n1","title":"main"},{"id":"n0","title":"aux"}])");
  // The cursor c0 goes out in the query and the reply's c1 comes back as the next one. The service
  // gives no counts, so "scanned" and "total" are null.
  EXPECT_EQ(
      text(run(kv_keys_command(store_, "w", "n1", kvdb::Cursor(kvdb::TokenCursor{"c0"}), "gr"))),
      R"({"keys":[{"type":"string","value":"greeting"}],"cursor":{"type":"string","value":"c1"},"scanned":null,"total":null})");
  EXPECT_EQ(last_request(), "GET " + base + "/storage/kv/namespaces/n1/keys?limit=100&cursor=c0&prefix=gr");
  EXPECT_EQ(
      text(run(kv_get_command(store_, "w", "n1", kvdb::string_key("greeting")))),
      R"({"value":{"type":"string","value":"hello"},"cloudflare":{"expiration":1700000000,"metadata":null},"redis":null,"s3":null})");
  // The 60 must reach the request body as "expiration":60, and the absent metadata as an explicit
  // null.
  kvdb::KvInput input{kvdb::InputValue(kvdb::GenericValue(kvdb::TextValue{"hi"})), kvdb::CloudflareData{60, std::nullopt},
                      std::nullopt, std::nullopt};
  EXPECT_EQ(text(run(kv_set_command(store_, "w", "n1", kvdb::string_key("greeting"), input))), "null");
  EXPECT_EQ(
      last_request(),
      "PUT " + base +
          R"(/storage/kv/namespaces/n1/bulk [{"key":"greeting","value":"hi","base64":false,"expiration":60,"metadata":null}])");
  EXPECT_EQ(text(run(kv_delete_command(store_, "w", "n1", kvdb::string_key("greeting")))), "null");
  EXPECT_EQ(last_request(), "POST " + base + R"(/storage/kv/namespaces/n1/bulk/delete ["greeting"])");
  // The key listing replies with a further cursor, so the search's answer ends with "..." after
  // the one key found.
  EXPECT_EQ(text(run(kv_run_command_command(store_, "w", "n1", "search gr", false))),
            R"({"type":"keys","value":["greeting","..."]})");
  // The directory does not exist, but the error is about the kind of store, not about writing a
  // file.
  EXPECT_EQ(text(run(kv_download_content_command(store_, "w", "n1", kvdb::string_key("greeting"), "/nonexistent/x"))),
            R"(error: "Error: 'download_content' is not supported by this database, NOTE: this error should not occur.")");
  // A write or delete the service answers 200 but did not finish fails, naming the key.
  server.set_handler([](const httptest::ReceivedRequest&) { return Reply::json(200, bulk_reply(R"(["greeting"])")); });
  // The reply still says "success":true and counts one successful key, so the list of unsuccessful
  // keys alone must turn the answer into an error.
  EXPECT_EQ(text(run(kv_set_command(store_, "w", "n1", kvdb::string_key("greeting"), input))),
            R"(error: "Error: Workers KV did not store these keys everywhere, write them again: \"greeting\"")");
  EXPECT_EQ(text(run(kv_run_command_command(store_, "w", "n1", "delete greeting", false))),
            R"(error: "Error: Workers KV did not delete these keys everywhere, delete them again: \"greeting\"")");
  server.set_handler([](const httptest::ReceivedRequest&) {
    return Reply::json(401, R"({"success":false,"errors":[{"code":10000,"message":"Authentication error"}]})");
  });
  // This window has listed its namespaces before; the error shows that the list is asked of the
  // server again rather than remembered.
  EXPECT_EQ(text(run(kv_namespaces_command(store_, "w"))),
            R"(error: "Error: HTTP Status: 401 Unauthorized, Code: 10000, Message: Authentication error")");
  EXPECT_EQ(text(run(close_command(store_, "w"))), "null");
}

// The last argument of the console calls is false, so the refusal of "delete k" comes from the
// connection's own setting.
TEST_F(KvCloudflareCommands, AReadOnlyConnectionRefusesWritesUnsent) {
  ASSERT_EQ(text(run(connect_command(store_, "ro", workers_kv(true)))), "null");
  const std::string refused = R"(error: "Error: The current connection is 'Read-only' mode")";
  kvdb::KvInput input{kvdb::InputValue(kvdb::GenericValue(kvdb::TextValue{"v"})), std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(text(run(kv_set_command(store_, "ro", "n1", kvdb::string_key("k"), input))), refused);
  EXPECT_EQ(text(run(kv_delete_command(store_, "ro", "n1", kvdb::string_key("k")))), refused);
  EXPECT_EQ(text(run(kv_run_command_command(store_, "ro", "n1", "delete k", false))), refused);
  // Connecting and all three refusals together sent nothing. This count has to come before the
  // console's "get", which does send a request.
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_THAT(text(run(kv_run_command_command(store_, "ro", "n1", "get greeting", false))), StartsWith(R"({"type":"get")"));
}

}  // namespace
}  // namespace tessalune::database
