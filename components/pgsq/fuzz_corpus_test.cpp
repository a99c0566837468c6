// Replays the message fuzz corpus through the framer and the codec: the seeds a real server
// sends decode to the messages they carry, the malformed ones fail with the codec text that
// names their fault, and every other saved input (each finding of the fuzzer) either decodes
// or fails cleanly. The fuzz entry point runs over every input too, so a saved crash that
// comes back shows here under the sanitizer build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

#include "pgsq/message.hpp"
#include "testsupport/build_tree.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace tessalune::pgsq {
namespace {

// What the entry point sees, told as text: each decoded message's rendering, then the
// first framing or decoding error, if any.
struct Replay {
  std::vector<std::string> messages;
  std::string error;
};

Replay replay(std::string_view bytes) {
  Replay out;
  if (bytes.empty()) return out;
  const std::size_t piece = 1 + static_cast<unsigned char>(bytes[0]) % 64;
  std::string_view input = bytes.substr(1);
  MessageFramer framer;
  while (!input.empty()) {
    auto used = framer.feed(input.substr(0, piece));
    if (!used) {
      out.error = used.error();
      return out;
    }
    input.remove_prefix(*used);
    if (!framer.complete()) continue;
    auto [type, body] = framer.take();
    auto message = decode_backend(type, std::move(body));
    if (!message) {
      out.error = message.error();
      return out;
    }
    out.messages.push_back(debug_render(*message));
  }
  if (!framer.idle()) out.error = "ends inside a message";
  return out;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PgMessageFuzzCorpus, SeedsDecodeOrFailAsTheirBytesSay) {
  struct Expected {
    std::vector<std::string> messages;  // the renderings of what decodes, in order
    std::string error;                  // the error that ends the input; empty: it decodes whole
  };
  const std::map<std::string, Expected> seeds{
      {"select_one", {{"RowDescription([\"a\"])", "DataRow(1 cells)", "CommandComplete(\"SELECT 1\")", "ReadyForQuery(I)"}, ""}},
      {"startup_trust", {{"Authentication(Ok)", "ParameterStatus(\"a\", \"b\")", "BackendKeyData(0)", "ReadyForQuery(I)"}, ""}},
      {"error_fields", {{"ErrorResponse([S: \"ERROR\", V: \"ERROR\", C: \"42P01\", M: \"missing\"])", "ReadyForQuery(E)"}, ""}},
      {"notification", {{"NotificationResponse(7, \"chan\", \"payload\")", "ParameterDescription(1 parameters)"}, ""}},
      {"sasl",
       {{"Authentication(SASL([\"SCRAM-SHA-256-PLUS\", \"SCRAM-SHA-256\"]))",
         "Authentication(SASLContinue(\"r=abc,s=QUJD,i=4096\"))"},
        ""}},
      {"null_cells", {{"DataRow(3 cells)"}, ""}},
      {"copy_responses",
       {{"CopyInResponse(format 0, 1 columns)", "CopyOutResponse(format 0, 0 columns)"},
        "CopyBothResponse message is truncated"}},
      {"bad_status", {{}, "ReadyForQuery has an unknown status byte 0x51"}},
      {"datarow_overrun", {{}, "DataRow message is truncated"}},
      {"rowdesc_count", {{}, "RowDescription message is truncated"}},
      {"unknown_type", {{}, "unknown message type byte 0x58"}},
      {"huge_length", {{}, "message length 2147483647 exceeds the limit of 1073741824"}},
      {"negative_length", {{}, "message length -1 is below the minimum of 4"}},
      {"short_length", {{}, "message length 3 is below the minimum of 4"}},
  };
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(testsupport::in_build_tree(PGSQ_FUZZ_CORPUS))) {
    const std::string name = entry.path().filename().string();
    const std::string bytes = read_file(entry.path());
    (void)LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    const Replay r = replay(bytes);
    auto seed = seeds.find(name);
    if (seed == seeds.end()) {
      // A finding of the fuzzer need only come through without a crash, which the entry
      // point above shows under the sanitizer build; a failure still names its fault.
      if (r.messages.empty()) {
        EXPECT_FALSE(r.error.empty()) << name;
      }
      continue;
    }
    ++seen;
    EXPECT_EQ(r.messages, seed->second.messages) << name;
    EXPECT_EQ(r.error, seed->second.error) << name;
  }
  EXPECT_EQ(seen, seeds.size()) << "a seed is missing from " << testsupport::in_build_tree(PGSQ_FUZZ_CORPUS);
}

}  // namespace
}  // namespace tessalune::pgsq
