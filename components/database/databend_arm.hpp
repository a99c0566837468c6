#pragma once
// The Databend arm: one window connection is one Databend client (databend/) behind the
// window's lock (session_arm.hpp), held from a statement's first request to its last page.
//
// `test` runs "SELECT version();". A transaction holds the lock from BEGIN to COMMIT, with
// ROLLBACK after the first failing statement (its failure answered when it fails too). A batch
// insert runs up to 100 INSERTs at once, each on a copy of its own whose session changes stay
// with it. A configured SSH tunnel carries every connection of the client
// (proxy::ssh_http_connector).
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/async_mutex.hpp"
#include "database/session_arm.hpp"
#include "databend/client.hpp"

namespace tessalune::database {

struct DatabendState {
  explicit DatabendState(databend::DatabendClient c) : client(std::move(c)) {}
  core::AsyncMutex lock;
  databend::DatabendClient client;
  std::shared_ptr<InFlight> in_flight = std::make_shared<InFlight>();  // the statements the lock lets run
  // Where the kill of the statement the lock lets run goes, once its first reply names it.
  std::shared_ptr<databend::QueryProgress> progress = std::make_shared<databend::QueryProgress>();
};

struct DatabendFamily {
  static constexpr ConnectionVariant family = ConnectionVariant::Databend;
  using Client = databend::DatabendClient;
  using State = DatabendState;
  static constexpr config::DatabaseKind kind = config::DatabaseKind::Databend;
  static constexpr auto client_config = &databend_client_config;
  using ClientSettings = databend::ClientSettings;
  static constexpr auto client_new = &databend::client_new;
  static constexpr auto error = &DatabaseError::databend;
  // On a copy of its own, dropped with its session changes.
  static Task<Result<databend::QueryResult, DatabaseError>> run(Client client, std::string sql);
  static Task<Result<databend::QueryResult, DatabaseError>> statement(State& state, std::string sql);
  static Task<Result<void, DatabaseError>> in_session(State& state, std::vector<std::string> statements);
  static constexpr std::string_view version_statement = "SELECT version();";
  static constexpr RowsAffected affected = RowsAffected::counted;
  static constexpr std::size_t batch_statements_in_flight = 100;
};

using DatabendArm = SessionArm<DatabendFamily>;
using DatabendConnection = DatabendArm::Connection;

// The arm's cancel (operations.hpp): Stop and a close abort the request in flight and post the
// statement's kill address; a statement whose first reply has not come names none yet, and may
// still run on the server.
[[nodiscard]] Task<Result<CancelOutcome, DatabaseError>> cancel_statement(const DatabendConnection& connection);
[[nodiscard]] Task<void> abandon_statement(const DatabendConnection& connection);

}  // namespace tessalune::database
