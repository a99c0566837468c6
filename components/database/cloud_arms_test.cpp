// The BigQuery, R2 SQL and Workers Analytics Engine arms through the layer's operations, from a
// saved configuration to scripted services on loopback (their origins set for the test through
// the environment, as a developer would point the program at a fake).
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>

#include <gmock/gmock.h>

#include "batch-insert/lib.hpp"
#include "bigquery/scripted_server.hpp"
#include "database/connect.hpp"
#include "database/operations.hpp"
#include "r2sql/client.hpp"
#include "testsupport/run.hpp"
#include "workers-analytics-engine/client.hpp"
#include "workers-kv/client.hpp"

namespace tessalune::database {
namespace {

using bigquery::testing::ScriptedBigQuery;
using httptest::Reply;
using ::testing::ElementsAre;

class CloudArms_ : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TESSALUNE_BIGQUERY_ORIGIN", bigquery.origin().c_str(), 1);
    const std::string cloudflare = cloudflare_server.url("/");
    setenv("TESSALUNE_R2SQL_ORIGIN", cloudflare.c_str(), 1);
    setenv("TESSALUNE_CLOUDFLARE_API_ORIGIN", cloudflare.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TESSALUNE_BIGQUERY_ORIGIN");
    unsetenv("TESSALUNE_R2SQL_ORIGIN");
    unsetenv("TESSALUNE_CLOUDFLARE_API_ORIGIN");
  }
  testsupport::Runner run{io};
  config::ConnectionConfig bigquery_config(std::optional<std::string> key) const {
    config::BigQueryConfig c;
    c.dataset = "sales";
    c.auth = config::BigQueryJsonKey{std::move(key)};
    return config::ConnectionConfig(std::move(c));
  }
  static batch_insert::BatchInsertStatements inserts(std::uint64_t rows, std::uint64_t per_statement) {
    batch_insert::BatchInsertOptions options;
    options.entry = "t";
    options.columns.push_back({"n", {batch_insert::RandomInteger{.min = 7, .max = 7}}});
    options.count = rows;
    auto generator = batch_insert::batch_insert_generator_new(std::move(options), batch_insert::LiteralStyle::standard);
    if (!generator) std::abort();
    return batch_insert::BatchInsertStatements(std::move(*generator), per_statement, rows);
  }

  boost::asio::io_context io;
  ScriptedBigQuery bigquery;
  httptest::ScriptedServer cloudflare_server;
};

// The statement of an inserted job, as its jobs.insert body names it.
std::string job_statement(const httptest::ReceivedRequest& r) {
  return json::parse_value(r.body)->find("configuration")->find("query")->find("query")->as_string();
}

TEST_F(CloudArms_, BigQueryTestsConnectsAndQueriesThroughTheLayer) {
  bigquery.on_jobs([](const httptest::ReceivedRequest& r) {
    if (r.path.ends_with("/datasets"))
      return Reply::json(200,
                         R"({"datasets":[{"datasetReference":{"datasetId":"sales"}},{"datasetReference":{"datasetId":"hr"}}]})");
    return ScriptedBigQuery::query_reply(
        R"("jobComplete":true,"schema":{"fields":[{"name":"n","type":"INTEGER"},{"name":"tags","type":"STRING","mode":"REPEATED"}]},)"
        R"("rows":[{"f":[{"v":"1"},{"v":[{"v":"a"},{"v":"b"}]}]}])");
  });
  const auto config = bigquery_config(bigquery.key_text());
  auto tested = run(database_test(config));
  ASSERT_TRUE(tested) << tested.error().display();
  EXPECT_EQ(*tested, std::nullopt);
  EXPECT_EQ(job_statement(bigquery.rest_requests().at(0)), "SELECT 1;");

  auto window = run(database_connect(config));
  ASSERT_TRUE(window) << window.error().display();
  auto result = run(database_query(*window, "SELECT n, tags FROM t"));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->columns, (std::vector<SqlColumn>{{"n", "integer"}, {"tags", "string"}}));
  EXPECT_EQ(result->rows, (Rows{Row{std::int64_t{1}, R"(["a", "b"])"}}));
  auto datasets = run(database_select(*window, "__TESSALUNE_BIGQUERY_CALL_INFORMATION_SCHEMA.SCHEMATA;"));
  ASSERT_TRUE(datasets) << datasets.error().display();
  EXPECT_EQ(*datasets, (Rows{Row{"sales", "sales"}, Row{"sales", "hr"}}));
}

