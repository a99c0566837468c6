#pragma once
// The key-value arm: Redis, S3 and Cloudflare Workers KV connections, each one shared KvStore
// (kvdb/store.hpp) that every copy of the window's connection holds. `test` opens a store, lists
// its namespaces and a few keys, and closes it; `connect` keeps the store. The arm has no SQL
// entry points: every SQL operation on a store answers InvalidDatabaseType (lib.hpp).
//
// The key-value steps below accept only a connection of this arm; any other answers
// "Invalid database type, NOTE: this error should not occur". A store's KvError comes back as
// the layer's key-value error, its text unchanged.
//
// A read-only connection refuses kv_set and kv_delete with the store's ReadOnly error before
// the store is called, and its console runs as read-only whatever the page asks.
//
// Stop (sql_cancel) gives up on the console lines that run, and so do closing the window and
// Reconnect: the store closes the console's connection, so the server ends a blocking command it
// ran for it. Closing and Reconnect also end the downloads and content reads that run.
#include <memory>
#include <optional>
#include <string>

#include "database/arm.hpp"
#include "kvdb/records.hpp"
#include "kvdb/store.hpp"

namespace tessalune::database {

struct KvConnection {
  std::shared_ptr<const kvdb::KvStore> store;
  bool readonly = false;  // the connection's setting: writes, deletions and writing console lines are refused
};

struct KvArm {
  using Connection = KvConnection;
  static constexpr ConnectionVariant family = ConnectionVariant::Kv;
  static Task<Result<std::optional<std::string>, DatabaseError>> test(config::ConnectionConfig config);
  static Task<Result<Connection, DatabaseError>> connect(config::ConnectionConfig config);
};

[[nodiscard]] Task<Result<CancelOutcome, DatabaseError>> cancel_statement(const KvConnection& connection);
[[nodiscard]] Task<void> abandon_statement(const KvConnection& connection);

}  // namespace tessalune::database
