/*
 * Turns rows of the local store into typed values and chats into JSON, with small helpers for ids
 * and time. rows_to_records in the header steps a statement and hands each row to read_row, which
 * fills one slot per field by column name and checks storage classes without converting.
 * ChatItem::from_fields then builds the record from those slots by position, so the order of its
 * field list and the indices there must agree.
 */
#include "app/client/utils.hpp"

#include <fmt/format.h>

#include "core/random.hpp"
#include "json/declare.hpp"
#include "json/writer.hpp"

namespace tessalune::client {

std::string new_id() { return core::uuid_v4(); }

std::int64_t now_millis() { return core::unix_millis(); }

namespace {

std::string_view expected_text(FieldType type) {
  switch (type) {
    case FieldType::Integer: return "i64";
    case FieldType::Text: return "a string";
    case FieldType::Blob: return "a byte array";
    case FieldType::OptionalText: return "a string or null";
  }
  return {};
}

// How the invalid-type message names the value it found.
std::string describe_value(const Statement& statement, int column) {
  // Integers, floats and text go into the message with their value, the text escaped as JSON; a
  // blob is named by kind alone, so its bytes stay out of the error.
  switch (statement.column_class(column)) {
    case ValueClass::Integer: return fmt::format("integer `{}`", statement.column_int(column));
    case ValueClass::Float: return fmt::format("floating point `{}`", statement.column_double(column));
    case ValueClass::Text: {
      std::string out = "string ";
      json::append_escaped(out, statement.column_text(column));
      return out;
    }
    case ValueClass::Blob: return "byte array";
    case ValueClass::Null: return "null";
  }
  return {};
}

}  // namespace

Result<void, std::string> read_row(const Statement& statement, std::span<const FieldSpec> fields, std::span<FieldValue> out) {
  // Marks fields by index, apart from `out`, so that a NULL column still counts as present.
  std::vector<bool> seen(fields.size(), false);
  const int columns = statement.column_count();
  for (int column = 0; column < columns; ++column) {
    const std::string_view name = statement.column_name(column);
    std::size_t field = 0;
    while (field < fields.size() && fields[field].name != name) ++field;
    if (field == fields.size()) continue;  // a column no field names
    // Unknown columns were passed over above, so two of the same unknown name are no error; `id`
    // selected twice, as a join can do, is.
    if (seen[field]) return Unexpected(fmt::format("duplicate field `{}`", name));
    seen[field] = true;

    const ValueClass value_class = statement.column_class(column);
    // Inside this switch `continue` moves on to the next column after a stored value, while
    // `break` falls out to the type error below it.
    switch (fields[field].type) {
      case FieldType::Integer:
        if (value_class != ValueClass::Integer) break;
        out[field] = statement.column_int(column);
        continue;
      case FieldType::Text:
        if (value_class != ValueClass::Text) break;
        out[field] = statement.column_text(column);
        continue;
      case FieldType::Blob:
        if (value_class != ValueClass::Blob) break;
        out[field] = statement.column_blob(column);
        continue;
      case FieldType::OptionalText:
        if (value_class == ValueClass::Null) {
          out[field] = std::monostate{};
          continue;
        }
        if (value_class != ValueClass::Text) break;
        out[field] = statement.column_text(column);
        continue;
    }
    return Unexpected(
        fmt::format("invalid type: {}, expected {}", describe_value(statement, column), expected_text(fields[field].type)));
  }
  for (std::size_t field = 0; field < fields.size(); ++field) {
    // An absent optional passes with its slot untouched, so the caller clears `out` before each
    // row.
    if (!seen[field] && fields[field].type != FieldType::OptionalText) {
      return Unexpected(fmt::format("missing field `{}`", fields[field].name));
    }
  }
  return {};
}

Result<void, LocalDataError> query_local_rows(Statement& statement) {
  // This uses up the first step: rows_to_records called afterwards would begin with the second
  // row.
  auto row = statement.step();
  if (!row) return Unexpected(LocalDataError::database(row.error()));
  if (!*row) return Unexpected(LocalDataError::database(SqliteError::no_rows()));
  return {};
}

ChatItem ChatItem::from_fields(std::span<FieldValue> values) {
  // std::get throws if a slot holds another type; a successful read_row rules that out, as no
  // field here is optional.
  return {std::get<std::int64_t>(values[0]), std::move(std::get<std::string>(values[1])), std::get<std::int64_t>(values[2]),
          std::get<std::int64_t>(values[3])};
}

Result<std::vector<ChatItem>, LocalDataError> read_chat_row(Statement& statement) { return rows_to_records<ChatItem>(statement); }

const json::Kind& json_kind(const ChatItem*) {
  using R = ChatItem;
  static const json::RecordKind k(
      "ChatItem", {json::field<&R::id>("id", json::Presence::required, "the chat's id"),
                   json::field<&R::name>("name", json::Presence::required, "its title"),
                   json::field<&R::last_message_at>("lastMessageAt", json::Presence::required, "Unix milliseconds"),
                   json::field<&R::last_accessed_at>("lastAccessedAt", json::Presence::required, "Unix milliseconds")});
  return k.kind();
}

void write_chat_item(const ChatItem& item, std::string& out) { json::write(out, json::kind_of<ChatItem>(), &item); }

}  // namespace tessalune::client
