#pragma once
// The ClickHouse arm: one window connection is one ClickHouse client (clickhouse/) and one
// server session, behind the window's lock.
//
// `test` runs the version statement on a client of its own; `connect` builds the window's
// client and sends nothing, so an unreachable server or a wrong password shows at the first
// statement. select, query and execute hold the window's lock for one statement; a
// transaction holds it for all its statements, which run one after another with nothing around
// them (the server has no transactions over its HTTP interface) and stop at the first failure.
// A batch insert holds the lock only to copy the client; its statements then share the
// client's session, whose lock lets one request through at a time. A configured SSH tunnel
// carries every connection of the client (proxy::ssh_http_connector).
#include <memory>

#include "clickhouse/client.hpp"
#include "core/async_mutex.hpp"
#include "database/arm.hpp"
#include "database/in_flight.hpp"

namespace tessalune::database {

struct ClickHouseState {
  explicit ClickHouseState(clickhouse::ClickHouseClient c) : client(std::move(c)) {}
  core::AsyncMutex lock;
  clickhouse::ClickHouseClient client;
  std::shared_ptr<InFlight> in_flight = std::make_shared<InFlight>();  // the statements the lock lets run
};

// What an open ClickHouse window connection holds; copies share it.
struct ClickHouseConnection {
  std::shared_ptr<ClickHouseState> state;
};

// The layer's error for a client failure: the ClickHouse variant, the client's own text.
[[nodiscard]] DatabaseError clickhouse_error(clickhouse::ClickHouseError error);

TESSALUNE_ENGINE_ARM(ClickHouseArm, ConnectionVariant::ClickHouse, ClickHouseConnection);

// The arm's cancel (operations.hpp): Stop and a close abort the request in flight and send
// "KILL QUERY" for the statement's query id (each statement runs under one of ours).
[[nodiscard]] Task<Result<CancelOutcome, DatabaseError>> cancel_statement(const ClickHouseConnection& connection);
[[nodiscard]] Task<void> abandon_statement(const ClickHouseConnection& connection);

}  // namespace tessalune::database
