#pragma once
// Rows: a result's rows held in the binary answer encoding (binary.hpp), each row an array item
// of its cells, written by the engine client as it reads them. A million-row result is then a
// few dozen blocks instead of a million vectors and millions of strings, and its answer is a
// copy of the blocks behind a header.
//
// Writing: open_row(n), then exactly n cells through the add_ calls. Blocks grow from 1 KiB to
// 8 MiB as the result does, and a row never spans two blocks: a row that outgrows its block
// moves whole into the next one.
//
// Reading: iteration decodes one row at a time into a Row; rows[i] walks from the first row,
// for tests and first rows only.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "results/binary.hpp"
#include "results/cells.hpp"
#include "results/limit.hpp"

namespace tessalune::results {

class Rows {
 public:
  class const_iterator {
   public:
    using value_type = Row;
    using difference_type = std::ptrdiff_t;
    using reference = const Row&;
    using pointer = const Row*;
    using iterator_category = std::input_iterator_tag;

    const_iterator() = default;
    const Row& operator*() const noexcept { return row_; }
    const Row* operator->() const noexcept { return &row_; }
    const_iterator& operator++();
    const_iterator operator++(int) {
      auto before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept {
      return a.block_ == b.block_ && a.at_ == b.at_;
    }

   private:
    friend class Rows;
    const_iterator(const Rows* rows, std::size_t block);
    void settle();

    const Rows* rows_ = nullptr;
    std::size_t block_ = 0;
    std::size_t at_ = 0;    // where the current row starts in its block
    std::size_t next_ = 0;  // where the following row starts
    Row row_;
  };
  using iterator = const_iterator;
  using value_type = Row;
  using size_type = std::size_t;

  Rows() = default;
  Rows(std::initializer_list<Row> rows);
  Rows(const Rows& other);
  Rows& operator=(const Rows& other);
  // Moved-from rows are empty.
  Rows(Rows&& other) noexcept { *this = std::move(other); }
  Rows& operator=(Rows&& other) noexcept {
    blocks_ = std::exchange(other.blocks_, {});
    count_ = std::exchange(other.count_, 0);
    row_start_ = std::exchange(other.row_start_, 0);
    failure_ = std::move(other.failure_);
    budget_ = std::move(other.budget_);
    dropped_ = std::exchange(other.dropped_, false);
    return *this;
  }
  ~Rows() = default;

  [[nodiscard]] std::size_t size() const noexcept { return dropped_ ? 0 : count_; }
  [[nodiscard]] bool empty() const noexcept { return size() == 0; }

  // Rows need no room ahead, since blocks never move; but a result of more rows than an answer
  // can count is refused up front with std::length_error, as a container's own limit is.
  void reserve(std::uint64_t rows) const;

  // Opens the next row; exactly `cells` cells must follow before the next open_row.
  void open_row(std::size_t cells) {
    auto& out = !blocks_.empty() && blocks_.back().available() >= 5 ? blocks_.back() : next_block(5, false);
    row_start_ = out.size();
    out.put_header(binary_array_tags.short_tag, cells);
    ++count_;
  }
  void add_null() { room(1).put(0); }
  void add_bool(bool value) { room(1).put(value ? 1 : 2); }
  // One of the ten number kinds; the tag follows from the type.
  template <class T>
  void add_number(T value) {
    char item[1 + sizeof(T)];
    item[0] = static_cast<char>(number_tag<T>());
    std::memcpy(item + 1, &value, sizeof(T));
    room(sizeof item).put(item, sizeof item);
  }
  // UTF-8 the caller has checked.
  void add_text(std::string_view text) { add_counted(binary_text_tags, text.data(), text.size()); }
  void add_bytes(const void* data, std::size_t size) { add_counted(binary_bytes_tags, data, size); }
  // The bytes of one cell item, as encode_cell_value writes it.
  void add_encoded(std::string_view item) { room(item.size()).put(item.data(), item.size()); }
  void add(const CellValue& cell);
  void push_back(const Row& row);

  // The first cell whose length the encoding cannot carry; that cell was kept as NULL, and
  // the answer of these rows fails with this text. Rows that outgrew the answer memory limit
  // (limit.hpp) fail with its text instead.
  [[nodiscard]] const std::string* failure() const noexcept { return failure_.get(); }
  // True once the rows outgrew the answer memory limit: what they held is freed, later rows
  // are written into one reused block and dropped, and the rows read as empty.
  [[nodiscard]] bool dropped() const noexcept { return dropped_; }

  // The encoded rows without their list's header, block by block.
  [[nodiscard]] std::size_t encoded_size() const noexcept;
  template <class F>
  void each_block(F&& f) const {
    if (dropped_) return;
    for (const auto& block : blocks_) f(block.view());
  }

  // The encoded rows' blocks as they are, without their list's header; the rows are left
  // empty. Dropped rows give none.
  [[nodiscard]] std::vector<std::string> take_blocks();

  [[nodiscard]] const_iterator begin() const { return {this, dropped_ ? blocks_.size() : 0}; }
  [[nodiscard]] const_iterator end() const { return {this, blocks_.size()}; }
  [[nodiscard]] Row operator[](std::size_t index) const;
  [[nodiscard]] Row front() const { return (*this)[0]; }

  friend bool operator==(const Rows& a, const Rows& b);

 private:
  // The tag of a number kind: its kind's index plus one.
  template <class T>
  static constexpr std::uint8_t number_tag() {
    if constexpr (std::is_same_v<T, std::int8_t>)
      return 3;
    else if constexpr (std::is_same_v<T, std::uint8_t>)
      return 4;
    else if constexpr (std::is_same_v<T, std::int16_t>)
      return 5;
    else if constexpr (std::is_same_v<T, std::uint16_t>)
      return 6;
    else if constexpr (std::is_same_v<T, std::int32_t>)
      return 7;
    else if constexpr (std::is_same_v<T, std::uint32_t>)
      return 8;
    else if constexpr (std::is_same_v<T, float>)
      return 9;
    else if constexpr (std::is_same_v<T, std::int64_t>)
      return 10;
    else if constexpr (std::is_same_v<T, std::uint64_t>)
      return 11;
    else {
      static_assert(std::is_same_v<T, double>, "not one of the number kinds");
      return 12;
    }
  }

  // Room for `bytes` more bytes of the open row.
  BinaryBuffer& room(std::size_t bytes) {
    if (!blocks_.empty() && blocks_.back().available() >= bytes) return blocks_.back();
    return next_block(bytes, true);
  }
  BinaryBuffer& next_block(std::size_t bytes, bool carry_open_row);
  void add_counted(BinaryTags tags, const void* data, std::size_t size) {
    if (size > binary_max_length) return refuse(binary_too_long(size));
    auto& out = room(binary_header_size(size) + size);
    out.put_header(tags.short_tag, size);
    out.put(data, size);
  }
  // Keeps the first failure and writes the cell as NULL, so the row keeps its width.
  void refuse(std::string message);

  std::vector<BinaryBuffer> blocks_;
  std::size_t count_ = 0;
  std::size_t row_start_ = 0;  // where the open row starts in the last block
  std::unique_ptr<std::string> failure_;
  AnswerBudget budget_;  // the blocks' capacity, the rows' share of the program's answer budget
  bool dropped_ = false;
};

}  // namespace tessalune::results
