/*
 * Keeps dashboard widgets as rows of the `dashboard` table and turns a list of them into JSON. The
 * functions that change a row bind their values in the order of the statement's placeholders and
 * go through one helper; those that store a config make its text first, so a config that cannot be
 * written never reaches the store. Listing steps its own statement and passes each row to a
 * tolerant reader, which notes misfits in `broken` so that one bad number or config does not hide
 * the other widgets. Nothing is remembered between calls: the rows are the only state.
 */
#include "app/widget/dashboard.hpp"

#include <array>
#include <limits>

#include "app/client/client.hpp"
#include "app/client/sqlite.hpp"
#include "app/client/utils.hpp"
#include "json/declare.hpp"
#include "json/error.hpp"
#include "json/writer.hpp"

namespace tessalune::widget {

using client::LocalDataError;
using client::Param;
using client::Statement;
using client::ValueClass;

namespace {

// The placeholders are filled by position from the array in create_widget, so the two must change
// together. Naming the columns keeps the statement independent of the table's own column order.
constexpr std::string_view insert_sql =
    "INSERT INTO dashboard (wid, cid, width, height, x, y, config) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
// Sorting by the squared distance gives the same order as the distance itself, without a root:
// (10, 0) gives 100 and precedes (8, 8) with 128. For the largest u32 values the sum exceeds i64,
// where SQLite goes on in floating point. The selected names must match column_names, because rows
// are read by name.
constexpr std::string_view list_sql =
    "SELECT wid, width, height, x, y, config FROM dashboard WHERE cid = ?1 ORDER BY (x * x + y * y) ASC";
// In this and the next two statements the new values come first and the wid last; the parameter
// arrays of the update functions rely on that.
constexpr std::string_view position_sql = "UPDATE dashboard SET x = ?1, y = ?2 WHERE wid = ?3";
constexpr std::string_view size_sql = "UPDATE dashboard SET width = ?1, height = ?2 WHERE wid = ?3";
constexpr std::string_view config_sql = "UPDATE dashboard SET config = ?1 WHERE wid = ?2";
constexpr std::string_view delete_sql = "DELETE FROM dashboard WHERE wid = ?1";

// u32 values widen to i64 without a sign, so stored sizes and positions are never negative.
std::int64_t wide(std::uint32_t v) { return static_cast<std::int64_t>(v); }

// The outcome of a successful statement is not looked at, which is why a wid that matches no row
// still counts as success. The text parameters are views, so the caller's strings must live until
// this returns.
Result<void, LocalDataError> execute(client::Client& client, std::string_view sql, std::span<const Param> params) {
  // Kept in a named variable so that the access lasts until the statement has run.
  auto access = client.access();
  auto done = access.connection().execute(sql, params);
  if (!done) return Unexpected(LocalDataError::database(done.error()));
  return {};
}

// How a row reader names a column value that does not fit, in the JSON reader's wording.
std::string found_in_column(const Statement& statement, int column) {
  // An integer 5 reads "integer `5`". Blob and NULL are worded differently in read_widget_config,
  // so the two switches cannot share their text without changing messages.
  switch (statement.column_class(column)) {
    case ValueClass::Integer: return json::found_text(json::Value(statement.column_int(column)));
    case ValueClass::Float: return json::found_text(json::Value(statement.column_double(column)));
    case ValueClass::Text: return json::found_text(json::Value(statement.column_text(column)));
    case ValueClass::Blob: return "byte array";
    case ValueClass::Null: return "null";
  }
  return {};
}

// The columns of one list row, by name; config is kept as its column index.
enum Column : std::size_t { wid_column, width_column, height_column, x_column, y_column, config_column };
// The position of each name must equal its Column enumerator: the index found here is compared
// with the enumerators and also picks the slot that is filled.
constexpr std::array<std::string_view, 6> column_names = {"wid", "width", "height", "x", "y", "config"};

// A u32 column's value, or the reason it is none together with the nearest value in range (0
// for a value that is no integer), by which a broken widget is still placed on the canvas.
struct U32Read {
  // Usable even when `fault` is set, since it then holds the replacement value.
  std::uint32_t value = 0;
  std::optional<std::string> fault;
};

// The class is tested before the number is fetched, so a stored 2.5 or 'a' is reported as a fault
// and not converted to some integer.
U32Read read_u32(const Statement& statement, int column) {
  if (statement.column_class(column) != ValueClass::Integer)
    return {0, json::msg::invalid_type(found_in_column(statement, column), "u32")};
  constexpr std::int64_t most = std::numeric_limits<std::uint32_t>::max();
  const std::int64_t v = statement.column_int(column);
  // The range is tested in 64 bits, before narrowing: 4294967296 would narrow to 0, but is brought
  // to 4294967295 here, and -5 becomes 0.
  if (v < 0 || v > most)
    return {v < 0 ? 0u : static_cast<std::uint32_t>(most), json::msg::invalid_value(found_in_column(statement, column), "u32")};
  return {static_cast<std::uint32_t>(v), std::nullopt};
}

// Appends to the faults already noted, so a row with two of them reads "width: ...; config: ...",
// in the order of the calls.
void add_fault(std::optional<std::string>& broken, std::string_view column, std::string_view fault) {
  std::string text = broken ? *broken + "; " : std::string();
  text += column;
  text += ": ";
  text += fault;
  broken = std::move(text);
}

// Fails only for a missing or repeated column or a wid that is not text. A misfit in any other
// column is noted in `broken` and a replacement value is used.
Result<WidgetItemResult, std::string> read_item(const Statement& statement) {
  WidgetItemResult item;
  std::array<bool, column_names.size()> seen{};
  // Stays -1 until the config column is met; the check for missing fields returns before a -1
  // could be used as a column.
  int config_at = -1;
  for (int column = 0; column < statement.column_count(); ++column) {
    std::size_t field = 0;
    while (field < column_names.size() && column_names[field] != statement.column_name(column)) ++field;
    // Columns with an unknown name are skipped, so selecting more of them does not break the
    // reader.
    if (field == column_names.size()) continue;
    if (seen[field]) return Unexpected(json::msg::duplicate_field(column_names[field]));
    seen[field] = true;
    if (field == wid_column) {
      if (statement.column_class(column) != ValueClass::Text)
        return Unexpected(json::msg::invalid_type(found_in_column(statement, column), "a string"));
      item.wid = statement.column_text(column);
    } else if (field == config_column) {
      // Only the place is noted here. Reading the config after the loop puts its fault behind
      // those of the numbers, whatever the column order.
      config_at = column;
    } else {
      auto v = read_u32(statement, column);
      if (v.fault) add_fault(item.broken, column_names[field], *v.fault);
      // Indexed by Column. The null entry stands for wid, and config would lie past the end; both
      // are handled in the branches above, so only 1 to 4 get here.
      std::uint32_t* slots[] = {nullptr, &item.width, &item.height, &item.x, &item.y};
      *slots[field] = v.value;
    }
  }
  // Must come before the config is read, since it proves that config_at was set.
  for (std::size_t field = 0; field < column_names.size(); ++field)
    if (!seen[field]) return Unexpected(json::msg::missing_field(column_names[field]));
  // A config that does not read is listed as broken with the default one in its place; the row is
  // left as stored, and the page never writes the default back over it.
  auto config = read_widget_config(statement, config_at);
  if (config)
    item.config = std::move(*config);
  else
    add_fault(item.broken, "config", config.error().display());
  return item;
}

}  // namespace

Result<std::string, LocalDataError> create_widget(client::Client& client, std::string_view cid, std::uint32_t width,
                                                  std::uint32_t height, std::uint32_t x, std::uint32_t y,
                                                  const WidgetConfig& config) {
  // A config that cannot be written is refused: storing an empty text in its place would lose it.
  auto text = widget_config_to_json(config);
  if (!text) return Unexpected(LocalDataError::deserialize_json(std::move(text.error())));
  // The id is made here and not by the database, so it can be returned without asking the store
  // again.
  std::string wid = client::new_id();
  // The views point into `wid` and `*text`, both of which outlive the call below.
  const Param params[] = {std::string_view(wid), cid, wide(width), wide(height), wide(x), wide(y), std::string_view(*text)};
  if (auto done = execute(client, insert_sql, params); !done) return Unexpected(std::move(done.error()));
  return wid;
}

Result<std::vector<WidgetItemResult>, LocalDataError> widget_list(client::Client& client, std::string_view cid) {
  // Declared before the statement and so released after it: the statement steps on this connection
  // until the last row is read.
  auto access = client.access();
  const Param params[] = {cid};
  auto statement = access.connection().prepare(list_sql, params);
  if (!statement) return Unexpected(LocalDataError::database(statement.error()));
  std::vector<WidgetItemResult> items;
  // Each step yields an error, false after the last row, or true with a row to read. An error at
  // any row discards the items gathered so far.
  for (;;) {
    auto row = statement->step();
    if (!row) return Unexpected(LocalDataError::database(row.error()));
    if (!*row) return items;
    auto item = read_item(*statement);
    if (!item) return Unexpected(LocalDataError::deserialize(std::move(item.error())));
    items.push_back(std::move(*item));
  }
}

Result<void, LocalDataError> update_widget_position(client::Client& client, std::string_view wid, std::uint32_t x,
                                                    std::uint32_t y) {
  // Only x and y are written, so a widget listed as broken can be moved without touching its
  // stored config.
  const Param params[] = {wide(x), wide(y), wid};
  return execute(client, position_sql, params);
}

Result<void, LocalDataError> update_widget_size(client::Client& client, std::string_view wid, std::uint32_t width,
                                                std::uint32_t height) {
  const Param params[] = {wide(width), wide(height), wid};
  return execute(client, size_sql, params);
}

Result<void, LocalDataError> update_widget_config(client::Client& client, std::string_view wid, const WidgetConfig& config) {
  // Converted before the statement runs: on failure the function returns with the stored config
  // untouched.
  auto text = widget_config_to_json(config);
  if (!text) return Unexpected(LocalDataError::deserialize_json(std::move(text.error())));
  const Param params[] = {std::string_view(*text), wid};
  return execute(client, config_sql, params);
}

Result<void, LocalDataError> delete_widget(client::Client& client, std::string_view wid) {
  const Param params[] = {wid};
  return execute(client, delete_sql, params);
}

// Only text goes on to the JSON reader. Every other class is refused by its kind alone, so a blob
// fails even if its bytes would read as JSON.
Result<WidgetConfig, json::ReadError> read_widget_config(const Statement& statement, int column) {
  std::string found;
  switch (statement.column_class(column)) {
    case ValueClass::Text: return read_widget_config_text(statement.column_text(column));
    case ValueClass::Integer: found = json::found_text(json::Value(statement.column_int(column))); break;
    case ValueClass::Float: found = json::found_text(json::Value(statement.column_double(column))); break;
    case ValueClass::Blob: found = "sequence"; break;
    case ValueClass::Null: found = "Option value"; break;
  }
  return Unexpected(json::ReadError{json::msg::invalid_type(found, "a string")});
}

// The pointer only selects this overload and is not read. The description is built at the first
// call and, being static, stays valid for every later use of the returned reference.
const json::Kind& json_kind(const WidgetItemResult*) {
  using R = WidgetItemResult;
  static const json::RecordKind k(
      "WidgetItemResult",
      {json::field<&R::wid>("wid", json::Presence::required, "the widget's id"),
       json::field<&R::width>("width", json::Presence::required, "its width on the dashboard"),
       json::field<&R::height>("height", json::Presence::required, "its height on the dashboard"),
       json::field<&R::x>("x", json::Presence::required, "its left edge on the dashboard"),
       json::field<&R::y>("y", json::Presence::required, "its top edge on the dashboard"),
       json::field<&R::config>("config", json::Presence::required, "what it shows and how"),
       json::field<&R::broken>("broken", json::Presence::optional, "why the stored row does not read; null when it does")});
  return k.kind();
}

Result<std::string, LocalDataError> write_widget_list(std::span<const WidgetItemResult> items) {
  // The record writer cannot fail, so a config it must not write is looked for first.
  for (const auto& item : items) {
    // All configs are checked before the first byte is written, so a failure at the last item
    // leaves no half-written array behind.
    if (auto checked = check_widget_config(item.config); !checked)
      return Unexpected(LocalDataError::deserialize_json(std::move(checked.error())));
  }
  std::string out;
  json::Writer w(out);
  // Opened and closed outside the loop, so an empty list still gives "[]".
  w.begin_array();
  for (const auto& item : items) json::write(w, json::kind_of<WidgetItemResult>(), &item);
  w.end_array();
  return out;
}

}  // namespace tessalune::widget
