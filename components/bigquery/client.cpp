/*
 * Runs SQL statements and lists datasets through the BigQuery REST API, as coroutines that suspend
 * while the service works. A statement is inserted as a job, polled until it is complete, read
 * page by page and then turned into columns and cells; a statement that starts with the listing
 * marker pages through the project's datasets instead. Both paths send their requests through one
 * helper, which adds the token, charges the body to the answer budget and turns failures into
 * errors; separate readers parse the JSON. Copies of a client share one state, including the list
 * of running jobs, from which another caller can take a job and cancel it.
 */
#include "bigquery/client.hpp"

#include <cstdlib>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/form_urlencoded.hpp"
#include "core/http_status.hpp"
#include "core/random.hpp"
#include "core/utf8.hpp"
#include "http/url.hpp"
#include "results/limit.hpp"

namespace tessalune::bigquery {

namespace {

constexpr std::string_view public_origin = "https://bigquery.googleapis.com";
// How long one poll of a running job may wait at the service for the job to end; well inside
// the request's time limit, so a silent service and a long job are told apart.
constexpr std::int64_t poll_timeout_ms = 10000;
// The least time between two polls of a running job, for a service that answers "not complete"
// at once instead of waiting.
constexpr std::chrono::milliseconds least_poll_interval{500};

// The pointer leads into `object`, so it holds only as long as that value lives unchanged. An
// absent member and one of another type both give null, so callers treat the two alike.
const std::string* text_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v && v->type() == json::Type::string ? &v->as_string() : nullptr;
}

// Calls itself for nested fields, so the result is a tree in the service's order. An entry without
// a name or type is still kept: columns and cells are matched by position, and dropping one would
// shift all that follow.
std::vector<FieldSchema> fields_of(const json::Value& list) {
  std::vector<FieldSchema> out;
  if (list.type() != json::Type::array) return out;
  for (const auto& f : list.as_array()) {
    FieldSchema field;
    if (const auto* name = text_member(f, "name")) field.name = *name;
    if (const auto* type = text_member(f, "type")) field.type = *type;
    if (const json::Value* sub = f.find("fields"); sub && sub->type() == json::Type::array) {
      field.fields = fields_of(*sub);
      // Set even when the nested list is empty, so that "has a list of no fields" stays distinct
      // from "has no list".
      field.has_fields = true;
    }
    out.push_back(std::move(field));
  }
  return out;
}

// The service's own words for a failed call: {"error": {"message": ...}}, else the body.
std::string service_failure(const http::Response& reply) {
  // The body of a failed call may be anything, such as a proxy's HTML page, so it is decoded
  // leniently first and replaced only if it parses as JSON and holds a message.
  std::string why = core::decode_utf8_lossy(reply.body);
  if (auto parsed = json::parse_value(reply.body)) {
    if (const json::Value* error = parsed->find("error"))
      if (const auto* message = text_member(*error, "message")) why = *message;
  }
  return fmt::format("{}: {}", core::http_status_text(reply.status), why);
}

BigQueryError too_large(const results::AnswerBudget& held) {
  return BigQueryError(BigQueryErrorKind::AnswerTooLarge, held.failure());
}

// One authorised call of the REST API; the reply's body on a 2xx status. The body counts in
// `held`, the statement's share of the answer budget, for as long as the statement runs: the
// rows read from it are held as long.
Task<Result<std::string, BigQueryError>> call(const BigQueryClient& client, std::string method, std::string url,
                                              std::optional<std::string> body, results::AnswerBudget* held) {
  const auto& shared = *client.shared;
  // The token is asked for on every call, so a long statement that polls for hours doesn't depend
  // on the one it began with.
  auto token = co_await TokenSource::token(shared.tokens, shared.http);
  if (!token) co_return Unexpected(std::move(token.error()));
  http::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.push_back({"Authorization", "Bearer " + *token});
  if (body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::move(*body);
  }
  // The reply may be no larger than what the budget has left, so a huge body is refused during the
  // transfer and not after it has been held in memory.
  request.max_body_bytes = held->room();
  auto sent = co_await shared.http.send(std::move(request));
  // This has to come before the general check below, or an answer over the limit would be reported
  // as a plain transport error.
  if (!sent && sent.error().is_too_large()) co_return Unexpected(too_large(*held));
  if (!sent) co_return Unexpected(BigQueryError::api(http::http_error_text(sent.error())));
  // Charged before the status is looked at, so the body of an error reply counts too.
  if (!held->take(sent->body.size())) co_return Unexpected(too_large(*held));
  if (!sent->is_success()) co_return Unexpected(BigQueryError::api(service_failure(*sent)));
  co_return std::move(sent->body);
}

BigQueryError undecodable(const std::string& why, std::string_view url) {
  return BigQueryError::api(http::http_error_text(http::HttpError::decode(why, url)));
}

std::string project_path(const BigQueryClient& client, std::string_view project) {
  return client.shared->api_base + "/projects/" + core::percent_encode_path_segment(project);
}

// Gives one row per dataset, each repeating the client's current dataset in the first column, or
// an empty text when none is set. An error on any page discards the rows gathered so far, so a
// partial listing is never returned as a whole one.
Task<Result<QueryResult, BigQueryError>> list_datasets(BigQueryClient client) {
  QueryResult out;
  out.columns = {{"current_dataset", "String"}, {"dataset", "String"}};
  const std::string current = client.dataset().value_or("");
  std::optional<std::string> page;
  // One budget for all pages: the limit applies to the listing as a whole, not to each page.
  results::AnswerBudget held;
  for (std::size_t pages = 1;; ++pages) {
    // Checked before the request, so exactly max_listing_pages pages may be read, and the error
    // comes only when the last of them still names another.
    if (pages > max_listing_pages)
      co_return Unexpected(BigQueryError::api(
          fmt::format("The service sent more than {} pages of datasets; the listing was stopped", max_listing_pages)));
    std::string url = project_path(client, client.project_id()) + "/datasets";
    if (page) url += "?pageToken=" + core::form_urlencode(*page);
    auto body = co_await call(client, "GET", url, std::nullopt, &held);
    if (!body) co_return Unexpected(std::move(body.error()));
    auto read = read_datasets_page(*body);
    if (!read) co_return Unexpected(undecodable(read.error(), url));
    for (auto& id : read->dataset_ids) out.rows.push_back({Cell(current), Cell(std::move(id))});
    if (!read->next_page_token) break;
    // On the first page `page` is empty and can't match. Afterwards a token equal to the one just
    // sent would fetch the same page again; a longer cycle of tokens is ended by the page limit.
    if (page == read->next_page_token) co_return Unexpected(BigQueryError::api("The service repeated a page token"));
    page = std::move(read->next_page_token);
  }
  co_return out;
}

}  // namespace

