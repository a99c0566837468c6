#pragma once
// The MySql arm (MySQL, MariaDB and Manticore Search): opening, testing and every SQL operation of a window connection.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch-insert/lib.hpp"
#include "config/connection.hpp"
#include "core/result.hpp"
#include "core/task.hpp"
#include "database/error.hpp"
#include "database/records.hpp"

namespace tessalune::database {

// What an open MySql window connection holds; copies share it.
struct MySqlState;
struct MySqlConnection {
  std::shared_ptr<MySqlState> state;
};

// Whether this arm serves the configuration's kind.
[[nodiscard]] bool mysql_arm_serves(const config::ConnectionConfig& config) noexcept;
[[nodiscard]] Task<Result<MySqlConnection, DatabaseError>> mysql_arm_connect(config::ConnectionConfig config);
// The server's version text, or none.
[[nodiscard]] Task<Result<std::optional<std::string>, DatabaseError>> mysql_arm_test(config::ConnectionConfig config);

[[nodiscard]] Task<Result<Rows, DatabaseError>> mysql_arm_select(MySqlConnection connection, std::string sql);
[[nodiscard]] Task<Result<SqlQueryResult, DatabaseError>> mysql_arm_query(MySqlConnection connection, std::string sql);
[[nodiscard]] Task<Result<void, DatabaseError>> mysql_arm_execute(MySqlConnection connection, std::string sql);
[[nodiscard]] Task<Result<void, DatabaseError>> mysql_arm_transaction(MySqlConnection connection,
                                                                  std::vector<std::string> statements);
[[nodiscard]] Task<Result<void, DatabaseError>> mysql_arm_batch_insert(MySqlConnection connection,
                                                                   batch_insert::BatchInsertStatements statements);

}  // namespace tessalune::database
