/*
 * Checks the binary answer format from both sides: fixed byte strings pin single cells, headers
 * and small answers, while random results are encoded and read back by a separate Decoder. Single
 * cells go through encode(), which sizes first and writes second, so each use also compares the
 * two passes. The tests of whole answers make the same comparison with encoded_rows_size and
 * encoded_query_result_size. The last tests cover the answer as pieces, rows that hold a failure,
 * and a buffer that has to grow.
 */
#include "results/binary.hpp"
#include "results/limit.hpp"
#include "testsupport/answer_limit.hpp"
#include "results/records.hpp"

#include <gtest/gtest.h>

#include <random>

#include <fmt/format.h>

namespace tessalune::results {
namespace {

// Shows at most `limit` bytes, so a comparison through it says nothing about the bytes beyond;
// tests of long values pass the header's size and check the total length separately.
std::string hex(std::string_view bytes, std::size_t limit = 64) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    if (i) out += ' ';
    // Without the cast, a byte above 7F would be a negative number where char is signed.
    out += fmt::format("{:02X}", static_cast<unsigned char>(bytes[i]));
  }
  return out;
}

std::string encode(const CellValue& cell) {
  // encoded_cell_size adds to its argument, so the sum has to start at zero.
  std::size_t size = 0;
  encoded_cell_size(cell, size);
  BinaryBuffer out(size);
  EXPECT_TRUE(encode_cell_value(out, cell).has_value());
  // A size that is too small would not fail by itself, because the buffer grows; only this
  // comparison shows it.
  EXPECT_EQ(out.size(), size) << "the pre-pass and the writer disagree";
  return out.take();
}

TEST(DatabaseBinary, EachCellKindHasItsGoldenBytes) {
  const std::vector<std::pair<CellValue, std::string>> golden{
      {CellValue{}, "00"},
      {CellValue(true), "01"},
      {CellValue(false), "02"},
      {CellValue(std::int8_t{-1}), "03 FF"},
      {CellValue(std::uint8_t{200}), "04 C8"},
      {CellValue(std::int16_t{-2}), "05 FE FF"},
      {CellValue(std::uint16_t{0x1234}), "06 34 12"},
      {CellValue(std::int32_t{-2}), "07 FE FF FF FF"},
      {CellValue(std::uint32_t{5}), "08 05 00 00 00"},
      {CellValue(1.5f), "09 00 00 C0 3F"},
      {CellValue(std::int64_t{-2}), "0A FE FF FF FF FF FF FF FF"},
      {CellValue(std::uint64_t{1}), "0B 01 00 00 00 00 00 00 00"},
      {CellValue(1.5), "0C 00 00 00 00 00 00 F8 3F"},
      {CellValue(""), "0D 00"},
      {CellValue("h\xC3\xA9"), "0D 03 68 C3 A9"},  // length counts UTF-8 bytes
      {CellValue(CellBytes{}), "10 00"},
      {CellValue(CellBytes{0xAB}), "10 01 AB"},
      {CellValue(CellArray{}), "13 00"},
      {CellValue(CellArray{CellValue{}, CellValue(true)}), "13 02 00 01"},
      {CellValue(CellObject{}), "16 00"},
      // Members in stored order, repeated keys kept.
      {CellValue(CellObject{{"b", CellValue(true)}, {"a", CellValue{}}, {"b", CellValue(false)}}),
       "16 03 0D 01 62 01 0D 01 61 00 0D 01 62 02"},
  };
  // The numbers are little-endian: the u16 0x1234 has tag 06 and then 34 12.
  for (const auto& [cell, bytes] : golden) EXPECT_EQ(hex(encode(cell)), bytes);
}

