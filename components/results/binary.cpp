#include "results/binary.hpp"

#include <bit>
#include <fmt/format.h>

#include "core/populate.hpp"
#include "results/records.hpp"

namespace tessalune::results {

static_assert(std::endian::native == std::endian::little, "the encoding writes host numbers as little-endian bytes");

namespace {

// Buffers from this size on have their memory put behind them as they are made, in small pages.
// Large pages (asked for here before) made a large answer slower on machines whose free memory
// is handed back to their host: each 2 MiB page's first write waited for the host, and 256 MB of
// 1 MB values were read from PostgreSQL in 1.05 s against 0.85 s in small pages, SQLite's million
// rows 0.47 s against 0.41 s. Putting the memory behind them in one call took a further 0.08-0.11
// s off the reading of a million rows.
constexpr std::size_t populated_buffer = std::size_t{1} << 20;

// Sizes `bytes` to `capacity` without writing it: every byte up to the cursor is written
// before it is read.
void size_unwritten(std::string& bytes, std::size_t capacity) {
  bytes.resize_and_overwrite(capacity, [](char*, std::size_t n) { return n; });
  if (capacity >= populated_buffer) core::populate_pages(bytes.data(), capacity);
}

}  // namespace

std::string binary_too_long(std::uint64_t length) {
  return fmt::format("Binary result item too long: {} exceeds {}", length, binary_max_length);
}

BinaryBuffer::BinaryBuffer(std::size_t capacity) {
  size_unwritten(bytes_, capacity);
  cursor_ = bytes_.data();
  end_ = cursor_ + bytes_.size();
}

BinaryBuffer::BinaryBuffer(BinaryBuffer&& other) noexcept { *this = std::move(other); }

BinaryBuffer& BinaryBuffer::operator=(BinaryBuffer&& other) noexcept {
  // A short buffer's bytes live inside the string itself, so the cursor is carried as an offset.
  const std::size_t used = other.size();
  bytes_ = std::move(other.bytes_);
  cursor_ = bytes_.data() + used;
  end_ = bytes_.data() + bytes_.size();
  other.bytes_.clear();
  other.cursor_ = other.end_ = other.bytes_.data();
  return *this;
}

void BinaryBuffer::grow(std::size_t more) {
  const std::size_t used = size();
  const std::size_t wanted = std::max(used + more, bytes_.size() * 2 + 64);
  size_unwritten(bytes_, wanted);
  cursor_ = bytes_.data() + used;
  end_ = bytes_.data() + bytes_.size();
}

std::string BinaryBuffer::take() {
  bytes_.resize(size());
  std::string out = std::move(bytes_);
  bytes_.clear();
  cursor_ = end_ = bytes_.data();
  return out;
}

namespace {

template <class T>
void put_number(BinaryBuffer& out, std::uint8_t tag, T value) {
  char item[1 + sizeof(T)];
  item[0] = static_cast<char>(tag);
  std::memcpy(item + 1, &value, sizeof(T));
  out.put(item, sizeof item);
}

BinaryStatus write_bytes_item(BinaryBuffer& out, BinaryTags tags, const void* data, std::size_t size) {
  if (auto status = write_binary_header(out, tags, size); !status) return status;
  out.put(data, size);
  return {};
}

}  // namespace

BinaryStatus write_binary_header(BinaryBuffer& out, BinaryTags tags, std::uint64_t length) {
  if (length > binary_max_length) return Unexpected(binary_too_long(length));
  out.put_header(tags.short_tag, length);
  return {};
}

BinaryStatus write_binary_text(BinaryBuffer& out, std::string_view text) {
  return write_bytes_item(out, binary_text_tags, text.data(), text.size());
}

void write_binary_u32(BinaryBuffer& out, std::uint32_t value) { put_number(out, 8, value); }
void write_binary_u64(BinaryBuffer& out, std::uint64_t value) { put_number(out, 11, value); }

BinaryStatus encode_cell_value(BinaryBuffer& out, const CellValue& cell) {
  // The ten numeric kinds carry the kind's index plus one as their tag.
  const auto tag = static_cast<std::uint8_t>(static_cast<std::uint8_t>(cell.kind()) + 1);
  return std::visit(
      [&](const auto& v) -> BinaryStatus {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out.put(0);
        } else if constexpr (std::is_same_v<T, bool>) {
          out.put(v ? 1 : 2);
        } else if constexpr (std::is_arithmetic_v<T>) {
          put_number(out, tag, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return write_bytes_item(out, binary_text_tags, v.data(), v.size());
        } else if constexpr (std::is_same_v<T, CellBytes>) {
          return write_bytes_item(out, binary_bytes_tags, v.data(), v.size());
        } else if constexpr (std::is_same_v<T, CellArray>) {
          if (auto s = write_binary_header(out, binary_array_tags, v.size()); !s) return s;
          for (const auto& element : v)
            if (auto s = encode_cell_value(out, element); !s) return s;
        } else {
          if (auto s = write_binary_header(out, binary_map_tags, v.size()); !s) return s;
          for (const auto& member : v) {
            if (auto s = write_binary_text(out, member.key); !s) return s;
            if (auto s = encode_cell_value(out, member.value); !s) return s;
          }
        }
        return {};
      },
      cell.data());
}

void encoded_cell_size(const CellValue& cell, std::size_t& total) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, bool>) {
          total += 1;
        } else if constexpr (std::is_arithmetic_v<T>) {
          total += 1 + sizeof(T);
        } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, CellBytes>) {
          total += binary_header_size(v.size()) + v.size();
        } else if constexpr (std::is_same_v<T, CellArray>) {
          total += binary_header_size(v.size());
          for (const auto& element : v) encoded_cell_size(element, total);
        } else {
          total += binary_header_size(v.size());
          for (const auto& member : v) {
            total += binary_header_size(member.key.size()) + member.key.size();
            encoded_cell_size(member.value, total);
          }
        }
      },
      cell.data());
}

