#include "presto/adapter.hpp"

namespace tessalune::presto {

using database::DatabaseError;

Task<Result<std::string, DatabaseError>> presto_kind_test(config::PrestoConfig config) {
  auto settings = trino::coordinator_settings(config);
  if (!settings) co_return Unexpected(std::move(settings.error()));
  co_return co_await trino::coordinator_test(&trino::presto_family, std::move(*settings));
}

Task<Result<PrestoConnection, DatabaseError>> presto_kind_connect(config::PrestoConfig config) {
  auto settings = trino::coordinator_settings(config);
  if (!settings) co_return Unexpected(std::move(settings.error()));
  co_return co_await trino::coordinator_connect(&trino::presto_family, std::move(*settings));
}

}  // namespace tessalune::presto
