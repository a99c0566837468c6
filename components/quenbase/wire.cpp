/*
 * Encodes integers, byte strings and requests into the stream's write buffer, and parses statuses
 * and result sets back out of its read buffer. The larger readers are built from the varint and
 * byte-string readers, so the position in the stream is the state they share, and the first
 * failure is returned at once without searching for the end of the reply. A query's reply is read
 * as a status first and, after success, as columns, values and two closing counters. Values come
 * out as one flat list, which quenbase_split_rows later cuts into rows and checks for UTF-8.
 */
#include "quenbase/wire.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "results/limit.hpp"

namespace tessalune::quenbase {

namespace {

using Done = Result<void, QuenbaseError>;

// `what` brings its own article and "of", so a declared 40000 columns reads "a column count of
// 40000 is above the limit of 32767".
QuenbaseError too_large(std::string_view what, std::uint64_t declared, std::uint64_t limit) {
  return QuenbaseError::io(IoKind::InvalidData, fmt::format("{} {} is above the limit of {}", what, declared, limit));
}

// A borrowed view: the text must outlive any write that uses it.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

void append_varint(std::vector<std::uint8_t>& out, std::uint64_t value) {
  // Each round emits the low seven bits with the continuation bit set. 300 gives 0x2C | 0x80 =
  // 0xAC, then 300 >> 7 = 2 goes out below as 0x02. Zero skips the loop and still takes one byte.
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

void append_bytes(std::vector<std::uint8_t>& out, std::string_view bytes) {
  append_varint(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

std::uint64_t zigzag_encode(std::int64_t value) noexcept {
  // The shift is done unsigned, so the sign bit simply drops out; value >> 63 is all ones for a
  // negative number and flips the rest. -2 becomes ...FC, then 3.
  return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

// The low bit carries the sign: 0 - 1 is all ones and inverts the halved code. 3 gives 1, inverted
// to -2; 4 gives 2, unchanged.
std::int64_t zigzag_decode(std::uint64_t value) noexcept { return static_cast<std::int64_t>((value >> 1) ^ (0 - (value & 1))); }

Task<Done> quenbase_write_varint(QuenbaseStream& stream, std::uint64_t value) {
  // The bytes live in the coroutine's frame, so the span handed to write stays valid while the
  // write is suspended.
  std::vector<std::uint8_t> bytes;
  append_varint(bytes, value);
  co_return co_await stream.write(std::span<const std::uint8_t>(bytes));
}

Task<Done> quenbase_write_bytes(QuenbaseStream& stream, std::span<const std::uint8_t> bytes) {
  auto count = co_await quenbase_write_varint(stream, bytes.size());
  if (!count) co_return count;
  co_return co_await stream.write(bytes);
}

// The texts are taken by value, so they last across every suspension. Execute and Query put no
// count on the wire, so the frame is well formed for them only with exactly one text.
Task<Done> quenbase_write_request(QuenbaseStream& stream, RequestKind kind, std::vector<std::string> texts) {
  auto wrote = co_await stream.write_byte(static_cast<std::uint8_t>(kind));
  if (!wrote) co_return wrote;
  if (kind == RequestKind::Batch) {
    wrote = co_await quenbase_write_varint(stream, texts.size());
    if (!wrote) co_return wrote;
  }
  if (kind != RequestKind::Close) {
    for (const auto& text : texts) {
      wrote = co_await quenbase_write_bytes(stream, bytes_of(text));
      if (!wrote) co_return wrote;
    }
  }
  // The writes above may still sit in the write buffer; without this flush a caller would wait for
  // a reply to a request that was never sent.
  co_return co_await stream.flush();
}

// Groups arrive lowest first: 0xAC 0x02 gives 0x2C, then 2 << 7 = 256 is added, making 300.
Task<Result<std::uint64_t, QuenbaseError>> quenbase_read_varint(QuenbaseStream& stream) {
  std::uint64_t value = 0;
  unsigned shift = 0;
  for (;;) {
    auto byte = co_await stream.read_byte();
    if (!byte) co_return Unexpected(std::move(byte.error()));
    // The eleventh byte is read, then refused.
    if (shift > 63) co_return Unexpected(QuenbaseError(QuenbaseErrorKind::Varint));
    // At shift 63 only the lowest payload bit fits; the rest fall off.
    value |= static_cast<std::uint64_t>(*byte & 0x7F) << shift;
    if ((*byte & 0x80) == 0) co_return value;
    // Ten bytes use shifts 0 to 63. The next shift is 70, which the check above must refuse before
    // it is used, since shifting a 64-bit value that far is undefined.
    shift += 7;
  }
}

Task<Result<std::vector<std::uint8_t>, QuenbaseError>> quenbase_read_bytes(QuenbaseStream& stream) {
  auto count = co_await quenbase_read_varint(stream);
  if (!count) co_return Unexpected(std::move(count.error()));
  // Refused before any of the string's bytes are read or room is made, so on this failure they are
  // still in the stream.
  if (*count > max_byte_string) co_return Unexpected(too_large("a byte string of", *count, max_byte_string));
  std::vector<std::uint8_t> bytes;
  auto read = co_await stream.read_appending(bytes, static_cast<std::size_t>(*count));
  if (!read) co_return Unexpected(std::move(read.error()));
  co_return bytes;
}

Task<Result<std::string, QuenbaseError>> quenbase_read_text(QuenbaseStream& stream) {
  auto bytes = co_await quenbase_read_bytes(stream);
  if (!bytes) co_return Unexpected(std::move(bytes.error()));
  // By now the whole string has been consumed, so a UTF-8 failure leaves the stream at the item
  // behind it.
  auto checked = core::validate_utf8(std::span<const std::uint8_t>(*bytes));
  if (!checked) co_return Unexpected(QuenbaseError::utf8(checked.error().display()));
  co_return std::string(bytes->begin(), bytes->end());
}

namespace {

// The length of the longest prefix of `bytes` that does not end inside a character: a last
// character whose lead byte promises more bytes than are there is left out.
std::size_t whole_characters(const std::vector<std::uint8_t>& bytes) {
  const std::size_t end = bytes.size();
  // `lead` steps back over at most three continuation bytes, the most a four-byte character has,
  // and ends just behind the byte that should start the last character.
  std::size_t lead = end;
  while (lead > 0 && end - lead < 3 && (bytes[lead - 1] & 0xC0) == 0x80) --lead;
  // Empty input, or nothing but continuation bytes: there is no character to cut, so the bytes are
  // kept and left to the UTF-8 check.
  if (lead == 0) return end;
  --lead;
  const std::uint8_t first = bytes[lead];
  // The high bits of the lead byte tell the length. A byte that cannot lead counts as length 1 and
  // is kept, so broken text is reported by validation instead of being trimmed away.
  const std::size_t length = first < 0x80 ? 1 : (first >> 5) == 0x6 ? 2 : (first >> 4) == 0xE ? 3 : (first >> 3) == 0x1E ? 4 : 1;
  // With 16383 letters and a final 0xC3, lead is 16383 and the length 2; 16385 is past the end at
  // 16384, so 16383 bytes remain.
  return lead + length <= end ? end : lead;
}

// The server's message, of which at most `max_message_kept` bytes are kept; the rest is read
// and dropped. A cut falls back to the start of the character it would split.
Task<Result<std::string, QuenbaseError>> read_message(QuenbaseStream& stream) {
  auto count = co_await quenbase_read_varint(stream);
  if (!count) co_return Unexpected(std::move(count.error()));
  if (*count > max_byte_string) co_return Unexpected(too_large("a byte string of", *count, max_byte_string));
  const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(*count, max_message_kept));
  std::vector<std::uint8_t> bytes;
  auto read = co_await stream.read_appending(bytes, kept);
  if (!read) co_return Unexpected(std::move(read.error()));
  // The rest is skipped before the text is checked, so a message with bad UTF-8 still leaves the
  // stream behind it.
  auto skipped = co_await stream.skip(*count - kept);
  if (!skipped) co_return Unexpected(std::move(skipped.error()));
  const bool cut = kept < *count;
  // Trimmed only after a cut: a complete message that ends inside a character is the server's own
  // error and must fail the check below.
  if (cut) bytes.resize(whole_characters(bytes));
  auto checked = core::validate_utf8(std::span<const std::uint8_t>(bytes));
  if (!checked) co_return Unexpected(QuenbaseError::utf8(checked.error().display()));
  std::string message(bytes.begin(), bytes.end());
  // The size is taken before the mark is appended, so it counts the message bytes alone, after
  // trimming.
  if (cut) message += fmt::format("\u2026 (cut: {} of {} bytes shown)", message.size(), *count);
  co_return message;
}

}  // namespace

// Status 1 ends in an error even when its message was read perfectly. The error kind tells the
// cases apart: a Response error means the stream is still in step.
Task<Done> quenbase_read_status(QuenbaseStream& stream) {
  auto status = co_await stream.read_byte();
  if (!status) co_return Unexpected(std::move(status.error()));
  if (*status == 0) co_return Done{};
  // What follows an unknown status has no known layout, so nothing more is read.
  if (*status != 1) co_return Unexpected(QuenbaseError::unknown_status(*status));
  auto message = co_await read_message(stream);
  if (!message) co_return Unexpected(std::move(message.error()));
  co_return Unexpected(QuenbaseError::response(std::move(*message)));
}

namespace {

// One value; its bytes are counted against `budget` before they are read.
Task<Result<QuenbaseValue, QuenbaseError>> read_value(QuenbaseStream& stream, results::AnswerBudget& budget) {
  auto tag = co_await stream.read_byte();
  if (!tag) co_return Unexpected(std::move(tag.error()));
  switch (*tag) {
    case 0: co_return QuenbaseValue{};
    case 1:
    case 2: {
      auto n = co_await quenbase_read_varint(stream);
      if (!n) co_return Unexpected(std::move(n.error()));
      // An unsigned varint reinterpreted as two's complement: 2^63 becomes the most negative
      // integer. Tag 2 carries the zigzag form instead.
      if (*tag == 1) co_return QuenbaseValue(static_cast<std::int64_t>(*n));
      co_return QuenbaseValue(zigzag_decode(*n));
    }
    case 3: {
      std::uint8_t raw[8];
      auto read = co_await stream.read_exact(std::span(raw), QuenbaseError::unexpected_eof());
      if (!read) co_return Unexpected(std::move(read.error()));
      std::uint64_t bits = 0;
      // The first byte ends up highest whatever the machine's byte order: 3F F8 and six zeros make
      // the bits of 1.5.
      for (std::uint8_t b : raw) bits = (bits << 8) | b;
      co_return QuenbaseValue(std::bit_cast<double>(bits));
    }
    // Tags 4 and 6 stand for an empty blob and an empty text and have no count behind them;
    // reading one here would swallow the next value's tag.
    case 4: co_return QuenbaseValue(QuenbaseBlob{});
    case 6: co_return QuenbaseValue(QuenbaseTextBytes{});
    case 5:
    case 7: {
      auto count = co_await quenbase_read_varint(stream);
      if (!count) co_return Unexpected(std::move(count.error()));
      if (*count > max_byte_string) co_return Unexpected(too_large("a byte string of", *count, max_byte_string));
      // The declared length is charged first, so a huge string fails here before its bytes are
      // read.
      if (!budget.take(*count)) co_return Unexpected(QuenbaseError::answer_too_large(budget.failure()));
      std::vector<std::uint8_t> bytes;
      auto read = co_await stream.read_appending(bytes, static_cast<std::size_t>(*count));
      if (!read) co_return Unexpected(std::move(read.error()));
      if (*tag == 5) co_return QuenbaseValue(QuenbaseBlob{std::move(bytes)});
      co_return QuenbaseValue(QuenbaseTextBytes{std::move(bytes)});
    }
    // The length of an unknown value cannot be known, so it cannot be skipped and the rest of the
    // reply is lost.
    default: co_return Unexpected(QuenbaseError::unknown_value(*tag));
  }
}

}  // namespace

Task<Result<QuenbaseResultSet, QuenbaseError>> quenbase_read_rows(QuenbaseStream& stream) {
  QuenbaseResultSet set;
  results::AnswerBudget budget;
  auto column_count = co_await quenbase_read_varint(stream);
  if (!column_count) co_return Unexpected(std::move(column_count.error()));
  if (*column_count > max_columns) co_return Unexpected(too_large("a column count of", *column_count, max_columns));
  // The full count can be reserved because the check above caps it at 32767.
  set.columns.reserve(static_cast<std::size_t>(*column_count));
  for (std::uint64_t i = 0; i < *column_count; ++i) {
    auto name = co_await quenbase_read_text(stream);
    if (!name) co_return Unexpected(std::move(name.error()));
    auto type = co_await quenbase_read_text(stream);
    if (!type) co_return Unexpected(std::move(type.error()));
    // A column is charged once both its texts are read but before it is stored; each text is
    // bounded by max_byte_string until then.
    if (!budget.take(sizeof(QuenbaseColumn) + name->size() + type->size()))
      co_return Unexpected(QuenbaseError::answer_too_large(budget.failure()));
    set.columns.push_back({std::move(*name), std::move(*type)});
  }
  auto value_count = co_await quenbase_read_varint(stream);
  if (!value_count) co_return Unexpected(std::move(value_count.error()));
  // Every value takes at least its tag byte on the wire: room beyond a first block grows with
  // the values that actually arrive.
  set.values.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*value_count, 4096)));
  for (std::uint64_t i = 0; i < *value_count; ++i) {
    // Charges the value's own slot, so nulls and integers use up the budget too; read_value adds
    // the bytes of strings and blobs.
    if (!budget.take(sizeof(QuenbaseValue))) co_return Unexpected(QuenbaseError::answer_too_large(budget.failure()));
    auto value = co_await read_value(stream, budget);
    if (!value) co_return Unexpected(std::move(value.error()));
    set.values.push_back(std::move(*value));
  }
  auto affected = co_await quenbase_read_varint(stream);
  if (!affected) co_return Unexpected(std::move(affected.error()));
  auto elapsed = co_await quenbase_read_varint(stream);
  if (!elapsed) co_return Unexpected(std::move(elapsed.error()));
  set.rows_affected = *affected;
  set.elapsed_ms = *elapsed;
  // The shape is checked only now, with the reply read to its end.
  const std::uint64_t columns = set.columns.size();
  // The test for zero columns comes first and keeps the remainder from dividing by zero. Five
  // values in two columns fail, since 5 % 2 is 1; zero columns pass only with zero values.
  if ((columns == 0 && *value_count != 0) || (columns != 0 && *value_count % columns != 0))
    co_return Unexpected(QuenbaseError::invalid_values_length(*value_count, columns));
  co_return set;
}

// Takes the flat list by value and consumes it. A length that is not a multiple of column_count
// would leave a shorter last row; quenbase_read_rows has already refused such a result.
Result<std::vector<QuenbaseRow>, QuenbaseError> quenbase_split_rows(std::vector<QuenbaseValue> values, std::size_t column_count) {
  std::vector<QuenbaseRow> rows;
  // Also guards the division and remainder below against a zero column count.
  if (column_count == 0 || values.empty()) return rows;
  rows.reserve(values.size() / column_count);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i % column_count == 0) {
      rows.emplace_back();
      rows.back().reserve(column_count);
    }
    auto& row = rows.back();
    auto& value = values[i];
    if (auto* text = std::get_if<QuenbaseTextBytes>(&value)) {
      // The first bad text fails the whole call and drops the rows built so far. The reply was
      // read long before, so the stream is not affected.
      if (!core::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(text->bytes.data()), text->bytes.size())))
        return Unexpected(QuenbaseError(QuenbaseErrorKind::NonUtf8Text));
      row.emplace_back(std::string(text->bytes.begin(), text->bytes.end()));
    } else if (auto* blob = std::get_if<QuenbaseBlob>(&value)) {
      // A cell holds the same blob type, so its bytes are moved; a text changes from a vector to a
      // string and has to be copied.
      row.emplace_back(std::move(*blob));
    } else if (auto* integer = std::get_if<std::int64_t>(&value)) {
      row.emplace_back(*integer);
    } else if (auto* real = std::get_if<double>(&value)) {
      row.emplace_back(*real);
    } else {
      row.emplace_back(std::monostate{});
    }
  }
  return rows;
}

}  // namespace tessalune::quenbase