std::string bigquery_default_origin() { return http::loopback_override("TESSALUNE_BIGQUERY_ORIGIN", public_origin); }

// Stops at the first failure, in the order key, token source, project, HTTP client. The dataset is
// taken as given and isn't checked here.
Result<BigQueryClient, BigQueryError> bigquery_client_new(std::string_view key_text, std::optional<std::string> project_id,
                                                          std::optional<std::string> dataset,
                                                          boost::asio::any_io_executor executor, std::string origin,
                                                          std::chrono::milliseconds time_limit) {
  auto key = read_service_account_key(key_text);
  if (!key) return Unexpected(std::move(key.error()));
  auto tokens = TokenSource::create(*key);
  if (!tokens) return Unexpected(std::move(tokens.error()));
  // A project given by the caller wins over the one named in the key; it is an error only when
  // neither has one.
  if (!project_id) project_id = key->project_id;
  if (!project_id) return Unexpected(BigQueryError(BigQueryErrorKind::MissingProjectId));
  http::ClientOptions options;
  options.timeout = time_limit;
  auto http = http::Client::create(std::move(executor), std::move(options));
  if (!http) return Unexpected(BigQueryError::client(http::http_error_text(http.error())));
  auto shared = std::make_shared<BigQueryClient::Shared>(BigQueryClient::Shared{
      std::move(*http), std::move(*tokens), origin + "/bigquery/v2", std::move(*project_id), std::move(dataset)});
  return BigQueryClient{std::move(shared)};
}

