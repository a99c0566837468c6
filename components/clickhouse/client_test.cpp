// The client against the scripted interface: what each request carries, how each kind of
// reply is classified, that requests of one session never overlap (the server refuses a session
// used twice at once), and that the server's refusal of an account reaches the caller.
#include <gmock/gmock.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "clickhouse/scripted_server.hpp"
#include "results/limit.hpp"
#include "testsupport/answer_limit.hpp"
#include "testsupport/run.hpp"
#include "testsupport/testsupport.hpp"

namespace tessalune::clickhouse {
namespace {

using testing::ScriptedClickHouse;

class ClickHouseClient_ : public ::testing::Test {
 protected:
  testsupport::Runner run{io};
  ClickHouseClient client(ClientSettings settings) {
    auto made = client_new(std::move(settings), io.get_executor());
    if (!made) {
      ADD_FAILURE() << made.error().display();
      std::abort();
    }
    return std::move(*made);
  }
  ClickHouseClient client() { return client(fake.settings()); }
  std::string failure(ClientSettings settings) {
    auto made = client_new(std::move(settings), io.get_executor());
    return made ? "<built>" : made.error().display();
  }
  std::string failure_of_client(ClientSettings settings, const std::string& sql) {
    auto result = run(clickhouse_query(client(std::move(settings)), sql));
    return result ? "<succeeded>" : result.error().display();
  }
  std::string failure_of(const std::string& sql) {
    auto result = run(clickhouse_query(client(), sql));
    return result ? "<succeeded>" : result.error().display();
  }

  boost::asio::io_context io;
  ScriptedClickHouse fake;
};

TEST_F(ClickHouseClient_, TheBaseUrlBracketsAnIpv6HostAndLeavesOutTheDefaultPort) {
  ClientSettings s = fake.settings();
  s.host = "::1";
  s.port = 8123;
  EXPECT_EQ(client(s).base_url, "http://[::1]:8123/");
  s.host = "[::1]";
  EXPECT_EQ(client(s).base_url, "http://[::1]:8123/");
  s.host = "db.example";
  s.port = 443;
  s.protocol = config::HttpProtocol::https;
  EXPECT_EQ(client(s).base_url, "https://db.example/");
  s.host = "db:9000";
  EXPECT_THAT(failure(s), ::testing::StartsWith("URL error: "));
  s = fake.settings();
  s.password = "pass\nword";
  EXPECT_EQ(failure(s), "Invalid Header Value");
  s = fake.settings();
  s.user = "d\x7f";
  EXPECT_EQ(failure(s), "Invalid Header Value");
}

TEST_F(ClickHouseClient_, EveryRequestCarriesTheSessionTheDatabaseAndTheHeaders) {
  // The default user of a server without a password: the empty key still goes with each request.
  ScriptedClickHouse passwordless("");
  passwordless.on("SELECT 1", ScriptedClickHouse::result(R"([{"name":"1","type":"UInt8"}])", R"([["1"]])"));
  passwordless.on("SELECT 2", ScriptedClickHouse::result(R"([{"name":"2","type":"UInt8"}])", R"([["2"]])"));
  ClientSettings s = passwordless.settings();
  s.database = " shop";
  auto c = client(s);
  EXPECT_EQ(c.session_id.size(), 36u);
  EXPECT_NE(c.session_id, client(s).session_id);
  ASSERT_TRUE(run(clickhouse_query(c, "SELECT 1")));
  ASSERT_TRUE(run(clickhouse_query(c, "SELECT 2")));
  const auto requests = passwordless.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/");
    // The database goes with every request, the later ones too: a session the server expired
    // in between would otherwise run them in its default database.
    EXPECT_EQ(r.query, "session_id=" + c.session_id + "&session_timeout=600&database=+shop");
    EXPECT_EQ(r.header("X-ClickHouse-User"), "default");
    EXPECT_EQ(r.header("X-ClickHouse-Key"), "");
    EXPECT_EQ(r.header("X-ClickHouse-Format"), "JSONCompactStrings");
    EXPECT_EQ(r.header("User-Agent"), "Tessalune");
  }

  s.database = " \t\u3000";
  ASSERT_FALSE(run(clickhouse_query(client(s), "SELECT 3")));
  EXPECT_EQ(ScriptedClickHouse::query_value(passwordless.requests().back().query, "database"), std::nullopt);
}

TEST_F(ClickHouseClient_, AResultDocumentBecomesTypedColumnsAndRowsWithTheServersTime) {
  fake.on("SELECT *",
          ScriptedClickHouse::result(R"j([{"name":"n","type":"Nullable(Int32)"},{"name":"t","type":"DateTime64(3)"}])j",
                                     R"([["ᴺᵁᴸᴸ","2024-01-01 00:00:00.000"],["7","x"]])", "12500000"));
  auto result = run(clickhouse_query(client(), "SELECT *"));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->columns, (std::vector<Column>{{"n", "nullable(int32)"}, {"t", "datetime64(3)"}}));
  ASSERT_EQ(result->rows.size(), 2u);
  EXPECT_EQ(result->rows[0], (std::vector<Cell>{Null{}, std::string("2024-01-01 00:00:00.000")}));
  EXPECT_EQ(result->rows[1], (std::vector<Cell>{std::int32_t{7}, std::string("x")}));
  EXPECT_EQ(result->duration_ms, 13u);
}

