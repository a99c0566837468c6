#pragma once
// The BigQuery client: a service-account key's token source, the REST API under
// "/bigquery/v2" on the BigQuery origin, the project every request names and the optional
// default dataset. Copies share everything; nothing in a client changes after it is made except
// the kept access token.
//
// `bigquery_query` runs one statement as a query job whose id the client chooses ("tessalune_"
// and a random UUID), inserted with jobs.insert (standard SQL, the default dataset when the
// client has one), waits for it with the service's own long poll (getQueryResults with
// "timeoutMs" 10000, asked again for as long as the job runs), and reads the result to its end:
// while a reply holds back rows behind a "pageToken", the job's further pages are fetched with
// getQueryResults. While it runs, the job is in the client's running jobs, which copies share,
// so that Stop and a closed window can cancel it on the service (jobs.cancel). A service that
// stops answering fails the poll at the request's time limit. A statement that
// begins with the 53 bytes of `dataset_listing_marker` lists the project's datasets instead,
// every page of them: columns "current_dataset" and "dataset" (data type "String"), one row per
// dataset with the client's dataset (or "") and the dataset's id.
//
// A service that misbehaves cannot hold the window or the machine: every request has a time
// limit (the service answers each poll within its "timeoutMs"); the replies of a statement
// count against the program's answer memory limit while they are read and their rows held,
// and past it the statement fails with the limit's text (AnswerTooLarge); and a run of pages
// without rows, or a listing longer than any project has, is not followed past its bound.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "bigquery/error.hpp"
#include "bigquery/token.hpp"
#include "bigquery/values.hpp"
#include "core/result.hpp"
#include "core/task.hpp"
#include "http/client.hpp"

namespace tessalune::bigquery {

// The whole of one request, reply included.
inline constexpr std::chrono::seconds request_time_limit{60};
// Result pages in a row without a row that are followed; the service sends rows on every page
// of a complete job but the last.
inline constexpr std::size_t max_empty_pages = 100;
// Pages of a dataset listing that are followed.
inline constexpr std::size_t max_listing_pages = 10000;

inline constexpr std::string_view dataset_listing_marker = "__TESSALUNE_BIGQUERY_CALL_INFORMATION_SCHEMA.SCHEMATA";

struct Column {
  std::string name;
  std::string datatype;
};

struct QueryResult {
  std::vector<Column> columns;
  std::vector<std::vector<Cell>> rows;
  std::optional<std::uint64_t> rows_affected;  // "numDmlAffectedRows", a negative count as 0
  std::uint32_t duration = 0;                  // milliseconds of the exchange, every page included
};

// A query job the client has started and not yet seen end.
struct RunningJob {
  std::string project_id;
  std::string job_id;
  std::optional<std::string> location;  // once the service has named it
};

// The jobs of a client and its copies that are running, by job id.
class RunningJobs {
 public:
  void add(RunningJob job);
  void locate(const std::string& job_id, std::string location);
  void remove(const std::string& job_id);
  [[nodiscard]] std::vector<RunningJob> list() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, RunningJob> jobs_;
};

struct BigQueryClient {
  struct Shared {
    http::Client http;
    std::shared_ptr<TokenSource> tokens;
    std::string api_base;  // the origin followed by "/bigquery/v2"
    std::string project_id;
    std::optional<std::string> dataset;
    std::shared_ptr<RunningJobs> running = std::make_shared<RunningJobs>();
  };
  std::shared_ptr<const Shared> shared;

  [[nodiscard]] const std::string& project_id() const noexcept { return shared->project_id; }
  [[nodiscard]] const std::optional<std::string>& dataset() const noexcept { return shared->dataset; }
};

// The BigQuery REST origin: TESSALUNE_BIGQUERY_ORIGIN when it names a loopback origin (a test's
// fake service), else the public one.
[[nodiscard]] std::string bigquery_default_origin();

// Builds the client from a key text: Auth for a key that does not read or whose token source
// cannot be made, MissingProjectId when neither `project_id` nor the key names a project
// (a given project wins, even an empty one). Nothing is sent.
[[nodiscard]] Result<BigQueryClient, BigQueryError> bigquery_client_new(
    std::string_view key_text, std::optional<std::string> project_id, std::optional<std::string> dataset,
    boost::asio::any_io_executor executor, std::string origin = bigquery_default_origin(),
    std::chrono::milliseconds time_limit = request_time_limit);

[[nodiscard]] Task<Result<QueryResult, BigQueryError>> bigquery_query(BigQueryClient client, std::string sql);

// The jobs of `client` and its copies that run now (a snapshot).
[[nodiscard]] std::vector<RunningJob> bigquery_running_jobs(const BigQueryClient& client);

// Asks the service to cancel `job` (jobs.cancel); the statement waiting for it then ends with the
// service's words for a cancelled job.
[[nodiscard]] Task<Result<void, BigQueryError>> bigquery_cancel_job(BigQueryClient client, RunningJob job);

// The members of a jobs.insert reply that are used: where the job runs, and a failure the
// service already knows (its "status.errorResult.message").
struct InsertedJob {
  std::optional<std::string> location;
  std::optional<std::string> failure;
};
[[nodiscard]] Result<InsertedJob, std::string> read_inserted_job(std::string_view body);

// One jobs.query or getQueryResults reply as read: the members used, the rest skipped. Its
// failure is the reason the reply does not read.
struct QueryReply {
  bool job_complete = false;
  bool has_schema = false;
  std::vector<FieldSchema> fields;
  std::vector<std::vector<BigQueryValue>> rows;
  std::optional<std::int64_t> num_dml_affected_rows;
  std::optional<std::string> page_token;
  std::optional<std::string> job_project, job_id, job_location;
};
[[nodiscard]] Result<QueryReply, std::string> read_query_reply(std::string_view body);

// One datasets.list page: the dataset ids in order, and the next page's token.
struct DatasetsPage {
  std::vector<std::string> dataset_ids;
  std::optional<std::string> next_page_token;
};
[[nodiscard]] Result<DatasetsPage, std::string> read_datasets_page(std::string_view body);

}  // namespace tessalune::bigquery
