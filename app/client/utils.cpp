#include "app/client/utils.hpp"

#include <openssl/rand.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>

#include "app/client/json_text.hpp"

namespace tessalune::client {

std::string new_id() {
  std::array<unsigned char, 16> bytes{};
  // OpenSSL's generator is seeded from the operating system's random source; without it no
  // id could be trusted to be unique, so a failure here is fatal rather than silently weak.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    std::fputs("tessalune: the system random source failed\n", stderr);
    std::abort();
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char hex[] = "0123456789abcdef";
  std::string id;
  id.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += hex[bytes[i] >> 4];
    id += hex[bytes[i] & 0x0F];
  }
  return id;
}

std::int64_t now_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;   // no overlong forms
      if (c == 0xED) high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;   // no overlong forms
      if (c == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
      return false;
    }
    if (n - i < length) return false;
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    if (second < low || second > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if (next < 0x80 || next > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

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
  switch (statement.column_class(column)) {
    case ValueClass::Integer: return fmt::format("integer `{}`", statement.column_int(column));
    case ValueClass::Float: return fmt::format("floating point `{}`", statement.column_double(column));
    case ValueClass::Text: {
      std::string out = "string ";
      append_json_string(out, statement.column_text(column));
      return out;
    }
    case ValueClass::Blob: return "byte array";
    case ValueClass::Null: return "null";
  }
  return {};
}

}  // namespace

Result<void, std::string> read_row(const Statement& statement, std::span<const FieldSpec> fields,
                                   std::span<FieldValue> out) {
  std::vector<bool> seen(fields.size(), false);
  const int columns = statement.column_count();
  for (int column = 0; column < columns; ++column) {
    const std::string_view name = statement.column_name(column);
    std::size_t field = 0;
    while (field < fields.size() && fields[field].name != name) ++field;
    if (field == fields.size()) continue;  // a column no field names
    if (seen[field]) return Unexpected(fmt::format("duplicate field `{}`", name));
    seen[field] = true;

    const ValueClass value_class = statement.column_class(column);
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
    return Unexpected(fmt::format("invalid type: {}, expected {}", describe_value(statement, column),
                                  expected_text(fields[field].type)));
  }
  for (std::size_t field = 0; field < fields.size(); ++field) {
    if (!seen[field] && fields[field].type != FieldType::OptionalText) {
      return Unexpected(fmt::format("missing field `{}`", fields[field].name));
    }
  }
  return {};
}

Result<void, LocalDataError> query_local_rows(Statement& statement) {
  auto row = statement.step();
  if (!row) return Unexpected(LocalDataError::database(row.error()));
  if (!*row) return Unexpected(LocalDataError::database(SqliteError::no_rows()));
  return {};
}

ChatItem ChatItem::from_fields(std::span<FieldValue> values) {
  return {std::get<std::int64_t>(values[0]), std::move(std::get<std::string>(values[1])),
          std::get<std::int64_t>(values[2]), std::get<std::int64_t>(values[3])};
}

Result<std::vector<ChatItem>, LocalDataError> read_chat_row(Statement& statement) {
  return rows_to_records<ChatItem>(statement);
}

void write_chat_item(const ChatItem& item, std::string& out) {
  out += "{\"id\":";
  out += std::to_string(item.id);
  out += ",\"name\":";
  append_json_string(out, item.name);
  out += ",\"lastMessageAt\":";
  out += std::to_string(item.last_message_at);
  out += ",\"lastAccessedAt\":";
  out += std::to_string(item.last_accessed_at);
  out += '}';
}

}  // namespace tessalune::client
