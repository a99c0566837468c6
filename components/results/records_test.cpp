#include "results/records.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "results/binary.hpp"
#include "results/limit.hpp"
#include "testsupport/answer_limit.hpp"
#include "json/value.hpp"

namespace tessalune::results {
namespace {

TEST(DatabaseRecords, JsonCellWritesIndentedJsonInKeyOrder) {
  auto value = json::parse_value(R"({"b": 1, "a": [true, null]})");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(json_cell(std::move(*value)), CellValue("{\n  \"a\": [\n    true,\n    null\n  ],\n  \"b\": 1\n}"));

  const std::vector<std::pair<std::string, std::string>> scalars{{"{}", "{}"},     {"[]", "[]"}, {"\"abc\"", "\"abc\""},
                                                                 {"null", "null"}, {"42", "42"}, {"-1.5", "-1.5"}};
  for (const auto& [input, expected] : scalars) {
    auto parsed = json::parse_value(input);
    ASSERT_TRUE(parsed.has_value()) << input;
    EXPECT_EQ(json_cell(std::move(*parsed)).get<std::string>(), expected) << input;
  }
}

TEST(DatabaseRecords, CellKindFollowsTheFixedOrder) {
  // The binary tags derive from this order, so a reordered variant would change the wire format.
  const std::vector<std::pair<CellValue, CellKind>> cells{{CellValue{}, CellKind::Null},
                                                          {CellValue(false), CellKind::Bool},
                                                          {CellValue(std::int8_t{1}), CellKind::I8},
                                                          {CellValue(std::uint8_t{1}), CellKind::U8},
                                                          {CellValue(std::int16_t{1}), CellKind::I16},
                                                          {CellValue(std::uint16_t{1}), CellKind::U16},
                                                          {CellValue(std::int32_t{1}), CellKind::I32},
                                                          {CellValue(std::uint32_t{1}), CellKind::U32},
                                                          {CellValue(1.0f), CellKind::F32},
                                                          {CellValue(std::int64_t{1}), CellKind::I64},
                                                          {CellValue(std::uint64_t{1}), CellKind::U64},
                                                          {CellValue(1.0), CellKind::F64},
                                                          {CellValue("t"), CellKind::Text},
                                                          {CellValue(CellBytes{1}), CellKind::Blob},
                                                          {CellValue(CellArray{}), CellKind::Array},
                                                          {CellValue(CellObject{}), CellKind::Object}};
  for (std::size_t i = 0; i < cells.size(); ++i) {
    EXPECT_EQ(cells[i].first.kind(), cells[i].second);
    EXPECT_EQ(static_cast<std::size_t>(cells[i].second), i);
  }
}

}  // namespace

// Rows of every cell kind whose sizes cross the block boundaries: small rows, rows of a few
// KiB, one text past the largest block and one row of thousands of cells.
std::vector<Row> mixed_rows() {
  std::vector<Row> rows;
  for (std::size_t r = 0; r < 20'000; ++r) {
    Row row{CellValue(std::int64_t(r)),
            CellValue(std::string(r % 97, 'a' + r % 26)),
            CellValue{},
            CellValue(static_cast<double>(r) / 3),
            CellValue((r & 1) != 0),
            CellValue(CellBytes(r % 5, 0xEE))};
    if (r % 1000 == 7) row.push_back(CellValue(std::string(3000 + r, 'w')));
    if (r % 5000 == 11)
      row.push_back(CellValue(CellArray{CellValue(std::uint16_t{7}), CellValue(CellObject{{"k", CellValue("v")}})}));
    rows.push_back(std::move(row));
  }
  rows[12'345].push_back(CellValue(std::string((9u << 20) + 1, 'L')));
  rows.push_back(Row(5000, CellValue(std::int8_t{-3})));
  return rows;
}

TEST(DatabaseRows, RowsReadBackAsWrittenAndEncodeAsTheirCells) {
  const auto source = mixed_rows();
  Rows rows;
  for (const auto& row : source) rows.push_back(row);
  ASSERT_EQ(rows.size(), source.size());

  std::size_t i = 0;
  for (const auto& row : rows) {
    ASSERT_LT(i, source.size());
    ASSERT_EQ(row, source[i]) << "row " << i;
    ++i;
  }
  EXPECT_EQ(i, source.size());
  EXPECT_EQ(rows[12'345], source[12'345]);

  // The answer is the rows' header and every row's array item, with nothing between them.
  std::size_t size = binary_header_size(source.size());
  for (const auto& row : source) encoded_cell_size(CellValue(CellArray(row)), size);
  BinaryBuffer expected(size);
  ASSERT_TRUE(write_binary_header(expected, binary_array_tags, source.size()).has_value());
  for (const auto& row : source) ASSERT_TRUE(encode_cell_value(expected, CellValue(CellArray(row))).has_value());
  auto answer = encode_select_answer(rows);
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(*answer == expected.view()) << "the answer differs from its cells' encoding";
}

TEST(DatabaseRows, CopiesAreWholeAndEqualMovesLeaveNothing) {
  const auto source = mixed_rows();
  Rows rows;
  for (const auto& row : source) rows.push_back(row);
  Rows copy = rows;
  EXPECT_TRUE(copy == rows);
  EXPECT_EQ(*encode_select_answer(copy), *encode_select_answer(rows));
  copy.push_back(Row{CellValue("more")});
  EXPECT_FALSE(copy == rows);
  EXPECT_EQ(copy[source.size()], Row{CellValue("more")});

  Rows moved = std::move(rows);
  EXPECT_EQ(moved.size(), source.size());
  EXPECT_TRUE(rows.empty());  // NOLINT(bugprone-use-after-move): moved-from rows are empty
  EXPECT_TRUE(rows.begin() == rows.end());

  EXPECT_TRUE((Rows{Row{CellValue(1.0)}} == Rows{Row{CellValue(1.0)}}));
  EXPECT_FALSE((Rows{Row{CellValue(1.0)}} == Rows{Row{CellValue(1.0f)}})) << "kinds count, not just bytes";
}

TEST(DatabaseRows, MoreRowsThanAnAnswerCanCountAreRefusedUpFront) {
  Rows rows;
  EXPECT_NO_THROW(rows.reserve(binary_max_length));
  EXPECT_THROW(rows.reserve(binary_max_length + 1), std::length_error);
}

}  // namespace tessalune::results

namespace tessalune::results {
namespace {

TEST(DatabaseRows, RowsPastTheAnswerMemoryLimitAreDroppedAndTheirAnswerFails) {
  tessalune::testsupport::AnswerLimit answer_limit(std::uint64_t{64} << 10);
  Rows rows;
  const std::string pad(200, 'p');
  for (int i = 0; i < 2000; ++i) {
    rows.open_row(2);
    rows.add_number(std::int32_t{i});
    rows.add_text(pad);
  }
  answer_limit.end();
  EXPECT_TRUE(rows.dropped());
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(rows.begin(), rows.end());
  EXPECT_EQ(rows.encoded_size(), 0u) << "what the rows held is freed";
  ASSERT_NE(rows.failure(), nullptr);
  EXPECT_EQ(*rows.failure(), answer_too_large(std::uint64_t{64} << 10));
  const Rows copy = rows;
  EXPECT_TRUE(copy.dropped());
  auto answer = encode_select_answer(copy);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), *rows.failure());

