#pragma once
// The SQLite and SQLCipher kinds as the engine layer runs them: each operation over a
// `DriverConnection`, its driver calls on the blocking pool, its failures in the SQLite
// variant of `DatabaseError` (SQLCipher included).
//
// A SQLCipher configuration always loads the `sqlcipher` driver and passes its key, even an
// empty one; a SQLite configuration loads `sqlite` and passes none.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/records.hpp"
#include "core/result.hpp"
#include "core/task.hpp"
#include "database/error.hpp"
#include "database/records.hpp"
#include "sqlite/connection.hpp"

// Every entry takes its driver source explicitly: g++ 12 frees a defaulted by-value argument of a
// coroutine twice, so a default here would crash the first caller that leaves it out.
namespace tessalune::sqlite {

// The statements of one batch insert, made one at a time; none left: nothing.
using StatementSource = std::function<std::optional<std::string>()>;

// Opens, checks the file is readable as a database, and answers "SQLite version: {}".
[[nodiscard]] Task<Result<std::string, database::DatabaseError>> sqlite_kind_test(config::SqliteConfig config,
                                                                                  dylib::DriverSource source);
// The same with the key; answers "SQLite: {}\nSQLCipher: {}".
[[nodiscard]] Task<Result<std::string, database::DatabaseError>> sqlcipher_kind_test(config::SqlCipherConfig config,
                                                                                     dylib::DriverSource source);

// The window's client for each configuration.
[[nodiscard]] Task<Result<DriverConnection, database::DatabaseError>> sqlite_kind_connect(config::SqliteConfig config,
                                                                                          dylib::DriverSource source);
[[nodiscard]] Task<Result<DriverConnection, database::DatabaseError>> sqlcipher_kind_connect(config::SqlCipherConfig config,
                                                                                             dylib::DriverSource source);

[[nodiscard]] Task<Result<database::Rows, database::DatabaseError>> sqlite_kind_select(DriverConnection connection,
                                                                                       std::string sql);
[[nodiscard]] Task<Result<void, database::DatabaseError>> sqlite_kind_execute(DriverConnection connection, std::string sql);
// One driver call: the driver runs the list as one transaction.
[[nodiscard]] Task<Result<void, database::DatabaseError>> sqlite_kind_transaction(DriverConnection connection,
                                                                                  std::vector<std::string> statements);
[[nodiscard]] Task<Result<database::SqlQueryResult, database::DatabaseError>> sqlite_kind_query(DriverConnection connection,
                                                                                                std::string sql);
// Each statement in turn, no transaction around them; the first failure stops and is returned.
[[nodiscard]] Task<Result<void, database::DatabaseError>> sqlite_kind_batch_insert(DriverConnection connection,
                                                                                   StatementSource statements);

}  // namespace tessalune::sqlite
