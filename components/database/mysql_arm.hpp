#pragma once
// The MySql arm (MySQL, MariaDB and Manticore Search): the client settings of a configuration,
// opening and testing, and every SQL operation of a window connection.
//
// | kind             | record                | host default | port | user, password, database | init statements              |
// |------------------|-----------------------|--------------|------|--------------------------|------------------------------|
// | MySQL, MariaDB   | MySqlConfig           | "localhost"  | 3306 | as configured            | read-only session, `initial` |
// | Manticore Search | ManticoreSearchConfig | "localhost"  | 9306 | "", none, none           | "SET ro = 1;" when read-only |
//
// Only an absent host becomes "localhost" (an empty one is used as it is), and "localhost" is
// reached over TCP. TLS: Disabled sends nothing; Required encrypts without checking the server;
// RequiredVerify checks the chain (the configured `ca` beside the system roots) and the host name.
// The client identity is sent only when both `cert` and `key` are configured. Compression is
// requested on every connection. A read-only MySQL or MariaDB record makes every connection of the
// pool read-only ("SET SESSION TRANSACTION READ ONLY" before the initial statement), so the server
// refuses writes, also on the connection that replaces a lost one.
//
// A window connection holds one pooled connection behind a lock: select, query, execute and
// transaction hold the lock for their whole run, so one statement of a window runs at a time. A
// batch insert holds it only to copy the pool and runs on a pooled connection of its own. The
// client library's calls run on the blocking pool, never on an I/O thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "batch-insert/lib.hpp"
#include "config/connection.hpp"
#include "core/result.hpp"
#include "core/task.hpp"
#include "database/arm.hpp"
#include "database/error.hpp"
#include "database/records.hpp"
#include "mysql/pool.hpp"

namespace tessalune::database {

inline constexpr std::uint16_t mysql_default_port = config::kind_row(config::DatabaseKind::MySql).default_port;
inline constexpr std::uint16_t manticore_default_port = config::kind_row(config::DatabaseKind::ManticoreSearch).default_port;
// The init statement that makes a Manticore Search session read-only.
inline constexpr std::string_view manticore_readonly_statement = "SET ro = 1;";
inline constexpr std::string_view mysql_version_statement = "SELECT CONCAT('v', VERSION(), ' ', @@version_comment);";
inline constexpr std::string_view manticore_version_statement = "SELECT CONCAT('Version: ', VERSION());";

// A Manticore Search record as MySQL settings: its port or 9306, an empty user, no password or
// database; when read-only, "SET ro = 1;" alone or "SET ro = 1; " followed by the initial statement.
[[nodiscard]] config::MySqlConfig manticore_mysql_options(config::ManticoreSearchConfig config);

// The client's options for a MySQL-family record, and the tunnel it names (opened by connect).
struct MySqlClientSettings {
  mysql::MySqlOptions client;
  std::optional<config::ProxyConfig> proxy;
};
[[nodiscard]] MySqlClientSettings mysql_client_config(config::MySqlConfig config);

// What an open MySql window connection holds; copies share it.
struct MySqlState;
struct MySqlConnection {
  std::shared_ptr<MySqlState> state;
};

// The arm's entry points: `test` answers the server's version text ("v{version} {comment}", or
// "Version: {version}" for Manticore Search) from a connection of its own, released before it
// returns; `connect` opens the pool and its first connection, so name resolution, TLS, login and
// the init statements fail there. `query` answers columns with their type names, rows, the
// affected count (always present) and the time from taking the lock to the last converted cell.
// `transaction` runs START TRANSACTION, each text in order, COMMIT, or ROLLBACK after the first
// failure; while the session is inside a transaction its user opened it refuses
// (transaction_open) and sends nothing. `batch_insert` runs the statements one after another on a pooled connection of the
// batch's own, with no transaction around them; the first failure ends it, earlier rows stay.
TESSALUNE_ENGINE_ARM(MySqlArm, ConnectionVariant::MySql, MySqlConnection);

// Begins, on `executor`, the open the window's connect of `config` that is about to come makes:
// for a MySQL or MariaDB record reached directly (no SSH tunnel) with no initial statement of its
// own, the library loaded, the server reached, TLS, login and the read-only session set. The
// connect that asks for exactly the same configuration within a few seconds takes its outcome,
// connection or failure; one not taken is closed. Nothing is begun otherwise.
void mysql_prepare(boost::asio::any_io_executor executor, const config::ConnectionConfig& config);

// The arm's cancel (operations.hpp): Stop sends KILL QUERY for the running statement's session
// over a connection of its own (Manticore Search has none: Unsupported); a close shuts the
// window's link at once and sends KILL CONNECTION, so the server ends the session too.
[[nodiscard]] Task<Result<CancelOutcome, DatabaseError>> cancel_statement(const MySqlConnection& connection);
[[nodiscard]] Task<void> abandon_statement(const MySqlConnection& connection);
// Whether the session was inside a transaction after its last statement.
[[nodiscard]] std::optional<bool> in_user_transaction(const MySqlConnection& connection);

}  // namespace tessalune::database