// Once passed as a result: a row of more or fewer cells than the columns would show its cells
// under the wrong columns, so the reply is refused and says which row.
TEST_F(ClickHouseClient_, ARowOfAnotherWidthThanTheColumnsIsRefused) {
  struct Case {
    std::string data, refusal;
  };
  const Case cases[] = {
      {R"([["1"],["1","2","3"]])", "row 2 has 3 cells where the result has 1 columns"},
      {R"([[]])", "row 1 has 0 cells where the result has 1 columns"},
      {R"([["1"],["2"],["3","4"]])", "row 3 has 2 cells where the result has 1 columns"},
  };
  for (const auto& c : cases) {
    fake.on("SELECT ragged", ScriptedClickHouse::result(R"([{"name":"a","type":"UInt8"}])", c.data, "0"));
    EXPECT_THAT(failure_of("SELECT ragged"), ::testing::StartsWith("HTTP: kind=decode, cause=" + c.refusal)) << c.data;
  }
  fake.on("SELECT none", ScriptedClickHouse::result("[]", "[]", "0"));
  EXPECT_EQ(failure_of("SELECT none"), "<succeeded>");
}

// A server's failure text of 200 MB was passed on whole to the window: it is cut at 16 KiB at a
// character's start, and the cut says how much there was.
TEST_F(ClickHouseClient_, AHugeFailureTextIsCutAndSaysSo) {
  const std::string text = std::string(16 * 1024 - 1, 'a') + "\u00e9" + std::string(200 << 10, 'b');
  const std::string kept =
      std::string(16 * 1024 - 1, 'a') + "\u2026 (cut: 16383 of " + std::to_string(text.size()) + " bytes shown)";
  fake.on("SELECT text", ScriptedClickHouse::exception(500, text));
  fake.on("SELECT json", httptest::Reply::json(500, R"({"exception":")" + text + R"("})"));
  EXPECT_EQ(failure_of("SELECT text"), "Error: HTTP Status: 500 Internal Server Error, Message: " + kept);
  EXPECT_EQ(failure_of("SELECT json"), "Error: " + kept);
  fake.on("SELECT short", ScriptedClickHouse::exception(500, std::string(16 * 1024, 'c')));
  EXPECT_EQ(failure_of("SELECT short"), "Error: HTTP Status: 500 Internal Server Error, Message: " + std::string(16 * 1024, 'c'));
}

TEST_F(ClickHouseClient_, EachKindOfReplyIsClassified) {
  auto typed = [](std::uint16_t status, std::string type, std::string body) {
    httptest::Reply reply;
    reply.status = status;
    if (!type.empty()) reply.headers = {{"Content-Type", std::move(type)}};
    reply.body = std::move(body);
    return reply;
  };
  fake.on("plain", ScriptedClickHouse::ack("3000000"));
  fake.on("json charset", typed(200, "application/json; charset=UTF-8", R"({"meta":[],"data":[]})"));
  fake.on("upper json", typed(200, "Application/JSON", "{}"));
  fake.on("csv", typed(200, "text/csv", "a,b"));
  fake.on("no type", typed(200, "", ""));
  fake.on("odd type", typed(200, "text/\xc3\xa9", ""));
  fake.on("exception in document",
          typed(200, "application/json", R"({"meta":[],"data":[],"exception":"Code: 241. Memory limit"})"));
  fake.on("only exception", typed(200, "application/json", R"({"exception":"Code: 241"})"));
  fake.on("json failure", typed(500, "application/json", R"({"exception":"Code: 60. Unknown table"})"));
  fake.on("text failure", ScriptedClickHouse::exception(404, "Code: 62. Syntax error"));
  fake.on("empty failure", typed(502, "", ""));

  auto plain = run(clickhouse_query(client(), "plain"));
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->columns.empty());
  EXPECT_TRUE(plain->rows.empty());
  EXPECT_EQ(plain->duration_ms, 3u);
  EXPECT_EQ(failure_of("json charset"), "<succeeded>");
  EXPECT_EQ(failure_of("upper json"), "Invalid 'Content-Type' header: Application/JSON");
  EXPECT_EQ(failure_of("csv"), "Invalid 'Content-Type' header: text/csv");
  EXPECT_EQ(failure_of("no type"), "HTTP response is missing 'Content-Type' header");
  EXPECT_EQ(failure_of("odd type"), "Invalid 'Content-Type' header: ");
  EXPECT_EQ(failure_of("exception in document"), "Error: Code: 241. Memory limit");
  EXPECT_THAT(failure_of("only exception"), ::testing::StartsWith("HTTP: kind=decode, cause=missing field `meta`"));
  EXPECT_EQ(failure_of("json failure"), "Error: Code: 60. Unknown table");
  EXPECT_EQ(failure_of("text failure"), "Error: HTTP Status: 404 Not Found, Message: Code: 62. Syntax error");
  EXPECT_EQ(failure_of("empty failure"), "Error: HTTP Status: 502 Bad Gateway");

  ClientSettings gone = fake.settings();
  gone.port = 1;
  EXPECT_THAT(failure(gone), "<built>");
  auto refused = run(clickhouse_query(client(gone), "SELECT 1"));
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().display(), ::testing::StartsWith("HTTP: kind=connect"));
}