TEST(DatabaseBinary, CountedHeadersSwitchFormAtTheirThresholds) {
  struct Case {
    std::size_t length;
    std::string text_head;  // the header of a text of that many bytes
  };
  // Both sides of each switch are here: 255 is the last one-byte length and 256 the first of two
  // bytes, 65535 the last of two and 65536 the first of four. 70000 is 0x11170, hence 70 11 01 00.
  const std::vector<Case> cases{
      {255, "0D FF"}, {256, "0E 00 01"}, {65535, "0E FF FF"}, {65536, "0F 00 00 01 00"}, {70000, "0F 70 11 01 00"}};
  for (const auto& c : cases) {
    const auto text = encode(CellValue(std::string(c.length, 'x')));
    const auto head_size = binary_header_size(c.length);
    EXPECT_EQ(hex(text, head_size), c.text_head) << c.length;
    EXPECT_EQ(text.size(), head_size + c.length);
    // Bytes use the same rule under their own tags.
    const auto bytes = encode(CellValue(CellBytes(c.length, 7)));
    // The text tags are 13 to 15 and the bytes tags 16 to 18, so the distance is 3 in each of the
    // three forms.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), static_cast<unsigned char>(text[0]) + 3);
  }
  // Arrays and maps count elements, not bytes.
  EXPECT_EQ(hex(encode(CellValue(CellArray(300))), 3), "14 2C 01");
  // 256 members under one repeated key still count as 256, which takes the medium map tag 0x17 and
  // the count 00 01.
  CellObject members(256, CellMember{"k", CellValue{}});
  EXPECT_EQ(hex(encode(CellValue(std::move(members))), 3), "17 00 01");
}

TEST(DatabaseBinary, LengthBeyondTheLongFormIsRefused) {
  BinaryBuffer out(16);
  // The constant is 64 bits wide, so adding one gives 0x100000000 rather than wrapping to zero.
  auto status = write_binary_header(out, binary_array_tags, binary_max_length + 1);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(out.size(), 0u) << "nothing of a refused header is written";
  // Only the header is written, so the largest length can be tested without 4 GB of content.
  EXPECT_TRUE(write_binary_header(out, binary_array_tags, binary_max_length).has_value());
  EXPECT_EQ(hex(out.take()), "15 FF FF FF FF");
}

TEST(DatabaseBinary, SelectAnswerLayout) {
  EXPECT_EQ(hex(*encode_select_answer({})), "13 00");
  // One row without cells is still an item: the outer count is 1 and the row's own header is 13
  // 00.
  EXPECT_EQ(hex(*encode_select_answer({Row{}})), "13 01 13 00");
  Rows wide{Row(300)};
  auto answer = encode_select_answer(wide);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(hex(*answer, 5), "13 01 14 2C 01");
  EXPECT_EQ(answer->size(), encoded_rows_size(wide));
  // The outer header takes 2 bytes, the row's header 3 because 300 exceeds 255, and each null cell
  // 1.
  EXPECT_EQ(answer->size(), 2u + 3u + 300u);
}

TEST(DatabaseBinary, QueryAnswerLayout) {
  SqlQueryResult empty;
  empty.duration = 5;
  auto answer = encode_query_answer(empty);
  ASSERT_TRUE(answer.has_value());
  // The explicit lengths keep the zero bytes, at which a plain literal would end. Key names that
  // begin with a hex digit, such as "columns", stand in their own literal, since the \x escape
  // before them would otherwise take in that letter.
  const std::string expected = std::string("\x16\x04\x0D\x07", 4) + "columns" + std::string("\x13\x00\x0D\x04", 4) + "rows" +
                               std::string("\x13\x00\x0D\x0D", 4) + "rows_affected" + std::string("\x00\x0D\x08", 3) +
                               "duration" + std::string("\x08\x05\x00\x00\x00", 5);
  EXPECT_EQ(answer->size(), 52u);
  EXPECT_EQ(*answer, expected);

  SqlQueryResult counted = empty;
  counted.rows_affected = 1;
  auto with_count = encode_query_answer(counted);
  ASSERT_TRUE(with_count.has_value());
  // A null count takes 1 byte and a u64 takes 9, so the 52 bytes become 60.
  EXPECT_EQ(with_count->size(), 60u);
  EXPECT_NE(with_count->find(std::string("rows_affected\x0B\x01\x00\x00\x00\x00\x00\x00\x00", 22)), std::string::npos);

  SqlQueryResult full;
  full.columns = {{"id", "int4"}, {"name", "text"}};
  full.rows = {Row{CellValue(std::int32_t{1}), CellValue("a")}};
  full.duration = 7;
  auto with_columns = encode_query_answer(full);
  ASSERT_TRUE(with_columns.has_value());
  EXPECT_EQ(with_columns->size(), encoded_query_result_size(full));
  // The literal is split before "datatype" because \x08 would otherwise run on into the letter d.
  EXPECT_NE(with_columns->find(std::string("\x16\x02\x0D\x04name\x0D\x02id\x0D\x08"
                                           "datatype\x0D\x04int4",
                                           28)),
            std::string::npos);
}

