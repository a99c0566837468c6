// The client against a scripted REST API and token endpoint on loopback: the token source and
// its assertion, the jobs.query request, results read to their last page, the dataset listing,
// and the failures the user reads.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>

#include <gmock/gmock.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "bigquery/scripted_server.hpp"
#include "bigquery/fuzz/reply_entry.hpp"
#include "bigquery/values.hpp"
#include "results/limit.hpp"
#include "testsupport/answer_limit.hpp"
#include "testsupport/build_tree.hpp"
#include "testsupport/corpus.hpp"
#include "testsupport/run.hpp"

namespace tessalune::bigquery {
namespace {

using httptest::Reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ScriptedBigQuery;
using ::testing::StartsWith;

// Every test gets its own io context and its own fake service. The client's work runs on `io`, so
// a statement moves forward only while a test runs that context, through `query`, `run_on` or
// `drive`.
class BigQueryClient_ : public ::testing::Test {
 protected:
  // Hands back the whole Result so that a test can look at a failed build. `key_project` is the
  // project written in the key: nullopt gives a key that names none, which together with a nullopt
  // `project` leads to MissingProjectId.
  Result<BigQueryClient, BigQueryError> make(std::optional<std::string> project = std::nullopt,
                                             std::optional<std::string> dataset = std::nullopt,
                                             std::optional<std::string> key_project = "key-project") {
    return bigquery_client_new(fake.key_text(std::move(key_project)), std::move(project), std::move(dataset), io.get_executor(),
                               fake.origin());
  }
  // For tests that need a working client. There is nothing to return when the build fails, so the
  // reason is reported first and the process then ends.
  BigQueryClient client(std::optional<std::string> project = std::nullopt, std::optional<std::string> dataset = std::nullopt) {
    auto made = make(std::move(project), std::move(dataset));
    if (!made) {
      ADD_FAILURE() << made.error().display();
      std::abort();
    }
    return std::move(*made);
  }
  // Runs one statement to its end on `io` and returns its outcome, so a test can read the fake's
  // recorded requests straight afterwards.
  Result<QueryResult, BigQueryError> query(const BigQueryClient& c, std::string sql) {
    return testsupport::run_on(io, bigquery_query(c, std::move(sql)));
  }

  boost::asio::io_context io;
  ScriptedBigQuery fake;
};

// The members of a reply without their outer braces, the form `query_reply` is given throughout.
// The value is the text "1", as the service sends integers, and the tests expect it back as the
// integer 1.
const char* one_int =
    R"("jobComplete":true,"schema":{"fields":[{"name":"n","type":"INTEGER","mode":"NULLABLE"}]},"rows":[{"f":[{"v":"1"}]}])";

TEST_F(BigQueryClient_, AQuerySendsTheStatementWithASignedAssertionsToken) {
  // The `on_jobs` handler answers the requests for results. The insert before them is answered by
  // the fake itself, so the handler's calls count polls and pages, not statements.
  fake.on_jobs([](const httptest::ReceivedRequest&) { return ScriptedBigQuery::query_reply(one_int); });
  auto c = client();
  auto result = query(c, "SELECT 1;");
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->columns.size(), 1u);
  EXPECT_EQ(result->columns[0].name, "n");
  // The schema says "INTEGER"; the column's data type comes out in lower case.
  EXPECT_EQ(result->columns[0].datatype, "integer");
  ASSERT_EQ(result->rows.size(), 1u);
  EXPECT_THAT(result->rows[0], ElementsAre(Cell(std::int64_t{1})));
  // A reply without "numDmlAffectedRows" leaves the count unset, which differs from a count of 0.
  EXPECT_FALSE(result->rows_affected);

