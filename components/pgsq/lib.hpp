#pragma once
// The PostgreSQL client: opening a session (transport, TLS by mode, start-up and
// authentication, the initial statement) and the simple-query exchange.
//
// A PgClient is one open session. It is moved, never copied, and used by one task at a
// time: its holder serializes access. Dropping it closes the stream without sending
// anything first.
#include <chrono>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "core/result.hpp"
#include "core/task.hpp"
#include "pgsq/config.hpp"
#include "pgsq/error.hpp"
#include "pgsq/message.hpp"
#include "pgsq/socket.hpp"
#include "pgsq/types.hpp"

namespace tessalune::pgsq {

struct PgClient {
  PgConfig config;  // kept whole, so the same session can be opened again
  PgSocket socket;
  std::unordered_map<std::uint32_t, std::string> type_names;  // OID -> name, filled by typed queries
};

// The result of one statement: a command's count, or the rows it returned.
struct PgCommand {
  std::uint64_t rows = 0;
};

template <class Column>
struct PgRows {
  std::vector<Column> columns;
  std::vector<PgRow> rows;  // each row has exactly columns.size() cells
};

template <class Column>
using PgQueryResultOf = std::variant<PgCommand, PgRows<Column>>;

// Results with the columns as the server described them.
using PgQueryResult = PgQueryResultOf<FieldDescription>;
// Results with every column's type named (built-in OID, or the catalog's name).
using PgTypedResult = PgQueryResultOf<PgColumn>;

// Takes the rows of an exchange as they arrive instead of having them collected, so that a
// large result is never held as raw rows. The result entries then carry columns but no rows.
class PgRowSink {
 public:
  virtual ~PgRowSink() = default;
  // A RowDescription opened the next result set.
  virtual void open(const std::vector<FieldDescription>& columns) = 0;
  // One DataRow of the open set, checked and as wide as its columns; `body` lives only
  // during the call.
  virtual void row(std::string_view body) = 0;
};

// Opens a session: transport (TCP, or the tunnel when `proxy` is set), TLS by `tls_mode`,
// start-up, then `initial` when present. Whatever was opened is dropped on failure.
[[nodiscard]] Task<Result<PgClient, PgError>> pg_connect(boost::asio::any_io_executor executor, PgConfig config);

// Sends the StartupMessage and answers the server's authentication requests until
// ReadyForQuery.
[[nodiscard]] Task<Result<void, PgError>> pg_startup(PgClient& client);

// Asks the server at `host`:`port` to cancel the running statement of the session whose
// BackendKeyData gave `key`: a CancelRequest on a new plain connection, which the server
// closes without an answer; the call returns once it has, or after `cancel_wait` at the most.
// Whether a statement was cancelled shows on the session itself (an ErrorResponse with the
// SQLSTATE 57014), or not at all when it had already finished.
inline constexpr std::chrono::seconds cancel_wait{5};
[[nodiscard]] Task<Result<void, PgError>> pg_send_cancel(boost::asio::any_io_executor executor, std::string host,
                                                         std::uint16_t port, PgCancelKey key);
// The same through `tunnel` (a new stream of it to `host`:`port`) when one is given: a session
// reached through a tunnel has a server that only the tunnel reaches.
[[nodiscard]] Task<Result<void, PgError>> pg_send_cancel(boost::asio::any_io_executor executor, std::string host,
                                                         std::uint16_t port, PgCancelKey key,
                                                         std::shared_ptr<const PgTunnel> tunnel);

// The start-up parameters in the order they go on the wire (sorted by name);
// "default_transaction_read_only" "on" joins them for a read-only session.
[[nodiscard]] std::map<std::string, std::string> pg_startup_parameters(const PgConfig& config);

inline constexpr std::string_view read_only_sqlstate = "25006";  // read_only_sql_transaction
inline constexpr std::string_view read_only_write_undone =
    "cannot change data on a read-only connection; the statement's changes were rolled back";

// The statements of `sql` for a read-only session, cut at the semicolons that stand outside
// quotes, comments and dollar-quoted bodies; empty statements are dropped. A text that cannot
// be read (an open quote) is one statement.
[[nodiscard]] std::vector<std::string> pg_split_statements(std::string_view sql);

// Answers an MD5 password request with the 4 salt bytes.
[[nodiscard]] Task<Result<void, PgError>> pg_md5_auth(PgClient& client, std::array<std::uint8_t, 4> salt);

// Runs one SCRAM-SHA-256 exchange for an AuthenticationSASL request's mechanisms.
[[nodiscard]] Task<Result<void, PgError>> pg_sasl_auth(PgClient& client, std::vector<std::string> mechanisms);

// Runs `sql` as one Query and collects every statement's result in server order. A
// server error (after its ReadyForQuery) drops everything collected; an empty text gives
// an empty list.
//
// On a read-only session (`PgConfig::read_only` with `guard_each_statement`) each statement of `sql` runs instead in a
// read-only transaction of its own, committed only when the statement changed nothing: one
// that lifted the transaction's read-only mode and wrote is rolled back and fails with a
// Server error of SQLSTATE `read_only_sqlstate` and the text `read_only_write_undone`. The
// first failing statement ends the run, as in one Query.
[[nodiscard]] Task<Result<std::vector<PgQueryResult>, PgError>> pg_read_results(PgClient& client, std::string sql);
// The same with every row handed to `rows` as it arrives; after a failure, whatever `rows`
// took is to be dropped.
[[nodiscard]] Task<Result<std::vector<PgQueryResult>, PgError>> pg_read_results(PgClient& client, std::string sql,
                                                                                PgRowSink& rows);

// Runs `sql` as pg_read_results does, then names each column's type: a built-in OID by the
// type table, any other OID by the session's cache or, once per session, by asking pg_type.
// Rows keep their raw cells. A server error leaves the session as it is. Any other failure
// may have left the stream mid-exchange, so the session is re-opened in place from its own
// settings (new stream, empty cache, initial statement run again) and the failure is
// returned; when the re-open fails too, the old session stays and the re-open's error is
// returned. A session whose link its owner cut (PgLink) is never re-opened. The SQL is never
// sent twice.
[[nodiscard]] Task<Result<std::vector<PgTypedResult>, PgError>> pg_simple_query(PgClient& client, std::string sql);
// The same with the rows handed to `rows` as they arrive (see pg_read_results).
[[nodiscard]] Task<Result<std::vector<PgTypedResult>, PgError>> pg_simple_query(PgClient& client, std::string sql,
                                                                                PgRowSink& rows);

// The catalog's name of type `oid` ("" when pg_type has no such row), cached in the session
// whatever it is, so that each OID costs one round trip per session.
[[nodiscard]] Task<Result<std::string, PgError>> pg_lookup_type_name(PgClient& client, std::uint32_t oid);

// The rows-affected count of a CommandComplete tag: its last space-separated piece as an
// unsigned decimal with an optional "+"; 0 when that piece is not such a number.
[[nodiscard]] std::uint64_t pg_command_rows(std::string tag);

}  // namespace tessalune::pgsq
