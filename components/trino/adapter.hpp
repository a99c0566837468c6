#pragma once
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
#include <memory>
#include <string>
#include <vector>

#include "config/records.hpp"
#include "core/async_mutex.hpp"
#include "core/result.hpp"
#include "core/task.hpp"
#include "database/error.hpp"
#include "database/records.hpp"
#include "proxy/lib.hpp"
#include "trino/client.hpp"

namespace tessalune::trino {

struct CoordinatorSession {
  explicit CoordinatorSession(StatementClient c) : client(std::move(c)) {}
  core::AsyncMutex lock;
  StatementClient client;
};

// The open connection of a window; copies share the session.
struct CoordinatorConnection {
  std::shared_ptr<CoordinatorSession> session;
};

[[nodiscard]] CoordinatorConnection coordinator_connection(StatementClient client);

// The client settings of a configuration. A configured SSH tunnel carries every connection of
// the client: each is the channel of a new SSH session to the coordinator's host and port, the
// name resolved by the SSH server, TLS still checked against the configured host.
template <class Auth>
[[nodiscard]] Result<ClientSettings, database::DatabaseError> coordinator_settings(
    const config::CoordinatorConfig<Auth>& config) {
  ClientSettings settings = client_settings(config);
  if (config.proxy) settings.connector = proxy::ssh_http_connector(std::get<config::SshProxyConfig>(*config.proxy));
  return settings;
}

// The Trino kind's entries from its configuration (presto/adapter.hpp has the Presto ones).
[[nodiscard]] Task<Result<std::string, database::DatabaseError>> trino_kind_test(config::TrinoConfig config);
[[nodiscard]] Task<Result<CoordinatorConnection, database::DatabaseError>> trino_kind_connect(config::TrinoConfig config);

// Runs the family's version statement on a client of its own and answers its first cell.
[[nodiscard]] Task<Result<std::string, database::DatabaseError>> coordinator_test(const HeaderFamily* family,
                                                                                  ClientSettings settings);
// Builds the window's client; nothing is sent.
[[nodiscard]] Task<Result<CoordinatorConnection, database::DatabaseError>> coordinator_connect(const HeaderFamily* family,
                                                                                               ClientSettings settings);

[[nodiscard]] Task<Result<database::Rows, database::DatabaseError>> coordinator_select(CoordinatorConnection connection,
                                                                                       std::string sql);
[[nodiscard]] Task<Result<database::SqlQueryResult, database::DatabaseError>> coordinator_query(CoordinatorConnection connection,
                                                                                                std::string sql);
[[nodiscard]] Task<Result<void, database::DatabaseError>> coordinator_execute(CoordinatorConnection connection, std::string sql);
// "START TRANSACTION;", the texts in order, "COMMIT;"; after the first failing text
// "ROLLBACK;", answering the text's failure, or the rollback's when that fails too. A failing
// opening or commit is answered as it is. The lock is held throughout.
[[nodiscard]] Task<Result<void, database::DatabaseError>> coordinator_transaction(CoordinatorConnection connection,
                                                                                  std::vector<std::string> statements);

// A copy of the window's client, taken under the lock, for a batch insert.
[[nodiscard]] Task<StatementClient> coordinator_client_copy(CoordinatorConnection connection);
// One batch statement on a copy of its own; its result is dropped.
[[nodiscard]] Task<Result<void, database::DatabaseError>> coordinator_run_query(StatementClient client, std::string sql);

}  // namespace tessalune::trino
