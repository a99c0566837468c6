// The key-value arm: the kind's record becomes the store's settings.
#include "database/kv_arm.hpp"

#include <fmt/format.h>

#include "kvdb/lib.hpp"

namespace tessalune::database {

namespace {

constexpr std::size_t cloudflare_index = config::kind_index(config::StoreKind::CloudflareKv);
constexpr std::size_t redis_index = config::kind_index(config::StoreKind::Redis);

DatabaseError not_available(const config::ConnectionConfig& config) {
  return DatabaseError::io(IoError::other(fmt::format("{} connections are not available", config::kind_row(config.index()).tag)));
}

// The store settings of a kind this build can open, with the connection's read-only flag.
std::optional<std::pair<kvdb::KvConfig, bool>> store_config(config::ConnectionConfig& config) {
  if (config.index() == redis_index) {
    auto& c = std::get<redis_index>(config);
    const bool readonly = c.readonly;
    return std::pair<kvdb::KvConfig, bool>(kvdb::KvConfig(std::move(c)), readonly);
  }
  if (config.index() == cloudflare_index) {
    auto& c = std::get<cloudflare_index>(config);
    const bool readonly = c.readonly;
    return std::pair<kvdb::KvConfig, bool>(kvdb::KvConfig(std::move(c)), readonly);
  }
  return std::nullopt;
}

}  // namespace

template <>
Task<Result<std::optional<std::string>, DatabaseError>> KvArm::test(config::ConnectionConfig config) {
  auto settings = store_config(config);
  if (!settings) co_return Unexpected(not_available(config));
  auto opened = co_await kvdb::kv_open(std::move(settings->first));
  if (!opened) co_return Unexpected(DatabaseError::kv(std::move(opened.error())));
  co_return std::optional<std::string>();
}

template <>
Task<Result<KvArm::Connection, DatabaseError>> KvArm::connect(config::ConnectionConfig config) {
  auto settings = store_config(config);
  if (!settings) co_return Unexpected(not_available(config));
  const bool readonly = settings->second;
  auto store = co_await kvdb::kv_connect(std::move(settings->first));
  if (!store) co_return Unexpected(DatabaseError::kv(std::move(store.error())));
  co_return KvConnection{std::shared_ptr<const kvdb::KvStore>(std::move(*store)), readonly};
}

template <>
Task<Result<Rows, DatabaseError>> KvArm::select(Connection, std::string) {
  co_return Unexpected(DatabaseError::invalid_database_type());
}

template <>
Task<Result<SqlQueryResult, DatabaseError>> KvArm::query(Connection, std::string) {
  co_return Unexpected(DatabaseError::invalid_database_type());
}

template <>
Task<Result<void, DatabaseError>> KvArm::execute(Connection, std::string) {
  co_return Unexpected(DatabaseError::invalid_database_type());
}

template <>
Task<Result<void, DatabaseError>> KvArm::transaction(Connection, std::vector<std::string>) {
  co_return Unexpected(DatabaseError::invalid_database_type());
}

template <>
Task<Result<void, DatabaseError>> KvArm::batch_insert(Connection, batch_insert::BatchInsertStatements) {
  co_return Unexpected(DatabaseError::invalid_database_type());
}

}  // namespace tessalune::database