// A reader of the format, written from the table alone, to check the writer against.
class Decoder {
 public:
  // Keeps a view only, so the encoded string must outlive the decoder.
  explicit Decoder(std::string_view bytes) : bytes_(bytes) {}
  // Reads one item at at_ and moves past it, calling itself for array elements and map members.
  // Tags up to 12 return from the switch; the rest begin with a length or count, and the family
  // follows from the tag's range, tested in ascending order.
  CellValue item() {
    const auto tag = byte();
    switch (tag) {
      case 0: return {};
      case 1: return CellValue(true);
      case 2: return CellValue(false);
      case 3: return number<std::int8_t>();
      case 4: return number<std::uint8_t>();
      case 5: return number<std::int16_t>();
      case 6: return number<std::uint16_t>();
      case 7: return number<std::int32_t>();
      case 8: return number<std::uint32_t>();
      case 9: return number<float>();
      case 10: return number<std::int64_t>();
      case 11: return number<std::uint64_t>();
      case 12: return number<double>();
      default: break;
    }
    // This also throws for tags above 24, so whatever passes the range checks below is a map.
    const auto length = counted_length(tag);
    if (tag <= 15) return CellValue(std::string(take(length)));
    if (tag <= 18) {
      auto raw = take(length);
      return CellValue(CellBytes(raw.begin(), raw.end()));
    }
    if (tag <= 21) {
      CellArray elements;
      for (std::uint64_t i = 0; i < length; ++i) elements.push_back(item());
      return CellValue(std::move(elements));
    }
    CellObject members;
    for (std::uint64_t i = 0; i < length; ++i) {
      // The key comes first in the bytes, so it has to be read before the value.
      auto key = item();
      members.push_back({key.get<std::string>(), item()});
    }
    return CellValue(std::move(members));
  }
  // Tests ask this after the outermost item, so that surplus bytes at the end are noticed.
  [[nodiscard]] bool done() const { return at_ == bytes_.size(); }

