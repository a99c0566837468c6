// Until its client is part of the program, the MsSql arm opens nothing and says so.
#include "database/mssql_arm.hpp"

namespace tessalune::database {
namespace {

DatabaseError not_available() { return DatabaseError::io(IoError::other("MsSql connections are not available")); }

}  // namespace

struct MsSqlState {};

bool mssql_arm_serves(const config::ConnectionConfig& config) noexcept { return config.index() == 8; }

Task<Result<MsSqlConnection, DatabaseError>> mssql_arm_connect(config::ConnectionConfig) { co_return Unexpected(not_available()); }
Task<Result<std::optional<std::string>, DatabaseError>> mssql_arm_test(config::ConnectionConfig) {
  co_return Unexpected(not_available());
}
Task<Result<Rows, DatabaseError>> mssql_arm_select(MsSqlConnection, std::string) { co_return Unexpected(not_available()); }
Task<Result<SqlQueryResult, DatabaseError>> mssql_arm_query(MsSqlConnection, std::string) { co_return Unexpected(not_available()); }
Task<Result<void, DatabaseError>> mssql_arm_execute(MsSqlConnection, std::string) { co_return Unexpected(not_available()); }
Task<Result<void, DatabaseError>> mssql_arm_transaction(MsSqlConnection, std::vector<std::string>) {
  co_return Unexpected(not_available());
}
Task<Result<void, DatabaseError>> mssql_arm_batch_insert(MsSqlConnection, batch_insert::BatchInsertStatements) {
  co_return Unexpected(not_available());
}

}  // namespace tessalune::database
