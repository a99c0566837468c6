// The Postgres arm: one simple Query per operation under the session lock, and the client's
// text cells decoded into the layer's records.
#include <chrono>

#include "database/postgres_arm.hpp"
#include "pgsq/decode.hpp"
#include "pgsq/types.hpp"

namespace tessalune::database {
namespace {

using pgsq::FieldDescription;
using PgResults = std::vector<pgsq::PgQueryResult>;

Task<Result<PgResults, DatabaseError>> run_simple_query(std::shared_ptr<PostgresSession> session, std::string sql,
                                                        std::uint32_t* duration_ms) {
  auto guard = co_await session->lock.lock();
  const auto start = std::chrono::steady_clock::now();
  auto results = co_await pgsq::pg_read_results(session->client, std::move(sql));
  if (duration_ms) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    *duration_ms = static_cast<std::uint32_t>(elapsed.count());
  }
  if (!results) co_return Unexpected(DatabaseError::postgres(std::move(results.error())));
  co_return std::move(*results);
}

// A column as the decoder reads it: built-in OIDs by number, others by the name the session
// looked up in the catalogue when it has one.
pgsq::PgColumn column_of(const FieldDescription& field, const pgsq::PgClient& client) {
  pgsq::PgColumn column{field.name, pgsq::PgTypeKnown{field.type_oid}, field.format == 0};
  if (!pgsq::pg_builtin_type_name(field.type_oid)) {
    if (auto named = client.type_names.find(field.type_oid); named != client.type_names.end())
      column.column_type = pgsq::PgTypeNamed{named->second};
  }
  return column;
}

CellValue cell_of(pgsq::CellValue value) {
  return std::visit(
      [](auto&& v) -> CellValue {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, pgsq::CellNull>) return {};
        else if constexpr (std::is_same_v<T, pgsq::CellBlob>) return CellValue(std::move(v.bytes));
        else return CellValue(std::move(v));
      },
      std::move(value));
}

Result<Rows, DatabaseError> decode_rows(const std::vector<pgsq::PgColumn>& columns, std::vector<pgsq::PgRow> raw) {
  Rows rows;
  rows.reserve(raw.size());
  for (const auto& source : raw) {
    Row row;
    row.reserve(columns.size());
    for (std::size_t i = 0; i < columns.size() && i < source.size(); ++i) {
      auto cell = pgsq::pg_decode_text_value(columns[i], source.cell(i));
      if (!cell) return Unexpected(DatabaseError::postgres_decode(std::move(cell.error())));
      row.push_back(cell_of(std::move(*cell)));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

pgsq::PgRows<FieldDescription>* first_result_set(PgResults& results) {
  for (auto& entry : results)
    if (auto* set = std::get_if<pgsq::PgRows<FieldDescription>>(&entry)) return set;
  return nullptr;
}

std::vector<pgsq::PgColumn> columns_of(const pgsq::PgRows<FieldDescription>& set, const pgsq::PgClient& client) {
  std::vector<pgsq::PgColumn> columns;
  columns.reserve(set.columns.size());
  for (const auto& field : set.columns) columns.push_back(column_of(field, client));
  return columns;
}

}  // namespace

Task<Result<Rows, DatabaseError>> postgres_select(PostgresConnection connection, std::string sql) {
  auto results = co_await run_simple_query(connection.session, std::move(sql), nullptr);
  if (!results) co_return Unexpected(std::move(results.error()));
  auto* set = first_result_set(*results);
  if (!set) co_return Rows{};
  co_return decode_rows(columns_of(*set, connection.session->client), std::move(set->rows));
}

Task<Result<SqlQueryResult, DatabaseError>> postgres_query(PostgresConnection connection, std::string sql) {
  SqlQueryResult out;
  auto results = co_await run_simple_query(connection.session, std::move(sql), &out.duration);
  if (!results) co_return Unexpected(std::move(results.error()));
  std::uint64_t affected = 0;
  for (const auto& entry : *results)
    if (auto* command = std::get_if<pgsq::PgCommand>(&entry)) affected += command->rows;
  out.rows_affected = affected;
  if (auto* set = first_result_set(*results)) {
    auto columns = columns_of(*set, connection.session->client);
    for (auto& named : pgsq::pg_type_name(columns)) out.columns.push_back({std::move(named.name), std::move(named.datatype)});
    auto rows = decode_rows(columns, std::move(set->rows));
    if (!rows) co_return Unexpected(std::move(rows.error()));
    out.rows = std::move(*rows);
  }
  co_return out;
}

Task<Result<void, DatabaseError>> postgres_execute(PostgresConnection connection, std::string sql) {
  auto results = co_await run_simple_query(connection.session, std::move(sql), nullptr);
  if (!results) co_return Unexpected(std::move(results.error()));
  co_return Result<void, DatabaseError>();
}

Task<Result<void, DatabaseError>> postgres_batch_insert(PostgresConnection, batch_insert::BatchInsertStatements) {
  co_return Unexpected(DatabaseError::io(IoError::other("batch insert is not available for this database")));
}

}  // namespace tessalune::database
