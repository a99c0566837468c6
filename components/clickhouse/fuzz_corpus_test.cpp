// Replays the reply fuzz corpus: each seed reads, as the entry point reads it, to the document
// its bytes carry (every cell converted under its column's type) or fails with the reader's
// text, and to the failure text it holds; every other saved input (each finding of the fuzzer)
// reads or fails cleanly through the entry point, which runs over every input so that a saved
// crash that comes back shows here under the sanitizer build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "clickhouse/reply.hpp"
#include "core/lower_case.hpp"
#include "testsupport/build_tree.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace tessalune::clickhouse {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A converted cell with the kind it became: "null", "text 'x'", "bool true", "i32 7", "f64 inf".
std::string render(const Cell& cell) {
  static constexpr const char* kinds[] = {"null", "bool", "i8",  "u8",  "i16", "u16", "i32",
                                          "u32",  "i64",  "u64", "f32", "f64", "text"};
  return std::visit(
      [&](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Null>)
          return "null";
        else if constexpr (std::is_same_v<V, std::string>)
          return "text '" + v + "'";
        else if constexpr (std::is_same_v<V, std::int8_t> || std::is_same_v<V, std::uint8_t>)
          return fmt::format("{} {}", kinds[cell.index()], static_cast<int>(v));
        else
          return fmt::format("{} {}", kinds[cell.index()], v);
      },
      cell);
}

// The body as a result document ("meta […] data […]", each cell converted) or the reader's
// error, then what it says as a failure body.
struct Told {
  std::string document;
  std::optional<std::string> exception;
};

Told replay(std::string_view body) {
  Told out;
  out.exception = read_exception(body);
  auto document = read_query_response(body);
  if (!document) {
    out.document = "error: " + document.error().display();
    return out;
  }
  std::vector<std::string> meta, rows;
  for (const auto& m : document->meta) meta.push_back(m.name + " " + m.type);
  for (auto& row : document->data) {
    std::vector<std::string> cells;
    for (std::size_t k = 0; k < row.size(); ++k) {
      const auto type = k < document->meta.size() ? core::lower_case(document->meta[k].type) : std::string();
      cells.push_back(render(convert_cell(column_conversion(type), std::get<std::string>(std::move(row[k])))));
    }
    rows.push_back(fmt::format("[{}]", fmt::join(cells, ", ")));
  }
  out.document = fmt::format("meta [{}] data [{}]", fmt::join(meta, ", "), fmt::join(rows, ", "));
  if (document->exception) out.document += " exception " + *document->exception;
  return out;
}

TEST(ClickHouseReplyCorpus, SeedsReadAsTheirBytesSay) {
  struct Expected {
    std::string document;
    std::optional<std::string> exception;
  };
  const std::map<std::string, Expected> seeds{
      // The null marker in a nullable column, an unknown member skipped.
      {"seed_result.json", {"meta [n Nullable(Int32), s String] data [[null, text 'a'], [i32 7, text 'b']]", std::nullopt}},
      // Meta entries as [name, type] lists; a text a float column cannot take stays text.
      {"seed_array_meta.json", {"meta [b Float64] data [[f64 inf], [f64 1000], [text 'x']]", std::nullopt}},
      // A cell that is a JSON number, not a string.
      {"bad_numeric_cell.json", {"error: invalid type: integer `1`, expected a string at line 1 column 48", std::nullopt}},
      // A failure body: no result document, the server's text.
      {"exception_only.json", {"error: missing field `meta` at line 1 column 39", "Code: 60. Unknown table"}},
  };
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(testsupport::in_build_tree(CLICKHOUSE_FUZZ_CORPUS))) {
    const std::string name = entry.path().filename().string();
    const std::string bytes = read_file(entry.path());
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0) << name;
    const Told told = replay(bytes);
    auto seed = seeds.find(name);
    if (seed == seeds.end()) {
      // A finding of the fuzzer need only come through without a crash, which the entry
      // point above shows under the sanitizer build; a failure still names its fault.
      if (told.document.starts_with("error: ")) {
        EXPECT_GT(told.document.size(), 7u) << name;
      }
      continue;
    }
    ++seen;
    EXPECT_EQ(told.document, seed->second.document) << name;
    EXPECT_EQ(told.exception, seed->second.exception) << name;
  }
  EXPECT_EQ(seen, seeds.size()) << "a seed is missing from " << testsupport::in_build_tree(CLICKHOUSE_FUZZ_CORPUS);
}

}  // namespace
}  // namespace tessalune::clickhouse