// Reads both a poll's reply and a later page of rows. Only a body that isn't JSON or isn't an
// object is an error; a member that is missing or has an unexpected type is passed over, and the
// field keeps its default.
Result<QueryReply, std::string> read_query_reply(std::string_view body) {
  auto parsed = json::parse_value(body);
  if (!parsed) return Unexpected(parsed.error().display());
  const json::Value& doc = *parsed;
  if (doc.type() != json::Type::object) return Unexpected(std::string("the reply is not a JSON object"));
  QueryReply out;
  if (const json::Value* done = doc.find("jobComplete"); done && done->type() == json::Type::boolean)
    out.job_complete = done->as_bool();
  if (const json::Value* schema = doc.find("schema"); schema && schema->type() == json::Type::object) {
    out.has_schema = true;
    if (const json::Value* fields = schema->find("fields")) out.fields = fields_of(*fields);
  }
  if (const json::Value* rows = doc.find("rows"); rows && rows->type() == json::Type::array) {
    out.rows.reserve(rows->as_array().size());
    for (const auto& row : rows->as_array()) {
      std::vector<BigQueryValue> cells;
      // A row without an "f" list is kept as a row of no cells, so the number of rows still
      // matches the reply.
      if (const json::Value* f = row.find("f"); f && f->type() == json::Type::array) {
        cells.reserve(f->as_array().size());
        for (const auto& cell : f->as_array()) {
          const json::Value* v = cell.find("v");
          // A cell object without "v" reads as null, which keeps the cells after it in their
          // columns.
          cells.push_back(v ? value_of_json(*v) : BigQueryValue::null());
        }
      }
      out.rows.push_back(std::move(cells));
    }
  }
  // An int64 count, which the service writes as a decimal text.
  if (const json::Value* n = doc.find("numDmlAffectedRows")) {
    // A count above the int64 range is held at INT64_MAX, as a plain cast could turn it negative.
    if (n->type() == json::Type::u64)
      out.num_dml_affected_rows = static_cast<std::int64_t>(std::min<std::uint64_t>(n->as_u64(), INT64_MAX));
    else if (n->type() == json::Type::i64)
      out.num_dml_affected_rows = n->as_i64();
    else if (n->type() == json::Type::string) {
      char* end = nullptr;
      const std::string& t = n->as_string();
      // strtoll sets errno on overflow but doesn't clear it on success, so an old value would make
      // a good number look bad.
      errno = 0;
      const long long v = std::strtoll(t.c_str(), &end, 10);
      // The whole text must be a number in range: "12" gives 12, while "12x" stops at the x and
      // "99999999999999999999" sets errno, and both leave the count unset.
      if (!t.empty() && end && *end == '\0' && errno == 0) out.num_dml_affected_rows = v;
    }
  }
  // An empty token counts as none; passed on, it would keep the paging loop going.
  if (const auto* token = text_member(doc, "pageToken"); token && !token->empty()) out.page_token = *token;
  if (const json::Value* job = doc.find("jobReference"); job && job->type() == json::Type::object) {
    if (const auto* p = text_member(*job, "projectId")) out.job_project = *p;
    if (const auto* j = text_member(*job, "jobId")) out.job_id = *j;
    if (const auto* l = text_member(*job, "location")) out.job_location = *l;
  }
  return out;
}

