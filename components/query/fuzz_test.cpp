// Runs the fuzz target's checks over its corpus and over texts generated from fragments
// that meet at the tokenizer's edges (quote openers, comment openers, escapes, multi-byte
// characters), so that a fault the fuzzer once found stays found without clang.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "fuzz/tokenizer_entry.hpp"
#include "testsupport/build_tree.hpp"

namespace tessalune::query {
namespace {

TEST(TokenizerFuzz, CorpusHoldsTheInvariants) {
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(testsupport::in_build_tree(QUERY_FUZZ_CORPUS))) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.empty()) continue;
    ++files;
    auto dialect = static_cast<Dialect>(static_cast<unsigned char>(data[0]) % 9);
    EXPECT_TRUE(fuzz::check_text(dialect, std::string_view(data).substr(1))) << entry.path();
  }
  EXPECT_GT(files, 0u) << "no corpus at " << testsupport::in_build_tree(QUERY_FUZZ_CORPUS);
}

TEST(TokenizerFuzz, GeneratedTextsHoldTheInvariants) {
  const std::string_view fragments[] = {
      "SELECT", " ",  "\n",  "'",   "\"",   "`",   "[",       "]",    "(",    ")",     ";",       "--",      "#",
      "/*",     "*/", "/*!", "/*+", "$$",   "$a$", "$1",      "\\",   "E'",   "r'",    "'''",     "\"\"\"",  "-",
      "+",      "::", ",",   ".",   "FROM", "AND", "BETWEEN", "CASE", "WHEN", "END",   "EXPLAIN", "ANALYZE", "WITH",
      "INTO",   "x",  "1",   "é",   "𝄞",    "\r",  "\t",      "\xff", "\x01", "GROUP", "BY",      "UNION",   "@",
      "?",      ":n", "0x",  ".5e", "=",    "<>",  "{",       "}",    "N'",
  };
  std::mt19937 rng(20261215);
  for (int i = 0; i < 20000; ++i) {
    auto dialect = static_cast<Dialect>(rng() % 9);
    std::string text;
    for (unsigned n = rng() % 24; n > 0; --n) text += fragments[rng() % std::size(fragments)];
    ASSERT_TRUE(fuzz::check_text(dialect, text)) << static_cast<int>(dialect) << ": " << text;
  }
}

}  // namespace
}  // namespace tessalune::query
