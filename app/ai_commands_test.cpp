// The AI assistant's commands through the dispatcher, as a page calls them: argument keys and
// their errors, and the JSON the page receives. The store is a real data.db in a temporary
// configuration folder; fetch goes to the scripted HTTP server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "app/dispatch.hpp"
#include "app/startup.hpp"
#include "app/test_support.hpp"
#include "httptest/server.hpp"
#include "platform/registry_app.hpp"

namespace tessalune::app {
namespace {

using platform::Reply;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Runs commands against an app of its own and blocks until each one replies; ok and failure both
// go through call. Members are destroyed in reverse order, so dir, declared first, outlives this
// reference to the app.
struct Shell {
  tessalune::testing::TempDir dir;
  std::shared_ptr<platform::RegistryApp> app;
  // With with_states false, no state is registered and setup is not run, which leaves a bare app.
  // The final 0 given to setenv keeps a value the environment already holds.
  explicit Shell(bool with_states = true) {
    // Providers' settings are sealed: the store's key comes from the environment here.
    ::setenv("TESSALUNE_SEALING_KEY", "0123456789abcdef0123456789abcdef", 0);
    app = std::make_shared<platform::RegistryApp>(platform::RegistryAppOptions{dir.path, {}, {}, {}});
    if (with_states) {
      manage_initial_states(app->states());
      EXPECT_TRUE(setup(*app));
    }
  }

  // Turns the callback interface into a blocking one. The promise is shared with the callback, so
  // a reply that comes after the timeout still has a live promise to write to.
  Reply call(std::string name, std::string payload = "{}") {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    platform::CommandCall c{
        std::move(name), std::move(payload), false, "db", app, [promise](Reply r) { promise->set_value(std::move(r)); }};
    // A false result is recorded but does not end the call. The local promise is still alive then,
    // so a dropped callback shows up as the timeout below and not as a broken promise.
    EXPECT_TRUE(invoke_handler(std::move(c)));
    // The wait is bounded because get() alone would hang the whole test run on a command that
    // never answers.
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return Reply::failure("\"no answer\"");
    }
    return future.get();
  }

