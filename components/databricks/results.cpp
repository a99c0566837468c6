// Schema and row sets into columns and typed rows.
#include "databricks/results.hpp"

#include <fmt/format.h>

namespace tessalune::databricks {

namespace {

// These ids are positions in databricks_type_names. They are the only ones that change a value's
// kind on the column-wise path; under other ids a value keeps the width it arrived in.
constexpr std::int32_t tinyint_id = 1;
constexpr std::int32_t smallint_id = 2;
constexpr std::int32_t float_id = 5;

// Bits run from the lowest upwards within each byte: row 9 is bit 1 of byte 1. A row past the end
// of the bitmap counts as not null, so an empty or cut-short bitmap is valid input.
bool marked_null(const std::string& nulls, std::size_t row) {
  const std::size_t byte = row / 8;
  return byte < nulls.size() && (static_cast<std::uint8_t>(nulls[byte]) >> (row % 8) & 1) != 0;
}

// Naming the alternative by its exact type rules out a converting choice, so an 8-bit cell stays
// 8-bit. The schema is not consulted here.
DatabricksValue from_cell(ColumnValue&& cell) {
  return std::visit(
      [](auto&& v) -> DatabricksValue {
        using T = std::remove_cvref_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>)
          return std::monostate{};
        else
          return DatabricksValue(std::in_place_type<T>, std::move(v));
      },
      std::move(cell));
}

std::size_t column_size(const Column& column) {
  return std::visit(
      [](const auto& v) -> std::size_t {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(v)>, Bytes>)
          return v.values.size();
        else
          return v.size();
      },
      column.values);
}

// Appends `rows.size()` values of `column` (one to each row) by its held kind and schema type.
void append_column(std::vector<DatabricksRow>& rows, Column& column, std::optional<std::int32_t> type) {
  const std::size_t count = rows.size();
  // Adds one cell to the end of each row, so columns must be appended in order. The null bit is
  // tested first, which leaves the value stored under a null unread. Nothing checks the index: the
  // caller must have made sure that the column holds at least `count` values.
  auto fill = [&](auto&& value_at) {
    for (std::size_t r = 0; r < count; ++r) {
      if (marked_null(column.nulls, r))
        rows[r].emplace_back(std::monostate{});
      else
        rows[r].push_back(value_at(r));
    }
  };
  std::visit(
      [&](auto& values) {
        using T = std::remove_cvref_t<decltype(values)>;
        if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
          fill([&](std::size_t r) { return DatabricksValue(values[r] != 0); });
        } else if constexpr (std::is_same_v<T, std::vector<std::int32_t>>) {
          // The cast keeps the low bits: 300 becomes 44 as TINYINT, and 70000 becomes 4464 as
          // SMALLINT. An absent type equals neither id, so the value stays 32-bit.
          if (type == tinyint_id)
            fill([&](std::size_t r) { return DatabricksValue(static_cast<std::int8_t>(values[r])); });
          else if (type == smallint_id)
            fill([&](std::size_t r) { return DatabricksValue(static_cast<std::int16_t>(values[r])); });
          else
            fill([&](std::size_t r) { return DatabricksValue(values[r]); });
        } else if constexpr (std::is_same_v<T, std::vector<std::int64_t>>) {
          fill([&](std::size_t r) { return DatabricksValue(values[r]); });
        } else if constexpr (std::is_same_v<T, std::vector<double>>) {
          if (type == float_id)
            fill([&](std::size_t r) { return DatabricksValue(static_cast<float>(values[r])); });
          else
            fill([&](std::size_t r) { return DatabricksValue(values[r]); });
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          // Moves the text out, so the column can be appended only once.
          fill([&](std::size_t r) { return DatabricksValue(std::move(values[r])); });
        } else {
          fill([&](std::size_t r) { return DatabricksValue(BinaryValue{std::move(values.values[r])}); });
        }
      },
      column.values);
}

}  // namespace

std::vector<DatabricksColumn> databricks_columns_from_schema(const std::vector<ColumnDesc>& columns) {
  std::vector<DatabricksColumn> out;
  out.reserve(columns.size());
  for (const auto& desc : columns) {
    std::string type = "UNKNOWN";
    if (!desc.types.empty()) {
      if (const auto* name = std::get_if<std::string>(&desc.types.front())) {
        type = *name;
      } else {
        // As unsigned, a negative id turns into a huge one (-1 becomes 4294967295), so the single
        // bound check catches it too and gives "STRING".
        const auto id = static_cast<std::uint32_t>(std::get<std::int32_t>(desc.types.front()));
        type = id < databricks_type_names.size() ? std::string(databricks_type_names[id]) : "STRING";
      }
    }
    out.push_back({desc.name, std::move(type)});
  }
  return out;
}

Result<RowPage, DatabricksError> databricks_rows_from_row_set(const std::vector<ColumnDesc>& columns, FetchResultsResp reply) {
  // Tested before the row set, so that a failed fetch reports its own status even when it carries
  // no results.
  if (!status_passes(reply.status))
    return Unexpected(DatabricksError::status(reply.status.code, databricks_status_error(reply.status, "FetchResults failed")));
  if (!reply.results) return Unexpected(DatabricksError::operation_failed("No row set returned from fetch"));
  RowSet& set = *reply.results;
  if (!set.arrow_batches.empty())
    return Unexpected(DatabricksError::unsupported_result_format(
        "Arrow IPC result format is not supported; disable Arrow results on the cluster"));
  RowPage page;
  page.more = reply.has_more_rows.value_or(false);
  // The presence of the column list picks the layout, not its content: row-wise rows beside an
  // empty list are ignored.
  if (!set.columns) {
    page.rows.reserve(set.rows.size());
    for (auto& row : set.rows) {
      DatabricksRow out;
      out.reserve(row.size());
      for (auto& cell : row) out.push_back(from_cell(std::move(cell)));
      page.rows.push_back(std::move(out));
    }
    return page;
  }
  auto& data = *set.columns;
  // Must come before the row count, which reads the first column.
  if (data.empty()) return page;
  const std::size_t count = column_size(data.front());
  // Every column must carry a value for each row the first one counts.
  for (std::size_t p = 1; p < data.size(); ++p)
    if (const auto size = column_size(data[p]); size < count)
      return Unexpected(
          DatabricksError::operation_failed(fmt::format("Result column {} holds {} values for {} rows", p + 1, size, count)));
  // All rows exist, still empty, before the first column is appended, because append_column takes
  // its count from them.
  page.rows.resize(count);
  for (auto& row : page.rows) row.reserve(data.size());
  // Data and schema are matched by position. A column without a description, or whose first type
  // entry is a name and not an id, is appended without narrowing.
  for (std::size_t p = 0; p < data.size(); ++p) {
    std::optional<std::int32_t> type;
    if (p < columns.size() && !columns[p].types.empty())
      if (const auto* id = std::get_if<std::int32_t>(&columns[p].types.front())) type = *id;
    append_column(page.rows, data[p], type);
  }
  return page;
}

}  // namespace tessalune::databricks