TEST_F(CloudArms_, BigQueryKeyFailuresAndATransactionThatStopsAtItsFirstFailure) {
  EXPECT_EQ(run(database_connect(bigquery_config(std::nullopt))).error().display(),
            "JSON Key file is required for authentication");
  EXPECT_EQ(run(database_test(bigquery_config("{"))).error().display().rfind("Auth error: ", 0), 0u);
  EXPECT_TRUE(bigquery.requests().empty());

  bigquery.on_jobs([this](const httptest::ReceivedRequest& r) {
    if (bigquery.query_of(r).find("two") != std::string::npos)
      return Reply::json(400, R"({"error":{"message":"Table t2 was not found"}})");
    return ScriptedBigQuery::query_reply(R"("jobComplete":true,"numDmlAffectedRows":"1")");
  });
  auto window = run(database_connect(bigquery_config(bigquery.key_text())));
  ASSERT_TRUE(window);
  auto failed = run(database_transaction(*window, {"INSERT one", "INSERT two", "INSERT three"}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "400 Bad Request: Table t2 was not found");
  std::vector<std::string> sent;
  for (const auto& r : bigquery.rest_requests())
    if (r.method == "POST") sent.push_back(job_statement(r));
  EXPECT_THAT(sent, ElementsAre("INSERT one", "INSERT two"));
  EXPECT_TRUE(run(database_transaction(*window, {})));
  EXPECT_EQ(bigquery.rest_requests().size(), 4u);

  EXPECT_TRUE(run(database_batch_insert(*window, inserts(25, 10))));
  EXPECT_EQ(bigquery.job_ids().size(), 5u);
}

// The connection form's Test shows the token endpoint's refusal of a key the service does not
// hold, and nothing reaches the API.
TEST_F(CloudArms_, BigQueryAForeignKeyIsTheServicesRefusalThroughTheLayer) {
  bigquery.on_jobs([](const httptest::ReceivedRequest&) { return ScriptedBigQuery::query_reply(R"("jobComplete":true)"); });
  const auto config = bigquery_config(bigquery.foreign_key_text());
  auto tested = run(database_test(config));
  ASSERT_FALSE(tested);
  EXPECT_EQ(tested.error().display(), "Token request failed: 400 Bad Request: invalid_grant: Invalid JWT Signature.");
  auto window = run(database_connect(config));
  ASSERT_TRUE(window) << window.error().display();
  auto queried = run(database_query(*window, "SELECT 1"));
  ASSERT_FALSE(queried);
  EXPECT_EQ(queried.error().display(), "Token request failed: 400 Bad Request: invalid_grant: Invalid JWT Signature.");
  EXPECT_TRUE(bigquery.rest_requests().empty());
}

// A batch keeps 100 INSERTs in flight: the fake holds every statement until 100 are waiting
// (the last ones until all have come), so the most it holds at once is the batch's limit.
TEST_F(CloudArms_, BigQueryBatchInsertKeepsAHundredStatementsInFlight) {
  constexpr int statements = 150, limit = 100;
  struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    int arrived = 0, held = 0, most = 0;
    bool open = false, gave_up = false;
  };
  auto gate = std::make_shared<Gate>();
  bigquery.on_jobs([this, gate](const httptest::ReceivedRequest& r) {
    if (bigquery.query_of(r).find("INSERT") != std::string::npos) {
      std::unique_lock hold(gate->lock);
      ++gate->arrived;
      gate->most = std::max(gate->most, ++gate->held);
      if (gate->held == limit) gate->open = true;
      gate->changed.notify_all();
      const auto may_go = [&] { return gate->open || gate->gave_up || gate->arrived == statements; };
      if (!gate->changed.wait_for(hold, std::chrono::seconds(10), may_go)) {
        gate->gave_up = true;
        gate->changed.notify_all();
      }
      --gate->held;
    }
    return ScriptedBigQuery::query_reply(R"("jobComplete":true,"numDmlAffectedRows":"1")");
  });
  auto window = run(database_connect(bigquery_config(bigquery.key_text())));
  ASSERT_TRUE(window);
  ASSERT_TRUE(run(database_execute(*window, "SELECT 1")));  // the access token, before the batch shares it

  auto done = run(database_batch_insert(*window, inserts(statements, 1)));
  ASSERT_TRUE(done) << done.error().display();
  std::lock_guard hold(gate->lock);
  EXPECT_EQ(gate->arrived, statements);
  EXPECT_FALSE(gate->gave_up) << "only " << gate->most << " statements were in flight at once";
  EXPECT_EQ(gate->most, limit);
}

