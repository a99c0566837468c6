// Replays the reply fuzz corpus: each seed reads, as the entry point reads it, to the reply its
// bytes carry (state, failure, paging, the rows converted under the schema, the run time) or
// fails with the reader's or a parser's text; every other saved input (each finding of the
// fuzzer) reads or fails cleanly through the entry point, which runs over every input so that
// a saved crash that comes back shows here under the sanitizer build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "databend/reply.hpp"
#include "testsupport/build_tree.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace tessalune::databend {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A converted cell with the kind it became: "null", "text 'x'", "i32 1", "bytes 00ff".
std::string render(const Cell& cell) {
  static constexpr const char* kinds[] = {"null", "bool", "i8",  "u8",  "i16", "u16",  "i32",
                                          "u32",  "i64",  "u64", "f32", "f64", "text", "bytes"};
  return std::visit(
      [&](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Null>)
          return "null";
        else if constexpr (std::is_same_v<V, std::string>)
          return "text '" + v + "'";
        else if constexpr (std::is_same_v<V, Blob>) {
          std::string hex;
          for (auto b : v.bytes) hex += fmt::format("{:02x}", static_cast<unsigned>(b));
          return "bytes " + hex;
        } else if constexpr (std::is_same_v<V, std::int8_t> || std::is_same_v<V, std::uint8_t>)
          return fmt::format("{} {}", kinds[cell.index()], static_cast<int>(v));
        else
          return fmt::format("{} {}", kinds[cell.index()], v);
      },
      cell);
}

constexpr const char* state_names[] = {"Starting", "Running", "Succeeded", "Failed"};

// The body told as the entry point reads it: the reply's state and members in one line, then
// its rows converted under its schema (or the first parser failure), or the reader's error.
std::string replay(std::string_view body) {
  auto reply = read_query_response(body);
  if (!reply) return "error: " + reply.error().display();
  std::string told = state_names[static_cast<int>(reply->state)];
  if (reply->error) told += fmt::format(" error {} '{}'", reply->error->code, reply->error->message);
  if (reply->next_uri) told += " next " + *reply->next_uri;
  if (reply->final_uri) told += " final " + *reply->final_uri;
  if (reply->affect && reply->affect->count) told += fmt::format(" affected {}", *reply->affect->count);
  told += fmt::format(" ran {}ms", saturated_running_time(reply->stats.running_time_ms));
  std::vector<Column> columns;
  if (reply->schema) columns = schema_to_columns(std::move(*reply->schema));
  std::vector<std::string> names;
  for (const auto& c : columns) names.push_back(c.name + " " + c.datatype);
  std::vector<std::vector<Cell>> rows;
  auto done = convert_rows(rows, std::move(reply->data), columns);
  std::vector<std::string> shown;
  for (const auto& row : rows) {
    std::vector<std::string> cells;
    for (const auto& cell : row) cells.push_back(render(cell));
    shown.push_back(fmt::format("[{}]", fmt::join(cells, ", ")));
  }
  told += fmt::format(" schema [{}] rows [{}]", fmt::join(names, ", "), fmt::join(shown, ", "));
  if (!done) told += " failed: " + done.error().display();
  return told;
}

TEST(DatabendReplyCorpus, SeedsReadAsTheirBytesSay) {
  const std::map<std::string, std::string> seeds{
      {"seed_page.json",
       "Succeeded affected 2 ran 3ms schema [n nullable(int32), b binary] rows [[i32 1, bytes 00ff], [null, null]]"},
      {"seed_running.json", "Running next /v1/query/q/page/1 final /v1/query/q/final ran 0ms schema [] rows []"},
      {"seed_error.json", "Failed error 1025 'Unknown table' ran 1ms schema [] rows []"},
      // 999 does not fit an Int8: the statement fails, no row is kept.
      {"bad_int_cell.json",
       "Succeeded ran 1ms schema [n int8] rows [] failed: Parse int: number too large to fit in target type"},
  };
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(testsupport::in_build_tree(DATABEND_FUZZ_CORPUS))) {
    const std::string name = entry.path().filename().string();
    const std::string bytes = read_file(entry.path());
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0) << name;
    const std::string told = replay(bytes);
    auto seed = seeds.find(name);
    if (seed == seeds.end()) {
      // A finding of the fuzzer need only come through without a crash, which the entry
      // point above shows under the sanitizer build; a failure still names its fault.
      if (told.starts_with("error: ")) {
        EXPECT_GT(told.size(), 7u) << name;
      }
      continue;
    }
    ++seen;
    EXPECT_EQ(told, seed->second) << name;
  }
  EXPECT_EQ(seen, seeds.size()) << "a seed is missing from " << testsupport::in_build_tree(DATABEND_FUZZ_CORPUS);
}

}  // namespace
}  // namespace tessalune::databend
