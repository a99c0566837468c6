// Connect and test: the kind's row picks its family's arm.
#include "database/connect.hpp"

#include "core/blocking.hpp"
#include "core/runtime.hpp"
#include "database/file_arms.hpp"
#include "database/mysql_arm.hpp"
#include "dylib/library.hpp"
#include "mysql/pool.hpp"
#include "sqlite/connection.hpp"

namespace tessalune::database {

namespace {

template <class Arm>
Task<Result<DatabaseConnection, DatabaseError>> connect_with(config::ConnectionConfig config) {
  auto opened = co_await Arm::connect(std::move(config));
  if (!opened) co_return Unexpected(std::move(opened.error()));
  co_return DatabaseConnection(std::move(*opened));
}

}  // namespace

// The arm's task is made inside the family look-up and awaited after it (g++ 12 and lambdas
// that a co_await would have to keep). Every family has its arm (operations.hpp checks it), so
// the look-up always makes one.
Task<Result<DatabaseConnection, DatabaseError>> database_connect(config::ConnectionConfig config) {
  std::optional<Task<Result<DatabaseConnection, DatabaseError>>> run;
  EngineArms::with_family(config::kind_row(config).family,
                          [&]<class Arm>() { run.emplace(connect_with<Arm>(std::move(config))); });
  co_return co_await std::move(*run);
}

void prepare_connect(boost::asio::any_io_executor executor, const config::ConnectionConfig& config) {
  if (const auto* plain = std::get_if<config::kind_index(config::DatabaseKind::Sqlite)>(&config)) {
    dylib::DriverSource source;  // the arm's own (SqliteArm::connect)
    file_engines::sqlite_prepare(std::move(executor), *plain, std::move(source));
    return;
  }
  mysql_prepare(std::move(executor), config);
}

namespace {

Task<void> load_clients() {
  auto load = [] { mysql::mysql_library_load(); };  // named before the co_await (g++ 12)
  (void)co_await core::run_blocking(std::move(load));
}

Task<void> check_sqlite_driver() {
  auto check = [] { dylib::check_known_driver_ahead(sqlite::sqlite_driver_name); };  // the arm's own source
  (void)co_await core::run_blocking(std::move(check));
}

}  // namespace

void prepare_clients(boost::asio::any_io_executor executor) {
  core::spawn(executor, check_sqlite_driver());
  file_engines::ready_schema_reader(executor);
  core::spawn(std::move(executor), load_clients());
}

Task<Result<std::optional<std::string>, DatabaseError>> database_test(config::ConnectionConfig config) {
  std::optional<Task<Result<std::optional<std::string>, DatabaseError>>> run;
  EngineArms::with_family(config::kind_row(config).family, [&]<class Arm>() { run.emplace(Arm::test(std::move(config))); });
  co_return co_await std::move(*run);
}

}  // namespace tessalune::database