// Stricter than the reader of query replies: one entry without an id fails the whole page, so that
// a dataset isn't silently left out of the listing. A reply without a "datasets" list is valid and
// gives no ids.
Result<DatasetsPage, std::string> read_datasets_page(std::string_view body) {
  auto parsed = json::parse_value(body);
  if (!parsed) return Unexpected(parsed.error().display());
  if (parsed->type() != json::Type::object) return Unexpected(std::string("the reply is not a JSON object"));
  DatasetsPage out;
  if (const json::Value* list = parsed->find("datasets"); list && list->type() == json::Type::array) {
    for (const auto& d : list->as_array()) {
      const json::Value* reference = d.find("datasetReference");
      const std::string* id = reference ? text_member(*reference, "datasetId") : nullptr;
      if (!id) return Unexpected(std::string("a dataset without datasetReference.datasetId"));
      out.dataset_ids.push_back(*id);
    }
  }
  if (const auto* token = text_member(*parsed, "nextPageToken"); token && !token->empty()) out.next_page_token = *token;
  return out;
}

void RunningJobs::add(RunningJob job) {
  std::lock_guard hold(mutex_);
  // The key is copied out first because the job itself is moved in the same call, and the order in
  // which arguments are evaluated isn't fixed.
  std::string id = job.job_id;
  jobs_.insert_or_assign(std::move(id), std::move(job));
}
// Does nothing when the job has already left the list, so a late answer can't bring back a
// finished one.
void RunningJobs::locate(const std::string& job_id, std::string location) {
  std::lock_guard hold(mutex_);
  if (auto found = jobs_.find(job_id); found != jobs_.end()) found->second.location = std::move(location);
}
void RunningJobs::remove(const std::string& job_id) {
  std::lock_guard hold(mutex_);
  jobs_.erase(job_id);
}
// Returns copies made under the lock, so the caller can go through them while statements start and
// end. A job in the result may therefore have finished by the time it is used.
std::vector<RunningJob> RunningJobs::list() const {
  std::lock_guard hold(mutex_);
  std::vector<RunningJob> out;
  for (const auto& [id, job] : jobs_) out.push_back(job);
  return out;
}

std::vector<RunningJob> bigquery_running_jobs(const BigQueryClient& client) { return client.shared->running->list(); }

// A 2xx reply can still describe a job that failed at once. Such a failure is returned in
// `failure`, apart from the error for an unreadable body, and gets a fixed text when the service
// sends no message.
Result<InsertedJob, std::string> read_inserted_job(std::string_view body) {
  auto parsed = json::parse_value(body);
  if (!parsed) return Unexpected(parsed.error().display());
  if (parsed->type() != json::Type::object) return Unexpected(std::string("the reply is not a JSON object"));
  InsertedJob out;
  if (const json::Value* job = parsed->find("jobReference"); job && job->type() == json::Type::object)
    if (const auto* l = text_member(*job, "location")) out.location = *l;
  if (const json::Value* status = parsed->find("status"); status && status->type() == json::Type::object)
    if (const json::Value* error = status->find("errorResult"); error && error->type() == json::Type::object)
      out.failure = text_member(*error, "message") ? *text_member(*error, "message") : std::string("The job failed");
  return out;
}

namespace {

// The job's place among the client's running jobs, for as long as the statement waits for it;
// a statement that is stopped (its coroutine destroyed) leaves it too.
struct JobEntry {
  // Shared ownership keeps the list alive until the destructor has run, even if the client is gone
  // by then.
  std::shared_ptr<RunningJobs> running;
  std::string job_id;
  // The id is copied in the initialiser list, before the body moves the job away.
  JobEntry(std::shared_ptr<RunningJobs> jobs, RunningJob job) : running(std::move(jobs)), job_id(job.job_id) {
    running->add(std::move(job));
  }
  // A copy would take the job off the list when it was destroyed, while the original was still
  // waiting.
  JobEntry(const JobEntry&) = delete;
  JobEntry& operator=(const JobEntry&) = delete;
  ~JobEntry() { running->remove(job_id); }
};

std::string job_path(const BigQueryClient& client, const std::string& project, const std::string& job_id) {
  return project_path(client, project) + "/jobs/" + core::percent_encode_path_segment(job_id);
}

// The getQueryResults address of a job, with a page token when one is given.
std::string results_url(const BigQueryClient& client, const std::string& project, const std::string& job_id,
                        const std::optional<std::string>& location, const std::optional<std::string>& page_token) {
  // The timeout always comes first and opens the query string, so the optional parts can each be
  // joined with "&", as in "?timeoutMs=10000&pageToken=...&location=...".
  std::string url = project_path(client, project) + "/queries/" + core::percent_encode_path_segment(job_id) +
                    "?timeoutMs=" + std::to_string(poll_timeout_ms);
  if (page_token) url += "&pageToken=" + core::form_urlencode(*page_token);
  if (location) url += "&location=" + core::form_urlencode(*location);
  return url;
}

}  // namespace