  // The JSON of a successful call, or the failure marked as such.
  std::string ok(std::string name, std::string payload = "{}") {
    Reply r = call(name, std::move(payload));
    EXPECT_EQ(r.kind, Reply::Kind::Json) << name << ": " << r.body;
    // EXPECT_EQ does not stop the test, so a value must still be returned. The prefix keeps an
    // error body from being taken for the expected JSON.
    return r.kind == Reply::Kind::Json ? r.body : "FAILED " + r.body;
  }
  // Returns the body as received: a JSON string with its quotes, which is why expected texts begin
  // with an escaped quote.
  std::string failure(std::string name, std::string payload) {
    Reply r = call(name, std::move(payload));
    EXPECT_EQ(r.kind, Reply::Kind::Failure) << name << ": " << r.body;
    return r.body;
  }
};

TEST(AiCommands, ProvidersRoundTripAsThePageSendsThem) {
  Shell s;
  EXPECT_EQ(s.ok("provider_list"), "[]");
  // The reply is the bare id as JSON text, so it is spliced into later payloads without being
  // parsed.
  const std::string id =
      s.ok("create_provider", R"({"name":"OpenAI","config":{"b":1,"apiKey":"sk-1","a":{"d":1,"c":2}},"models":["m1"]})");
  // Keys inside config come back sorted at each level: b, apiKey, a with d, c is listed as a with
  // c, d, then apiKey, then b. The record's own keys keep the order id, name, config, models.
  EXPECT_EQ(s.ok("provider_list"), "[{\"id\":" + id + R"(,"name":"OpenAI","config":{"a":{"c":2,"d":1},"apiKey":"sk-1","b":1},)" +
                                       R"("models":["m1"]}])");
  // An update replaces config and models whole and does not merge them, so the next listing shows
  // both empty. An unknown key in the payload is no error.
  EXPECT_EQ(s.ok("update_provider", "{\"id\":" + id + R"(,"name":"x","config":{},"models":[],"ignored":true})"), "null");
  EXPECT_EQ(s.ok("provider_list"), "[{\"id\":" + id + R"(,"name":"x","config":{},"models":[]}])");
  EXPECT_EQ(s.ok("delete_provider", "{\"id\":" + id + "}"), "null");
  EXPECT_EQ(s.ok("provider_list"), "[]");
}

// Arguments that cannot be read end the call before anything is stored. A provider's settings
// given as a string are refused without quoting it: it may be the key itself.
TEST(AiCommands, ArgumentErrorsNameTheKeyAndNeverQuoteAKey) {
  Shell s;
  struct Case {
    std::string_view command;
    std::string_view payload;
    std::string_view error;  // whole, or the start when it ends in "..."
  };
  // Ids must be written as integers: 3.0 and 1e3 are refused although their values are whole, and
  // 9223372036854775808 is one above the signed 64-bit maximum.
  const Case cases[] = {
      {"create_provider", R"({"name":"n","config":{}})",
       "invalid args `models` for command `create_provider`: command create_provider missing required key models"},
      {"create_provider", R"({"name":"n","config":"sk-live-123","models":[]})",
       "invalid args `config` for command `create_provider`: invalid type: string, expected a map"},
      {"create_provider", R"({"name":"n","config":["sk-live-123"],"models":[]})",
       "invalid args `config` for command `create_provider`: invalid type: sequence, expected a map"},
      {"update_provider", R"({"id":1,"name":"n","config":{},"models":{}})",
       "invalid args `models` for command `update_provider`: invalid type: map, expected a sequence"},
      {"create_provider", R"({"name":null,"config":{},"models":[]})", "invalid args `name` for command `create_provider`: ..."},
      {"update_provider", R"({"id":3.0,"name":"n","config":{},"models":[]})",
       "invalid args `id` for command `update_provider`: ..."},
      {"delete_provider", R"({"id":"3"})", "invalid args `id` for command `delete_provider`: ..."},
      {"delete_provider", R"({"id":null})", "invalid args `id` for command `delete_provider`: ..."},
      {"delete_provider", R"({"id":9223372036854775808})", "invalid args `id` for command `delete_provider`: ..."},
      {"delete_chat", R"({"id":1e3})", "invalid args `id` for command `delete_chat`: ..."},
      {"update_chat_config", R"({"id":1,"config":[]})",
       "invalid args `config` for command `update_chat_config`: invalid type: sequence, expected a map"},
      {"update_chat_messages", R"({"id":1})",
       "invalid args `messages` for command `update_chat_messages`: command update_chat_messages missing required key messages"},
      {"chat_list", R"({"cid":7})", "invalid args `cid` for command `chat_list`: ..."},
      {"create_agent", R"({"name":"a"})",
       "invalid args `instructions` for command `create_agent`: command create_agent missing required key instructions"},
  };
  for (const Case& c : cases) {
    const std::string body = s.failure(std::string(c.command), std::string(c.payload));
    // The three dots are cut off and the rest is compared as a prefix, for reasons whose exact
    // wording is not fixed here. No closing quote is added, since the body goes on.
    if (c.error.ends_with("...")) {
      EXPECT_THAT(body, StartsWith("\"" + std::string(c.error.substr(0, c.error.size() - 3)))) << c.payload;
    } else {
      EXPECT_EQ(body, "\"" + std::string(c.error) + "\"") << c.payload;
    }
    EXPECT_THAT(body, Not(HasSubstr("sk-live")));
  }
  // Several refused calls were creates, so empty lists show that none of them left a record
  // behind.
  EXPECT_EQ(s.ok("provider_list"), "[]");
  EXPECT_EQ(s.ok("agent_list"), "[]");

  // The whole signed 64-bit range is an id, negative ones too; they simply match nothing.
  for (auto id : {"-5", "9223372036854775807"}) {
    EXPECT_EQ(s.ok("update_provider", std::string("{\"id\":") + id + R"(,"name":"n","config":{},"models":[]})"), "null");
    EXPECT_EQ(s.ok("delete_agent", std::string("{\"id\":") + id + "}"), "null");
  }
}

TEST(AiCommands, ChatsRoundTrip) {
  Shell s;
  EXPECT_EQ(s.ok("chat_list", R"({"cid":"c"})"), "[]");
  const std::string id = s.ok("create_chat", R"({"cid":"c"})");
  EXPECT_EQ(s.ok("get_chat_detail", "{\"id\":" + id + "}"), R"({"config":{},"messages":[]})");
  EXPECT_EQ(s.ok("update_chat_name", "{\"id\":" + id + R"(,"name":"Sales \"Q1\""})"), "null");
  EXPECT_EQ(s.ok("update_chat_config", "{\"id\":" + id + R"(,"config":{"provider":2,"agent":1}})"), "null");
  EXPECT_EQ(s.ok("update_chat_messages", "{\"id\":" + id + R"(,"messages":[{"role":"user","content":"hi"}]})"), "null");
  // Sorting reaches into array elements too: the message sent as role, content is read back as
  // content, role.
  EXPECT_EQ(s.ok("get_chat_detail", "{\"id\":" + id + "}"),
            R"({"config":{"agent":1,"provider":2},"messages":[{"content":"hi","role":"user"}]})");
  const std::string list = s.ok("chat_list", R"({"cid":"c"})");
  // The times differ from run to run, so only the text before the first value and the presence of
  // the second key are checked.
  EXPECT_THAT(list, StartsWith("[{\"id\":" + id + R"(,"name":"Sales \"Q1\"","lastMessageAt":)"));
  EXPECT_THAT(list, HasSubstr(",\"lastAccessedAt\":"));

  const std::string fresh = s.ok("delete_all_chats", R"({"cid":"c"})");
  EXPECT_THAT(fresh, StartsWith("{\"id\":"));
  EXPECT_THAT(fresh, HasSubstr(R"("name":"","lastMessageAt":)"));
  // The reply must match the list entry byte for byte, so both have to be written in the same
  // form. The single element also shows that the old chat is gone.
  EXPECT_EQ(s.ok("chat_list", R"({"cid":"c"})"), "[" + fresh + "]");
  EXPECT_EQ(s.failure("get_chat_detail", "{\"id\":" + id + "}"), "\"Local data database: Query returned no rows\"");
  // The chat was already removed above; deleting an id that matches nothing still answers null.
  EXPECT_EQ(s.ok("delete_chat", "{\"id\":" + id + "}"), "null");
}

TEST(AiCommands, AgentsRoundTrip) {
  Shell s;
  const std::string id = s.ok("create_agent", R"({"name":"SQL helper","instructions":"Answer in SQL.\nBe brief."})");
  // Both texts are required on update, so a name alone is refused. The listing that follows shows
  // the old name still in place.
  EXPECT_EQ(s.failure("update_agent", "{\"id\":" + id + R"(,"name":"other"})"),
            "\"invalid args `instructions` for command `update_agent`: command update_agent missing required key instructions\"");
  EXPECT_EQ(s.ok("agent_list"), "[{\"id\":" + id + R"(,"name":"SQL helper","instructions":"Answer in SQL.\nBe brief."}])");
  EXPECT_EQ(s.ok("update_agent", "{\"id\":" + id + R"(,"name":"n","instructions":"i"})"), "null");
  EXPECT_EQ(s.ok("agent_list"), "[{\"id\":" + id + R"(,"name":"n","instructions":"i"}])");
}

TEST(AiCommands, StoreCommandsNeedTheStoreFetchDoesNot) {
  Shell s(false);
  EXPECT_EQ(s.failure("agent_list", "{}"),
            "\"state not managed for field `client` on command `agent_list`. You must call `.manage()` before using this "
            "command\"");
  httptest::ScriptedServer server;
  // The reply is queued before the call because ok blocks until fetch has its answer.
  server.enqueue(httptest::Reply::text(200, "ok"));
  EXPECT_EQ(s.ok("fetch", R"({"method":"GET","url":")" + server.url("/") + "\"}"), R"({"status":200,"body":"ok"})");
}

TEST(AiCommands, FetchReadsItsArgumentsAsThePageSendsThem) {
  Shell s;
  httptest::ScriptedServer server;
  const std::string url = server.url("/v1/models");
  struct Case {
    std::string payload;
    std::string error;
  };
  // Arguments are read in the order method, url, headers, body, and the first bad one ends the
  // reading. Each case is therefore valid up to the key it names.
  const Case refused[] = {
      {R"({"method":"PUT","url":")" + url + "\"}",
       "invalid args `method` for command `fetch`: unknown variant `PUT`, expected `GET` or `POST`"},
      {R"({"method":"get","url":")" + url + "\"}",
       "invalid args `method` for command `fetch`: unknown variant `get`, expected `GET` or `POST`"},
      {R"({"method":3,"url":")" + url + "\"}", "invalid args `method` for command `fetch`: "},
      {R"({"method":"GET"})", "invalid args `url` for command `fetch`: command fetch missing required key url"},
      {R"({"method":"GET","url":")" + url + R"(","headers":{"x-api-key":7}})",
       "invalid args `headers` for command `fetch`: invalid type: integer `7`, expected a string"},
      {R"({"method":"GET","url":")" + url + R"(","headers":"Bearer sk-live-123"})",
       "invalid args `headers` for command `fetch`: invalid type: string, expected a map"},
      {R"({"method":"GET","url":")" + url + R"(","body":{}})", "invalid args `body` for command `fetch`: "},
  };
  for (const Case& c : refused) {
    const std::string body = s.failure("fetch", c.payload);
    EXPECT_THAT(body, StartsWith("\"" + c.error)) << c.payload;
    EXPECT_THAT(body, Not(HasSubstr("sk-live")));
  }
  // Every refusal above happened while reading arguments, so no request may have reached the
  // server.
  EXPECT_TRUE(server.requests().empty());

  server.enqueue(httptest::Reply::text(404, "none"));
  server.enqueue(httptest::Reply::json(200, R"({"data":[]})"));
  // The method may also be given as a one-key map with a null value, and null headers or body
  // count as absent. A 404 is still a successful call: the page gets the status and body as JSON.
  EXPECT_EQ(s.ok("fetch", R"({"method":{"GET":null},"url":")" + url + R"(","headers":null,"body":null})"),
            R"({"status":404,"body":"none"})");
  // The response body is passed on as a string, so JSON from the server arrives with its quotes
  // escaped.
  EXPECT_EQ(s.ok("fetch", R"({"method":"POST","url":")" + url + R"(","headers":{"X-A":"1","x-a":"2"},"body":"q"})"),
            R"({"status":200,"body":"{\"data\":[]}"})");
  const auto received = server.requests();
  // Must be an ASSERT: the lines below index element 1, which would be out of range if a request
  // were missing.
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].method, "POST");
  EXPECT_EQ(received[1].body, "q");
  // Headers travel as a list of pairs, so X-A and x-a are both sent and neither overwrites the
  // other; looked up under one name they give two values.
  EXPECT_EQ(received[1].header_values("x-a").size(), 2u);

  // The ftp URL passes argument reading as a plain string and fails only in the request itself,
  // hence a different prefix from the argument errors.
  EXPECT_THAT(s.failure("fetch", R"({"method":"GET","url":"ftp://127.0.0.1/"})"), StartsWith("\"HTTP request failed: "));
}

}  // namespace
}  // namespace tessalune::app