  // The job is inserted under the id the client chose, then waited for with the service's long
  // poll of its results, where the service said it runs.
  const auto rest = fake.rest_requests();
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].method, "POST");
  EXPECT_EQ(rest[0].path, "/bigquery/v2/projects/key-project/jobs");
  const auto ids = fake.job_ids();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_THAT(ids[0], StartsWith("tessalune_"));
  auto body = json::parse_value(rest[0].body);
  ASSERT_TRUE(body);
  // The whole body is compared, so an extra member would fail too: a client without a dataset must
  // not send "defaultDataset".
  EXPECT_EQ(*body, *json::parse_value(R"({"jobReference":{"projectId":"key-project","jobId":")" + ids[0] +
                                      R"("},"configuration":{"query":{"query":"SELECT 1;","useLegacySql":false}}})"));
  EXPECT_EQ(rest[1].method, "GET");
  EXPECT_EQ(rest[1].path, "/bigquery/v2/projects/key-project/queries/" + ids[0]);
  // The location comes from the insert's reply, where the fake names "US" unless `on_jobs` is
  // given another.
  EXPECT_EQ(rest[1].query, "timeoutMs=10000&location=US");

  // The assertion names the account, the token endpoint and the seven scopes; its signature
  // checks with the account's public key (the endpoint answered only because it did).
  const auto claims = fake.verified_claims();
  ASSERT_EQ(claims.size(), 1u);
  EXPECT_EQ(claims[0].find("iss")->as_string(), "robot@example.iam");
  EXPECT_EQ(claims[0].find("aud")->as_string(), fake.origin() + "/token");
  EXPECT_EQ(claims[0].find("scope")->as_string(), token_scopes());
  EXPECT_THAT(claims[0].find("scope")->as_string(), StartsWith("https://www.googleapis.com/auth/bigquery "));
  // The assertion is valid for one hour: "exp" minus "iat" is 3600 seconds.
  EXPECT_EQ(claims[0].find("exp")->as_u64() - claims[0].find("iat")->as_u64(), 3600u);

  // A second query, and one on a copy, reuse the kept token.
  BigQueryClient copy = c;
  // A copy points to the same Shared and so to the same token source. The token fetched for the
  // first statement serves this one, and the token endpoint's count stays at 1.
  ASSERT_TRUE(query(copy, "SELECT 1;"));
  EXPECT_EQ(fake.token_requests(), 1u);
}

TEST_F(BigQueryClient_, TheProjectOfTheSettingsWinsAndTheDatasetIsTheDefault) {
  fake.on_jobs([](const httptest::ReceivedRequest&) { return ScriptedBigQuery::query_reply(one_int); });
  ASSERT_TRUE(query(client("settings/project", "sales"), "SELECT 1"));
  // Empty strings are given values, not missing ones: the project "" still wins over the key's
  // "key-project", and the dataset "" is still sent as the default dataset.
  ASSERT_TRUE(query(client("", ""), "SELECT 1"));
  const auto rest = fake.rest_requests();
  // Two statements of two requests each: 0 and 2 are the inserts, 1 and 3 the polls.
  ASSERT_EQ(rest.size(), 4u);
  // Follows the members without checking that they are there, so it may be used only on an insert
  // whose client has a dataset, here requests 0 and 2. A poll is a GET and carries no such body.
  const auto dataset = [](const httptest::ReceivedRequest& r) {
    return *json::parse_value(r.body)->find("configuration")->find("query")->find("defaultDataset");
  };
  // A name is one path segment, whatever it holds.
  EXPECT_EQ(rest[0].path, "/bigquery/v2/projects/settings%2Fproject/jobs");
  // Only the path is escaped. In the JSON body the project keeps its slash.
  EXPECT_EQ(dataset(rest[0]), *json::parse_value(R"({"datasetId":"sales","projectId":"settings/project"})"));
  EXPECT_THAT(rest[1].path, StartsWith("/bigquery/v2/projects/settings%2Fproject/queries/tessalune_"));
  EXPECT_EQ(rest[2].path, "/bigquery/v2/projects//jobs");
  EXPECT_EQ(dataset(rest[2]), *json::parse_value(R"({"datasetId":"","projectId":""})"));
}

