// Replays the RESP3 fuzz corpus through the reader: the seeds read into the replies they
// carry or fail with the error that names their fault, and every other saved input (each
// finding of the fuzzer) reads or fails cleanly. The fuzz entry point runs over every input
// too, so a saved crash that comes back shows here under the sanitizer build.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "redis/parser.hpp"
#include "testsupport/build_tree.hpp"
#include "testsupport/testsupport.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace tessalune::redis {
namespace {

struct Replay {
  std::vector<std::string> replies;
  std::string error;
};

Replay replay(std::string_view bytes) {
  Replay out;
  if (bytes.empty()) return out;
  const std::size_t piece = 1 + static_cast<unsigned char>(bytes[0]) % 64;
  std::string_view input = bytes.substr(1);
  RespParser parser;
  while (!input.empty()) {
    parser.feed(input.substr(0, piece));
    input.remove_prefix(std::min(piece, input.size()));
    for (;;) {
      auto reply = parser.next();
      if (!reply) {
        out.error = reply.error();
        return out;
      }
      if (!*reply) break;
      out.replies.push_back(debug_render(**reply));
    }
  }
  if (!parser.idle()) out.error = "ends inside a reply";
  return out;
}

TEST(RespFuzzCorpus, SeedsReadOrFailAsTheirBytesSay) {
  struct Expected {
    std::vector<std::string> replies;
    std::string error;
  };
  const std::map<std::string, Expected> seeds{
      {"scalars", {{"status(\"OK\")", "int(42)", "blob(\"hello\")", "null"}, ""}},
      {"aggregates", {{"array[blob(\"a\"), array[int(1)]]", "map[status(\"k\"), set[true, double(1.5)]]"}, ""}},
      {"attribute_verbatim_big",
       {{"attribute[status(\"ttl\"), int(3)](blob(\"v\"))", "verbatim(txt, \"Some string\")",
         "big(3492890328409238509324850943850943825024385)"},
        ""}},
      {"push_errors",
       {{"push[blob(\"message\"), blob(\"ch\"), blob(\"hi\")]", "error(\"ERR boom\")", "bloberror(\"WRONG\")"}, ""}},
      {"huge_blob", {{}, "blob length 2147483647 exceeds the limit of 536870912"}},
      {"negative_count", {{}, "aggregate count \"-2\" is not a count"}},
      {"unknown_type", {{}, "unknown reply type byte '?'"}},
      {"blob_no_crlf", {{}, "a blob does not end with CR LF"}},
      {"bad_double", {{}, "double reply \"1.5.5\" is not a number"}},
      {"too_deep", {{}, "replies nest deeper than 512 levels"}},
  };
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(testsupport::in_build_tree(REDIS_FUZZ_CORPUS))) {
    const std::string name = entry.path().filename().string();
    const std::string bytes = testsupport::read_file(entry.path());
    (void)LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    const Replay r = replay(bytes);
    auto seed = seeds.find(name);
    if (seed == seeds.end()) continue;  // a finding need only come through without a crash
    ++seen;
    EXPECT_EQ(r.replies, seed->second.replies) << name;
    EXPECT_EQ(r.error, seed->second.error) << name;
  }
  EXPECT_EQ(seen, seeds.size()) << "a seed is missing from " << testsupport::in_build_tree(REDIS_FUZZ_CORPUS);
}

}  // namespace
}  // namespace tessalune::redis
