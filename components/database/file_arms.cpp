// The file engines' arms over the drivers' adapters.
#include "database/file_arms.hpp"

#include "duckdb/adapter.hpp"
#include "sqlite/adapter.hpp"

namespace tessalune::database {
namespace {

constexpr std::size_t sqlite_index = config::kind_index(config::DatabaseKind::Sqlite);
constexpr std::size_t sqlcipher_index = config::kind_index(config::DatabaseKind::SqlCipher);
constexpr std::size_t duckdb_index = config::kind_index(config::DatabaseKind::DuckDb);

// The adapters draw statements through a copyable callable; the batch itself is shared by its
// copies and each statement is still written just before it runs.
std::function<std::optional<std::string>()> statement_source(batch_insert::BatchInsertStatements statements) {
  auto shared = std::make_shared<batch_insert::BatchInsertStatements>(std::move(statements));
  return [shared] { return shared->next_insert_batch(); };
}

template <class T>
Result<std::optional<T>, DatabaseError> optional_answer(Result<T, DatabaseError> answer) {
  if (!answer) return Unexpected(std::move(answer.error()));
  return std::optional<T>(std::move(*answer));
}

}  // namespace

// The driver source is a named local: g++ 12 frees a defaulted coroutine argument's strings wrongly.
template <>
Task<Result<std::optional<std::string>, DatabaseError>> SqliteArm::test(config::ConnectionConfig config) {
  dylib::DriverSource source;
  if (auto* keyed = std::get_if<sqlcipher_index>(&config))
    co_return optional_answer(co_await sqlite::sqlcipher_kind_test(std::move(*keyed), std::move(source)));
  co_return optional_answer(co_await sqlite::sqlite_kind_test(std::move(std::get<sqlite_index>(config)), std::move(source)));
}

template <>
Task<Result<SqliteArm::Connection, DatabaseError>> SqliteArm::connect(config::ConnectionConfig config) {
  dylib::DriverSource source;
  if (auto* keyed = std::get_if<sqlcipher_index>(&config))
    co_return co_await sqlite::sqlcipher_kind_connect(std::move(*keyed), std::move(source));
  co_return co_await sqlite::sqlite_kind_connect(std::move(std::get<sqlite_index>(config)), std::move(source));
}

template <>
Task<Result<Rows, DatabaseError>> SqliteArm::select(Connection connection, std::string sql) {
  return sqlite::sqlite_kind_select(std::move(connection), std::move(sql));
}
template <>
Task<Result<SqlQueryResult, DatabaseError>> SqliteArm::query(Connection connection, std::string sql) {
  return sqlite::sqlite_kind_query(std::move(connection), std::move(sql));
}
template <>
Task<Result<void, DatabaseError>> SqliteArm::execute(Connection connection, std::string sql) {
  return sqlite::sqlite_kind_execute(std::move(connection), std::move(sql));
}
template <>
Task<Result<void, DatabaseError>> SqliteArm::transaction(Connection connection, std::vector<std::string> statements) {
  return sqlite::sqlite_kind_transaction(std::move(connection), std::move(statements));
}
template <>
Task<Result<void, DatabaseError>> SqliteArm::batch_insert(Connection connection, batch_insert::BatchInsertStatements statements) {
  return sqlite::sqlite_kind_batch_insert(std::move(connection), statement_source(std::move(statements)));
}

template <>
Task<Result<std::optional<std::string>, DatabaseError>> DuckDbArm::test(config::ConnectionConfig config) {
  dylib::DriverSource source;
  co_return optional_answer(co_await duckdb::duckdb_kind_test(std::move(std::get<duckdb_index>(config)), std::move(source)));
}

template <>
Task<Result<DuckDbArm::Connection, DatabaseError>> DuckDbArm::connect(config::ConnectionConfig config) {
  dylib::DriverSource source;
  co_return co_await duckdb::duckdb_kind_connect(std::move(std::get<duckdb_index>(config)), std::move(source));
}

template <>
Task<Result<Rows, DatabaseError>> DuckDbArm::select(Connection connection, std::string sql) {
  return duckdb::duckdb_kind_select(std::move(connection), std::move(sql));
}
template <>
Task<Result<SqlQueryResult, DatabaseError>> DuckDbArm::query(Connection connection, std::string sql) {
  return duckdb::duckdb_kind_query(std::move(connection), std::move(sql));
}
template <>
Task<Result<void, DatabaseError>> DuckDbArm::execute(Connection connection, std::string sql) {
  return duckdb::duckdb_kind_execute(std::move(connection), std::move(sql));
}
template <>
Task<Result<void, DatabaseError>> DuckDbArm::transaction(Connection connection, std::vector<std::string> statements) {
  return duckdb::duckdb_kind_transaction(std::move(connection), std::move(statements));
}
template <>
Task<Result<void, DatabaseError>> DuckDbArm::batch_insert(Connection connection, batch_insert::BatchInsertStatements statements) {
  return duckdb::duckdb_kind_batch_insert(std::move(connection), statement_source(std::move(statements)));
}

}  // namespace tessalune::database
