#pragma once
// The Postgres arm (PostgreSQL, CockroachDB, QuestDB): one session per window connection, kept
// behind a lock so that one exchange runs on it at a time. Every operation holds the lock from
// sending its Query until its results, type-name lookups and any re-open are complete; cells
// are decoded as the rows arrive, under the lock, so a result is never held twice. A batch
// insert holds the lock only to copy the settings and runs on a session of its own.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "batch-insert/lib.hpp"
#include "config/records.hpp"
#include "core/async_mutex.hpp"
#include "core/result.hpp"
#include "core/task.hpp"
#include "database/arm.hpp"
#include "database/error.hpp"
#include "database/records.hpp"
#include "database/settings.hpp"
#include "pgsq/lib.hpp"

namespace tessalune::database {

// Where a CancelRequest for a session's running statement goes: its server and the key the
// server gave the session.
struct PgCancelTarget {
  std::string host;
  std::uint16_t port = 0;
  pgsq::PgCancelKey key;
  std::shared_ptr<const pgsq::PgTunnel> tunnel;  // set: the session's tunnel, which carries the cancel too
};

// One PostgreSQL session and the lock that keeps one exchange on it at a time. A failed
// exchange may replace `client` in place with a re-opened session (pg_simple_query). While an
// exchange runs, `running` holds where its cancel goes, copied under the lock when it starts, so
// a cancel never reads the client an exchange may be replacing.
struct PostgresSession : LockedClient<pgsq::PgClient> {
  using LockedClient::LockedClient;
  std::mutex running_mutex;
  std::optional<PgCancelTarget> running;  // unset when idle, or when the server gave no cancel key
  std::shared_ptr<pgsq::PgLink> link;     // the running exchange's link, for abandon to cut
  bool busy = false;
  // The session's transaction status after its last exchange (ReadyForQuery's byte), readable
  // without the lock while another exchange runs.
  std::atomic<char> transaction_status{'I'};
};

struct PostgresConnection {
  std::shared_ptr<PostgresSession> session;
  // The settings the session was opened with: work that needs a session of its own (a batch
  // insert) opens one from a copy of them. May be null; the session's own settings serve then.
  std::shared_ptr<const PgClientSettings> settings;
};

// Asks the server to cancel the statement running on `connection`'s session, if any. The
// statement's own call then fails with the server's cancel error, or ends as usual when it
// finished before the request arrived.
[[nodiscard]] Task<Result<CancelOutcome, DatabaseError>> postgres_cancel(const PostgresConnection& connection);
// The arm's cancel (operations.hpp): postgres_cancel, and the same as the window closes.
[[nodiscard]] Task<Result<CancelOutcome, DatabaseError>> cancel_statement(const PostgresConnection& connection);
// As the window closes: the running statement is cancelled, and when it has not ended within
// the grace period (a server that ignores the cancel, or went silent mid-result) its link is
// shut down, so the exchange ends and the session, not re-opened, goes with its last holder.
// Returns at once; the grace runs beside.
[[nodiscard]] Task<void> abandon_statement(const PostgresConnection& connection);
inline constexpr std::chrono::milliseconds default_abandon_grace = std::chrono::seconds(3);
// Sets the grace of later abandons (tests); 0 restores the default.
void set_abandon_grace(std::chrono::milliseconds grace) noexcept;

// Whether the session was inside a transaction block after its last exchange ('T' or 'E').
[[nodiscard]] std::optional<bool> in_user_transaction(const PostgresConnection& connection);

// The settings of a PostgreSQL or CockroachDB record: postgres_client_config with the kind's
// default port, and the application name the sessions report to the server.
[[nodiscard]] Result<PgClientSettings, pgsq::PgError> postgres_tls_connector_from_pem(config::PostgresConfig config,
                                                                                      std::uint16_t default_port);

// Opens a session with `settings` and keeps them beside it. With an SSH proxy configured, every
// session of the connection runs over a tunnelled stream of its own to the configured host.
[[nodiscard]] Task<Result<PostgresConnection, DatabaseError>> postgres_connect(PgClientSettings settings);

// Connects with `settings`, runs "SELECT version();" and answers its first cell; the session is
// released before it returns.
[[nodiscard]] Task<Result<std::string, DatabaseError>> postgres_server_version(PgClientSettings settings);

// The arm's entry points: `test` answers the server's version text, a settings fault (bad PEM)
// reported before any connection. `select` keeps the rows of the first result set. `query`
// answers the first result set's columns and rows, the sum of every statement's count (a
// SELECT's included) and the milliseconds of the exchange, lookups included but not the wait
// for the lock. `execute` runs `sql` whole and drops its results; `transaction` sends the texts
// joined by line feeds in one simple query, and refuses (transaction_open) while the session is
// inside a transaction its user opened. `batch_insert` runs on a second session opened from
// a copy of the connection's settings, one statement at a time, results dropped; the first
// failure ends it and earlier rows stay, and the second session is closed whatever the outcome.
TESSALUNE_ENGINE_ARM(PostgresArm, ConnectionVariant::Postgres, PostgresConnection);

}  // namespace tessalune::database
