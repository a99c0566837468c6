#pragma once
// One open connection of the client library, and the blocking exchanges run on it. Only the
// pool and the client use this header; every function here blocks and belongs on the
// blocking pool.
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "mysql/error.hpp"
#include "mysql/lib.hpp"

struct st_mysql;

namespace tessalune::mysql {

class MySqlConn {
 public:
  explicit MySqlConn(st_mysql* handle) : handle_(handle) {}
  // Closes the connection (a short COM_QUIT on a live link; nothing on a lost one).
  ~MySqlConn();
  MySqlConn(const MySqlConn&) = delete;
  MySqlConn& operator=(const MySqlConn&) = delete;

  [[nodiscard]] st_mysql* handle() const { return handle_; }

  // Sends `sql` as one text query and reads every result to its end. With `collect`, the
  // first result's columns and rows are converted; otherwise rows are read and dropped. With
  // `killer`, rows past the answer memory limit end the statement on the server (KILL QUERY
  // over a connection of that pool) instead of being read to their end.
  [[nodiscard]] Result<MySqlQueryRows, MySqlError> run(std::string_view sql, bool collect,
                                                       const MySqlPoolHandle* killer = nullptr);

 private:
  st_mysql* handle_;
};

// The read-only guard of a call on a read-only connection. The session's own read-only mode
// can be turned off by any statement (SET SESSION TRANSACTION READ WRITE, START TRANSACTION
// READ WRITE), so each call runs inside an XA transaction instead: begun read-only (the session
// mode is set again first), under a random id nobody else knows, and rolled back at the end.
// While it is active the server refuses to commit it, to start another transaction or to run
// DDL, also from a procedure or a compound statement, and the transaction's mode cannot change.
//
// | step  | text                                                   |
// |-------|--------------------------------------------------------|
// | begin | SET SESSION TRANSACTION READ ONLY; XA START '{id}'     |
// | end   | XA END '{id}'; XA ROLLBACK '{id}'                      |
//
// Begin answers the id for end. A failure of either leaves the session in an unknown state:
// its error breaks the connection (MySqlError::breaking), so the client takes a fresh one.
[[nodiscard]] Result<std::string, MySqlError> mysql_read_only_begin(MySqlConn& conn);
[[nodiscard]] Result<void, MySqlError> mysql_read_only_end(MySqlConn& conn, std::string_view id);

// Runs `body` on `conn` inside the read-only guard when `read_only` is set, otherwise as it is.
// The body's own failure is returned once the guard has ended.
template <class T, class Body>
[[nodiscard]] Result<T, MySqlError> mysql_within_read_only(MySqlConn& conn, bool read_only, Body&& body) {
  if (!read_only) return body();
  auto id = mysql_read_only_begin(conn);
  if (!id) return Unexpected(std::move(id.error()));
  Result<T, MySqlError> out = body();
  if (auto ended = mysql_read_only_end(conn, *id); !ended) return Unexpected(std::move(ended.error()));
  return out;
}

// The library's current error of `handle`.
[[nodiscard]] MySqlError mysql_last_error(st_mysql* handle);

}  // namespace tessalune::mysql