 private:
  std::uint8_t byte() { return static_cast<std::uint8_t>(take(1)[0]); }
  std::string_view take(std::size_t n) {
    // at_ never passes the end, so the subtraction cannot wrap.
    if (bytes_.size() - at_ < n) throw std::runtime_error("truncated item");
    auto out = bytes_.substr(at_, n);
    at_ += n;
    return out;
  }
  // Copies the bytes because an item can start at an unaligned address. They are taken in host
  // order, which matches the format on the little-endian hosts the encoder requires.
  template <class T>
  CellValue number() {
    T value;
    std::memcpy(&value, take(sizeof(T)).data(), sizeof(T));
    return CellValue(value);
  }
  // Each family has its short, medium and long tags in a row from 13 on, so the remainder gives
  // the width. Tag 20 gives 7 % 3 = 1, a two-byte count: 14 2C 01 is an array of 300.
  std::uint64_t counted_length(std::uint8_t tag) {
    if (tag < 13 || tag > 24) throw std::runtime_error(fmt::format("unknown tag {}", tag));
    switch ((tag - 13) % 3) {
      case 0: return byte();
      case 1: return number<std::uint16_t>().get<std::uint16_t>();
      default: return number<std::uint32_t>().get<std::uint32_t>();
    }
  }
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// Draws a cell of random kind, nested ones included. Past depth 2 the two highest CellKind values
// are left out; this relies on Array and Object being those two, and it ends the recursion at
// depth 3.
CellValue random_cell(std::mt19937_64& rng, int depth) {
  auto pick = [&](std::uint64_t n) { return rng() % n; };
  // Lengths cluster around the header thresholds, where a wrong size would show.
  auto length = [&]() -> std::size_t {
    static constexpr std::size_t near[] = {0, 1, 254, 255, 256, 257, 65534, 65535, 65536};
    // One length in eight comes from the table; the others are 0 to 19, which keeps the results
    // small.
    return pick(8) == 0 ? near[pick(std::size(near))] : pick(20);
  };
  const auto kind = static_cast<CellKind>(pick(depth > 2 ? 14 : 16));
  switch (kind) {
    case CellKind::Null: return {};
    case CellKind::Bool: return CellValue(pick(2) == 0);
    case CellKind::I8: return CellValue(static_cast<std::int8_t>(rng()));
    case CellKind::U8: return CellValue(static_cast<std::uint8_t>(rng()));
    case CellKind::I16: return CellValue(static_cast<std::int16_t>(rng()));
    case CellKind::U16: return CellValue(static_cast<std::uint16_t>(rng()));
    case CellKind::I32: return CellValue(static_cast<std::int32_t>(rng()));
    case CellKind::U32: return CellValue(static_cast<std::uint32_t>(rng()));
    // A quotient of integers is finite. Random bits could form a NaN, which does not equal itself
    // and would upset the comparison after decoding.
    case CellKind::F32: return CellValue(static_cast<float>(static_cast<std::int32_t>(rng())) / 7.0f);
    case CellKind::I64: return CellValue(static_cast<std::int64_t>(rng()));
    case CellKind::U64: return CellValue(static_cast<std::uint64_t>(rng()));
    case CellKind::F64: return CellValue(static_cast<double>(static_cast<std::int64_t>(rng())) / 3.0);
    case CellKind::Text: return CellValue(std::string(length(), static_cast<char>('a' + pick(26))));
    case CellKind::Blob: return CellValue(CellBytes(length(), static_cast<std::uint8_t>(rng())));
    case CellKind::Array: {
      // An outermost array can have up to 299 elements and so reach the medium header; nested ones
      // stay below 6 to limit the total size.
      CellArray elements(pick(depth == 0 ? 300 : 6));
      for (auto& e : elements) e = random_cell(rng, depth + 1);
      return CellValue(std::move(elements));
    }
    case CellKind::Object: break;
  }
  CellObject members(pick(6));
  // Keys of zero to two k's make empty and repeated keys common, and both must survive the round
  // trip.
  for (auto& m : members) m = {std::string(pick(3), 'k'), random_cell(rng, depth + 1)};
  return CellValue(std::move(members));
}

TEST(DatabaseBinary, RandomResultsSizeExactlyAndDecodeBack) {
  // The fixed seed lets a failure be repeated with the same build.
  std::mt19937_64 rng(20261215);
  for (int round = 0; round < 60; ++round) {
    SqlQueryResult result;
    // Names of up to 299 bytes also reach the medium text header. The number of columns is drawn
    // apart from the rows' widths, as the encoder does not compare them.
    for (std::size_t c = rng() % 4; c > 0; --c) result.columns.push_back({std::string(rng() % 300, 'n'), "t"});
    for (std::size_t r = rng() % 20; r > 0; --r) {
      Row row(rng() % 8);
      for (auto& cell : row) cell = random_cell(rng, 0);
      result.rows.push_back(std::move(row));
    }
    if (rng() % 2) result.rows_affected = rng();
    result.duration = static_cast<std::uint32_t>(rng());

    auto rows = encode_select_answer(result.rows);
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(rows->size(), encoded_rows_size(result.rows));
    Decoder decode(*rows);
    auto back = decode.item();
    EXPECT_TRUE(decode.done());
    const auto& outer = back.get<CellArray>();
    ASSERT_EQ(outer.size(), result.rows.size());
    // Cells are compared by value and kind order within each row, not just counted.
    for (std::size_t r = 0; r < outer.size(); ++r) EXPECT_EQ(outer[r].get<CellArray>(), result.rows[r]);

    auto query = encode_query_answer(result);
    ASSERT_TRUE(query.has_value());
    EXPECT_EQ(query->size(), encoded_query_result_size(result));
    Decoder decode_query(*query);
    auto map = decode_query.item();
    EXPECT_TRUE(decode_query.done());
    const auto& members = map.get<CellObject>();
    ASSERT_EQ(members.size(), 4u);
    EXPECT_EQ(members[0].key, "columns");
    EXPECT_EQ(members[0].value.get<CellArray>().size(), result.columns.size());
    EXPECT_EQ(members[1].key, "rows");
    EXPECT_EQ(members[2].key, "rows_affected");
    if (result.rows_affected)
      EXPECT_EQ(members[2].value, CellValue(*result.rows_affected));
    else
      EXPECT_EQ(members[2].value.kind(), CellKind::Null);
    // The duration is compared as a u32 cell, so its tag is checked along with its value.
    EXPECT_EQ(members[3].value, CellValue(result.duration));
  }
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& piece : pieces) out += piece;
  return out;
}

