#pragma once
// One open connection of the client library, and the blocking exchanges run on it. Only the
// pool and the client use this header; every function here blocks and belongs on the
// blocking pool.
#include <memory>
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

// The library's current error of `handle`.
[[nodiscard]] MySqlError mysql_last_error(st_mysql* handle);

}  // namespace tessalune::mysql
