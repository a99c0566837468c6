// The key-value arm: the kind's record becomes the store's settings.
#include "database/kv_arm.hpp"

#include "kvdb/lib.hpp"

namespace tessalune::database {

namespace {

// The store's settings and the connection's read-only flag. The arm receives only the store
// kinds' configurations, and every store kind has its settings in KvConfig; any other answers
// the error that says it should not occur.
std::optional<std::pair<kvdb::KvConfig, bool>> store_settings(config::ConnectionConfig config) {
  return std::visit(
      [](auto& settings) -> std::optional<std::pair<kvdb::KvConfig, bool>> {
        if constexpr (kvdb::is_store_settings<std::decay_t<decltype(settings)>>) {
          const bool readonly = settings.readonly;
          return std::pair{kvdb::KvConfig(std::move(settings)), readonly};
        } else {
          return std::nullopt;
        }
      },
      config);
}

}  // namespace

Task<Result<std::optional<std::string>, DatabaseError>> KvArm::test(config::ConnectionConfig config) {
  auto settings = store_settings(config);
  if (!settings) co_return Unexpected(DatabaseError::invalid_database_type());
  auto opened = co_await kvdb::kv_open(std::move(settings->first));
  if (!opened) co_return Unexpected(DatabaseError::kv(std::move(opened.error())));
  co_return std::optional<std::string>();
}

Task<Result<KvArm::Connection, DatabaseError>> KvArm::connect(config::ConnectionConfig config) {
  auto settings = store_settings(config);
  if (!settings) co_return Unexpected(DatabaseError::invalid_database_type());
  auto store = co_await kvdb::kv_connect(std::move(settings->first));
  if (!store) co_return Unexpected(DatabaseError::kv(std::move(store.error())));
  co_return KvConnection{std::shared_ptr<const kvdb::KvStore>(std::move(*store)), settings->second};
}

Task<Result<CancelOutcome, DatabaseError>> cancel_statement(const KvConnection& connection) {
  const bool ran = co_await connection.store->stop_console();
  co_return ran ? CancelOutcome::Sent : CancelOutcome::Idle;
}

Task<void> abandon_statement(const KvConnection& connection) {
  connection.store->stop_transfers();
  (void)co_await connection.store->stop_console();
}

}  // namespace tessalune::database
