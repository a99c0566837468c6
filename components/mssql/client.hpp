#pragma once
// The SQL Server client: one logged-in TDS 7.4 session over FreeTDS db-lib.
//
// Every function here blocks on the network: callers run them on the blocking pool, one call at
// a time per client. db-lib's error and message handlers are process-wide; each call here sets
// a thread-local collector for its own duration, so what the library reports during the call
// (including during the login, before a DBPROCESS exists) reaches only that call.
//
// The library reads no configuration of the user or the system: before it is first initialised
// FREETDSCONF points at a private file written by this client, which holds the only settings
// the library takes from a file (TDS version, character set, encryption and certificate
// checks), and the library's environment overrides (TDSVER, TDSPORT, TDSHOST, TDSQUERY,
// DSQUERY, TDSDUMP, TDSDUMPCONFIG, SYBASE, FREETDS) are removed.
//
// Ownership: an MsSqlClient owns its DBPROCESS and closes it when destroyed; moved-from clients
// own nothing.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "mssql/error.hpp"
#include "mssql/values.hpp"

namespace tessalune::mssql {

struct MsSqlLogin {
  std::string user;
  std::string password;
};

struct MsSqlSettings {
  std::string host;                   // "." stands for "localhost"
  std::optional<std::uint16_t> port;  // none: 1433
  std::string database;               // sent as the login's initial database
  std::string application_name;
  std::optional<MsSqlLogin> sql_login;  // none: integrated login (Kerberos)
  bool readonly_intent = false;         // LOGIN7's ReadOnlyIntent
};

// Process-wide choices that hold for every connection; set before the first connection.
struct MsSqlLibraryOptions {
  // The roots a server certificate must verify against; its name must match the host too.
  std::string trusted_roots_file = "/etc/ssl/certs/ca-certificates.crt";
};
// Takes effect only when called before the first connection; returns whether it did. Without
// it the roots are those of the file SSL_CERT_FILE names, as OpenSSL's own clients take them,
// or the system's bundle when it names none.
bool mssql_set_library_options(MsSqlLibraryOptions options);

// The address db-lib is given: host ":" port, with "." as "localhost" and 1433 by default.
[[nodiscard]] std::string mssql_address(const MsSqlSettings& settings);

class MsSqlClient {
 public:
  struct Handle;
  MsSqlClient();
  explicit MsSqlClient(std::unique_ptr<Handle> handle);
  MsSqlClient(MsSqlClient&&) noexcept;
  MsSqlClient& operator=(MsSqlClient&&) noexcept;
  MsSqlClient(const MsSqlClient&) = delete;
  MsSqlClient& operator=(const MsSqlClient&) = delete;
  ~MsSqlClient();

  [[nodiscard]] bool is_open() const noexcept { return handle_ != nullptr; }
  [[nodiscard]] Handle* handle() const noexcept { return handle_.get(); }

 private:
  std::unique_ptr<Handle> handle_;
};

// The first result set of a response; rows of later result sets are read and dropped.
struct MsSqlRows {
  std::vector<SqlColumn> columns;
  std::vector<std::vector<CellValue>> rows;
  std::uint32_t duration_ms = 0;  // sending and receiving, wrapping at 2^32
};

// Connects, asks for encryption (the server must agree), and logs in.
[[nodiscard]] Result<MsSqlClient, MsSqlError> mssql_connect_blocking(const MsSqlSettings& settings);

// Sends `sql` as one SQL batch and keeps the first result set. An error token anywhere in the
// response fails the call.
[[nodiscard]] Result<MsSqlRows, MsSqlError> mssql_simple_query_blocking(MsSqlClient& client, std::string_view sql);

// Sends `sql` as one SQL batch and reads the response to its end, discarding it. What the batch
// sets (USE, SET, #temp tables) lasts for the session.
[[nodiscard]] Result<void, MsSqlError> mssql_batch_blocking(MsSqlClient& client, std::string_view sql);

// Runs `sql` as a call of sp_executesql with an empty parameter declaration and reads the
// response to its end; the counts are discarded. What the text sets ends with the call.
[[nodiscard]] Result<void, MsSqlError> mssql_executesql_blocking(MsSqlClient& client, std::string_view sql);

// Stops a client's running statement from another thread; shared by the client and whoever may
// stop it, so it outlives either.
class MsSqlStop {
 public:
  // The library sends the server an attention at its next wait for an answer (about once a
  // second) or before the next row it reads, and the running call fails with "The statement was
  // cancelled." The request stays until clear(), which its holder calls before each statement.
  void cancel() noexcept { requested_ = true; }
  void clear() noexcept { requested_ = false; }
  [[nodiscard]] bool requested() const noexcept { return requested_; }
  // Ends the client's link at once, both directions of its socket shut, so a call blocked on it
  // fails now; nothing once the client is closed.
  void shut_link() noexcept;
  // The client's socket, or -1 as it closes.
  void attach(int fd) noexcept;

 private:
  std::atomic<bool> requested_{false};
  std::mutex mutex_;
  int fd_ = -1;
};
// The stop of `client`; none for a closed client.
[[nodiscard]] std::shared_ptr<MsSqlStop> mssql_stop_of(const MsSqlClient& client);

// Whether the client's connection is known to be gone.
[[nodiscard]] bool mssql_client_dead(const MsSqlClient& client) noexcept;

// Whether `sql`, fully upper-cased, begins with "CREATE SCHEMA" (no blanks or comments skipped).
[[nodiscard]] bool mssql_begins_create_schema(std::string_view sql);

}  // namespace tessalune::mssql
