#pragma once
// The Postgres arm (PostgreSQL, CockroachDB, QuestDB): one session per window connection, kept
// behind a lock so that one exchange runs on it at a time.
#include <memory>
#include <string>

#include "batch-insert/lib.hpp"
#include "core/async_mutex.hpp"
#include "core/result.hpp"
#include "core/task.hpp"
#include "database/error.hpp"
#include "database/records.hpp"
#include "database/settings.hpp"
#include "pgsq/lib.hpp"

namespace tessalune::database {

// One PostgreSQL session and the lock that keeps one exchange on it at a time.
struct PostgresSession {
  explicit PostgresSession(pgsq::PgClient c) : client(std::move(c)) {}
  core::AsyncMutex lock;
  pgsq::PgClient client;
};

struct PostgresConnection {
  std::shared_ptr<PostgresSession> session;
  // The settings the session was opened with: work that needs a session of its own (a batch
  // insert) opens one from a copy of them.
  std::shared_ptr<const PgClientSettings> settings;
};

[[nodiscard]] Task<Result<Rows, DatabaseError>> postgres_select(PostgresConnection connection, std::string sql);
[[nodiscard]] Task<Result<SqlQueryResult, DatabaseError>> postgres_query(PostgresConnection connection, std::string sql);
[[nodiscard]] Task<Result<void, DatabaseError>> postgres_execute(PostgresConnection connection, std::string sql);
// Runs the batch on a second session opened from a copy of the connection's settings.
[[nodiscard]] Task<Result<void, DatabaseError>> postgres_batch_insert(PostgresConnection connection,
                                                                      batch_insert::BatchInsertStatements statements);

}  // namespace tessalune::database
