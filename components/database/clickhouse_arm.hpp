#pragma once
// The ClickHouse arm: one window connection is one ClickHouse client (clickhouse/) and one
// server session, behind the window's lock (session_arm.hpp).
//
// `test` runs the version statement. A transaction's statements run one after another with
// nothing around them (the server has no transactions over its HTTP interface) and stop at the
// first failure. A batch's statements share the copied client's session, whose lock lets one
// request through at a time. A configured SSH tunnel carries every connection of the client
// (proxy::ssh_http_connector).
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "clickhouse/client.hpp"
#include "core/async_mutex.hpp"
#include "database/session_arm.hpp"

namespace tessalune::database {

struct ClickHouseState {
  explicit ClickHouseState(clickhouse::ClickHouseClient c) : client(std::move(c)) {}
  core::AsyncMutex lock;
  clickhouse::ClickHouseClient client;
  std::shared_ptr<InFlight> in_flight = std::make_shared<InFlight>();  // the statements the lock lets run
};

struct ClickHouseFamily {
  static constexpr ConnectionVariant family = ConnectionVariant::ClickHouse;
  using Client = clickhouse::ClickHouseClient;
  using State = ClickHouseState;
  static constexpr config::DatabaseKind kind = config::DatabaseKind::ClickHouse;
  static constexpr auto client_config = &clickhouse_client_config;
  using ClientSettings = clickhouse::ClientSettings;
  static constexpr auto client_new = &clickhouse::client_new;
  static constexpr auto error = &DatabaseError::clickhouse;
  static Task<Result<clickhouse::QueryResult, DatabaseError>> run(Client client, std::string sql);
  // Each statement runs under a query id of ours, by which Stop kills it.
  static Task<Result<clickhouse::QueryResult, DatabaseError>> statement(State& state, std::string sql);
  static Task<Result<void, DatabaseError>> in_session(State& state, std::vector<std::string> statements);
  static constexpr std::string_view version_statement = "SELECT concat('ClickHouse version: ', version());";
  // The server reports no count of changed rows.
  static constexpr RowsAffected affected = RowsAffected::uncounted;
  // The session lets one through at a time; the others wait their turn without holding the window.
  static constexpr std::size_t batch_statements_in_flight = 100;
};

using ClickHouseArm = SessionArm<ClickHouseFamily>;
using ClickHouseConnection = ClickHouseArm::Connection;

// The arm's cancel (operations.hpp): Stop and a close abort the request in flight and send
// "KILL QUERY" for the statement's query id.
[[nodiscard]] Task<Result<CancelOutcome, DatabaseError>> cancel_statement(const ClickHouseConnection& connection);
[[nodiscard]] Task<void> abandon_statement(const ClickHouseConnection& connection);

}  // namespace tessalune::database
