#include "mysql/lib.hpp"

#include <mysql.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include <array>
#include <optional>

#include "core/blocking.hpp"
#include "mysql/connection.hpp"
#include "mysql/value.hpp"

namespace tessalune::mysql {

namespace {

// The first result's columns as the library reports them.
std::vector<MySqlColumnMeta> column_metas(MYSQL_RES* res) {
  const unsigned count = mysql_num_fields(res);
  const MYSQL_FIELD* fields = mysql_fetch_fields(res);
  std::vector<MySqlColumnMeta> metas;
  metas.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    const MYSQL_FIELD& f = fields[i];
    metas.push_back({std::string(f.name ? f.name : "", f.name ? f.name_length : 0), static_cast<std::uint8_t>(f.type),
                     static_cast<std::uint16_t>(f.flags), static_cast<std::uint32_t>(f.length)});
  }
  return metas;
}

// Unicode White_Space code points above ASCII, as UTF-8.
constexpr std::array<std::string_view, 19> wide_spaces = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

// Bytes of the white space that ends `s`, 0 when it ends otherwise.
std::size_t trailing_space(std::string_view s) {
  if (s.empty()) return 0;
  const char last = s.back();
  if (last == ' ' || (last >= '\t' && last <= '\r')) return 1;
  for (std::string_view w : wide_spaces)
    if (s.ends_with(w)) return w.size();
  return 0;
}

}  // namespace

std::string_view mysql_trim_statement(bool manticore, std::string_view sql) {
  if (!manticore) return sql;
  while (std::size_t n = trailing_space(sql)) sql.remove_suffix(n);
  while (!sql.empty() && sql.back() == ';') sql.remove_suffix(1);
  return sql;
}

Result<MySqlQueryRows, MySqlError> MySqlConn::run(std::string_view sql, bool collect, const MySqlPoolHandle* killer) {
  MYSQL* m = handle_;
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) return Unexpected(mysql_last_error(m));

  MySqlQueryRows out;
  std::vector<MySqlColumnMeta> metas;
  std::optional<MySqlError> refused;  // the first value that could not be converted
  bool over_limit = false;            // refused for the answer memory limit
  bool first = true;
  for (;;) {
    if (mysql_field_count(m) > 0) {
      MYSQL_RES* res = mysql_use_result(m);
      if (!res) return Unexpected(mysql_last_error(m));
      const bool keep = first && collect;
      if (keep) {
        metas = column_metas(res);
        out.columns.reserve(metas.size());
        for (const MySqlColumnMeta& meta : metas) {
          auto column = mysql_sql_column(meta);
          if (!column) {
            refused = column.error();
            break;
          }
          out.columns.push_back(std::move(*column));
        }
      }
      const unsigned width = mysql_num_fields(res);
      // Rows are read to the end even after a refused value, so the connection stays in
      // step with the server.
      // Each row goes from the library's buffer into the answer's own form while the server
      // is still sending the next ones, so the last row's arrival leaves little to do.
      while (MYSQL_ROW row = mysql_fetch_row(res)) {
        if (!keep || refused) continue;
        const unsigned long* lengths = mysql_fetch_lengths(res);
        out.rows.open_row(width);
        for (unsigned i = 0; i < width; ++i) {
          std::optional<std::string_view> value;
          if (row[i]) value = std::string_view(row[i], lengths[i]);
          if (auto added = mysql_add_value(out.rows, metas[i], value); !added) {
            refused = MySqlError::other(added.error().display());
            break;
          }
        }
        if (!refused && out.rows.dropped()) {
          refused = MySqlError::answer_too_large(*out.rows.failure());
          over_limit = true;
          // The rest is not wanted: the server stops the statement rather than send it all.
          if (killer) (void)mysql_kill_blocking(*killer, mysql_thread_id(m), false);
        }
        // What was kept goes at once, its share of the limit with it.
        if (refused) out.rows = results::Rows();
      }
      if (mysql_errno(m) != 0) {
        MySqlError failed = mysql_last_error(m);
        mysql_free_result(res);
        // After the kill, the statement's "interrupted" error is the limit's doing.
        if (over_limit) return Unexpected(std::move(*refused));
        return Unexpected(std::move(failed));
      }
      mysql_free_result(res);
      out.affected = 0;
    } else {
      out.affected = mysql_affected_rows(m);
    }
    first = false;
    const int next = mysql_next_result(m);
    if (next < 0) break;
    if (next > 0) return Unexpected(mysql_last_error(m));
  }
  if (refused) return Unexpected(std::move(*refused));
  return out;
}

std::uint64_t mysql_connection_id(const MySqlConnHandle& conn) {
  return conn && conn->handle() ? mysql_thread_id(conn->handle()) : 0;
}