TEST_F(BigQueryClient_, AResultIsReadToItsLastPage) {
  // Three pages chained by their tokens: no token gives row 1 and "p/2", "p/2" gives rows 2 and 3
  // and "p3", and "p3" gives row 4 with no token, which ends the reading.
  fake.on_jobs([](const httptest::ReceivedRequest& r) {
    const std::string schema = R"("jobComplete":true,"schema":{"fields":[{"name":"n","type":"INT64"}]},)";
    const std::string job = R"("jobReference":{"projectId":"key-project","jobId":"job 1","location":"EU"})";
    if (r.query.find("pageToken") == std::string::npos)
      return ScriptedBigQuery::query_reply(schema + R"("rows":[{"f":[{"v":"1"}]}],"pageToken":"p/2",)" + job);
    // The slash of "p/2" must arrive as "%2F". A token sent in any other form would fall through
    // to the last page, and rows 2 and 3 would be missing from the result.
    if (r.query.find("pageToken=p%2F2") != std::string::npos)
      return ScriptedBigQuery::query_reply(schema + R"("rows":[{"f":[{"v":"2"}]},{"f":[{"v":"3"}]}],"pageToken":"p3",)" + job);
    return ScriptedBigQuery::query_reply(schema + R"("rows":[{"f":[{"v":"4"}]}],)" + job);
  });
  auto result = query(client(), "SELECT n FROM t");
  ASSERT_TRUE(result) << result.error().display();
  std::vector<Cell> column;
  for (auto& row : result->rows) column.push_back(row.at(0));
  EXPECT_THAT(column, ElementsAre(Cell(std::int64_t{1}), Cell(std::int64_t{2}), Cell(std::int64_t{3}), Cell(std::int64_t{4})));
  const auto rest = fake.rest_requests();
  // One insert, the first poll, and one request for each of the two further pages.
  ASSERT_EQ(rest.size(), 4u);
  EXPECT_EQ(rest[2].method, "GET");
  // Further pages are asked for under the job the reply names, "job 1", not under the id the
  // client chose. The blank becomes "%20" in a path.
  EXPECT_EQ(rest[2].path, "/bigquery/v2/projects/key-project/queries/job%201");
  // The reply's "EU" replaces the location the insert gave, so the pages are read where the reply
  // says the job is.
  EXPECT_THAT(rest[2].query, HasSubstr("location=EU"));
  EXPECT_THAT(rest[3].query, HasSubstr("pageToken=p3"));
}

// A service that sends result pages or dataset pages without end: rows stop at the answer
// memory limit with the limit's text; pages without rows, and listing pages, stop at their
// bounds; none of it asks for more pages after.
TEST_F(BigQueryClient_, EndlessPagesStopAtTheLimitOrTheirBound) {
  // 1 MiB, or 1048576 bytes.
  constexpr std::uint64_t limit = std::uint64_t{1} << 20;
  const tessalune::testsupport::AnswerLimit answer_limit(limit);
  // 64 KiB of text in each page's single row, so the cells of 16 pages alone reach the limit of 1
  // MiB.
  const std::string cell(64 << 10, 'x');
  std::atomic<int> pages{0};
  std::atomic<bool> with_rows{true};
  fake.on_jobs([&](const httptest::ReceivedRequest& r) {
    const std::string schema = R"("jobComplete":true,"schema":{"fields":[{"name":"t","type":"STRING"}]},)";
    // Each reply carries a new number in its token, so there is always a next page and only the
    // client's own limits can end the reading.
    const std::string next = R"("pageToken":"p)" + std::to_string(++pages) + R"(","jobReference":{"jobId":"j"})";
    if (r.path.ends_with("/datasets"))
      return ScriptedBigQuery::query_reply(R"("datasets":[],"nextPageToken":"d)" + std::to_string(pages) + "\"");
    if (with_rows) return ScriptedBigQuery::query_reply(schema + R"("rows":[{"f":[{"v":")" + cell + R"("}]}],)" + next);
    return ScriptedBigQuery::query_reply(schema + R"("rows":[],)" + next);
  });
  auto c = client();
  EXPECT_EQ(query(c, "SELECT endless").error().display(), results::answer_too_large(limit));
  // The cell text allows about 16 pages at the most. The looser bound of 40 shows that reading
  // stopped near the limit without fixing the exact page, which depends on how replies and rows
  // are counted.
  EXPECT_LT(pages.load(), 40);

  with_rows = false;
  pages = 0;
  EXPECT_EQ(query(c, "SELECT nothing").error().display(),
            "The service sent 100 pages without rows in a row; the rest of the result was not read");
  // The first poll's reply and then the 100 further pages of `max_empty_pages`.
  EXPECT_EQ(pages.load(), 101);

  pages = 0;
  EXPECT_EQ(query(c, std::string(dataset_listing_marker)).error().display(),
            "The service sent more than 10000 pages of datasets; the listing was stopped");
  // Here the first page counts towards the bound: exactly `max_listing_pages` requests are made,
  // with none on top as there is for result pages.
  EXPECT_EQ(pages.load(), 10000);
}