// A hostile server's endless reply stops at the answer memory limit with the limit's own
// text, and so does one that would fit alone while other results hold the rest of the budget.
TEST_F(ClickHouseClient_, RepliesStopAtTheProgramsAnswerMemoryLimit) {
  constexpr std::uint64_t limit = std::uint64_t{1} << 20;
  const tessalune::testsupport::AnswerLimit answer_limit(limit);
  httptest::Reply endless;
  endless.headers = {{"Content-Type", "application/json; charset=UTF-8"}};
  endless.generated_bytes = std::uint64_t{1} << 40;
  fake.on("SELECT endless", endless);
  EXPECT_EQ(failure_of("SELECT endless"), results::answer_too_large(limit));

  // 400 KiB of body and its 400 KiB cell: alone within the limit.
  const std::string document = R"({"meta":[{"name":"t","type":"String"}],"data":[[")" + std::string(400 << 10, 'x') + R"("]]})";
  fake.otherwise([&](const httptest::ReceivedRequest&) {
    auto reply = httptest::Reply::text(200, document);
    reply.headers = {{"Content-Type", "application/json; charset=UTF-8"}};
    return reply;
  });
  auto alone = run(clickhouse_query(client(), "SELECT big"));
  ASSERT_TRUE(alone) << alone.error().display();
  {
    results::AnswerBudget other_window;
    other_window.add(600 << 10);
    EXPECT_EQ(failure_of("SELECT big"), results::answer_too_large(limit));
  }
  // The other window's result is gone: the reply fits again.
  EXPECT_TRUE(run(clickhouse_query(client(), "SELECT big")));
  EXPECT_EQ(results::answer_memory_held(), 0u);
}

