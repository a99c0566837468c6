// Connecting, running one statement through its operation's life, and the background closes.
#include "databricks/lib.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

namespace tessalune::databricks {

namespace {

// Goes into the HTTP client's options, so it bounds one request. A statement that keeps answering
// its status calls may run far longer.
constexpr std::chrono::seconds request_time_limit{60};
// The first page request of an operation carries this value and later ones carry
// `orientation_next`. drain_operation switches as soon as one page has been taken.
constexpr std::int32_t orientation_first = 4;
constexpr std::int32_t orientation_next = 0;

// The io_context behind `executor`, so that a release can tell whether it runs on it.
boost::asio::any_io_executor context_executor(const boost::asio::any_io_executor& executor) {
  using IoExecutor = boost::asio::io_context::executor_type;
  // A coroutine may run on a strand around the io_context. Unwrapping it matters because
  // run_time_current looks for the bare io_context executor type and would answer false for a
  // strand.
  if (const auto* strand = executor.target<boost::asio::strand<IoExecutor>>()) return strand->get_inner_executor();
  return executor;
}

// The `target` call gives null for any other executor type, which counts as not current. Otherwise
// the answer is true only while the calling thread is inside the context's run loop.
bool run_time_current(const boost::asio::any_io_executor& executor) {
  const auto* io = executor.target<boost::asio::io_context::executor_type>();
  return io && io->running_in_this_thread();
}

// The handle is moved into the closure, so the writer owns what it encodes and can run after the
// caller's own handle is gone.
RequestWriter handle_request(OperationHandle handle) {
  return [handle = std::move(handle)](ThriftWriter& w) { return write_operation_request(w, handle); };
}

// Runs detached, so client and handle are taken by value: the coroutine frame owns both until the
// reply arrives. The reply is dropped, as nobody is left to report it to.
Task<void> close_operation(std::shared_ptr<DatabricksClient> client, OperationHandle handle) {
  RequestWriter write = handle_request(std::move(handle));
  (void)co_await databricks_thrift_call<CloseOperationResp>(client, "CloseOperation", std::move(write), &read_close_operation);
}

// CloseSession's reply is read with the CloseOperation reader into a CloseSessionResp. Like
// close_operation, it owns its arguments and drops the outcome.
Task<void> close_session(std::shared_ptr<DatabricksClient> client, HandleIdentifier session) {
  RequestWriter write = [session = std::move(session)](ThriftWriter& w) { return write_close_session(w, session); };
  (void)co_await databricks_thrift_call<CloseSessionResp>(client, "CloseSession", std::move(write), &read_close_operation);
}

// Reached from a destructor, so it neither waits nor reports. On a thread that is not running the
// context it starts nothing, and the session is left to the warehouse's expiry.
void spawn_close_session(const std::shared_ptr<DatabricksClient>& client, HandleIdentifier session) {
  if (!run_time_current(client->executor)) return;
  boost::asio::co_spawn(client->executor, close_session(client, std::move(session)), boost::asio::detached);
}

// Needs both times, with completion not before the start; otherwise there is no duration. Equal
// times give 0.
std::optional<std::uint32_t> operation_duration(const GetOperationStatusResp& reply) {
  if (!reply.operation_started || !reply.operation_completed || *reply.operation_completed < *reply.operation_started)
    return std::nullopt;
  // Subtracting as unsigned avoids signed overflow when the times lie far apart. With a start of
  // -5 and a completion of 10 the wrapped difference is still 15.
  const auto span = static_cast<std::uint64_t>(*reply.operation_completed) - static_cast<std::uint64_t>(*reply.operation_started);
  // A span too long for 32 bits is held at 4294967295 ms, about 49.7 days, instead of wrapping to
  // a small number.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(span, UINT32_MAX));
}

// Asked only when neither the direct results nor a fetched page brought the metadata. The status
// inside the reply is not looked at here; check_metadata judges it.
Task<Result<GetResultSetMetadataResp, DatabricksError>> get_result_metadata(std::shared_ptr<DatabricksClient> client,
                                                                            OperationHandle handle) {
  RequestWriter write = handle_request(std::move(handle));
  co_return co_await databricks_thrift_call<GetResultSetMetadataResp>(client, "GetResultSetMetadata", std::move(write),
                                                                      &read_result_set_metadata);
}

// Fetches one page of at most 100,000 rows. `held` is the statement's shared budget, handed to
// each page call so that the pages add up against one limit.
Task<Result<FetchResultsResp, DatabricksError>> fetch_results(std::shared_ptr<DatabricksClient> client, OperationHandle handle,
                                                              std::int32_t orientation, bool include_metadata,
                                                              std::shared_ptr<results::AnswerBudget> held) {
  RequestWriter write = [req = FetchResultsReq{std::move(handle), orientation, 100'000, include_metadata}](ThriftWriter& w) {
    return write_fetch_results(w, req);
  };
  co_return co_await databricks_thrift_call<FetchResultsResp>(client, "FetchResults", std::move(write), &read_fetch_results,
                                                              std::move(held));
}

// What drain_operation needs, moved into its frame as one value. `direct` holds whatever the
// warehouse already answered along with ExecuteStatement, and its parts are moved out as they are
// used.
struct Operation {
  std::shared_ptr<DatabricksClient> client;
  OperationHandle handle;
  std::optional<DirectResults> direct;
};

// Steps 4 to 13 of a statement, once the warehouse has named its operation.
Task<Result<DatabricksQueryResult, DatabricksError>> drain_operation(Operation op) {
  // Stays empty until a finished state is seen. A direct status that says "still running" leaves
  // it empty too, and so leads into polling.
  std::optional<FinishedStatus> finished;
  if (op.direct && op.direct->operation_status) {
    const auto& status = *op.direct->operation_status;
    // A direct status is judged before its state: a failing code ends the statement even if a
    // state came with it.
    if (!status_passes(status.status))
      co_return Unexpected(
          DatabricksError::status(status.status.code, databricks_status_error(status.status, "GetOperationStatus failed")));
    if (status.operation_state) {
      auto outcome = operation_outcome(status);
      if (!outcome) co_return Unexpected(std::move(outcome.error()));
      finished = std::move(*outcome);
    }
  }
  if (!finished) {
    auto polled = co_await databricks_poll_status(op.client, op.handle);
    if (!polled) co_return Unexpected(std::move(polled.error()));
    finished = std::move(*polled);
  }

  DatabricksQueryResult result;
  result.rows_affected = finished->rows_affected;
  result.duration = finished->duration;
  // The status reply has the last word on whether rows exist, and the handle's flag is used only
  // when the reply leaves it out. Without a result set, the affected rows and duration are the
  // whole answer.
  if (!finished->has_result_set.value_or(op.handle.has_result_set)) co_return result;

  // The result's pages count against the answer budget until the statement ends: the rows
  // read from them are held as long.
  auto held = std::make_shared<results::AnswerBudget>();
  // The branches below go from cheapest to dearest: metadata sent directly, metadata inside the
  // direct page, a separate request beside a direct page, and last a first page fetched with its
  // metadata. Each one that goes on has filled `metadata`, which is dereferenced after them.
  std::optional<GetResultSetMetadataResp> metadata;
  std::optional<FetchResultsResp> pending;
  if (op.direct && op.direct->result_set_metadata) {
    metadata = std::move(op.direct->result_set_metadata);
  } else if (op.direct && op.direct->result_set && op.direct->result_set->metadata) {
    metadata = std::move(op.direct->result_set->metadata);
  } else if (op.direct && op.direct->result_set) {
    auto fetched = co_await get_result_metadata(op.client, op.handle);
    if (!fetched) co_return Unexpected(std::move(fetched.error()));
    metadata = std::move(*fetched);
  } else {
    // No direct page exists, so the first page is requested now and asked to bring the metadata.
    // It is kept in `pending`, because its rows must be read before any further page.
    auto page = co_await fetch_results(op.client, op.handle, orientation_first, true, held);
    if (!page) co_return Unexpected(std::move(page.error()));
    pending = std::move(*page);
    if (pending->metadata) {
      metadata = std::move(pending->metadata);
    } else {
      auto fetched = co_await get_result_metadata(op.client, op.handle);
      if (!fetched) co_return Unexpected(std::move(fetched.error()));
      metadata = std::move(*fetched);
    }
  }
  // Must follow the branches above, which may still take the metadata out of this same page. It
  // cannot overwrite a fetched page, since that branch runs only when there is no direct one.
  if (op.direct && op.direct->result_set) pending = std::move(op.direct->result_set);

  auto descriptions = check_metadata(std::move(*metadata));
  if (!descriptions) co_return Unexpected(std::move(descriptions.error()));
  result.columns = databricks_columns_from_schema(*descriptions);

  std::size_t empty_pages = 0;
  // Turns one page into rows, appends them to the result and answers whether more pages follow. It
  // captures the coroutine's locals by reference and is called only while that frame lives.
  auto take_page = [&](FetchResultsResp reply) -> Result<bool, DatabricksError> {
    auto page = databricks_rows_from_row_set(*descriptions, std::move(reply));
    if (!page) return Unexpected(std::move(page.error()));
    // Counts only empty pages in a row: 99 empty ones followed by a page with a row start again
    // from 0.
    empty_pages = page->rows.empty() ? empty_pages + 1 : 0;
    // The limit applies only while more is promised, so the 100th empty page fails if it announces
    // another, but ends the result normally if it is the last.
    if (page->more && empty_pages >= max_empty_pages)
      return Unexpected(DatabricksError::thrift(fmt::format(
          "the warehouse sent {} pages without rows in a row; the rest of the result was not read", max_empty_pages)));
    // The first rows take over the page's vector whole; later pages are moved in row by row behind
    // them, which keeps the warehouse's order.
    if (result.rows.empty())
      result.rows = std::move(page->rows);
    else
      std::move(page->rows.begin(), page->rows.end(), std::back_inserter(result.rows));
    return page->more;
  };
  // Remains the first-page value when no page is pending, as when the warehouse sent metadata
  // directly but no rows. After a pending page the loop must go on from there, not start over.
  std::int32_t orientation = orientation_first;
  if (pending) {
    auto more = take_page(std::move(*pending));
    if (!more) co_return Unexpected(std::move(more.error()));
    if (!*more) co_return result;
    orientation = orientation_next;
  }
  for (;;) {
    // Metadata is not asked for again: the column descriptions checked above serve all pages.
    auto reply = co_await fetch_results(op.client, op.handle, orientation, false, held);
    if (!reply) co_return Unexpected(std::move(reply.error()));
    auto more = take_page(std::move(*reply));
    if (!more) co_return Unexpected(std::move(more.error()));
    if (!*more) co_return result;
    orientation = orientation_next;
  }
}

}  // namespace

std::string databricks_endpoint(const config::DatabricksConfig& config) {
  const bool https = config.protocol == config::HttpProtocol::https;
  const std::uint16_t port = config.port ? *config.port : (https ? 443 : 80);
  std::string host = config.host;
  if (!host.empty() && !host.starts_with('[') && host.find(':') != std::string::npos) host = "[" + host + "]";
  return fmt::format("{}://{}:{}{}", https ? "https" : "http", host, port, config.http_path);
}

DatabricksSettings databricks_settings(const config::DatabricksConfig& config) {
  DatabricksSettings settings;
  settings.endpoint = databricks_endpoint(config);
  // The configuration must hold a token: std::get throws std::bad_variant_access if `auth` holds
  // another alternative.
  settings.token = std::get<config::DatabricksToken>(config.auth).token;
  settings.catalog = config.catalog;
  settings.schema = config.schema;
  settings.allow_invalid_certs = config.allow_invalid_certs;
  return settings;
}

// The detached close gets its own share of the client and the moved handle, so it can outlive this
// object.
DatabricksSession::~DatabricksSession() {
  if (client_) spawn_close_session(client_, std::move(handle_));
}

Task<Result<SharedSession, DatabricksError>> databricks_connect(DatabricksSettings settings) {
  // The client keeps the unwrapped executor, which the background closes start on and test for
  // being current.
  const auto executor = context_executor(co_await boost::asio::this_coro::executor);
  http::ClientOptions options;
  options.timeout = std::chrono::milliseconds(request_time_limit);
  if (settings.allow_invalid_certs) {
    options.tls.verify_peer = false;
    options.tls.verify_host = false;
  }
  options.connector = settings.connector;
  // With a connector of its own, such as a tunnel, the connection must not also be routed through
  // the system's proxy.
  options.use_system_proxy = !settings.connector;
  auto http_client = http::Client::create(executor, std::move(options));
  if (!http_client) co_return Unexpected(DatabricksError::http(http_client.error()));
  auto client =
      std::make_shared<DatabricksClient>(std::move(settings.endpoint), std::move(settings.token), std::move(*http_client),
                                         settings.clock ? settings.clock : system_clock(), executor);
  RequestWriter write = [req = OpenSessionReq{std::move(settings.catalog), std::move(settings.schema)}](ThriftWriter& w) {
    return write_open_session(w, req);
  };
  auto opened = co_await databricks_thrift_call<OpenSessionResp>(client, "OpenSession", std::move(write), &read_open_session);
  if (!opened) co_return Unexpected(std::move(opened.error()));
  // Success with information opens the session as plain success does.
  if (!status_passes(opened->status)) {
    // A refused session that still came with a handle is closed, not left to the expiry.
    if (opened->session_handle) spawn_close_session(client, std::move(*opened->session_handle));
    co_return Unexpected(DatabricksError::status(opened->status.code, databricks_status_error(opened->status, "Unknown error")));
  }
  // A passing status alone is not enough, since every later request has to name the session.
  if (!opened->session_handle)
    co_return Unexpected(DatabricksError::invalid_session_state("OpenSession did not return session handle"));
  co_return std::make_shared<LockedSession>(std::move(*opened->session_handle), std::move(client));
}

// Three kinds of answer: an empty optional means ask again, a filled one means finished, and an
// error ends the statement. Both the direct status and the polling loop go through here, so they
// treat states alike.
Result<std::optional<FinishedStatus>, DatabricksError> operation_outcome(const GetOperationStatusResp& reply) {
  // A missing state counts as 0, which is still running. Both callers test for the state first, so
  // this matters only to other callers.
  const std::int32_t state = reply.operation_state.value_or(0);
  switch (state) {
    case 0:
    case 1:
    case 7: return std::optional<FinishedStatus>();
    case 2:
      return std::optional<FinishedStatus>(
          FinishedStatus{reply.num_modified_rows, reply.has_result_set, operation_duration(reply)});
    case 3: return Unexpected(DatabricksError::operation_failed("Operation was canceled"));
    case 4: return Unexpected(DatabricksError::operation_failed("Operation was closed unexpectedly"));
    case 5: return Unexpected(DatabricksError::operation_failed(databricks_operation_error(reply)));
    case 8: return Unexpected(DatabricksError::operation_failed("Operation timed out on server"));
    // States not listed above end here as well, so 6 fails with "Unexpected operation state: 6"
    // and is not polled forever.
    default: return Unexpected(DatabricksError::operation_failed(fmt::format("Unexpected operation state: {}", state)));
  }
}

Task<Result<FinishedStatus, DatabricksError>> databricks_poll_status(std::shared_ptr<DatabricksClient> client,
                                                                     OperationHandle handle) {
  // The pauses run 100, 200, 400, 800 and 1600 ms, then stay at 2000, because doubling 1600 gives
  // 3200 and the cap cuts it.
  auto pause = first_poll_pause;
  for (;;) {
    // The handle is copied for each round, as the writer consumes its copy and the next round
    // needs the handle again.
    RequestWriter write = handle_request(handle);
    auto reply = co_await databricks_thrift_call<GetOperationStatusResp>(client, "GetOperationStatus", std::move(write),
                                                                         &read_operation_status);
    if (!reply) co_return Unexpected(std::move(reply.error()));
    // Without a state the status code decides: 0 waits another round, anything else fails. When a
    // state is present it alone decides.
    if (!reply->operation_state) {
      if (reply->status.code != 0)
        co_return Unexpected(
            DatabricksError::status(reply->status.code, databricks_status_error(reply->status, "GetOperationStatus failed")));
    } else {
      auto outcome = operation_outcome(*reply);
      if (!outcome) co_return Unexpected(std::move(outcome.error()));
      // The outer dereference opens the Result and the inner one the optional. An empty optional
      // falls through to the pause.
      if (*outcome) co_return std::move(**outcome);
    }
    co_await client->clock->sleep(pause);
    pause = std::min(pause * 2, largest_poll_pause);
  }
}

// The status is checked first, so a refused request reports the warehouse's own error and not a
// missing schema. An absent format is accepted; only 0 and 3 are turned away.
Result<std::vector<ColumnDesc>, DatabricksError> check_metadata(GetResultSetMetadataResp metadata) {
  if (!status_passes(metadata.status))
    return Unexpected(
        DatabricksError::status(metadata.status.code, databricks_status_error(metadata.status, "GetResultSetMetadata failed")));
  if (metadata.result_format && (*metadata.result_format == 0 || *metadata.result_format == 3))
    return Unexpected(DatabricksError::unsupported_result_format(
        fmt::format("result format {} is not supported; disable Arrow results on the cluster", *metadata.result_format)));
  if (!metadata.schema) return Unexpected(DatabricksError::operation_failed("No schema returned from metadata"));
  return std::move(metadata.schema->columns);
}

void databricks_spawn_close_operation(std::shared_ptr<DatabricksClient> client, OperationHandle handle) {
  // Copied out before `client` is moved. Function arguments have no fixed order of evaluation, so
  // reading `client->executor` inside the call could meet an emptied pointer.
  auto executor = client->executor;
  boost::asio::co_spawn(executor, close_operation(std::move(client), std::move(handle)), boost::asio::detached);
}

void OperationProgress::set(std::optional<OperationHandle> handle) {
  std::lock_guard guard(mutex_);
  handle_ = std::move(handle);
}

// Hands out a copy, so the caller can go on using it after the lock is released and the statement
// has moved on.
std::optional<OperationHandle> OperationProgress::handle() const {
  std::lock_guard guard(mutex_);
  return handle_;
}

Task<Result<void, DatabricksError>> databricks_cancel_operation(std::shared_ptr<DatabricksClient> client,
                                                                OperationHandle handle) {
  RequestWriter write = handle_request(std::move(handle));
  // The reply is read with the CloseOperation reader. Unlike the background closes, both a
  // transport failure and a refusing status reach the caller.
  auto reply =
      co_await databricks_thrift_call<CloseOperationResp>(client, "CancelOperation", std::move(write), &read_close_operation);
  if (!reply) co_return Unexpected(std::move(reply.error()));
  if (!status_passes(reply->status))
    co_return Unexpected(DatabricksError::status(reply->status.code, databricks_status_error(reply->status, "Cancel failed")));
  co_return Result<void, DatabricksError>();
}

Task<Result<DatabricksQueryResult, DatabricksError>> databricks_execute(SharedSession session, std::string sql) {
  return databricks_execute(std::move(session), std::move(sql), nullptr);
}

Task<Result<DatabricksQueryResult, DatabricksError>> databricks_execute(SharedSession session, std::string sql,
                                                                        std::shared_ptr<OperationProgress> progress) {
  // Cleared before anything is sent, so a cancel arriving early cannot hit the previous
  // statement's operation.
  if (progress) progress->set(std::nullopt);
  const auto client = session->session.client();
  RequestWriter write = [req = ExecuteStatementReq{session->session.handle(), std::move(sql)}](ThriftWriter& w) {
    return write_execute_statement(w, req);
  };
  auto executed = co_await databricks_thrift_call<ExecuteStatementResp>(client, "ExecuteStatement", std::move(write),
                                                                        &read_execute_statement);
  if (!executed) co_return Unexpected(std::move(executed.error()));
  // The direct results may say that the warehouse has already closed the operation. In that case
  // no CloseOperation is sent and no handle is published for a cancel.
  const bool closed_by_server = executed->direct_results && executed->direct_results->close_operation;
  if (!status_passes(executed->status)) {
    // A refused statement may still have left an operation behind, which is closed before the
    // failure is reported.
    if (executed->operation_handle && !closed_by_server) databricks_spawn_close_operation(client, *executed->operation_handle);
    co_return Unexpected(
        DatabricksError::status(executed->status.code, databricks_status_error(executed->status, "Execute failed")));
  }
  if (!executed->operation_handle) co_return Unexpected(DatabricksError::operation_failed("No operation handle returned"));
  // Copied because it is needed three times: for the progress, for the drain and for the close at
  // the end.
  OperationHandle handle = *executed->operation_handle;
  if (progress && !closed_by_server) progress->set(handle);
  // Awaited arguments are named: g++ 12 can destroy an awaited expression's temporaries twice.
  Operation operation{client, handle, std::move(executed->direct_results)};
  auto result = co_await drain_operation(std::move(operation));
  // Withdrawn before the close is started, so that a later cancel does not pick up an operation
  // that is being closed.
  if (progress) progress->set(std::nullopt);
  // Closed on every way out, failures and time-outs included, so nothing keeps running there.
  if (!closed_by_server) databricks_spawn_close_operation(client, std::move(handle));
  co_return result;
}

}  // namespace tessalune::databricks
