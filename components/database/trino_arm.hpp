#pragma once
// The Trino arm: Trino and Presto coordinators, one family over the one statement-protocol
// client of trino/ (the kind's row picks the header family when the client is built).
//
// `test` runs the family's version statement on a client of its own; `connect` builds the
// window's client and sends nothing, so an unreachable server or wrong credentials show at the
// first statement. select, query and execute hold the window's lock for one statement, every
// page and retry wait included; a transaction holds it from START TRANSACTION to COMMIT or
// ROLLBACK, so no other statement of the window runs inside it. A batch insert holds the lock
// only to copy the client and runs up to 100 INSERTs at once, each on a copy of its own whose
// session changes stay with it. A configured SSH tunnel carries every connection of the client
// (proxy::ssh_http_connector).
#include <memory>
#include <string>
#include <vector>

#include "config/records.hpp"
#include "core/async_mutex.hpp"
#include "database/arm.hpp"
#include "database/in_flight.hpp"
#include "proxy/lib.hpp"
#include "trino/client.hpp"

namespace tessalune::database {

// Trino and Presto as the engine layer runs them: the window's client behind a first-come
// lock, and the operations on it. Failures come out in the family's variant of DatabaseError
// (the client error's text, no prefix).
//
// | operation    | lock                              | sends                                         |
// |--------------|-----------------------------------|-----------------------------------------------|
// | test         | none (a client of its own)        | the family's version statement                |
// | connect      | none                              | nothing: the server is first reached by a statement |
// | select, query, execute | one statement             | the text                                      |
// | transaction  | from START TRANSACTION to COMMIT or ROLLBACK | the bracketed texts                |
// | batch insert | only while copying the client     | each INSERT on a copy of its own              |
//
// A transaction keeps the lock throughout, so no other statement of the window runs inside it
// and carries its transaction id by chance. The batch's copies keep whatever session changes
// their replies make; nothing flows back into the window's client.
using CoordinatorSession = LockedClient<trino::StatementClient>;

// The open connection of a window; copies share the session.
struct CoordinatorConnection {
  std::shared_ptr<CoordinatorSession> session;
  std::shared_ptr<InFlight> in_flight = std::make_shared<InFlight>();  // what the lock lets run
  // The next page of the statement the lock lets run, where its cancel goes.
  std::shared_ptr<trino::StatementProgress> progress = std::make_shared<trino::StatementProgress>();
};

// The arm's cancel (operations.hpp): Stop and a close abort the request in flight and DELETE
// the statement's next page, which cancels it on the coordinator; a statement whose first
// reply has not come names no page yet, and may still run there.
[[nodiscard]] Task<Result<CancelOutcome, DatabaseError>> cancel_statement(const CoordinatorConnection& connection);
[[nodiscard]] Task<void> abandon_statement(const CoordinatorConnection& connection);

[[nodiscard]] CoordinatorConnection coordinator_connection(trino::StatementClient client);

// The client settings of a configuration. A configured SSH tunnel carries every connection of
// the client: each is the channel of a new SSH session to the coordinator's host and port, the
// name resolved by the SSH server, TLS still checked against the configured host.
template <class Auth>
[[nodiscard]] Result<trino::ClientSettings, DatabaseError> coordinator_settings(const config::CoordinatorConfig<Auth>& config) {
  trino::ClientSettings settings = trino::client_settings(config);
  if (config.proxy) settings.connector = proxy::ssh_http_connector(std::get<config::SshProxyConfig>(*config.proxy));
  return settings;
}

// The entries of each kind from its configuration.
[[nodiscard]] Task<Result<std::string, DatabaseError>> trino_kind_test(config::TrinoConfig config);
[[nodiscard]] Task<Result<CoordinatorConnection, DatabaseError>> trino_kind_connect(config::TrinoConfig config);
[[nodiscard]] Task<Result<std::string, DatabaseError>> presto_kind_test(config::PrestoConfig config);
[[nodiscard]] Task<Result<CoordinatorConnection, DatabaseError>> presto_kind_connect(config::PrestoConfig config);

// Runs the family's version statement on a client of its own and answers its first cell.
[[nodiscard]] Task<Result<std::string, DatabaseError>> coordinator_test(const trino::HeaderFamily* family,
                                                                        trino::ClientSettings settings);
// Builds the window's client; nothing is sent.
[[nodiscard]] Task<Result<CoordinatorConnection, DatabaseError>> coordinator_connect(const trino::HeaderFamily* family,
                                                                                     trino::ClientSettings settings);

[[nodiscard]] Task<Result<Rows, DatabaseError>> coordinator_select(CoordinatorConnection connection, std::string sql);
[[nodiscard]] Task<Result<SqlQueryResult, DatabaseError>> coordinator_query(CoordinatorConnection connection, std::string sql);
[[nodiscard]] Task<Result<void, DatabaseError>> coordinator_execute(CoordinatorConnection connection, std::string sql);
// "START TRANSACTION;", the texts in order, "COMMIT;"; after the first failing text
// "ROLLBACK;", answering the text's failure, or the rollback's when that fails too. A failing
// opening or commit is answered as it is. The lock is held throughout.
[[nodiscard]] Task<Result<void, DatabaseError>> coordinator_transaction(CoordinatorConnection connection,
                                                                        std::vector<std::string> statements);

// A copy of the window's client, taken under the lock, for a batch insert.
[[nodiscard]] Task<trino::StatementClient> coordinator_client_copy(CoordinatorConnection connection);
// One batch statement on a copy of its own; its result is dropped.
[[nodiscard]] Task<Result<void, DatabaseError>> coordinator_run_query(trino::StatementClient client, std::string sql);

// The layer's error of the family: the Trino or the Presto variant, showing the client error's
// own text.
[[nodiscard]] DatabaseError family_error(const trino::HeaderFamily& family, trino::TrinoError error);

TESSALUNE_ENGINE_ARM(TrinoArm, ConnectionVariant::Trino, CoordinatorConnection);

}  // namespace tessalune::database
