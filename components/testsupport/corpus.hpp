#pragma once
// A fuzz corpus replayed as a table of cases: every seed goes through the fuzz entry point
// (which aborts on a broken invariant) and through the test's `describe`, whose text for the
// seed must be the one the table expects of it. A seed the table does not know, and a case
// whose seed is gone, fail: a new seed comes with what the readers must make of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessalune::testsupport {

using CorpusEntry = int (*)(const std::uint8_t* data, std::size_t size);
// Seed file name -> what `describe` makes of it.
using CorpusCases = std::map<std::string, std::string, std::less<>>;

inline void replay_corpus(const std::filesystem::path& folder, CorpusEntry entry,
                          const std::function<std::string(std::string_view)>& describe, const CorpusCases& cases) {
  std::vector<std::filesystem::path> seeds;
  for (const auto& file : std::filesystem::directory_iterator(folder)) seeds.push_back(file.path());
  std::ranges::sort(seeds);
  std::set<std::string, std::less<>> seen;
  for (const auto& seed : seeds) {
    std::ifstream in(seed, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    entry(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    const std::string name = seed.filename().string();
    seen.insert(name);
    const std::string got = describe(data);
    if (auto expected = cases.find(name); expected == cases.end())
      ADD_FAILURE() << seed.string() << " has no expected value; the readers make of it: " << got;
    else
      EXPECT_EQ(got, expected->second) << seed.string();
  }
  for (const auto& [name, expected] : cases)
    if (!seen.contains(name)) ADD_FAILURE() << "the seed " << name << " is not in " << folder.string();
}

// "ok DETAIL" for a read value, the reader's refusal text otherwise.
template <class R, class Ok, class Refused>
std::string outcome(const R& read, Ok ok, Refused refused) {
  return read ? "ok " + ok(*read) : "refused " + refused(read.error());
}

}  // namespace tessalune::testsupport
