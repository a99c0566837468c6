/*
 * Turns engine and command failures into the text the user reads. Factories that go through
 * `carried` look for an answer-limit failure before they wrap the client's error. `display` picks
 * fixed or prefixed texts by kind and leaves the rest to the payload. A command error hands its
 * Database kind to that same `display`, and the last function makes the result a JSON string.
 */
#include "database/error.hpp"

#include <fmt/format.h>

#include "json/writer.hpp"

namespace tessalune::database {

// Every client names its answer-limit failure AnswerTooLarge and carries the limit's text: the
// layer's own AnswerTooLarge takes that text, whichever client reported it.
template <class ClientError>
DatabaseError DatabaseError::carried(DatabaseErrorKind kind, ClientError e) {
  using Kind = decltype(e.kind());
  // The kind passed in is dropped here: an rqlite answer-limit failure ends up with kind
  // AnswerTooLarge, not Rqlite. A client whose kind enum lacks that name does not compile.
  if (e.kind() == Kind::AnswerTooLarge) return answer_too_large(e.text());
  return {kind, std::move(e)};
}

DatabaseError DatabaseError::rqlite(rqlite::RqliteError e) { return carried(DatabaseErrorKind::Rqlite, std::move(e)); }
DatabaseError DatabaseError::d1(cloudflare_d1::D1Error e) { return carried(DatabaseErrorKind::CloudflareD1, std::move(e)); }
DatabaseError DatabaseError::clickhouse(clickhouse::ClickHouseError e) {
  return carried(DatabaseErrorKind::ClickHouse, std::move(e));
}
DatabaseError DatabaseError::databend(databend::DatabendClientError e) {
  return carried(DatabaseErrorKind::Databend, std::move(e));
}
DatabaseError DatabaseError::bigquery(bigquery::BigQueryError e) { return carried(DatabaseErrorKind::BigQuery, std::move(e)); }
DatabaseError DatabaseError::databricks(databricks::DatabricksError e) {
  return carried(DatabaseErrorKind::Databricks, std::move(e));
}

std::string DatabaseError::display() const {
  switch (kind_) {
    // `std::get` throws when kind and payload disagree; the factories are what keep them paired.
    case DatabaseErrorKind::Io: return fmt::format("IO error: {}", std::get<IoError>(payload_).display());
    case DatabaseErrorKind::TaskJoin: return fmt::format("Run blocking task error: {}", std::get<Text>(payload_).text);
    case DatabaseErrorKind::InvalidDatabaseType: return "Invalid database type, NOTE: this error should not occur";
    case DatabaseErrorKind::TransactionOpen: return std::string(transaction_open_text);
    default: break;
  }
  // Every other variant shows its carried value's own text, with nothing added.
  return std::visit(
      [](const auto& carried) -> std::string {
        using T = std::decay_t<decltype(carried)>;
        // The kinds built with monostate have returned in the switch; the branch lets the visitor
        // compile for that alternative.
        if constexpr (std::is_same_v<T, std::monostate>)
          return {};
        else if constexpr (std::is_same_v<T, Text>)
          return carried.text;
        else
          return std::string(carried.display());
      },
      payload_);
}

std::string DatabaseCommandError::display() const {
  switch (kind_) {
    case DatabaseCommandErrorKind::NotConnected: return "Database not connected";
    case DatabaseCommandErrorKind::Cancelled: return "Database connection has been cancelled";
    case DatabaseCommandErrorKind::Database: return std::get<DatabaseError>(payload_).display();
    case DatabaseCommandErrorKind::Io: return std::get<IoError>(payload_).display();
    case DatabaseCommandErrorKind::Message: break;
  }
  // Only Message breaks out to here, and its factory always stores a string.
  return std::get<std::string>(payload_);
}

std::string database_command_error_to_string(DatabaseCommandError error) {
  std::string out;
  // Writes the surrounding quotes as well as the escapes.
  json::append_escaped(out, error.display());
  return out;
}

}  // namespace tessalune::database
