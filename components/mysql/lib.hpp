#pragma once
// The MySQL client: one pooled connection per client, the text-protocol query with its rows
// converted to cells, transactions, and the statement trim for Manticore Search.
//
// A MySqlClient is used by one task at a time; its holder serialises access and keeps it
// alive for the whole of each call. Blocking library calls run on the blocking pool, never on
// an I/O thread.
//
// After a failure that breaks the connection (I/O, a library that lost step, a server that
// says it ends the session) the client takes a fresh connection from its pool and still
// returns the failure; a refused statement keeps the connection, and with it the session's
// transaction, variables and database. No statement is ever sent twice.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/task.hpp"
#include "mysql/error.hpp"
#include "mysql/pool.hpp"
#include "mysql/types.hpp"
#include "results/rows.hpp"

namespace tessalune::mysql {

struct MySqlClient {
  MySqlConnHandle conn;
  MySqlPoolHandle pool;
  bool manticore = false;  // every statement is trimmed before it is sent
  bool read_only = false;  // every call runs inside the read-only guard (mysql_within_read_only)
  // Set (from any thread) once the client's holder is gone: a connection that breaks then is
  // not replaced.
  std::shared_ptr<std::atomic<bool>> abandoned = std::make_shared<std::atomic<bool>>(false);
};

// The server's id of `conn`'s session (what KILL names).
[[nodiscard]] std::uint64_t mysql_connection_id(const MySqlConnHandle& conn);

// Asks the server, over a connection of its own from `pool`, to end the running statement of
// the session `id` (KILL QUERY), or with `whole` the session itself (KILL CONNECTION). The
// statement's call then fails with the server's "interrupted" error.
[[nodiscard]] Task<Result<void, MySqlError>> mysql_kill(MySqlPoolHandle pool, std::uint64_t id, bool whole);

// Ends `conn`'s link at once, both directions of its socket shut, so a call blocked on it fails
// now; callable from any thread while another uses the connection. The handle stays valid
// until its last holder lets go.
void mysql_shut_link(const MySqlConnHandle& conn);

// Whether `conn`'s session is inside a transaction (the server status of its last reply has
// SERVER_STATUS_IN_TRANS: a BEGIN or START TRANSACTION not yet ended). Reads what the library
// keeps, sends nothing; call it only while no statement runs on `conn`.
[[nodiscard]] bool mysql_in_transaction(const MySqlConnHandle& conn);

struct MySqlQueryRows {
  std::vector<SqlColumn> columns;  // of the text's first result
  // Of the first result, one cell per column, written as each row arrives; they hold their
  // share of the answer memory limit until they are dropped.
  results::Rows rows;
  std::uint64_t affected = 0;  // of the last OK packet; 0 after a result set
};

// Takes one connection from `pool` and returns the client holding it.
[[nodiscard]] Task<Result<MySqlClient, MySqlError>> mysql_check_conn(MySqlPoolHandle pool, bool manticore);

// One connection from the pool.
[[nodiscard]] Task<Result<MySqlConnHandle, MySqlError>> mysql_get_conn(MySqlPoolHandle pool);

// Runs `sql` (trimmed first) and collects the first result's columns and rows; every later
// result is read to its end, and a failure in any of them fails the call. The first value
// that cannot be converted fails the call with an Other error; the connection is kept.
[[nodiscard]] Task<Result<MySqlQueryRows, MySqlError>> mysql_query_rows(MySqlClient& client, std::string sql);

// START TRANSACTION, each statement (trimmed) in order, COMMIT. At the first failing statement
// the transaction is rolled back and that failure returned, or the rollback's own failure when
// it fails too; a failing COMMIT is followed by a ROLLBACK and its failure returned. On a
// read-only client the statements run inside the guard, which is the transaction.
[[nodiscard]] Task<Result<void, MySqlError>> mysql_run_transaction(MySqlClient& client, std::vector<std::string> sqls);

// Runs `sql` (trimmed) and discards its rows; the connection is never replaced.
[[nodiscard]] Task<Result<void, MySqlError>> mysql_run_statement(MySqlClient& client, std::string sql);

// With `manticore` off, `sql` itself. With it on: trailing Unicode white space dropped, then
// every trailing ';' (white space between semicolons stays).
[[nodiscard]] std::string_view mysql_trim_statement(bool manticore, std::string_view sql);

}  // namespace tessalune::mysql
