#pragma once
// BinaryResult: the byte answer of sql_select and sql_query, read by the front end. One item is a
// tag byte and what the tag says follows; every number is little-endian.
//
// | tag      | item                       | follows                                   |
// |----------|----------------------------|-------------------------------------------|
// | 0 1 2    | null, true, false          | nothing                                   |
// | 3 4      | i8, u8                     | 1 byte                                    |
// | 5 6      | i16, u16                   | 2 bytes                                   |
// | 7 8 9    | i32, u32, f32              | 4 bytes (floats as IEEE 754 bits)         |
// | 10 11 12 | i64, u64, f64              | 8 bytes                                   |
// | 13 14 15 | text short/medium/long     | 1/2/4-byte byte length, the UTF-8 bytes   |
// | 16 17 18 | bytes short/medium/long    | 1/2/4-byte length, the bytes              |
// | 19 20 21 | array short/medium/long    | 1/2/4-byte count, the items               |
// | 22 23 24 | map short/medium/long      | 1/2/4-byte count, per entry key text, item|
//
// A counted item takes the short form up to 255, medium up to 65,535, long beyond; a header is
// H(n) = 2, 3 or 5 bytes. A length beyond 4,294,967,295 cannot be carried: encoding fails with a
// message instead of writing a truncated length.
//
// sql_select answer: array of rows, each an array of its cells.
// sql_query answer: map {"columns": [{"name","datatype"}...], "rows": <as sql_select>,
// "rows_affected": u64 or null, "duration": u32}, always these four keys in this order.
//
// Each answer is sized exactly by a pre-pass over the same structure, then written into one
// buffer allocated once at that size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "results/cells.hpp"

namespace tessalune::results {

class Rows;
struct SqlQueryResult;

// The largest length or count the long form can carry.
inline constexpr std::uint64_t binary_max_length = 0xFFFFFFFFu;

// The failure text of a length beyond binary_max_length.
[[nodiscard]] std::string binary_too_long(std::uint64_t length);

// The three tags of a counted family.
struct BinaryTags {
  std::uint8_t short_tag, medium_tag, long_tag;
};
inline constexpr BinaryTags binary_text_tags{13, 14, 15};
inline constexpr BinaryTags binary_bytes_tags{16, 17, 18};
inline constexpr BinaryTags binary_array_tags{19, 20, 21};
inline constexpr BinaryTags binary_map_tags{22, 23, 24};

// A byte buffer that is written once front to back. It grows when it must, but the answers
// below size it exactly first, so it never does for them. Bytes travel as std::string because
// that is what a byte answer carries. A large buffer asks for huge pages before it is written.
class BinaryBuffer {
 public:
  explicit BinaryBuffer(std::size_t capacity);
  BinaryBuffer(const BinaryBuffer&) = delete;
  BinaryBuffer& operator=(const BinaryBuffer&) = delete;
  BinaryBuffer(BinaryBuffer&& other) noexcept;
  BinaryBuffer& operator=(BinaryBuffer&& other) noexcept;

  void put(std::uint8_t byte) {
    if (cursor_ == end_) grow(1);
    *cursor_++ = static_cast<char>(byte);
  }
  void put(const void* data, std::size_t size) {
    if (static_cast<std::size_t>(end_ - cursor_) < size) grow(size);
    if (size != 0) std::memcpy(cursor_, data, size);
    cursor_ += size;
  }
  // A counted item's tag and length in the smallest form; the length must be one the long
  // form can carry (write_binary_header checks it).
  void put_header(std::uint8_t short_tag, std::uint64_t length) {
    char header[5];
    std::size_t n;
    if (length <= 0xFF) {
      header[0] = static_cast<char>(short_tag);
      header[1] = static_cast<char>(length);
      n = 2;
    } else if (length <= 0xFFFF) {
      header[0] = static_cast<char>(short_tag + 1);
      const auto v = static_cast<std::uint16_t>(length);
      std::memcpy(header + 1, &v, 2);
      n = 3;
    } else {
      header[0] = static_cast<char>(short_tag + 2);
      const auto v = static_cast<std::uint32_t>(length);
      std::memcpy(header + 1, &v, 4);
      n = 5;
    }
    put(header, n);
  }
  [[nodiscard]] std::size_t size() const noexcept { return static_cast<std::size_t>(cursor_ - begin()); }
  [[nodiscard]] std::size_t capacity() const noexcept { return bytes_.size(); }
  [[nodiscard]] std::size_t available() const noexcept { return static_cast<std::size_t>(end_ - cursor_); }
  // The bytes written so far.
  [[nodiscard]] std::string_view view() const noexcept { return {begin(), size()}; }
  // Forgets what was written past `size` (at most size()).
  void truncate(std::size_t size) noexcept { cursor_ = bytes_.data() + size; }
  // The bytes written; the buffer is left empty.
  [[nodiscard]] std::string take();

 private:
  char* begin() noexcept { return bytes_.data(); }
  const char* begin() const noexcept { return bytes_.data(); }
  void grow(std::size_t more);
  std::string bytes_;  // its size is the capacity; bytes past the cursor are not yet written
  char* cursor_ = nullptr;
  char* end_ = nullptr;
};

// H(n): the header size of a counted item of length n.
[[nodiscard]] constexpr std::size_t binary_header_size(std::uint64_t n) noexcept { return n <= 0xFF ? 2 : n <= 0xFFFF ? 3 : 5; }

using BinaryStatus = Result<void, std::string>;

// Appends a counted item's tag and length in the smallest form; fails for a length the long
// form cannot carry.
[[nodiscard]] BinaryStatus write_binary_header(BinaryBuffer& out, BinaryTags tags, std::uint64_t length);
[[nodiscard]] BinaryStatus write_binary_text(BinaryBuffer& out, std::string_view text);
void write_binary_u32(BinaryBuffer& out, std::uint32_t value);
void write_binary_u64(BinaryBuffer& out, std::uint64_t value);
// Appends one cell's item, nested cells included.
[[nodiscard]] BinaryStatus encode_cell_value(BinaryBuffer& out, const CellValue& cell);
// Adds the exact encoded size of one cell to `total`.
void encoded_cell_size(const CellValue& cell, std::size_t& total);

// The exact sizes of the two answers. Rows are already held encoded: their answer is a copy.
[[nodiscard]] std::size_t encoded_rows_size(const Rows& rows);
[[nodiscard]] std::size_t encoded_query_result_size(const SqlQueryResult& result);

// The sql_select and sql_query answers, each in one allocation of its exact size.
[[nodiscard]] Result<std::string, std::string> encode_select_answer(const Rows& rows);
[[nodiscard]] Result<std::string, std::string> encode_query_answer(const SqlQueryResult& result);
// The sql_query answer as pieces to be sent one after another: what comes before the rows, the
// rows' own blocks moved out of `result` without a copy, and what follows them. Joined, they
// are encode_query_answer's bytes; `result` is left without rows.
[[nodiscard]] Result<std::vector<std::string>, std::string> encode_query_answer_pieces(SqlQueryResult&& result);

}  // namespace tessalune::results
