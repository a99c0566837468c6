// The Quenbase arm: the saved settings become the client's, and its results the layer's.
#include "database/quenbase_arm.hpp"

#include "database/client_rows.hpp"
#include "database/tunnel.hpp"

namespace tessalune::database {

namespace {

// Translates between the layer's types and the Quenbase client's: a saved configuration becomes
// shared client settings, a flat result set becomes rows, and each client error becomes a
// DatabaseError. Connecting pairs the settings with an open client in one connection object, which
// the later operations receive by value and send their statements through. Testing instead uses a
// client of its own and closes it before reading the answer.
constexpr std::size_t quenbase_index = config::kind_index(config::DatabaseKind::Quenbase);
constexpr std::uint16_t default_port = config::kind_row(config::DatabaseKind::Quenbase).default_port;
constexpr std::string_view catalogue_probe = "SELECT * FROM sqlite_master LIMIT 0;";
constexpr std::string_view version_statement = "SELECT concat('SQLite version: ', sqlite_version());";

// Takes the configuration by value so that its strings can be moved out. It must hold the Quenbase
// alternative, since std::get throws std::bad_variant_access on another one. A missing host
// becomes "localhost" and a missing port the kind's default.
std::shared_ptr<const quenbase::QuenbaseSettings> settings_of(config::ConnectionConfig config) {
  auto record = std::move(std::get<quenbase_index>(config));
  auto settings = std::make_shared<quenbase::QuenbaseSettings>();
  settings->host = record.host.value_or("localhost");
  settings->port = record.port.value_or(default_port);
  settings->path = std::move(record.path);
  settings->password = std::move(record.password);
  settings->readonly = record.readonly;
  settings->initial = std::move(record.initial);
  // Without a proxy the tunnel member keeps its default value.
  if (record.proxy) settings->tunnel = quenbase_tunnel(std::move(*record.proxy));
  return settings;
}

// Sorts connect failures by origin. Io and Proxy carry only a text, while Client carries a whole
// client error in `client`, which has to be set for that kind because it is dereferenced after the
// switch.
DatabaseError connect_error(quenbase::QuenbaseConnectError e) {
  switch (e.kind) {
    case quenbase::QuenbaseConnectError::Kind::Io: return DatabaseError::io(IoError::other(std::move(e.text)));
    case quenbase::QuenbaseConnectError::Kind::Proxy: return DatabaseError::proxy(std::move(e.text));
    case quenbase::QuenbaseConnectError::Kind::Client: break;
  }
  return DatabaseError::quenbase(std::move(*e.client));
}

// For failures after the connect. The memory limit gets its own DatabaseError so that callers can
// tell it from an error of the client or server; everything else is wrapped whole.
Unexpected<DatabaseError> failed(quenbase::QuenbaseError e) {
  if (e.kind() == quenbase::QuenbaseErrorKind::AnswerTooLarge) return Unexpected(DatabaseError::answer_too_large(e.display()));
  return Unexpected(DatabaseError::quenbase(std::move(e)));
}

// The values cut into rows and copied into the layer's encoding; a text that is not UTF-8 fails.
Result<Rows, DatabaseError> rows_of(quenbase::QuenbaseResultSet& set) {
  // The values arrive as one flat list and the column count gives the row width: 8 values under 4
  // columns make 2 rows. The values are moved out, so a set can be cut only once.
  auto rows = quenbase::quenbase_split_rows(std::move(set.values), set.columns.size());
  if (!rows) return failed(std::move(rows.error()));
  return rows_of_client_cells(std::move(*rows));
}

}  // namespace

// The first failing step decides the error. The probe's result is dropped, as only its success
// counts; the text returned is the first cell of the version query.
template <>
Task<Result<std::optional<std::string>, DatabaseError>> QuenbaseArm::test(config::ConnectionConfig config) {
  auto settings = settings_of(std::move(config));
  auto client = co_await quenbase::quenbase_connect(settings);
  if (!client) co_return Unexpected(connect_error(std::move(client.error())));
  auto probe = co_await (*client)->query(std::string(catalogue_probe));
  if (!probe) co_return failed(std::move(probe.error()));
  auto version = co_await (*client)->query(std::string(version_statement));
  if (!version) co_return failed(std::move(version.error()));
  // Closing comes before the version is decoded, so an unreadable version still leaves the session
  // closed. A failed close fails the test as well.
  auto closed = co_await (*client)->close();
  if (!closed) co_return failed(std::move(closed.error()));
  auto rows = rows_of(*version);
  if (!rows) co_return Unexpected(std::move(rows.error()));
  auto text = first_cell_text(std::move(*rows));
  if (!text) co_return Unexpected(std::move(text.error()));
  co_return std::optional<std::string>(std::move(*text));
}

template <>
Task<Result<QuenbaseArm::Connection, DatabaseError>> QuenbaseArm::connect(config::ConnectionConfig config) {
  auto settings = settings_of(std::move(config));
  auto client = co_await quenbase::quenbase_connect(settings);
  if (!client) co_return Unexpected(connect_error(std::move(client.error())));
  // The settings stay with the connection because a later reconnect needs them to open a new
  // client.
  co_return quenbase::QuenbaseConnection(std::move(settings), std::move(*client));
}

template <>
Task<Result<SqlQueryResult, DatabaseError>> QuenbaseArm::query(Connection connection, std::string sql) {
  auto set = co_await connection.query(std::move(sql));
  if (!set) co_return failed(std::move(set.error()));
  // The lock is released: the rows are cut and copied outside it.
  SqlQueryResult result;
  result.columns.reserve(set->columns.size());
  // Only the names and types are moved out. The vector keeps its length, which rows_of still needs
  // below as the row width.
  for (auto& column : set->columns) result.columns.push_back({std::move(column.name), std::move(column.type)});
  auto rows = rows_of(*set);
  if (!rows) co_return Unexpected(std::move(rows.error()));
  result.rows = std::move(*rows);
  result.rows_affected = set->rows_affected;
  // An elapsed time of 0x100000009 ms is reported as 9.
  result.duration = static_cast<std::uint32_t>(set->elapsed_ms);  // the server's time, low 32 bits
  co_return result;
}

// Runs the full query and keeps only the rows. The error is already a DatabaseError, so it passes
// on without going through failed().
template <>
Task<Result<Rows, DatabaseError>> QuenbaseArm::select(Connection connection, std::string sql) {
  auto result = co_await query(std::move(connection), std::move(sql));
  if (!result) co_return Unexpected(std::move(result.error()));
  co_return std::move(result->rows);
}

template <>
Task<Result<void, DatabaseError>> QuenbaseArm::execute(Connection connection, std::string sql) {
  auto done = co_await connection.execute(std::move(sql));
  if (!done) co_return failed(std::move(done.error()));
  co_return Result<void, DatabaseError>{};
}

// An empty list is not treated specially here: it still goes out as a batch.
template <>
Task<Result<void, DatabaseError>> QuenbaseArm::transaction(Connection connection, std::vector<std::string> statements) {
  auto done = co_await connection.batch(std::move(statements));
  if (!done) co_return failed(std::move(done.error()));
  co_return Result<void, DatabaseError>{};
}

template <>
Task<Result<void, DatabaseError>> QuenbaseArm::batch_insert(Connection connection,
                                                            batch_insert::BatchInsertStatements statements) {
  // One statement after another, each a locked exchange of its own; the first failure ends it.
  for (;;) {
    // An empty optional marks the end, so a generator with nothing to give succeeds without
    // sending anything. After a failure the earlier inserts are not undone here.
    std::optional<std::string> next = statements.next_insert_batch();
    if (!next) co_return Result<void, DatabaseError>{};
    auto done = co_await connection.execute(std::move(*next));
    if (!done) co_return failed(std::move(done.error()));
  }
}

// Awaits nothing, so it does not queue behind the exchange it is meant to end. The connection is
// held by reference and must outlive the task.
Task<void> abandon_statement(const quenbase::QuenbaseConnection& connection) {
  connection.abandon();
  co_return;
}

}  // namespace tessalune::database
