#include "database/commands.hpp"

#include "database/records.hpp"
#include "database/connect.hpp"
#include "database/postgres_arm.hpp"
#include "json/writer.hpp"
#include "config/kinds.hpp"

namespace tessalune::database {
namespace {

CommandAnswer failure(DatabaseCommandError error) { return Unexpected(database_command_error_to_string(std::move(error))); }

CommandAnswer json_null() { return std::string("null"); }

// A writer failure of the binary answer travels as the command layer's own message.
CommandAnswer bytes_or_failure(Result<std::string, std::string> encoded) {
  if (!encoded) return failure(DatabaseCommandError::message(std::move(encoded.error())));
  return std::move(*encoded);
}

// The kinds of one family quote string literals alike: the family's first kind says how.
batch_insert::LiteralStyle literal_style_of(const DatabaseConnection& connection) {
  const auto* kind = config::first_kind_of(connection_variant(connection));
  return kind ? kind->literal_style().value_or(batch_insert::LiteralStyle::standard) : batch_insert::LiteralStyle::standard;
}

}  // namespace

Task<CommandAnswer> test_command(config::ConnectionConfig config) {
  auto version = co_await database_test(std::move(config));
  if (!version) co_return failure(std::move(version.error()));
  if (!*version) co_return json_null();
  std::string out;
  json::append_escaped(out, **version);
  co_return out;
}

Task<CommandAnswer> connect_command(ConnectionStore store, std::string label, config::ConnectionConfig config) {
  auto open = [config = std::move(config)]() mutable { return database_connect(std::move(config)); };
  auto connected = co_await store.connect(std::move(label), std::move(open));
  if (!connected) co_return failure(std::move(connected.error()));
  co_return json_null();
}

Task<CommandAnswer> close_command(ConnectionStore store, std::string label) {
  co_await store.close_window_connection(std::move(label));
  co_return json_null();
}

Task<CommandAnswer> sql_select_command(ConnectionStore store, std::string label, std::string sql) {
  auto connection = co_await store.get_window_connection(std::move(label));
  if (!connection) co_return failure(std::move(connection.error()));
  auto rows = co_await database_select(std::move(*connection), std::move(sql));
  if (!rows) co_return failure(std::move(rows.error()));
  co_return bytes_or_failure(encode_select_answer(*rows));
}

Task<CommandAnswer> sql_query_command(ConnectionStore store, std::string label, std::string sql) {
  auto connection = co_await store.get_window_connection(std::move(label));
  if (!connection) co_return failure(std::move(connection.error()));
  auto result = co_await database_query(std::move(*connection), std::move(sql));
  if (!result) co_return failure(std::move(result.error()));
  co_return bytes_or_failure(encode_query_answer(*result));
}

Task<CommandAnswer> sql_cancel_command(ConnectionStore store, std::string label) {
  auto connection = co_await store.get_window_connection(std::move(label));
  if (!connection) co_return failure(std::move(connection.error()));
  Result<CancelOutcome, DatabaseError> outcome = CancelOutcome::Unsupported;
  if (const auto* postgres = std::get_if<PostgresConnection>(&*connection)) outcome = co_await postgres_cancel(*postgres);
  if (!outcome) co_return failure(std::move(outcome.error()));
  switch (*outcome) {
    case CancelOutcome::Sent: co_return std::string("\"sent\"");
    case CancelOutcome::Idle: co_return std::string("\"idle\"");
    case CancelOutcome::Unsupported: break;
  }
  co_return std::string("\"unsupported\"");
}

Task<CommandAnswer> sql_execute_command(ConnectionStore store, std::string label, std::string sql) {
  auto connection = co_await store.get_window_connection(std::move(label));
  if (!connection) co_return failure(std::move(connection.error()));
  auto done = co_await database_execute(std::move(*connection), std::move(sql));
  if (!done) co_return failure(std::move(done.error()));
  co_return json_null();
}

Task<CommandAnswer> sql_transaction_command(ConnectionStore store, std::string label, std::vector<std::string> statements) {
  auto connection = co_await store.get_window_connection(std::move(label));
  if (!connection) co_return failure(std::move(connection.error()));
  auto done = co_await database_transaction(std::move(*connection), std::move(statements));
  if (!done) co_return failure(std::move(done.error()));
  co_return json_null();
}

Task<CommandAnswer> sql_batch_insert_command(ConnectionStore store, std::string label, batch_insert::BatchInsertOptions options) {
  auto connection = co_await store.get_window_connection(std::move(label));
  if (!connection) co_return failure(std::move(connection.error()));
  const auto count = options.count;
  auto generator = batch_insert::batch_insert_generator_new(std::move(options), literal_style_of(*connection));
  if (!generator) co_return failure(DatabaseCommandError::message(std::move(generator.error())));
  batch_insert::BatchInsertStatements statements(std::move(*generator), batch_insert::INSERT_BATCH_ROWS, count);
  auto done = co_await database_batch_insert(std::move(*connection), std::move(statements));
  if (!done) co_return failure(std::move(done.error()));
  co_return json_null();
}

}  // namespace tessalune::database
