// Until its client is part of the program, the MySql arm opens nothing and says so.
#include "database/mysql_arm.hpp"

namespace tessalune::database {
namespace {

DatabaseError not_available() { return DatabaseError::io(IoError::other("MySql connections are not available")); }

}  // namespace

struct MySqlState {};

bool mysql_arm_serves(const config::ConnectionConfig& config) noexcept { return config.index() == 5 || config.index() == 6 || config.index() == 7; }

Task<Result<MySqlConnection, DatabaseError>> mysql_arm_connect(config::ConnectionConfig) { co_return Unexpected(not_available()); }
Task<Result<std::optional<std::string>, DatabaseError>> mysql_arm_test(config::ConnectionConfig) {
  co_return Unexpected(not_available());
}
Task<Result<Rows, DatabaseError>> mysql_arm_select(MySqlConnection, std::string) { co_return Unexpected(not_available()); }
Task<Result<SqlQueryResult, DatabaseError>> mysql_arm_query(MySqlConnection, std::string) { co_return Unexpected(not_available()); }
Task<Result<void, DatabaseError>> mysql_arm_execute(MySqlConnection, std::string) { co_return Unexpected(not_available()); }
Task<Result<void, DatabaseError>> mysql_arm_transaction(MySqlConnection, std::vector<std::string>) {
  co_return Unexpected(not_available());
}
Task<Result<void, DatabaseError>> mysql_arm_batch_insert(MySqlConnection, batch_insert::BatchInsertStatements) {
  co_return Unexpected(not_available());
}

}  // namespace tessalune::database
