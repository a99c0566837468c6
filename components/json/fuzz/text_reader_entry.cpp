/*
 * Feeds one arbitrary input through the JSON readers and writers and aborts when their results
 * contradict each other. The text is parsed into a value tree and a content tree, which must agree
 * on whether it is well formed. A good tree is written compactly and indented, and both forms must
 * read back equal. The same text is also read straight into Root, whose written form must survive
 * another round trip.
 */
#include "text_reader_entry.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/declare.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace tessalune::json::fuzz {
namespace {

// A small record family that reaches every reader path: nesting, optional and defaulted
// members, lists, maps, a tagged enum with content buffered before its tag, and a named enum.
enum class Mode { off, on };
struct Leaf {
  std::string name;
  std::optional<std::uint16_t> port;
  bool flag = false;
};
// Empty because the unit variant carries no content; it only gives the std::variant an alternative
// to hold.
struct Unit {};
using Choice = std::variant<Leaf, Unit, std::vector<std::string>>;
struct Root {
  Choice choice;
  std::vector<Leaf> leaves;
  std::map<std::string, double> weights;
  Mode mode = Mode::off;
  Value extra;
};

const Kind& json_kind(const Mode*) {
  static const EnumKind k(named_enum<Mode>("Mode", {"off", "on"}));
  return k.kind();
}
const Kind& json_kind(const Leaf*) {
  // This order is also that of the array form, so ["a", 80, true] sets name, port and flag.
  static const RecordKind k(
      "Leaf", {field<&Leaf::name>("name", Presence::required, "a text"), field<&Leaf::port>("port", Presence::optional, "a port"),
               field<&Leaf::flag>("flag", Presence::defaulted, "a flag")});
  return k.kind();
}
// Choice is only an alias of std::variant, but argument-dependent lookup still finds this overload
// through Leaf and Unit, its template arguments.
const Kind& json_kind(const Choice*) {
  // Entries pair with alternatives by index: 0 Leaf, 1 Unit, 2 the string list. Reordering one
  // side alone would store payloads in the wrong alternative.
  static const EnumKind k(
      tagged_enum<Choice>("Choice", "type", "options",
                          {newtype_variant("leaf", "Leaf"), unit_variant("unit", "Unit"), newtype_variant("list", "List")}));
  return k.kind();
}
const Kind& json_kind(const Root*) {
  // Only choice is required, so {"choice":{"type":"unit"}} is enough for a Root.
  static const RecordKind k("Root", {field<&Root::choice>("choice", Presence::required, "a tagged enum"),
                                     field<&Root::leaves>("leaves", Presence::defaulted, "records"),
                                     field<&Root::weights>("weights", Presence::defaulted, "a map"),
                                     field<&Root::mode>("mode", Presence::defaulted, "a name"),
                                     field<&Root::extra>("extra", Presence::defaulted, "any JSON")});
  return k.kind();
}

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "json fuzz invariant broken: %s\n", what);
  std::abort();
}
}  // namespace

int text_reader_one_input(const std::uint8_t* data, std::size_t size) {
  // The bytes need not end in NUL and may contain some, so the length alone bounds the text.
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto value = parse_value(text);
  auto content = parse_content(text);
  if (value.has_value() != content.has_value()) broken("value and content trees disagree on well-formedness");
  // Since broken never returns, content holds a tree here too. The typed reads at the end of this
  // branch may fail, as valid JSON need not fit Root, so their results are dropped.
  if (value) {
    const std::string written = to_text(*value);
    auto again = parse_value(written);
    if (!again || !(*again == *value)) broken("a written value tree does not read back equal");
    std::string pretty;
    write_value_pretty(pretty, *value);
    auto from_pretty = parse_value(pretty);
    if (!from_pretty || !(*from_pretty == *value)) broken("the indented form does not read back equal");
    (void)from_value<Root>(*value);
    (void)from_content<Root>(*content);
  } else if (value.error().line == 0) {
    broken("a text error without a position");
  }

  // Runs for malformed text as well, so the direct reader also meets input the tree parsers
  // refused.
  auto root = from_text<Root>(text);
  if (root) {
    // What was read writes out and reads back the same.
    const std::string written = to_json(*root);
    auto again = from_text<Root>(written);
    // Compares the written texts because Root defines no equality.
    if (!again || to_json(*again) != written) broken("a written record does not read back the same");
  }
  return 0;
}

}  // namespace tessalune::json::fuzz