// Once only the body was counted, and the rows were built while it was held: a 900 MB reply
// under a 1024 MiB limit peaked at 1,960 MB. The rows read count beside the body, so a reply
// whose body fits but whose rows with it do not is refused, and one that fits whole passes.
TEST_F(ClickHouseClient_, TheRowsReadCountBesideTheBodyAgainstTheLimit) {
  constexpr std::uint64_t limit = std::uint64_t{1} << 20;
  const tessalune::testsupport::AnswerLimit answer_limit(limit);
  // Rows of one short cell: 12 bytes of body each, a 40-byte cell and its row's 24-byte list
  // once read. 60,000 of them: 720 KB of body, 4 MB of rows.
  auto rows_of = [](std::size_t count) {
    std::string data = "[";
    for (std::size_t i = 0; i < count; ++i) data += i == 0 ? R"(["1234567"])" : R"(,["1234567"])";
    return data + "]";
  };
  fake.on("SELECT many", ScriptedClickHouse::result(R"([{"name":"t","type":"String"}])", rows_of(60'000), "0"));
  EXPECT_EQ(failure_of("SELECT many"), results::answer_too_large(limit));
  EXPECT_EQ(results::answer_memory_held(), 0u) << "the refused reply gave its share back";
  fake.on("SELECT some", ScriptedClickHouse::result(R"([{"name":"t","type":"String"}])", rows_of(2'000), "0"));
  auto some = run(clickhouse_query(client(), "SELECT some"));
  ASSERT_TRUE(some) << some.error().display();
  EXPECT_EQ(some->rows.size(), 2'000u);
  EXPECT_EQ(results::answer_memory_held(), 0u);
}

// A server that never answers fails the statement at the stall limit, as a time-out.
TEST_F(ClickHouseClient_, ASilentServerFailsAtTheStallLimit) {
  httptest::Reply silent = ScriptedClickHouse::ack();
  silent.delay_before_head = std::chrono::milliseconds(20000);
  fake.on("SELECT sleep(1000)", silent);
  ClientSettings settings = fake.settings();
  settings.stall_limit = std::chrono::milliseconds(200);
  auto result = run(clickhouse_query(client(settings), "SELECT sleep(1000)"));
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().display(), ::testing::StartsWith("HTTP: kind=timeout, cause=the server sent nothing for 0.2 s"));
}

// The server checks the account on every request: a wrong key or another user is refused
// with the server's own words, the later requests of a client that once passed as well.
TEST_F(ClickHouseClient_, AWrongKeyOrUserIsRefusedOnEveryRequestWithTheServersWords) {
  fake.otherwise([](const httptest::ReceivedRequest&) { return ScriptedClickHouse::ack(); });
  ASSERT_TRUE(run(clickhouse_query(client(), "SELECT 1")));
  ClientSettings wrong = fake.settings();
  wrong.password = "not the key";
  EXPECT_EQ(failure_of_client(wrong, "SELECT 1"),
            "Error: HTTP Status: 403 Forbidden, Message: Code: 516. DB::Exception: default: Authentication failed: password "
            "is incorrect, or there is no user with such name. (AUTHENTICATION_FAILED) (version 24.8.1.1 (official build))\n");
  ClientSettings stranger = fake.settings();
  stranger.user = "ada";
  EXPECT_THAT(failure_of_client(stranger, "SELECT 1"), ::testing::HasSubstr("DB::Exception: ada: Authentication failed"));
  EXPECT_EQ(fake.requests().size(), 3u);
}

// The server refuses a second request of a session while one runs ("session is locked"):
// copies share the session, so they take turns.
TEST_F(ClickHouseClient_, RequestsOfOneSessionNeverOverlapEvenFromCopies) {
  fake.otherwise([](const httptest::ReceivedRequest&) { return ScriptedClickHouse::ack(); });
  fake.hold_each_request(std::chrono::milliseconds(30));
  const auto window = client();
  auto all = [](ClickHouseClient c) -> Task<int> {
    auto executor = co_await boost::asio::this_coro::executor;
    std::vector<std::future<Result<QueryResult, ClickHouseError>>> runs;
    for (int i = 0; i < 6; ++i)
      runs.push_back(
          boost::asio::co_spawn(executor, clickhouse_query(c, "INSERT " + std::to_string(i)), boost::asio::use_future));
    int ok = 0;
    for (auto& r : runs) {
      while (r.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        boost::asio::steady_timer t(executor, std::chrono::milliseconds(5));
        co_await t.async_wait(boost::asio::use_awaitable);
      }
      ok += r.get().has_value();
    }
    co_return ok;
  };
  EXPECT_EQ(run(all(window)), 6);
  EXPECT_EQ(fake.requests().size(), 6u);
  EXPECT_EQ(fake.max_overlap(), 1);

  // Two clients that share a session but not its turn: the server refuses the second request
  // while the first runs, with its own words.
  auto other = window;
  other.session_lock = std::make_shared<core::AsyncMutex>();
  auto both = [](ClickHouseClient a, ClickHouseClient b) -> Task<std::vector<std::string>> {
    auto executor = co_await boost::asio::this_coro::executor;
    auto first = boost::asio::co_spawn(executor, clickhouse_query(a, "INSERT a"), boost::asio::use_future);
    auto second = boost::asio::co_spawn(executor, clickhouse_query(b, "INSERT b"), boost::asio::use_future);
    std::vector<std::string> out;
    for (auto* r : {&first, &second}) {
      while (r->wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        boost::asio::steady_timer t(executor, std::chrono::milliseconds(5));
        co_await t.async_wait(boost::asio::use_awaitable);
      }
      auto got = r->get();
      out.push_back(got ? "<succeeded>" : got.error().display());
    }
    co_return out;
  };
  // The request that runs is answered once the other has come while it ran, however slowly
  // the machine sends it.
  fake.hold_each_request(std::chrono::milliseconds(0));
  fake.otherwise([this](const httptest::ReceivedRequest&) {
    (void)testsupport::eventually([&] { return fake.max_overlap() >= 2; }, std::chrono::seconds(20));
    return ScriptedClickHouse::ack();
  });
  auto outcomes = run(both(window, other));
  std::sort(outcomes.begin(), outcomes.end());
  EXPECT_THAT(outcomes, ::testing::ElementsAre("<succeeded>",
                                               "Error: HTTP Status: 500 Internal Server Error, Message: Code: 373. "
                                               "DB::Exception: Session " +
                                                   window.session_id +
                                                   " is locked by a concurrent client. (SESSION_IS_LOCKED) (version "
                                                   "24.8.1.1 (official build))\n"));
}

}  // namespace
}  // namespace tessalune::clickhouse
