/*
 * Encodes rows into memory blocks charged to a budget and decodes them again on iteration. Writers
 * reach next_block through room or open_row when the last block is short of space; it picks the
 * size, asks the budget and moves the open row along. A refused budget sets dropped_, after which
 * writing still works but size, iteration and the block getters report nothing. Iterators hold a
 * block index and byte offsets and let ItemReader rebuild the row found there, so the rows must
 * not change while they are being walked.
 */
#include "results/rows.hpp"

#include <algorithm>
#include <stdexcept>

#include "results/limit.hpp"

namespace tessalune::results {
namespace {

constexpr std::size_t first_block = 1024;
// Caps the growth only: a row that needs more than 8 MiB still gets a block of its own size.
constexpr std::size_t largest_block = std::size_t{8} << 20;

// Reads back the items Rows wrote; the bytes are its own, so nothing is checked twice.
class ItemReader {
 public:
  explicit ItemReader(const char* at) : at_(at) {}
  [[nodiscard]] const char* position() const noexcept { return at_; }

  // Callers get the form by subtracting the first tag of a family: text tag 14 gives 14 - 13 = 1,
  // so a two-byte length follows.
  std::uint64_t count(std::uint8_t form) {
    switch (form) {
      case 0: return number<std::uint8_t>();
      case 1: return number<std::uint16_t>();
      default: return number<std::uint32_t>();
    }
  }

  CellValue cell() {
    const auto tag = number<std::uint8_t>();
    switch (tag) {
      case 0: return {};
      case 1: return CellValue(true);
      case 2: return CellValue(false);
      case 3: return CellValue(number<std::int8_t>());
      case 4: return CellValue(number<std::uint8_t>());
      case 5: return CellValue(number<std::int16_t>());
      case 6: return CellValue(number<std::uint16_t>());
      case 7: return CellValue(number<std::int32_t>());
      case 8: return CellValue(number<std::uint32_t>());
      case 9: return CellValue(number<float>());
      case 10: return CellValue(number<std::int64_t>());
      case 11: return CellValue(number<std::uint64_t>());
      case 12: return CellValue(number<double>());
      case 13:
      case 14:
      case 15: return CellValue(text(tag - 13));
      case 16:
      case 17:
      case 18: {
        const auto n = count(static_cast<std::uint8_t>(tag - 16));
        CellBytes bytes(reinterpret_cast<const std::uint8_t*>(at_), reinterpret_cast<const std::uint8_t*>(at_) + n);
        at_ += n;
        return CellValue(std::move(bytes));
      }
      case 19:
      case 20:
      case 21: {
        CellArray items(count(static_cast<std::uint8_t>(tag - 19)));
        // Each call leaves at_ just past its item, which is how nested values are found without a
        // stored byte length.
        for (auto& item : items) item = cell();
        return CellValue(std::move(items));
      }
      default: {
        CellObject members(count(static_cast<std::uint8_t>(tag - 22)));
        for (auto& member : members) {
          // A key is a text item with its own tag, hence the 13 taken off here as well.
          member.key = text(number<std::uint8_t>() - 13);
          member.value = cell();
        }
        return CellValue(std::move(members));
      }
    }
  }

  Row row() {
    Row cells(count(number<std::uint8_t>() - binary_array_tags.short_tag));
    for (auto& c : cells) c = cell();
    return cells;
  }

 private:
  template <class T>
  T number() {
    // Items are packed without alignment, so the value is copied out rather than read through a
    // cast pointer.
    T value;
    std::memcpy(&value, at_, sizeof value);
    at_ += sizeof value;
    return value;
  }
  std::string text(int form) {
    const auto n = count(static_cast<std::uint8_t>(form));
    std::string out(at_, n);
    at_ += n;
    return out;
  }

