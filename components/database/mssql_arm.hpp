#pragma once
// The MsSql arm (SQL Server): opening, testing and every SQL operation of a window connection.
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

// What an open MsSql window connection holds; copies share it.
struct MsSqlState;
struct MsSqlConnection {
  std::shared_ptr<MsSqlState> state;
};

// Whether this arm serves the configuration's kind.
[[nodiscard]] bool mssql_arm_serves(const config::ConnectionConfig& config) noexcept;
[[nodiscard]] Task<Result<MsSqlConnection, DatabaseError>> mssql_arm_connect(config::ConnectionConfig config);
// The server's version text, or none.
[[nodiscard]] Task<Result<std::optional<std::string>, DatabaseError>> mssql_arm_test(config::ConnectionConfig config);

[[nodiscard]] Task<Result<Rows, DatabaseError>> mssql_arm_select(MsSqlConnection connection, std::string sql);
[[nodiscard]] Task<Result<SqlQueryResult, DatabaseError>> mssql_arm_query(MsSqlConnection connection, std::string sql);
[[nodiscard]] Task<Result<void, DatabaseError>> mssql_arm_execute(MsSqlConnection connection, std::string sql);
[[nodiscard]] Task<Result<void, DatabaseError>> mssql_arm_transaction(MsSqlConnection connection,
                                                                      std::vector<std::string> statements);
[[nodiscard]] Task<Result<void, DatabaseError>> mssql_arm_batch_insert(MsSqlConnection connection,
                                                                       batch_insert::BatchInsertStatements statements);

}  // namespace tessalune::database