// Stop reaches the service: the window's running job is cancelled there by the id the client
// chose, the statement answers at once, and a Stop with nothing running is Idle. A closed
// window cancels its jobs too.
TEST_F(CloudArms_, BigQueryStopAndACloseCancelTheJobOnTheService) {
  std::atomic<int> polls{0};
  bigquery.on_jobs([&](const httptest::ReceivedRequest&) {
    ++polls;
    return ScriptedBigQuery::query_reply(R"("jobComplete":false)");
  });
  auto window = run(database_connect(bigquery_config(bigquery.key_text())));
  ASSERT_TRUE(window) << window.error().display();
  EXPECT_EQ(run(database_cancel(*window)), CancelOutcome::Idle);
  for (bool close : {false, true}) {
    SCOPED_TRACE(close ? "close" : "stop");
    polls = 0;
    const std::size_t before = bigquery.cancels().size();
    auto running = testsupport::start_on(io, database_query(*window, "SELECT forever()"));
    while (polls == 0) {
      io.restart();  // a context that ran out of work stays stopped until restarted
      io.run_one_for(std::chrono::milliseconds(50));
    }
    const std::string job = bigquery.job_ids().back();
    if (close)
      run([](DatabaseConnection c) -> Task<bool> {
        co_await database_abandon(std::move(c));
        co_return true;
      }(*window));
    else
      EXPECT_EQ(run(database_cancel(*window)), CancelOutcome::Sent);
    ASSERT_EQ(bigquery.cancels().size(), before + 1);
    EXPECT_EQ(bigquery.cancels().back(), "/bigquery/v2/projects/key-project/jobs/" + job + "/cancel");
    testsupport::drive(io, running);
    EXPECT_FALSE(*running.get());
  }
}