  const char* at_;
};

}  // namespace

Rows::Rows(std::initializer_list<Row> rows) {
  for (const auto& row : rows) push_back(row);
}

// Copying dropped rows takes no bytes but keeps the flag and the failure text, so the copy also
// reads as empty and fails the same way.
Rows::Rows(const Rows& other) : count_(other.count_), dropped_(other.dropped_) {
  // One block of the whole, which holds every row whole.
  if (const auto size = other.encoded_size(); size != 0) {
    blocks_.emplace_back(size);
    // A copy of rows already held: it counts, but cannot be refused.
    budget_.add(size);
    other.each_block([&](std::string_view block) { blocks_.back().put(block.data(), block.size()); });
  }
  if (other.failure_) failure_ = std::make_unique<std::string>(*other.failure_);
}

Rows& Rows::operator=(const Rows& other) {
  // The copy is complete before anything here changes, so an exception while copying leaves these
  // rows as they were.
  if (this != &other) *this = Rows(other);
  return *this;
}

BinaryBuffer& Rows::next_block(std::size_t bytes, bool carry_open_row) {
  if (dropped_) {
    // Past the limit: the reused block starts over, so the rest of the result costs nothing.
    if (blocks_.empty()) blocks_.emplace_back(std::max(first_block, bytes));
    auto& scratch = blocks_.back();
    if (scratch.capacity() < bytes) scratch = BinaryBuffer(bytes);
    scratch.truncate(0);
    row_start_ = 0;
    return scratch;
  }
  std::size_t carried = 0;
  // When open_row asks for the block, the previous row is complete and stays behind.
  if (carry_open_row && !blocks_.empty()) carried = blocks_.back().size() - row_start_;
  const std::size_t grown = blocks_.empty() ? first_block : std::min(blocks_.back().capacity() * 4, largest_block);
  // With 900 bytes of an open row in a 1024-byte block and 5000 more to write, growth offers 4096
  // but 900 + 5000 = 5900 wins.
  const std::size_t size = std::max(grown, carried + bytes);
  // The old block is still charged at this point, so moving a row needs budget for both blocks at
  // once.
  if (!budget_.take(size)) {
    // The limit's text replaces an earlier refusal, and the scratch block made below is not
    // charged.
    failure_ = std::make_unique<std::string>(budget_.failure());
    dropped_ = true;
    std::vector<BinaryBuffer>().swap(blocks_);
    budget_.release_all();
    blocks_.emplace_back(std::max(first_block * 64, bytes));
    row_start_ = 0;
    return blocks_.back();
  }
  BinaryBuffer block(size);
  if (carried != 0) {
    auto& last = blocks_.back();
    block.put(last.view().data() + row_start_, carried);
    last.truncate(row_start_);
    // A block that held nothing but the moved row is dropped rather than kept empty.
    if (row_start_ == 0) {
      budget_.release(last.capacity());
      blocks_.pop_back();
    }
  }
  if (carry_open_row) row_start_ = 0;
  blocks_.push_back(std::move(block));
  return blocks_.back();
}

void Rows::reserve(std::uint64_t rows) const {
  if (rows > binary_max_length) throw std::length_error(binary_too_long(rows));
}

void Rows::refuse(std::string message) {
  if (!failure_) failure_ = std::make_unique<std::string>(std::move(message));
  add_null();
}

void Rows::add(const CellValue& cell) {
  switch (cell.kind()) {
    case CellKind::Null: return add_null();
    case CellKind::Bool: return add_bool(cell.get<bool>());
    case CellKind::Text: return add_text(cell.get<std::string>());
    case CellKind::Blob: {
      const auto& bytes = cell.get<CellBytes>();
      return add_bytes(bytes.data(), bytes.size());
    }
    case CellKind::Array:
    case CellKind::Object: {
      std::size_t size = 0;
      encoded_cell_size(cell, size);
      auto& out = room(size);
      // Taken after room, which may have switched to another block.
      const auto before = out.size();
      if (auto written = encode_cell_value(out, cell); !written) {
        // Without the cut, the NULL from refuse would follow half an item and a reader would lose
        // its place.
        out.truncate(before);
        refuse(std::move(written.error()));
      }
      return;
    }
    default:
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            // std::visit compiles this for every alternative, and number_tag rejects other types
            // at compile time, so they must be discarded here.
            if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) add_number(v);
          },
          cell.data());
  }
}

void Rows::push_back(const Row& row) {
  open_row(row.size());
  for (const auto& cell : row) add(cell);
}

std::size_t Rows::encoded_size() const noexcept {
  std::size_t total = 0;
  // The scratch block may hold bytes, but they are no part of the result.
  if (dropped_) return total;
  for (const auto& block : blocks_) total += block.size();
  return total;
}

std::vector<std::string> Rows::take_blocks() {
  std::vector<std::string> out;
  if (!dropped_) {
    out.reserve(blocks_.size());
    for (auto& block : blocks_)
      if (block.size() != 0) out.push_back(block.take());
  }
  std::vector<BinaryBuffer>().swap(blocks_);
  count_ = 0;
  row_start_ = 0;
  budget_.release_all();
  return out;
}

// rows[3] decodes four rows; an index at or past the end gives an empty row.
Row Rows::operator[](std::size_t index) const {
  auto it = begin();
  for (std::size_t i = 0; i < index; ++i) ++it;
  return *it;
}

bool operator==(const Rows& a, const Rows& b) {
  // Equal counts are required first because std::equal gets no end for b. Decoded cells are
  // compared, so different block splits do not matter.
  if (a.size() != b.size()) return false;
  return std::equal(a.begin(), a.end(), b.begin());
}

Rows::const_iterator::const_iterator(const Rows* rows, std::size_t block) : rows_(rows), block_(block) { settle(); }

void Rows::const_iterator::settle() {
  // Past any empty block; at the end the position is (block count, 0).
  while (block_ < rows_->blocks_.size() && at_ >= rows_->blocks_[block_].size()) {
    ++block_;
    at_ = 0;
  }
  if (block_ == rows_->blocks_.size()) {
    row_.clear();
    return;
  }
  const char* base = rows_->blocks_[block_].view().data();
  ItemReader reader(base + at_);
  row_ = reader.row();
  next_ = static_cast<std::size_t>(reader.position() - base);
}

Rows::const_iterator& Rows::const_iterator::operator++() {
  // After the last row of a block next_ equals the block's size, which settle turns into the start
  // of the next block.
  at_ = next_;
  settle();
  return *this;
}

}  // namespace tessalune::results