// The query answer as pieces is the same bytes as in one text, whether the rows fill no block,
// one, or many (a row never spans two blocks, so a block boundary falls between rows), and the
// rows are moved out rather than copied.
TEST(DatabaseBinary, QueryAnswerPiecesJoinToTheWholeAnswer) {
  struct Case {
    const char* name;
    std::size_t rows;
    std::size_t text;
  };
  // A row of the last case takes about 320 bytes, so 60,000 of them come to roughly 19 MB.
  const Case cases[] = {{"no rows", 0, 0}, {"one row", 1, 3}, {"one block", 100, 20}, {"many blocks", 60'000, 300}};
  for (const auto& c : cases) {
    SqlQueryResult result;
    result.columns = {{"id", "INTEGER"}, {"label", "TEXT"}, {"amount", "REAL"}};
    for (std::size_t r = 0; r < c.rows; ++r) {
      // The shift puts each id but the first beyond 32 bits, and each seventh amount is null.
      result.rows.push_back(Row{CellValue(static_cast<std::int64_t>(r) << 33), CellValue(std::string(c.text, 'a' + r % 26)),
                                r % 7 ? CellValue(r * 0.25) : CellValue()});
    }
    // Only the one-row case has an odd count, so it alone carries a number here; the others carry
    // null.
    result.rows_affected = c.rows % 2 ? std::optional<std::uint64_t>(c.rows) : std::nullopt;
    result.duration = 42;
    // The whole answer has to be encoded first, because making the pieces takes the rows out of
    // `result`.
    auto whole = encode_query_answer(result);
    ASSERT_TRUE(whole.has_value()) << c.name;
    auto pieces = encode_query_answer_pieces(std::move(result));
    ASSERT_TRUE(pieces.has_value()) << c.name;
    EXPECT_EQ(joined(*pieces), *whole) << c.name;
    if (c.rows > 10'000) {
      // What precedes and what follows the rows make two pieces, so more than three means at least
      // two blocks.
      EXPECT_GT(pieces->size(), 3u) << "the rows' blocks travel as they are";
    }
    // Reading `result` after the move is intended: encode_query_answer_pieces promises to leave it
    // without rows.
    EXPECT_TRUE(result.rows.empty()) << c.name;
  }
}

// Rows that outgrew the answer memory limit fail as pieces with the same text as in one piece.
TEST(DatabaseBinary, QueryAnswerPiecesOfDroppedRowsFail) {
  tessalune::testsupport::AnswerLimit answer_limit(std::uint64_t{64} << 10);
  SqlQueryResult result;
  // Each row encodes to 104 bytes, so 2000 rows make 208,000 against a limit of 65,536.
  for (int r = 0; r < 2000; ++r) result.rows.push_back(Row{CellValue(std::string(100, 'x'))});
  answer_limit.end();
  // Both encoders return the text held by rows.failure(), so the errors must be equal.
  auto whole = encode_query_answer(result);
  auto pieces = encode_query_answer_pieces(std::move(result));
  ASSERT_FALSE(whole.has_value());
  ASSERT_FALSE(pieces.has_value());
  EXPECT_EQ(pieces.error(), whole.error());
}

TEST(DatabaseBinary, BufferGrowsWhenUnderSized) {
  BinaryBuffer out(1);
  // The two header bytes do not fit into one, so grow() makes the capacity max(0 + 2, 1 * 2 + 64)
  // = 66. That holds all 38 bytes, and take() cuts off the unwritten rest.
  ASSERT_TRUE(write_binary_text(out, "a longer text than one byte").has_value());
  write_binary_u64(out, 9);
  auto bytes = out.take();
  EXPECT_EQ(bytes.size(), 2u + 27u + 9u);
  EXPECT_EQ(bytes.substr(2, 27), "a longer text than one byte");
}

}  // namespace
}  // namespace tessalune::results