// A service that never answers fails the statement at the request's time limit.
TEST_F(BigQueryClient_, ASilentServiceFailsAtTheTimeLimit) {
  // `on_rest` answers every REST request, the insert included, so it is already the insert that
  // gets no answer in time.
  fake.on_rest([](const httptest::ReceivedRequest&) {
    auto reply = ScriptedBigQuery::query_reply(R"("jobComplete":true)");
    // 20 seconds against a limit of 300 milliseconds: the client gives up long before the reply is
    // due, so what the reply holds does not matter.
    reply.delay_before_head = std::chrono::milliseconds(20000);
    return reply;
  });
  auto made = bigquery_client_new(fake.key_text(), std::nullopt, std::nullopt, io.get_executor(), fake.origin(),
                                  std::chrono::milliseconds(300));
  ASSERT_TRUE(made);
  auto result = query(*made, "SELECT 1");
  ASSERT_FALSE(result);
  // Only the kind is fixed; the cause after it is not compared.
  EXPECT_THAT(result.error().display(), StartsWith("kind=timeout, cause="));
}

TEST_F(BigQueryClient_, DmlCountsAndTheFailuresTheUserReads) {
  // Counts the requests for results. Each of the first four statements ends with its first such
  // reply, so cases 0 to 3 belong to them in order and the statements below must keep that order.
  int call = 0;
  fake.on_jobs([&call](const httptest::ReceivedRequest&) {
    switch (call++) {
      case 0: return ScriptedBigQuery::query_reply(R"("jobComplete":true,"numDmlAffectedRows":"3")");
      case 1: return ScriptedBigQuery::query_reply(R"("jobComplete":true,"numDmlAffectedRows":"-2")");
      case 2: return Reply::json(400, R"({"error":{"code":400,"message":"Syntax error: Unexpected end of script at [1:7]"}})");
      case 3: return Reply::json(200, "not json");
      default:
        return ScriptedBigQuery::query_reply(R"("jobComplete":true,"rows":[],"pageToken":"p","jobReference":{"jobId":"j"})");
    }
  });
  auto c = client();
  auto update = query(c, "UPDATE t SET a = 1 WHERE true");
  ASSERT_TRUE(update);
  // A reply without a schema is a success with no columns and no rows, as a data change gives.
  EXPECT_TRUE(update->columns.empty());
  EXPECT_TRUE(update->rows.empty());
  // The count travels as the text "3" and is read as a number.
  EXPECT_EQ(update->rows_affected, 3u);
  // The service's "-2" is reported as 0, because `rows_affected` is unsigned and would otherwise
  // wrap to a huge count.
  EXPECT_EQ(query(c, "DELETE")->rows_affected, 0u);
  // For an HTTP failure the text is the status code and its phrase, then the message found in the
  // JSON body.
  EXPECT_EQ(query(c, "SELECT").error().display(), "400 Bad Request: Syntax error: Unexpected end of script at [1:7]");
  EXPECT_THAT(query(c, "SELECT 1").error().display(), StartsWith("kind=decode, cause="));
  // A page that says the finished job runs again: a failure, never a cut result.
  EXPECT_EQ(query(c, "SELECT 1").error().kind(), BigQueryErrorKind::Api);
  // A job the service refuses as it is inserted fails in the service's words.
  fake.on_rest([](const httptest::ReceivedRequest&) {
    return Reply::json(200, R"({"jobReference":{"jobId":"x"},"status":{"state":"DONE","errorResult":{"reason":"invalidQuery",)"
                            R"("message":"Unrecognized name: nowhere at [1:15]"}}})");
  });
  // The insert was answered with 200, so the message stands alone, without a status in front. The
  // failure is taken from "status.errorResult", not from the HTTP status.
  EXPECT_EQ(query(c, "SELECT * FROM nowhere").error().display(), "Unrecognized name: nowhere at [1:15]");
}

