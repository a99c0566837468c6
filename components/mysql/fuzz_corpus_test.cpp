// Replays the value-conversion fuzz corpus through the converter: each seed converts to the
// value its bytes carry or fails with the text that names its fault, and every other saved
// input (each finding of the fuzzer) converts or fails cleanly. The fuzz entry point runs over
// every input too, so a saved crash that comes back shows here under the sanitizer build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <fmt/format.h>

#include "mysql/value.hpp"
#include "testsupport/build_tree.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace tessalune::mysql {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The input as the entry point reads it, converted and told as text: "text: …", "blob: N
// bytes", a number's kind and value, "error: …", or "skipped" for no protocol type.
std::string replay(std::string_view bytes) {
  if (bytes.size() < 7) return "skipped";
  const auto* d = reinterpret_cast<const std::uint8_t*>(bytes.data());
  MySqlColumnMeta column;
  column.type = d[0];
  column.flags = static_cast<std::uint16_t>(d[1] | (d[2] << 8));
  column.length = static_cast<std::uint32_t>(d[3] | (d[4] << 8)) % 65;
  if (!mysql_type_name(column.type, column.flags)) return "skipped";
  auto value = mysql_convert_value(column, bytes.substr(7));
  if (!value) return "error: " + value.error().display();
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>)
          return "text: " + v;
        else if constexpr (std::is_same_v<V, CellBlob>)
          return fmt::format("blob: {} bytes", v.bytes.size());
        else if constexpr (std::is_same_v<V, CellNull>)
          return "null";
        else
          return fmt::format("number: {}", v);
      },
      *value);
}

TEST(MySqlValueFuzzCorpus, SeedsConvertOrFailAsTheirBytesSay) {
  // Each seed's outcome, or the start of it for long texts.
  const std::map<std::string, std::string> seeds{
      {"point", "text: POINT(1 2)"},
      {"point-zm", "text: POINT(1 2)"},
      {"collection-nested", "text: GEOMETRYCOLLECTION(GEOMETRYCOLLECTION(GEOMETRYCOLLECTION("},
      {"bit-short", "text: 10000001"},
      {"binary-invalid-utf8", "blob: 2 bytes"},
      {"int-overflow", "error: parse int: number too large to fit in target type"},
      {"json-deep", "error: parse JSON: recursion limit exceeded"},
      {"linestring-huge-count", "error: parse geometry: "},
      {"polygon-truncated", "error: parse geometry: "},
  };
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(testsupport::in_build_tree(MYSQL_FUZZ_CORPUS))) {
    const std::string name = entry.path().filename().string();
    const std::string bytes = read_file(entry.path());
    (void)LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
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
    EXPECT_TRUE(told.starts_with(seed->second)) << name << ": " << told;
  }
  EXPECT_EQ(seen, seeds.size()) << "a seed is missing from " << testsupport::in_build_tree(MYSQL_FUZZ_CORPUS);
}

}  // namespace
}  // namespace tessalune::mysql
