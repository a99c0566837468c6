#include "database/error.hpp"

#include <fmt/format.h>

#include "json/writer.hpp"

namespace tessalune::database {

DatabaseError DatabaseError::rqlite(rqlite::RqliteError e) {
  if (e.kind == rqlite::RqliteErrorKind::AnswerTooLarge) return answer_too_large(std::move(e.text));
  return {DatabaseErrorKind::Rqlite, std::move(e)};
}

DatabaseError DatabaseError::d1(cloudflare_d1::D1Error e) {
  if (e.kind == cloudflare_d1::D1ErrorKind::AnswerTooLarge) return answer_too_large(std::move(e.text));
  return {DatabaseErrorKind::CloudflareD1, std::move(e)};
}

DatabaseError DatabaseError::clickhouse(clickhouse::ClickHouseError e) {
  if (e.kind == clickhouse::ErrorKind::AnswerTooLarge) return answer_too_large(std::move(e.text));
  return {DatabaseErrorKind::ClickHouse, std::move(e)};
}

DatabaseError DatabaseError::databend(databend::DatabendClientError e) {
  if (e.kind == databend::ErrorKind::AnswerTooLarge) return answer_too_large(std::move(e.text));
  return {DatabaseErrorKind::Databend, std::move(e)};
}

DatabaseError DatabaseError::bigquery(bigquery::BigQueryError e) {
  if (e.kind() == bigquery::BigQueryErrorKind::AnswerTooLarge) return answer_too_large(e.text());
  return {DatabaseErrorKind::BigQuery, std::move(e)};
}

DatabaseError DatabaseError::databricks(databricks::DatabricksError e) {
  if (e.kind() == databricks::DatabricksErrorKind::AnswerTooLarge) return answer_too_large(e.message());
  return {DatabaseErrorKind::Databricks, std::move(e)};
}

std::string DatabaseError::display() const {
  switch (kind_) {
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
  return std::get<std::string>(payload_);
}

std::string database_command_error_to_string(DatabaseCommandError error) {
  std::string out;
  json::append_escaped(out, error.display());
  return out;
}

}  // namespace tessalune::database
