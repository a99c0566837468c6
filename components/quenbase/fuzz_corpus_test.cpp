// Replays the reply-decoder fuzz corpus: each seed decodes, as the entry point reads it (a run
// of query replies in pieces sized by the first byte), to the replies its bytes carry or fails
// with the text that names its fault, and every other saved input (each finding of the fuzzer)
// decodes or fails cleanly. The fuzz entry point runs over every input too, so a saved crash
// that comes back shows here under the sanitizer build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/runtime.hpp"
#include "quenbase/stream.hpp"
#include "quenbase/wire.hpp"
#include "testsupport/build_tree.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace tessalune::quenbase {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string render(const QuenbaseCell& cell) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>)
          return "null";
        else if constexpr (std::is_same_v<V, std::string>)
          return "'" + v + "'";
        else if constexpr (std::is_same_v<V, QuenbaseBlob>)
          return fmt::format("blob({})", v.bytes.size());
        else
          return fmt::format("{}", v);
      },
      cell);
}

// Each reply told as text: "status: …" for a server's refusal (the run goes on), "error: …" for
// a failure that ends the run, else the columns, the rows and the two counts.
Task<std::vector<std::string>> decode_all(std::vector<std::uint8_t> input, std::size_t piece) {
  std::vector<std::string> replies;
  auto transport = std::make_unique<MemoryTransport>(std::move(input), piece);
  const MemoryTransport* view = transport.get();
  QuenbaseStream stream(std::move(transport));
  // As the entry point: the run ends at a reply that finds the input at its end.
  for (bool first = true;; first = false) {
    const bool drained = view->unread() == 0;
    auto status = co_await quenbase_read_status(stream);
    if (!status) {
      if (!first && drained && status.error().io_kind() == IoKind::UnexpectedEof) co_return replies;
      const bool goes_on = status.error().kind() == QuenbaseErrorKind::Response;
      replies.push_back((goes_on ? "status: " : "error: ") + status.error().display());
      if (!goes_on) co_return replies;
      continue;
    }
    auto set = co_await quenbase_read_rows(stream);
    if (!set) {
      replies.push_back("error: " + set.error().display());
      co_return replies;
    }
    std::vector<std::string> columns;
    for (const auto& c : set->columns) columns.push_back(c.name + " " + c.type);
    const std::string counts = fmt::format("affected {} elapsed {}", set->rows_affected, set->elapsed_ms);
    auto rows = quenbase_split_rows(std::move(set->values), set->columns.size());
    if (!rows) {
      replies.push_back(fmt::format("columns [{}] error: {}", fmt::join(columns, ", "), rows.error().display()));
      continue;
    }
    std::vector<std::string> told;
    for (const auto& row : *rows) {
      std::vector<std::string> cells;
      for (const auto& cell : row) cells.push_back(render(cell));
      told.push_back(fmt::format("[{}]", fmt::join(cells, ", ")));
    }
    replies.push_back(fmt::format("columns [{}] rows [{}] {}", fmt::join(columns, ", "), fmt::join(told, ", "), counts));
  }
}

std::vector<std::string> replay(const std::string& bytes) {
  if (bytes.empty()) return {};
  const std::size_t piece = 1 + static_cast<unsigned char>(bytes[0]) % 64;
  return core::run_until_complete(decode_all(std::vector<std::uint8_t>(bytes.begin() + 1, bytes.end()), piece));
}

TEST(QuenbaseFrameFuzzCorpus, SeedsDecodeOrFailAsTheirBytesSay) {
  const std::map<std::string, std::vector<std::string>> seeds{
      {"one_integer", {"columns [x INTEGER] rows [[1]] affected 0 elapsed 3"}},
      // Every value tag once: null, integer, zigzag integer, real, empty blob, empty text,
      // blob, text; the second integer is the largest a varint carries.
      {"every_tag",
       {"columns [v ] rows [[null], [-9223372036854775808], [-2], [1.5], [blob(0)], [''], [blob(2)], ['t']] affected 0 "
        "elapsed 0"}},
      {"server_error_then_result", {"status: Response: no such table: t", "columns [] rows [] affected 0 elapsed 0"}},
      {"unknown_status", {"error: Unknown Status: 9"}},
      {"unknown_value", {"error: Unknown Value: 8"}},
      {"long_varint", {"error: Varint Error"}},
      {"huge_column_count", {"error: IO Error: a column count of 1125899906842624 is above the limit of 32767"}},
      {"huge_byte_string", {"error: IO Error: a byte string of 1099511627776 is above the limit of 2147483647"}},
      {"huge_value_count", {"error: IO Error: unexpected end of file"}},
      {"values_not_whole_rows", {"error: Invalid query values length: values 3, columns 2"}},
      {"not_utf8_column", {"error: UTF-8 Error: incomplete utf-8 byte sequence from index 0"}},
      {"not_utf8_text_value", {"columns [x ] error: Only UTF-8 'TEXT' value is supported"}},
  };
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(testsupport::in_build_tree(QUENBASE_FUZZ_CORPUS))) {
    const std::string name = entry.path().filename().string();
    const std::string bytes = read_file(entry.path());
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0) << name;
    const auto told = replay(bytes);
    auto seed = seeds.find(name);
    if (seed == seeds.end()) {
      // A finding of the fuzzer need only come through without a crash, which the entry
      // point above shows under the sanitizer build; a failure still names its fault.
      if (!told.empty() && told.back().starts_with("error: ")) {
        EXPECT_GT(told.back().size(), 7u) << name;
      }
      continue;
    }
    ++seen;
    EXPECT_EQ(told, seed->second) << name;
  }
  EXPECT_EQ(seen, seeds.size()) << "a seed is missing from " << testsupport::in_build_tree(QUENBASE_FUZZ_CORPUS);
}

}  // namespace
}  // namespace tessalune::quenbase