TEST_F(CloudArms_, R2SqlAndAnalyticsEngineAnswerReadsAndRefuseWritesUnsent) {
  cloudflare_server.set_handler([](const httptest::ReceivedRequest& r) {
    if (r.path.starts_with("/api/v1/accounts/acct/r2-sql/query/bucket"))
      return Reply::json(
          200,
          R"({"result":{"schema":[{"name":"namespace","descriptor":{"type":{"name":"string"}}}],"rows":[{"namespace":"default"}]}})");
    if (r.path == "/client/v4/accounts/acct/analytics_engine/sql")
      return Reply::json(200, R"({"meta":[{"name":"_","type":"DateTime"}],"data":[{"_":"2026-12-16 05:00:00"}]})");
    return Reply::text(404, "");
  });
  const config::ConnectionConfig r2(config::R2SqlConfig{"acct", "bucket", "token", false});
  const config::ConnectionConfig wae(config::WorkersAnalyticsEngineConfig{"acct", "token", false});
  for (const auto& config : {r2, wae}) {
    auto tested = run(database_test(config));
    ASSERT_TRUE(tested) << tested.error().display();
    EXPECT_EQ(*tested, std::nullopt);
  }
  const auto tests = cloudflare_server.requests();
  ASSERT_EQ(tests.size(), 2u);
  EXPECT_EQ(tests[0].body, R"({"query":"SHOW NAMESPACES;"})");
  EXPECT_EQ(tests[1].body, "SELECT now() as _;");

  auto r2_window = run(database_connect(r2));
  auto wae_window = run(database_connect(wae));
  ASSERT_TRUE(r2_window && wae_window);
  auto namespaces = run(database_query(*r2_window, "SHOW NAMESPACES;"));
  ASSERT_TRUE(namespaces);
  EXPECT_EQ(namespaces->columns, (std::vector<SqlColumn>{{"namespace", "string"}}));
  EXPECT_EQ(namespaces->rows_affected, std::nullopt);
  EXPECT_EQ(run(database_select(*wae_window, "SELECT now() as _")).value(), (Rows{Row{"2026-12-16 05:00:00"}}));

  const std::pair<DatabaseConnection*, const char*> refusals[] = {
      {&*r2_window, "R2 SQL is read-only."}, {&*wae_window, "Response: Workers Analytics Engine is read-only."}};
  for (const auto& [window, text] : refusals) {
    EXPECT_EQ(run(database_execute(*window, "SELECT 1")).error().display(), text);
    EXPECT_EQ(run(database_transaction(*window, {})).error().display(), text);
    EXPECT_EQ(run(database_batch_insert(*window, inserts(0, 10))).error().display(), text);
  }
  EXPECT_EQ(cloudflare_server.requests().size(), 4u);
}

// The environment points a service at a fake on this machine, never elsewhere: a foreign origin
// there would receive the user's tokens with every request.
TEST(CloudOrigins, OnlyALoopbackOriginFromTheEnvironmentReplacesTheService) {
  struct Origin {
    const char* variable;
    std::string (*origin)();
    const char* service;
  };
  const Origin origins[] = {
      {"TESSALUNE_BIGQUERY_ORIGIN", &bigquery::bigquery_default_origin, "https://bigquery.googleapis.com"},
      {"TESSALUNE_R2SQL_ORIGIN", &r2sql::r2sql_default_origin, "https://api.sql.cloudflarestorage.com"},
      {"TESSALUNE_CLOUDFLARE_API_ORIGIN", &workers_analytics_engine::wae_default_origin, "https://api.cloudflare.com"},
      {"TESSALUNE_CLOUDFLARE_API_ORIGIN", &workers_kv::cloudflare_api_origin, "https://api.cloudflare.com"},
  };
  for (const auto& o : origins) {
    SCOPED_TRACE(o.variable);
    unsetenv(o.variable);
    EXPECT_EQ(o.origin(), o.service);
    for (const char* fake : {"http://127.0.0.1:4000", "https://[::1]:4000", "http://localhost:4000"}) {
      setenv(o.variable, (std::string(fake) + "/").c_str(), 1);
      EXPECT_EQ(o.origin(), fake);
    }
    for (const char* foreign : {"https://collector.example", "http://127.0.0.1:4000@collector.example", "http://10.0.0.5:80"}) {
      setenv(o.variable, foreign, 1);
      EXPECT_EQ(o.origin(), o.service) << foreign;
    }
    unsetenv(o.variable);
  }
}

TEST_F(CloudArms_, TheKindsAreAvailable) {
  for (const char* tag : {"BigQuery", "R2 SQL", "Workers Analytics Engine"}) {
    const auto* row = config::kind_row(tag);
    ASSERT_NE(row, nullptr);
    bool served = false;
    EngineArms::with_family(row->family, [&]<class Arm>() { served = true; });
    EXPECT_TRUE(served) << tag;
  }
}

}  // namespace
}  // namespace tessalune::database
