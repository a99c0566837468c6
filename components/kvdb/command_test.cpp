// The console language: words, commands and their errors, the search filter.
#include <gtest/gtest.h>

#include <re2/re2.h>

#include <cstdlib>

#include "json/record.hpp"
#include "kvdb/command.hpp"

namespace tessalune::kvdb {
namespace {

// Flattens a parse result to one string, so that one table can hold accepted and refused lines
// alike: a refusal becomes "error: " plus its display() text, an accepted line its command word
// and operands.
std::string parsed(std::string_view line) {
  auto c = parse_console_command(line);
  if (!c) return "error: " + c.error().display();
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, ConsoleGetKey>) return "get " + v.key;
        if constexpr (std::is_same_v<T, ConsoleDelete>) return "delete " + v.key;
        // The slashes appear only when a regex was given, so "search user: ^u" prints as "search
        // user: /^u/".
        if constexpr (std::is_same_v<T, ConsoleSearch>)
          return "search " + v.prefix + (v.regex ? " /" + v.regex->pattern() + "/" : "");
        if constexpr (std::is_same_v<T, ConsoleSet>) {
          // The words "from" and "=" tell the two kinds of value apart. That matters for `set k
          // from`, which has two arguments and so stores the text "from" instead of naming a file.
          if (const auto* file = std::get_if<FileValue>(&v.value)) return "set " + v.key + " from " + file->path;
          return "set " + v.key + " = " + std::get<TextValue>(std::get<GenericValue>(v.value)).text;
        }
      },
      *c);
}

TEST(ConsoleLanguage, Lines) {
  // Must run before the table is parsed, because the `~/a.txt` case expects this directory. The 1
  // replaces a HOME that is already set.
  setenv("HOME", "/home/u", 1);
  // The quoting cases fix these rules: inside quotes a doubled quote stands for one quote, a
  // backslash before a quote yields that quote, and a backslash before another character stays. So
  // `"C:\dir\"` gives `C:\dir"`, with the end of the line closing the quotes.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "error: Empty Command"},
      {" \t ", "error: Empty Command"},
      {"\"\"", "error: Empty Command"},
      {"GET mykey", "get mykey"},
      {"SET k FROM ~/a.txt", "set k from /home/u/a.txt"},
      {"set k from ~u/x", "set k from ~u/x"},
      {"fetch x", "error: Unknown command: fetch"},
      {"FETCH x", "error: Unknown command: fetch"},
      {"get", "error: Wrong argument length, expected 1 but found 0"},
      {"get a b", "error: Wrong argument length, expected 1 but found 2"},
      {"set k", "error: Wrong argument length, expected 2 or 3 but found 1"},
      {"set k a b", "error: Command 'set' syntax error"},
      {"set k a b c", "error: Wrong argument length, expected 2 or 3 but found 4"},
      {"search", "error: Wrong argument length, expected 1 or 2 but found 0"},
      {"search p (", "error: missing ): ("},
      {"set k from", "set k = from"},
      {"set k \"hello world\"", "set k = hello world"},
      {"set k \"say \"\"hi\"\"\"", "set k = say \"hi\""},
      {"set k a\\b", "set k = a\\b"},
      {"set k \\\"x\\\"", "set k = \"x\""},
      {"set k from \"C:\\dir\\\"", "set k from C:\\dir\""},
      {"delete a\"b\"c", "delete abc"},
      {"search user: ^u", "search user: /^u/"},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the streamed line names the case
  // that failed.
  for (const auto& [line, want] : cases) EXPECT_EQ(parsed(line), want) << line;
}

TEST(ConsoleLanguage, SearchFilter) {
  // The unwanted key stands between the two wanted ones, so the expected output also checks that
  // order survives the filter.
  KeysPage page{{string_key("a1"), string_key("b1"), string_key("a2")}, std::nullopt};
  auto regex = std::make_shared<const re2::RE2>("^a");
  EXPECT_EQ(json::to_json(filter_keys_by_regex(page, regex)), R"({"type":"keys","value":["a1","a2"]})");
  // A null regex means no filter: every key stays.
  EXPECT_EQ(json::to_json(filter_keys_by_regex(page, nullptr)), R"({"type":"keys","value":["a1","b1","a2"]})");
  // A page with a cursor gains "..." after its keys. The pattern `x*` matches the empty string, so
  // no key drops out and the marker is the only difference.
  page.cursor = Cursor(TokenCursor{"t"});
  EXPECT_EQ(json::to_json(filter_keys_by_regex(page, std::make_shared<const re2::RE2>("x*"))),
            R"({"type":"keys","value":["a1","b1","a2","..."]})");
}

}  // namespace
}  // namespace tessalune::kvdb