// A job that runs for long is waited for with the service's long poll for as long as it runs:
// a statement that needed more than the first poll's wait failed with "Query job not completed
// or timeout" while its job ran on.
TEST_F(BigQueryClient_, AJobIsWaitedForAsLongAsItRuns) {
  std::atomic<int> polls{0};
  fake.on_jobs([&](const httptest::ReceivedRequest&) {
    // Polls 1 to 4 find the job still running and the fifth brings the rows. None of the first
    // four may end the statement.
    if (++polls <= 4) return ScriptedBigQuery::query_reply(R"("jobComplete":false,"jobReference":{"jobId":"j"})");
    return ScriptedBigQuery::query_reply(one_int);
  });
  auto result = query(client(), "SELECT slow()");
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_THAT(result->rows[0], ElementsAre(Cell(std::int64_t{1})));
  const auto rest = fake.rest_requests();
  // One insert and five polls.
  ASSERT_EQ(rest.size(), 6u);
  // Starts at 1 to pass over the insert. The unfinished replies name a job without a location, and
  // the "US" known from the insert must stay in every later poll.
  for (std::size_t i = 1; i < rest.size(); ++i) EXPECT_EQ(rest[i].query, "timeoutMs=10000&location=US") << i;
}

// Stop names the running job by the id the client chose and asks the service to cancel it; the
// statement waiting for it ends with the service's words, and the job leaves the running ones.
TEST_F(BigQueryClient_, ARunningJobIsCancelledOnTheServiceByItsId) {
  // Set by the test, not by the cancel request, so the job goes on running on the fake until the
  // test has checked that request.
  std::atomic<bool> cancelled{false};
  std::atomic<int> polls{0};
  fake.on_jobs(
      [&](const httptest::ReceivedRequest&) {
        ++polls;
        if (cancelled)
          return Reply::json(400,
                             R"({"error":{"code":400,"message":"Job execution was cancelled: User requested cancellation"}})");
        return ScriptedBigQuery::query_reply(R"("jobComplete":false)");
      },
      "EU");
  auto c = client();
  // Starts the statement without waiting for it. From here the test has to run `io` itself, or the
  // statement stands still.
  auto running = testsupport::start_on(io, bigquery_query(c, "SELECT forever()"));
  // Waits until the first poll has reached the fake. The insert's reply has been read by then, so
  // the running job has its location. Looking earlier could find no job, or one without a
  // location.
  while (polls == 0) {
    io.restart();  // a context that ran out of work stays stopped until restarted
    // Runs one handler at most and waits no longer than 50 milliseconds, so `polls` is looked at
    // again even when nothing is ready.
    io.run_one_for(std::chrono::milliseconds(50));
  }
  // A copy of the list, so `jobs[0]` stays usable after the statement has ended and its job has
  // been removed.
  const auto jobs = bigquery_running_jobs(c);
  ASSERT_EQ(jobs.size(), 1u);
  ASSERT_EQ(fake.job_ids().size(), 1u);
  EXPECT_EQ(jobs[0].job_id, fake.job_ids()[0]);
  EXPECT_EQ(jobs[0].location, "EU");
  // The cancel request shares `io` with the statement, which is still waiting. Its success means
  // that the service took the request, not that the job has ended.
  auto asked = testsupport::run_on(io, bigquery_cancel_job(c, jobs[0]));
  ASSERT_TRUE(asked) << asked.error().display();
  ASSERT_EQ(fake.cancels().size(), 1u);
  EXPECT_EQ(fake.cancels()[0], "/bigquery/v2/projects/key-project/jobs/" + jobs[0].job_id + "/cancel");
  EXPECT_EQ(fake.rest_requests().back().query, "location=EU");
  // From now on a poll is answered with the cancellation error, which is what ends the statement.
  cancelled = true;
  testsupport::drive(io, running);
  auto outcome = *running.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().display(), "400 Bad Request: Job execution was cancelled: User requested cancellation");
  // The job is removed when its statement fails, not only when it succeeds; otherwise Stop would
  // keep naming a job that has ended.
  EXPECT_TRUE(bigquery_running_jobs(c).empty());
}

