#pragma once
// The Databricks SQL client: one session per connection, statements run asynchronously with
// direct results, polled, fetched page by page, and operations and sessions closed in the
// background.
//
// | step         | calls                                                                    |
// |--------------|--------------------------------------------------------------------------|
// | connect      | OpenSession (catalog and schema inside it; no SQL is run)                |
// | a statement  | ExecuteStatement, GetOperationStatus while it runs (100 ms doubling to    |
// |              | 2 s, for as long as it runs), metadata and FetchResults pages as needed  |
// | afterwards   | CloseOperation in the background, unless the warehouse closed it already |
// | last release | CloseSession in the background, when a run time is current               |
//
// A statement runs until the warehouse finishes it or the user stops it: each status call is
// an HTTP request with its own time limit, so a warehouse that no longer answers fails that
// call (and the statement) with the client's time-out text, while one that answers "running"
// is waited for however long it computes.
//
// A statement that fails or times out once the warehouse has named its operation still gets
// its CloseOperation, so it does not keep running on the warehouse; a session whose opening
// failed but that came back with a handle is closed likewise.
//
// A warehouse that misbehaves cannot take the machine: a statement's result pages count
// against the program's answer memory limit until it ends (past it: the limit's text), and a
// run of pages without rows that still promise more is not followed past `max_empty_pages`.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/records.hpp"
#include "core/async_mutex.hpp"
#include "core/result.hpp"
#include "core/task.hpp"
#include "databricks/error.hpp"
#include "databricks/records.hpp"
#include "databricks/results.hpp"
#include "databricks/transport.hpp"
#include "http/connector.hpp"

namespace tessalune::databricks {

// Everything a connection needs, read from its configuration.
struct DatabricksSettings {
  std::string endpoint;
  std::string token;
  std::optional<std::string> catalog;
  std::optional<std::string> schema;
  bool allow_invalid_certs = false;
  std::shared_ptr<http::Connector> connector;  // the SSH tunnel, when the connection has one
  std::shared_ptr<Clock> clock;                // none: the system's
};

// "{scheme}://{host}:{port}{http_path}": 443 or 80 when no port is set, an IPv6 literal
// between brackets, the path appended as it is.
[[nodiscard]] std::string databricks_endpoint(const config::DatabricksConfig& config);
// The settings of a configuration; the connector is the caller's to add.
[[nodiscard]] DatabricksSettings databricks_settings(const config::DatabricksConfig& config);

// An open session: its handle and the client. Its destruction hands CloseSession to the run
// time when one is current on the releasing thread.
class DatabricksSession {
 public:
  DatabricksSession(HandleIdentifier handle, std::shared_ptr<DatabricksClient> client)
      : handle_(std::move(handle)), client_(std::move(client)) {}
  DatabricksSession(const DatabricksSession&) = delete;
  DatabricksSession& operator=(const DatabricksSession&) = delete;
  ~DatabricksSession();

  [[nodiscard]] const HandleIdentifier& handle() const noexcept { return handle_; }
  [[nodiscard]] const std::shared_ptr<DatabricksClient>& client() const noexcept { return client_; }

 private:
  HandleIdentifier handle_;
  std::shared_ptr<DatabricksClient> client_;
};

// What the open-connection registry keeps: the session behind a first-come-first-served lock.
struct LockedSession {
  LockedSession(HandleIdentifier handle, std::shared_ptr<DatabricksClient> client)
      : session(std::move(handle), std::move(client)) {}
  core::AsyncMutex lock;
  DatabricksSession session;
};
using SharedSession = std::shared_ptr<LockedSession>;

// Builds the client and opens a session. Codes 0 and 1 open it; any other status fails with
// "Unknown error" as its fallback text.
[[nodiscard]] Task<Result<SharedSession, DatabricksError>> databricks_connect(DatabricksSettings settings);

struct DatabricksQueryResult {
  std::optional<std::int64_t> rows_affected;
  std::vector<DatabricksColumn> columns;
  std::vector<DatabricksRow> rows;
  std::optional<std::uint32_t> duration;  // the warehouse's own milliseconds
};

// Runs `sql` as it stands; the caller holds the session's lock throughout.
[[nodiscard]] Task<Result<DatabricksQueryResult, DatabricksError>> databricks_execute(SharedSession session, std::string sql);

// The operation of the statement running on a session, once the warehouse has named it, for
// its cancel. databricks_execute sets it after ExecuteStatement and clears it as it ends; it
// may be read from any thread.
class OperationProgress {
 public:
  void set(std::optional<OperationHandle> handle);
  [[nodiscard]] std::optional<OperationHandle> handle() const;

 private:
  mutable std::mutex mutex_;
  std::optional<OperationHandle> handle_;
};
[[nodiscard]] Task<Result<DatabricksQueryResult, DatabricksError>> databricks_execute(
    SharedSession session, std::string sql, std::shared_ptr<OperationProgress> progress);

// Asks the warehouse to cancel the operation `handle` (CancelOperation); it needs no session
// lock, so it can reach a statement that holds one.
[[nodiscard]] Task<Result<void, DatabricksError>> databricks_cancel_operation(std::shared_ptr<DatabricksClient> client,
                                                                              OperationHandle handle);

// --- the parts of one statement, for the execution above ---

// Result pages in a row without a row that are followed while the warehouse says more come.
inline constexpr std::size_t max_empty_pages = 100;
inline constexpr std::chrono::milliseconds first_poll_pause{100};
inline constexpr std::chrono::milliseconds largest_poll_pause{2000};

struct FinishedStatus {
  std::optional<std::int64_t> rows_affected;
  std::optional<bool> has_result_set;
  std::optional<std::uint32_t> duration;
};

// The state table: a finished status, none while still running, or the failure.
[[nodiscard]] Result<std::optional<FinishedStatus>, DatabricksError> operation_outcome(const GetOperationStatusResp& reply);
[[nodiscard]] Task<Result<FinishedStatus, DatabricksError>> databricks_poll_status(std::shared_ptr<DatabricksClient> client,
                                                                                   OperationHandle handle);
// Accepts a metadata record (status, format, schema present) and answers its columns.
[[nodiscard]] Result<std::vector<ColumnDesc>, DatabricksError> check_metadata(GetResultSetMetadataResp metadata);

// Starts CloseOperation on the client's run time and returns at once; its outcome is dropped.
void databricks_spawn_close_operation(std::shared_ptr<DatabricksClient> client, OperationHandle handle);

}  // namespace tessalune::databricks