  // Under the default limit the same rows are kept.
  Rows kept;
  for (int i = 0; i < 2000; ++i) {
    kept.open_row(2);
    kept.add_number(std::int32_t{i});
    kept.add_text(pad);
  }
  EXPECT_FALSE(kept.dropped());
  EXPECT_EQ(kept.size(), 2000u);
  EXPECT_EQ(kept[1999][0], CellValue(std::int32_t{1999}));
}

// The limit is the program's, not each result's: rows that fit alone are dropped while other
// results hold the rest, and fit again once those are gone. What every result held is given
// back when it is dropped, taken or destroyed.
TEST(DatabaseRows, TheLimitIsSharedByEveryResultTheProgramHolds) {
  const auto held_before = answer_memory_held();
  // 300 rows of 1000 bytes take blocks of 341 KiB in all; two such results pass 600 KiB.
  constexpr std::uint64_t limit = std::uint64_t{600} << 10;
  const tessalune::testsupport::AnswerLimit answer_limit(limit);
  const std::string pad(1000, 'p');
  auto fill = [&](Rows& rows) {
    for (int i = 0; i < 300; ++i) {
      rows.open_row(1);
      rows.add_text(pad);
    }
  };
  {
    auto first = std::make_unique<Rows>();
    fill(*first);
    EXPECT_FALSE(first->dropped());
    Rows second;
    fill(second);
    EXPECT_TRUE(second.dropped()) << "two results pass the program's limit together";
    ASSERT_NE(second.failure(), nullptr);
    EXPECT_EQ(*second.failure(), answer_too_large(limit));
    first.reset();
    Rows third;
    fill(third);
    EXPECT_FALSE(third.dropped()) << "the first result's share was given back";
    Rows moved = std::move(third);
    EXPECT_GT(answer_memory_held(), held_before);
    (void)moved.take_blocks();
    EXPECT_EQ(answer_memory_held(), held_before) << "taken blocks leave the budget with the answer";
    fill(moved);
  }
  EXPECT_EQ(answer_memory_held(), held_before);

  // A client's own share: counted while held, given back by release, move and destruction.
  {
    AnswerBudget a;
    EXPECT_TRUE(a.take(400 << 10));
    AnswerBudget b;
    EXPECT_FALSE(b.take(300 << 10));
    EXPECT_EQ(b.failure(), answer_too_large(limit));
    b.release_all();
    EXPECT_EQ(b.room(), limit - (400 << 10) - held_before);
    AnswerBudget c = std::move(a);
    EXPECT_EQ(a.held(), 0u);
    EXPECT_EQ(c.held(), std::uint64_t{400} << 10);
    c.release(100 << 10);
    EXPECT_TRUE(b.take(300 << 10));
  }
  EXPECT_EQ(answer_memory_held(), held_before);
}

// After a refused reply of many small pieces near a gigabyte limit, Quenbase, Databend, BigQuery
// and Databricks windows kept 0.9-1.1 GB resident for good: the memory was free but kept by the
// allocator (546 MB of a 512 MiB Databend refusal, 29 MB once handed back). A large share held
// while a result was refused hands the free memory back once given back whole, whichever share
// the refusal was told by; without a refusal the allocator is left alone.
TEST(DatabaseRows, ALargeShareHeldThroughARefusalHandsTheFreeMemoryBack) {
  constexpr std::uint64_t limit = trim_after_refusal * 2;
  set_answer_memory_limit(limit);
  const std::uint64_t before = memory_trims();
  {
    AnswerBudget fitting;
    EXPECT_TRUE(fitting.take(limit / 2));
  }
  EXPECT_EQ(memory_trims(), before) << "a result that fitted leaves the allocator alone";
  AnswerBudget rows;  // a result's rows, refused through its next page's share
  EXPECT_TRUE(rows.take(limit - answer_memory_held()));
  {
    AnswerBudget page;
    EXPECT_EQ(page.room(), 0u);
    EXPECT_EQ(page.failure(), answer_too_large(limit));
  }
  rows.release(limit / 2);
  EXPECT_EQ(memory_trims(), before) << "nothing is handed back while the share holds bytes";
  rows.release_all();
  // The hand-back waits for in-use memory to settle (up to 10 s): polled for three times that.
  for (int i = 0; i < 3000 && memory_trims() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(memory_trims(), before + 1);
  set_answer_memory_limit(0);
}

TEST(DatabaseRows, TheLimitTextNamesTheLimit) {
  EXPECT_EQ(answer_too_large(std::uint64_t{512} << 20),
            "The result is larger than the answer memory limit of 512 MiB and was dropped; add a LIMIT to the query, or "
            "raise the limit in the settings.");
  EXPECT_NE(answer_too_large((std::uint64_t{3} << 20) / 2).find("of 1.5 MiB"), std::string::npos);
  EXPECT_NE(answer_too_large(1000).find("of 1000 bytes"), std::string::npos);
  EXPECT_GT(default_answer_memory_limit(), 0u);
  EXPECT_EQ(answer_memory_limit(), default_answer_memory_limit());
}

TEST(DatabaseRows, TheSettingsLimitIsAPositiveNumberOfMiBAndTheOverrideWins) {
  constexpr std::uint64_t mib = std::uint64_t{1} << 20;
  const struct {
    const char* stored;
    std::uint64_t bytes;
  } cases[] = {
      {"256", 256 * mib}, {" 64\n", 64 * mib},
      {"0.5", mib / 2},   {"1e3", 1000 * mib},  // numbers
      {"null", 0},        {"", 0},
      {"0", 0},           {"-5", 0},  // automatic
      {"\"256\"", 0},     {"256abc", 0},
      {"+3", 0},          {"NaN", 0},  // not a JSON number
  };
  for (const auto& c : cases) EXPECT_EQ(answer_memory_limit_of_setting(c.stored), c.bytes) << c.stored;

  set_answer_memory_limit_setting(300 * mib);
  EXPECT_EQ(answer_memory_limit(), 300 * mib);
  tessalune::testsupport::AnswerLimit answer_limit(2 * mib);
  EXPECT_EQ(answer_memory_limit(), 2 * mib) << "the environment's override beats the settings";
  EXPECT_EQ(AnswerBudget().limit(), 2 * mib);
  answer_limit.end();
  EXPECT_EQ(AnswerBudget().limit(), 300 * mib);
  set_answer_memory_limit_setting(0);
  EXPECT_EQ(answer_memory_limit(), default_answer_memory_limit());
}

}  // namespace
}  // namespace tessalune::results