TEST_F(BigQueryClient_, TheMarkerListsEveryPageOfDatasets) {
  fake.on_rest([](const httptest::ReceivedRequest& r) {
    if (r.method == "POST") return ScriptedBigQuery::query_reply(one_int);
    // The first listing request has no query at all; the second carries the token "n 2".
    if (r.query.empty())
      return Reply::json(200, R"({"datasets":[{"datasetReference":{"datasetId":"a","projectId":"p"}}],"nextPageToken":"n 2"})");
    return Reply::json(200, R"({"datasets":[{"datasetReference":{"datasetId":"b","projectId":"p"}}]})");
  });
  // Only the beginning of the statement is compared with the marker, so the ";" after it does not
  // turn the listing into SQL.
  auto result = query(client(std::nullopt, "a"), std::string(dataset_listing_marker) + ";");
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->columns.size(), 2u);
  EXPECT_EQ(result->columns[0].name, "current_dataset");
  EXPECT_EQ(result->columns[1].datatype, "String");
  ASSERT_EQ(result->rows.size(), 2u);
  // The first cell repeats the client's own dataset "a" in every row; the second is the listed
  // dataset, here "b" from the second page.
  EXPECT_THAT(result->rows[1], ElementsAre(Cell(std::string("a")), Cell(std::string("b"))));
  // A listing reports no time, although it made two requests.
  EXPECT_EQ(result->duration, 0u);
  auto rest = fake.rest_requests();
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].target, "/bigquery/v2/projects/key-project/datasets");
  // A blank in a query value becomes "+", unlike the "%20" it becomes in a path.
  EXPECT_EQ(rest[1].query, "pageToken=n+2");

  // Preceded by a blank it is SQL for the service.
  fake.on_jobs([](const httptest::ReceivedRequest&) { return ScriptedBigQuery::query_reply(one_int); });
  ASSERT_TRUE(query(client(), " " + std::string(dataset_listing_marker)));
  // One job in all: the listing above inserted none, and this statement inserted its own.
  EXPECT_EQ(fake.job_ids().size(), 1u);
}