std::size_t encoded_rows_size(const Rows& rows) { return binary_header_size(rows.size()) + rows.encoded_size(); }

namespace {

std::size_t text_item_size(std::string_view text) { return binary_header_size(text.size()) + text.size(); }

BinaryStatus write_rows(BinaryBuffer& out, const Rows& rows) {
  if (const auto* failure = rows.failure()) return Unexpected(*failure);
  if (auto s = write_binary_header(out, binary_array_tags, rows.size()); !s) return s;
  rows.each_block([&](std::string_view block) { out.put(block.data(), block.size()); });
  return {};
}

}  // namespace

std::size_t encoded_query_result_size(const SqlQueryResult& result) {
  // Map header, key "columns" and the columns' array header.
  std::size_t total = 2 + text_item_size("columns") + binary_header_size(result.columns.size());
  for (const auto& column : result.columns)
    total +=
        2 + text_item_size("name") + text_item_size("datatype") + text_item_size(column.name) + text_item_size(column.datatype);
  total += text_item_size("rows") + encoded_rows_size(result.rows);
  total += text_item_size("rows_affected") + (result.rows_affected ? 9 : 1);
  total += text_item_size("duration") + 5;
  return total;
}

Result<std::string, std::string> encode_select_answer(const Rows& rows) {
  BinaryBuffer out(encoded_rows_size(rows));
  if (auto s = write_rows(out, rows); !s) return Unexpected(std::move(s.error()));
  return out.take();
}

namespace {

// The query answer up to the rows' list: the map's header, the columns and the "rows" key.
BinaryStatus write_query_head(BinaryBuffer& out, const SqlQueryResult& result) {
  if (auto s = write_binary_header(out, binary_map_tags, 4); !s) return s;
  if (auto s = write_binary_text(out, "columns"); !s) return s;
  if (auto s = write_binary_header(out, binary_array_tags, result.columns.size()); !s) return s;
  for (const auto& column : result.columns) {
    if (auto s = write_binary_header(out, binary_map_tags, 2); !s) return s;
    if (auto s = write_binary_text(out, "name"); !s) return s;
    if (auto s = write_binary_text(out, column.name); !s) return s;
    if (auto s = write_binary_text(out, "datatype"); !s) return s;
    if (auto s = write_binary_text(out, column.datatype); !s) return s;
  }
  return write_binary_text(out, "rows");
}

// What follows the rows: the count of affected rows and the duration.
BinaryStatus write_query_tail(BinaryBuffer& out, const SqlQueryResult& result) {
  if (auto s = write_binary_text(out, "rows_affected"); !s) return s;
  if (result.rows_affected)
    write_binary_u64(out, *result.rows_affected);
  else
    out.put(0);
  if (auto s = write_binary_text(out, "duration"); !s) return s;
  write_binary_u32(out, result.duration);
  return {};
}

}  // namespace

Result<std::string, std::string> encode_query_answer(const SqlQueryResult& result) {
  BinaryBuffer out(encoded_query_result_size(result));
  auto write = [&]() -> BinaryStatus {
    if (auto s = write_query_head(out, result); !s) return s;
    if (auto s = write_rows(out, result.rows); !s) return s;
    return write_query_tail(out, result);
  };
  if (auto s = write(); !s) return Unexpected(std::move(s.error()));
  return out.take();
}

Result<std::vector<std::string>, std::string> encode_query_answer_pieces(SqlQueryResult&& result) {
  if (const auto* failure = result.rows.failure()) return Unexpected(*failure);
  const std::size_t rows_size = encoded_rows_size(result.rows);
  BinaryBuffer head(encoded_query_result_size(result) - rows_size + binary_header_size(result.rows.size()));
  if (auto s = write_query_head(head, result); !s) return Unexpected(std::move(s.error()));
  if (auto s = write_binary_header(head, binary_array_tags, result.rows.size()); !s) return Unexpected(std::move(s.error()));
  BinaryBuffer tail(32);
  if (auto s = write_query_tail(tail, result); !s) return Unexpected(std::move(s.error()));
  std::vector<std::string> pieces;
  pieces.push_back(head.take());
  for (auto& block : result.rows.take_blocks()) pieces.push_back(std::move(block));
  pieces.push_back(tail.take());
  return pieces;
}

}  // namespace tessalune::results