void mysql_shut_link(const MySqlConnHandle& conn) {
  if (!conn || !conn->handle()) return;
  // The socket stays open until the connection is closed, so no other file can take its number.
  if (const auto fd = mysql_get_socket(conn->handle()); fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

Task<Result<void, MySqlError>> mysql_kill(MySqlPoolHandle pool, std::uint64_t id, bool whole) {
  auto job = [pool = std::move(pool), id, whole] { return mysql_kill_blocking(pool, id, whole); };
  auto done = co_await core::run_blocking(std::move(job));
  if (!done) co_return Unexpected(MySqlError::other(done.error().display()));
  co_return std::move(*done);
}

bool mysql_in_transaction(const MySqlConnHandle& conn) {
  // The library keeps the status of the session's last reply in the handle's public record.
  if (!conn || !conn->handle()) return false;
  return (conn->handle()->server_status & SERVER_STATUS_IN_TRANS) != 0;
}

Task<Result<MySqlConnHandle, MySqlError>> mysql_get_conn(MySqlPoolHandle pool) {
  co_return co_await mysql_pool_open(std::move(pool));
}

Task<Result<MySqlClient, MySqlError>> mysql_check_conn(MySqlPoolHandle pool, bool manticore) {
  auto conn = co_await mysql_get_conn(pool);
  if (!conn) co_return Unexpected(conn.error());
  const bool read_only = mysql_pool_read_only(pool);
  co_return MySqlClient{std::move(*conn), std::move(pool), manticore, read_only, std::make_shared<std::atomic<bool>>(false)};
}

namespace {

// Runs `job` on the client's connection on the blocking pool. Lambdas are named locals
// before each co_await: g++ 12 destroys a temporary lambda in a co_await expression twice.
template <class R, class Job>
Task<Result<R, MySqlError>> on_connection(MySqlConnHandle conn, Job job) {
  auto work = [conn, job = std::move(job)]() mutable { return job(*conn); };
  auto done = co_await core::run_blocking(std::move(work));
  if (!done) co_return Unexpected(MySqlError::other(done.error().display()));
  co_return std::move(*done);
}

// After a failure that breaks the connection, the client moves to a fresh one; the caller
// still sees the failure, or the fresh connection's failure when none could be had (the old
// connection is then kept).
Task<MySqlError> replace_after(MySqlClient& client, MySqlError failure) {
  if (!failure.breaks_connection() || client.abandoned->load()) co_return failure;
  auto fresh = co_await mysql_get_conn(client.pool);
  if (!fresh) co_return fresh.error();
  MySqlConnHandle old = std::exchange(client.conn, std::move(*fresh));
  // The old link is closed on the blocking pool: closing may still write.
  auto close = [old = std::move(old)]() mutable { old.reset(); };
  co_await core::run_blocking(std::move(close));
  co_return failure;
}

}  // namespace

Task<Result<MySqlQueryRows, MySqlError>> mysql_query_rows(MySqlClient& client, std::string sql) {
  const bool manticore = client.manticore;
  auto job = [sql = std::move(sql), manticore, read_only = client.read_only, pool = client.pool](MySqlConn& c) {
    auto body = [&] { return c.run(mysql_trim_statement(manticore, sql), true, &pool); };
    return mysql_within_read_only<MySqlQueryRows>(c, read_only, body);
  };
  auto rows = co_await on_connection<MySqlQueryRows>(client.conn, std::move(job));
  if (rows) co_return rows;
  MySqlError failure = co_await replace_after(client, std::move(rows.error()));
  co_return Unexpected(std::move(failure));
}

Task<Result<void, MySqlError>> mysql_run_transaction(MySqlClient& client, std::vector<std::string> sqls) {
  const bool manticore = client.manticore;
  auto job = [sqls = std::move(sqls), manticore, read_only = client.read_only](MySqlConn& c) -> Result<bool, MySqlError> {
    if (read_only) {
      // The guard's transaction holds the statements, and is rolled back whatever they did.
      auto body = [&]() -> Result<bool, MySqlError> {
        for (const std::string& sql : sqls)
          if (auto ran = c.run(mysql_trim_statement(manticore, sql), false); !ran) return Unexpected(ran.error());
        return true;
      };
      return mysql_within_read_only<bool>(c, true, body);
    }
    if (auto started = c.run("START TRANSACTION", false); !started) return Unexpected(started.error());
    for (const std::string& sql : sqls) {
      if (auto ran = c.run(mysql_trim_statement(manticore, sql), false); !ran) {
        // A rollback that fails says more about the connection than the statement did
        // (a lost link must lead to a fresh connection), so its error wins.
        if (auto rolled = c.run("ROLLBACK", false); !rolled) return Unexpected(rolled.error());
        return Unexpected(ran.error());
      }
    }
    if (auto committed = c.run("COMMIT", false); !committed) {
      // A refused commit may leave the transaction open; it must not outlive the call.
      (void)c.run("ROLLBACK", false);
      return Unexpected(committed.error());
    }
    return true;
  };
  auto done = co_await on_connection<bool>(client.conn, std::move(job));
  if (done) co_return Result<void, MySqlError>{};
  MySqlError failure = co_await replace_after(client, std::move(done.error()));
  co_return Unexpected(std::move(failure));
}

Task<Result<void, MySqlError>> mysql_run_statement(MySqlClient& client, std::string sql) {
  const bool manticore = client.manticore;
  auto job = [sql = std::move(sql), manticore, read_only = client.read_only](MySqlConn& c) -> Result<bool, MySqlError> {
    auto body = [&]() -> Result<bool, MySqlError> {
      auto ran = c.run(mysql_trim_statement(manticore, sql), false);
      if (!ran) return Unexpected(ran.error());
      return true;
    };
    return mysql_within_read_only<bool>(c, read_only, body);
  };
  auto done = co_await on_connection<bool>(client.conn, std::move(job));
  if (!done) co_return Unexpected(std::move(done.error()));
  co_return Result<void, MySqlError>{};
}

}  // namespace tessalune::mysql