TEST_F(BigQueryClient_, ANoDatasetProjectGivesTheColumnsAndNoRows) {
  // A project without datasets gets a reply that lacks the "datasets" member altogether. That
  // reads as an empty list, not as a failure.
  fake.on_rest([](const httptest::ReceivedRequest&) { return Reply::json(200, R"({"kind":"bigquery#datasetList"})"); });
  auto result = query(client(), std::string(dataset_listing_marker));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->columns.size(), 2u);
  EXPECT_TRUE(result->rows.empty());
}

TEST_F(BigQueryClient_, KeysAndProjectsThatCannotMakeAClient) {
  EXPECT_THAT(bigquery_client_new("not json", "p", std::nullopt, io.get_executor()).error().display(),
              StartsWith("Auth error: "));
  // Blanks and line ends after the key's JSON are accepted, as a pasted key may have them. The
  // next check shows that any other text there makes the key unreadable.
  EXPECT_TRUE(bigquery_client_new(fake.key_text() + "\n\n \t\r\n", std::nullopt, std::nullopt, io.get_executor()));
  EXPECT_EQ(bigquery_client_new(fake.key_text() + " x", std::nullopt, std::nullopt, io.get_executor()).error().kind(),
            BigQueryErrorKind::Auth);
  // The project is given, so the private key is the only thing left to refuse, and it is refused
  // when the client is made, not at the first statement.
  EXPECT_THAT(bigquery_client_new(R"({"client_email":"a","private_key":"not a key"})", "p", std::nullopt, io.get_executor())
                  .error()
                  .display(),
              StartsWith("Auth error: private_key is not a PEM private key"));
  // Neither the settings nor the key names a project.
  EXPECT_EQ(make(std::nullopt, std::nullopt, std::nullopt).error().display(),
            "Missing 'project_id': Please provide a 'Project ID' in the connection options, or ensure your JSON Key file "
            "contains a 'project_id' field");
  // An assertion never travels in the clear to another host.
  std::string key = fake.key_text();
  const std::string here = fake.origin() + "/token";
  // The key still holds the fake's token address at this point, which is plain http too but on
  // loopback, and clients are made with it throughout. Only the host changes here, and that is
  // enough for the refusal.
  key.replace(key.find(here), here.size(), "http://oauth.example/token");
  EXPECT_THAT(bigquery_client_new(key, "p", std::nullopt, io.get_executor()).error().display(),
              StartsWith("Auth error: token_uri must be an https URL"));
}

TEST_F(BigQueryClient_, ARefusedTokenIsTheQuerysFailure) {
  fake.refuse_tokens(Reply::json(400, R"({"error":"invalid_grant","error_description":"Invalid JWT Signature."})"));
  auto failed = query(client(), "SELECT 1");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "Token request failed: 400 Bad Request: invalid_grant: Invalid JWT Signature.");
  // The token is fetched before the first REST request, so without one the service never sees the
  // statement.
  EXPECT_TRUE(fake.rest_requests().empty());
}

// The service's own checks, in its own words: a key it does not hold gets no token, and a token
// it no longer honours fails the call it came with.
TEST_F(BigQueryClient_, AForeignKeyOrARevokedTokenIsRefusedInTheServicesWords) {
  fake.on_jobs([](const httptest::ReceivedRequest&) { return ScriptedBigQuery::query_reply(one_int); });
  auto foreign = bigquery_client_new(fake.foreign_key_text(), std::nullopt, std::nullopt, io.get_executor(), fake.origin());
  // A key that the service does not know still makes a client, because making one sends nothing.
  // The refusal comes with the first statement.
  ASSERT_TRUE(foreign) << foreign.error().display();
  auto refused = query(*foreign, "SELECT 1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Token request failed: 400 Bad Request: invalid_grant: Invalid JWT Signature.");
  EXPECT_TRUE(fake.rest_requests().empty());

  auto c = client();
  ASSERT_TRUE(query(c, "SELECT 1"));
  // The client still holds its token and cannot know that it no longer counts.
  fake.revoke_tokens();
  auto revoked = query(c, "SELECT 1");
  ASSERT_FALSE(revoked);
  EXPECT_EQ(revoked.error().display(),
            "401 Unauthorized: Request had invalid authentication credentials. Expected OAuth 2 access token, login cookie or "
            "other valid authentication credential. See https://developers.google.com/identity/sign-in/web/devconsole-project.");
  // An insert and a poll for the first statement, then the one insert that was refused. The 401
  // ends the statement: it is not tried again with a new token.
  EXPECT_EQ(fake.rest_requests().size(), 3u);
}

// What the readers make of a seed: the fields, each row as the grid renders its cells, the
// counts and tokens of a query reply, and a datasets page.
std::string describe(std::string_view text) {
  using testsupport::outcome;
  // A reader's failure is already its reason, so it is passed on unchanged.
  const auto refused = [](const std::string& e) { return e; };
  const auto reply = outcome(
      read_query_reply(text),
      [](const QueryReply& r) {
        // Stands in for the schema of a cell past the last field, so a row longer than the schema
        // is rendered as text instead of reading beyond `fields`.
        static const FieldSchema beyond{"", "STRING", {}, false};
        std::string out = fmt::format("complete {}, {} fields", r.job_complete, r.fields.size());
        for (const auto& f : r.fields) out += fmt::format(" {}:{}", f.name, f.type);
        for (const auto& row : r.rows) {
          out += " [";
          for (std::size_t i = 0; i < row.size(); ++i) {
            const FieldSchema& field = i < r.fields.size() ? r.fields[i] : beyond;
            // The nested fields are passed only when the schema has a "fields" member; without one
            // the renderer gets a null pointer, which is not the same as an empty list.
            out += (i ? "|" : "") + bigquery_render_value(row[i], field.type, field.has_fields ? &field.fields : nullptr);
          }
          out += "]";
        }
        if (r.num_dml_affected_rows) out += fmt::format(", {} affected", *r.num_dml_affected_rows);
        if (r.page_token) out += ", next " + *r.page_token;
        if (r.job_id) out += ", job " + *r.job_id;
        return out;
      },
      refused);
  // The same text goes through both readers. Each skips members it does not use, so a query reply
  // also reads as an empty datasets page, and a datasets page as an incomplete reply without
  // fields.
  const auto datasets = outcome(
      read_datasets_page(text),
      [](const DatasetsPage& p) {
        return fmt::format("{}{}", fmt::join(p.dataset_ids, ","), p.next_page_token ? ", next " + *p.next_page_token : "");
      },
      refused);
  return fmt::format("reply {}; datasets {}", reply, datasets);
}

TEST(BigQueryReplyFuzz, TheCorpusReadsAsEachSeedExpects) {
  // Every expectation holds both halves of `describe`, so a change in how either reader treats a
  // seed shows up as a different text.
  testsupport::replay_corpus(
      testsupport::in_build_tree(BIGQUERY_FUZZ_CORPUS), &fuzz::reply_one_input, describe,
      {
          {"afl_float64_empty_text.json",
           R"~(reply ok complete false, 1 fields f:FLOAT64 [null] [-IN] [] [null] []; datasets ok )~"},
          {"datasets.json", R"~(reply ok complete false, 0 fields; datasets ok a, next n)~"},
          {"dml.json", R"~(reply ok complete true, 0 fields, -3 affected; datasets ok )~"},
          {"floats.json", R"~(reply ok complete true, 1 fields f:FLOAT64 [NaN] [-Infinity] [1] []; datasets ok )~"},
          {"query.json",
           R"~(reply ok complete true, 4 fields n:INT64 s:RECORD b:BYTES j:JSON [1|[{"x": 1, "y": "hi", "Unknow": "extra"}]|"AQID"|"{\"b\":1,\"a\":2}"], next p2, job j1; datasets ok )~"},
      });
  // A cell value of 100 arrays, one inside the other. No outcome is compared: the entry point only
  // has to come back from nesting this deep.
  const std::string deep = R"({"rows":[{"f":[{"v":)" + std::string(100, '[') + std::string(100, ']') + "}]}]}";
  fuzz::reply_one_input(reinterpret_cast<const std::uint8_t*>(deep.data()), deep.size());
}

}  // namespace
}  // namespace tessalune::bigquery
