// Connect and test: the kind's row picks its family's arm.
#include "database/connect.hpp"

#include <fmt/format.h>

namespace tessalune::database {

namespace {

// What a kind without an engine client in this build answers.
DatabaseError not_available(std::string_view tag) {
  return DatabaseError::io(IoError::other(fmt::format("{} connections are not available", tag)));
}

template <class Arm>
Task<Result<DatabaseConnection, DatabaseError>> connect_with(config::ConnectionConfig config) {
  auto opened = co_await Arm::connect(std::move(config));
  if (!opened) co_return Unexpected(std::move(opened.error()));
  co_return DatabaseConnection(std::move(*opened));
}

}  // namespace

// The arm's task is made inside the family look-up and awaited after it (g++ 12 and lambdas
// that a co_await would have to keep).
Task<Result<DatabaseConnection, DatabaseError>> database_connect(config::ConnectionConfig config) {
  const auto& row = config::kind_row(config.index());
  std::optional<Task<Result<DatabaseConnection, DatabaseError>>> run;
  EngineArms::with_family(row.family, [&]<class Arm>() { run.emplace(connect_with<Arm>(std::move(config))); });
  if (!run) co_return Unexpected(not_available(row.tag));
  co_return co_await std::move(*run);
}

Task<Result<std::optional<std::string>, DatabaseError>> database_test(config::ConnectionConfig config) {
  const auto& row = config::kind_row(config.index());
  std::optional<Task<Result<std::optional<std::string>, DatabaseError>>> run;
  EngineArms::with_family(row.family, [&]<class Arm>() { run.emplace(Arm::test(std::move(config))); });
  if (!run) co_return Unexpected(not_available(row.tag));
  co_return co_await std::move(*run);
}

}  // namespace tessalune::database