// Takes its arguments by value so that the coroutine owns them across suspension. Success means
// that the service accepted the request, not that the job has ended. The job's entry in the list
// is left alone: the statement waiting for it removes that.
Task<Result<void, BigQueryError>> bigquery_cancel_job(BigQueryClient client, RunningJob job) {
  std::string url = job_path(client, job.project_id, job.job_id) + "/cancel";
  if (job.location) url += "?location=" + core::form_urlencode(*job.location);
  results::AnswerBudget held;
  auto body = co_await call(client, "POST", url, std::nullopt, &held);
  if (!body) co_return Unexpected(std::move(body.error()));
  co_return Result<void, BigQueryError>{};
}

Task<Result<QueryResult, BigQueryError>> bigquery_query(BigQueryClient client, std::string sql) {
  if (sql.size() >= dataset_listing_marker.size() &&
      std::string_view(sql).substr(0, dataset_listing_marker.size()) == dataset_listing_marker)
    co_return co_await list_datasets(std::move(client));

  // The job's id is chosen here, so that Stop can name the job even before the service answers.
  const std::string project = client.project_id();
  const std::string job_id = "tessalune_" + core::uuid_v4();
  json::Value::Object query{{"query", json::Value(std::move(sql))}, {"useLegacySql", json::Value(false)}};
  // Lets the statement name tables without a dataset; they are then looked up in this one, within
  // the client's own project.
  if (client.dataset())
    query.push_back({"defaultDataset", json::Value(json::Value::Object{{"datasetId", json::Value(*client.dataset())},
                                                                       {"projectId", json::Value(project)}})});
  json::Value::Object request{
      {"jobReference", json::Value(json::Value::Object{{"projectId", json::Value(project)}, {"jobId", json::Value(job_id)}})},
      {"configuration", json::Value(json::Value::Object{{"query", json::Value(std::move(query))}})}};
  // Listed before the insert is sent, so the job can be cancelled while that request is still
  // under way; its location isn't known yet. The entry must live as long as this coroutine, since
  // its destructor is what takes the job off the list on every way out.
  const JobEntry entry(client.shared->running, RunningJob{project, job_id, std::nullopt});
  const core::Stopwatch clock;
  results::AnswerBudget held;
  const std::string insert_url = project_path(client, project) + "/jobs";
  auto inserted_body = co_await call(client, "POST", insert_url, json::to_text(json::Value(std::move(request))), &held);
  if (!inserted_body) co_return Unexpected(std::move(inserted_body.error()));
  auto inserted = read_inserted_job(*inserted_body);
  if (!inserted) co_return Unexpected(undecodable(inserted.error(), insert_url));
  // Without this check a job refused at once would still be polled.
  if (inserted->failure) co_return Unexpected(BigQueryError::api(*inserted->failure));
  // From here on a cancel request can name the location too.
  if (inserted->location) client.shared->running->locate(job_id, *inserted->location);

  // The service's long poll: each call waits there up to its "timeoutMs" for the job to end,
  // and is made again for as long as the job runs.
  std::optional<QueryReply> first;
  std::string url;
  for (;;) {
    url = results_url(client, project, job_id, inserted->location, std::nullopt);
    const core::Stopwatch poll;
    auto body = co_await call(client, "GET", url, std::nullopt, &held);
    if (!body) co_return Unexpected(std::move(body.error()));
    auto reply = read_query_reply(*body);
    // Frees the body's memory now, before the pause and the next poll; clear() would be free to
    // keep the buffer.
    std::string().swap(*body);
    if (!reply) co_return Unexpected(undecodable(reply.error(), url));
    if (reply->job_complete) {
      first = std::move(*reply);
      break;
    }
    // A reply that came after 120 ms is followed by a pause of 380 ms; one that waited its full 10
    // seconds at the service is followed by the next poll at once. The timer suspends only this
    // coroutine, so its thread stays free for other work.
    if (const auto spent = std::chrono::milliseconds(poll.elapsed_ms()); spent < least_poll_interval) {
      boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor, least_poll_interval - spent);
      co_await pause.async_wait(boost::asio::use_awaitable);
    }
  }
  // Names given in the reply are preferred; our own id and the insert's location fill in what it
  // leaves out, as the page requests below need them.
  if (!first->job_id) first->job_id = job_id;
  if (!first->job_location) first->job_location = inserted->location;

  // The rest of the result: the job's further pages, until a reply names no next page.
  std::vector<std::vector<std::vector<BigQueryValue>>> more;
  std::optional<std::string> token = first->page_token;
  std::size_t empty_pages = 0;
  // Each page's token leads to the next one, and the first page may already be the whole result.
  // Any failure here fails the statement, so a cut-off result is never returned as complete.
  while (token) {
    if (!first->job_id)
      co_return Unexpected(BigQueryError::api("The reply holds further rows but names no job to read them from"));
    const std::string page_url =
        results_url(client, first->job_project.value_or(project), *first->job_id, first->job_location, token);
    auto page_body = co_await call(client, "GET", page_url, std::nullopt, &held);
    if (!page_body) co_return Unexpected(std::move(page_body.error()));
    auto page = read_query_reply(*page_body);
    if (!page) co_return Unexpected(undecodable(page.error(), page_url));
    if (!page->job_complete) co_return Unexpected(BigQueryError::api("The service said a finished job was running again"));
    // Compared before the token is replaced, since an equal one would read the same rows again
    // without end.
    if (page->page_token == token) co_return Unexpected(BigQueryError::api("The service repeated a page token"));
    token = std::move(page->page_token);
    // Counts only empty pages in a row: any page with rows sets it back to 0. The first reply
    // isn't counted.
    empty_pages = page->rows.empty() ? empty_pages + 1 : 0;
    // An empty page that names no next one is a normal end, so the limit applies only while a
    // token remains.
    if (token && empty_pages >= max_empty_pages)
      co_return Unexpected(BigQueryError::api(
          fmt::format("The service sent {} pages without rows in a row; the rest of the result was not read", max_empty_pages)));
    more.push_back(std::move(page->rows));
  }

  QueryResult out;
  // Covers the insert, the polls with their pauses and the reading of every page, but not the
  // conversion to cells below.
  out.duration = clock.elapsed_ms();
  out.columns.reserve(first->fields.size());
  for (const auto& f : first->fields) out.columns.push_back({f.name, bigquery_data_type(f.type)});
  if (first->num_dml_affected_rows)
    out.rows_affected = static_cast<std::uint64_t>(std::max<std::int64_t>(*first->num_dml_affected_rows, 0));
  // Cells beyond the schema (which the service does not send) read as plain texts.
  static const FieldSchema beyond{"", "STRING", {}, false};
  // Cell i takes its type from field i: with two fields, the third cell of a row falls back to
  // `beyond`. A row shorter than the schema stays short.
  const auto add_rows = [&](std::vector<std::vector<BigQueryValue>>& rows) {
    for (auto& row : rows) {
      std::vector<Cell> cells;
      cells.reserve(row.size());
      for (std::size_t i = 0; i < row.size(); ++i)
        cells.push_back(bigquery_cell(std::move(row[i]), i < first->fields.size() ? first->fields[i] : beyond));
      out.rows.push_back(std::move(cells));
    }
    // Drops each page once it is converted, so at most one page is held in both forms at a time.
    std::vector<std::vector<BigQueryValue>>().swap(rows);
  };
  // The first page goes before the later ones, which keeps the rows in the order the service sent
  // them.
  add_rows(first->rows);
  for (auto& rows : more) add_rows(rows);
  co_return out;
}

}  // namespace tessalune::bigquery
