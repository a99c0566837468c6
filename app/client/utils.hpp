#pragma once
// Helpers of the local store: new row ids, the current time, and the row readers that turn query results into records by column name.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/client/error.hpp"
#include "app/client/sqlite.hpp"
#include "core/result.hpp"

namespace tessalune::json {
struct Kind;
}

namespace tessalune::client {

// A new row id: a random UUID version 4 (16 bytes from the operating system's random source,
// version and variant bits set) in its 36-character lower-case hyphenated form.
std::string new_id();

// The current system time in whole Unix milliseconds.
std::int64_t now_millis();

// What a record field takes from a column, by the column's storage class.
enum class FieldType {
  Integer,       // INTEGER only
  Text,          // TEXT only
  Blob,          // BLOB only
  OptionalText,  // TEXT, or NULL (or no column at all) for absent
};

struct FieldSpec {
  std::string_view name;
  FieldType type;
};

// A field's value as read: monostate for an absent optional.
using FieldValue = std::variant<std::monostate, std::int64_t, std::string, std::vector<std::uint8_t>>;

// Reads the current row of `statement` into `out` (one slot per field of `fields`): columns
// matched by name, unknown columns skipped. Fails with the row reader's message:
// "duplicate field `{}`", "invalid type: {}, expected {}" or "missing field `{}`".
[[nodiscard]] Result<void, std::string> read_row(const Statement& statement, std::span<const FieldSpec> fields,
                                                 std::span<FieldValue> out);

// A record type readable from rows declares `static constexpr std::array<FieldSpec, N> fields`
// and `static T from_fields(std::span<FieldValue>)`, the values in the order of `fields`.
template <class T>
concept RowRecord = requires(std::span<FieldValue> values) {
  { T::fields.size() } -> std::convertible_to<std::size_t>;
  { T::from_fields(values) } -> std::same_as<T>;
};

// Every remaining row of `statement` as a record, in row order. An engine error gives
// Database, a row that does not fit Deserialize; either way no record is returned.
template <RowRecord T>
[[nodiscard]] Result<std::vector<T>, LocalDataError> rows_to_records(Statement& statement) {
  std::vector<T> records;
  std::array<FieldValue, T::fields.size()> values;
  for (;;) {
    auto row = statement.step();
    if (!row) return Unexpected(LocalDataError::database(row.error()));
    if (!*row) return records;
    for (auto& value : values) value = std::monostate{};
    auto read = read_row(statement, T::fields, values);
    if (!read) return Unexpected(LocalDataError::deserialize(std::move(read.error())));
    records.push_back(T::from_fields(values));
  }
}

// Moves `statement` onto its first row: an engine error, or no row ("Query returned no rows"),
// gives Database.
[[nodiscard]] Result<void, LocalDataError> query_local_rows(Statement& statement);

// One chat in the AI assistant's chat lists.
struct ChatItem {
  std::int64_t id = 0;
  std::string name;
  std::int64_t last_message_at = 0;   // Unix milliseconds
  std::int64_t last_accessed_at = 0;  // Unix milliseconds

  static constexpr std::array<FieldSpec, 4> fields{{{"id", FieldType::Integer},
                                                    {"name", FieldType::Text},
                                                    {"last_message_at", FieldType::Integer},
                                                    {"last_accessed_at", FieldType::Integer}}};
  static ChatItem from_fields(std::span<FieldValue> values);
  bool operator==(const ChatItem&) const = default;
};

// The rows of a chat query as chat items.
[[nodiscard]] Result<std::vector<ChatItem>, LocalDataError> read_chat_row(Statement& statement);

// Written as {"id":..,"name":..,"lastMessageAt":..,"lastAccessedAt":..}.
const json::Kind& json_kind(const ChatItem*);
// Appends the chat's compact JSON to `out`.
void write_chat_item(const ChatItem& item, std::string& out);

}  // namespace tessalune::client
