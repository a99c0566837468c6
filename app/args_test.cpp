/*
 * Feeds hand-made invocations to the argument readers and compares the outcome with the exact
 * text. The readers return different types, so each is wrapped by reader() into one function type
 * that answers a string, which lets a single table hold rows for all of the wrapped ones. Two
 * further tests cover what a table row does not show: the bytes flag, and where a text view
 * points.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/args.hpp"
#include "platform/registry_app.hpp"

namespace tessalune::app {
namespace {

// The app pointer is null and the reply callback empty, so this suits readers that look only at
// the payload. One that asks for in.app(), as the granted path check does, needs a real app.
Invocation call(std::string command, std::string payload, bool raw = false) {
  return Invocation(platform::CommandCall{std::move(command), std::move(payload), raw, "connections", nullptr, {}});
}

// Reads one argument and renders the outcome: "ok:<value>" or the error text.
using Reader = std::function<std::string(const Invocation&, std::string_view)>;

// R is the whole result type, deduced from the function passed in, so the same wrapper fits each
// reader with this signature. The lambda captures both the function pointer and show by value,
// since the Reader outlives this call.
template <class R, class F>
Reader reader(R (*read)(const Invocation&, std::string_view), F show) {
  return [read, show](const Invocation& in, std::string_view key) -> std::string {
    auto r = read(in, key);
    if (!r) return r.error();
    // The prefix keeps a value apart from an error, even where a string argument happens to hold
    // the words of one.
    return "ok:" + show(*r);
  };
}

std::string str(const std::string& s) { return s; }
const auto text = reader(read_string_arg, str);
// The view is copied into a string so that it can be appended to "ok:" and does not depend on the
// invocation afterwards.
const auto view = reader(read_text_arg, [](std::string_view s) { return std::string(s); });
// The quotes tell a present string from an absent one: the text none would show as "none" in
// quotes, a missing member as none without them.
const auto optional = reader(read_optional_string_arg,
                             [](const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : std::string("none"); });
const auto boolean = reader(read_bool_arg, [](bool b) { return std::string(b ? "true" : "false"); });
const auto u32 = reader(read_integer_arg, [](std::uint32_t v) { return std::to_string(v); });
const auto i32 = reader(read_page_arg, [](std::int32_t v) { return std::to_string(v); });
const auto i64 = reader(read_id_arg, [](std::int64_t v) { return std::to_string(v); });
// Ending each element with a semicolon makes order and boundaries visible: ["b","a"] gives b;a;
// and shows that the list is not sorted.
const auto list = reader(read_string_list_arg, [](const std::vector<std::string>& v) {
  std::string out;
  for (auto& s : v) out += s + ";";
  return out;
});
// Written back as JSON text, so the row with {"b":1,"a":[2]} also pins the ascending key order of
// the result.
const auto map = reader(read_config_json_arg, [](const json::Value& v) { return json::to_text(v); });
const auto array = reader(read_list_json_arg, [](const json::Value& v) { return json::to_text(v); });
// Shows the enumerator's number, so "ok:2" in the table stands for dark.
const auto theme = reader(read_theme_arg, [](platform::Theme t) { return std::to_string(static_cast<int>(t)); });

// A row points at one of the wrapped readers above; they are namespace constants and outlive the
// table.
struct Case {
  const char* command;
  const char* key;
  std::string payload;
  const Reader* read;
  std::string expected;
};

TEST(ArgumentReaders, AnswerTheValueOrTheExactText) {
  const std::string q = "invalid args `cid` for command `query_list`: ";
  const std::string x = "invalid args `x` for command `update_widget_position`: ";
  const std::string page = "invalid args `page` for command `query_history_list`: ";
  const std::string tab = "invalid args `tab` for command `show_settings_window`: ";
  const std::string cids = "invalid args `cids` for command `connection_sort`: ";
  // The rows pair near misses. Keys differ by case only; a payload of [1] or broken JSON fails a
  // required read like a missing key, while [1,2] counts as absent for an optional one. Integers
  // sit on both sides of a limit, such as 4294967295 and 4294967296 for u32. The theme rows cover
  // the plain name as well as the form with a single key, where {"dark":null} is accepted and
  // {"dark":1} is not.
  const Case cases[] = {
      {"query_list", "cid", "{}", &text, q + "command query_list missing required key cid"},
      {"query_list", "cid", R"({"CID":"a"})", &text, q + "command query_list missing required key cid"},
      {"query_list", "cid", R"({"cid":5})", &text, q + "invalid type: integer `5`, expected a string"},
      {"query_list", "cid", R"({"cid":null})", &text, q + "invalid type: null, expected a string"},
      {"query_list", "cid", R"({"cid":"a","extra":1})", &text, "ok:a"},
      {"query_list", "cid", R"([1])", &text, q + "command query_list missing required key cid"},
      {"query_list", "cid", "not json", &text, q + "command query_list missing required key cid"},
      {"minify", "sql", R"({"sql":1.5})", &view,
       "invalid args `sql` for command `minify`: invalid type: floating point `1.5`, expected a borrowed string"},
      {"minify", "sql", R"({"sql":"select 1"})", &view, "ok:select 1"},
      {"show_settings_window", "tab", "{}", &optional, "ok:none"},
      {"show_settings_window", "tab", R"({"tab":null})", &optional, "ok:none"},
      {"show_settings_window", "tab", R"([1,2])", &optional, "ok:none"},
      {"show_settings_window", "tab", R"({"tab":"ai"})", &optional, "ok:\"ai\""},
      {"show_settings_window", "tab", R"({"tab":3})", &optional, tab + "invalid type: integer `3`, expected a string"},
      {"kv_run_command", "readonly", R"({"readonly":"true"})", &boolean,
       "invalid args `readonly` for command `kv_run_command`: invalid type: string \"true\", expected a boolean"},
      {"kv_run_command", "readonly", R"({"readonly":false})", &boolean, "ok:false"},
      {"update_widget_position", "x", R"({"x":-1})", &u32, x + "invalid value: integer `-1`, expected u32"},
      {"update_widget_position", "x", R"({"x":2.5})", &u32, x + "invalid type: floating point `2.5`, expected u32"},
      {"update_widget_position", "x", R"({"x":1.0})", &u32, x + "invalid type: floating point `1.0`, expected u32"},
      {"update_widget_position", "x", R"({"x":4294967295})", &u32, "ok:4294967295"},
      {"update_widget_position", "x", R"({"x":4294967296})", &u32, x + "invalid value: integer `4294967296`, expected u32"},
      {"query_history_list", "page", R"({"page":2147483648})", &i32, page + "invalid value: integer `2147483648`, expected i32"},
      {"query_history_list", "page", R"({"page":-2147483648})", &i32, "ok:-2147483648"},
      {"delete_chat", "id", R"({"id":-9223372036854775808})", &i64, "ok:-9223372036854775808"},
      {"delete_chat", "id", R"({"id":9223372036854775808})", &i64,
       "invalid args `id` for command `delete_chat`: invalid value: integer `9223372036854775808`, expected i64"},
      {"connection_sort", "cids", R"({"cids":["a",2]})", &list, cids + "invalid type: integer `2`, expected a string"},
      {"connection_sort", "cids", R"({"cids":"a"})", &list, cids + "invalid type: string \"a\", expected a sequence"},
      {"connection_sort", "cids", R"({"cids":["b","a"]})", &list, "ok:b;a;"},
      {"create_provider", "config", R"({"config":{"b":1,"a":[2]}})", &map, R"(ok:{"a":[2],"b":1})"},
      {"create_provider", "config", R"({"config":[]})", &map,
       "invalid args `config` for command `create_provider`: invalid type: sequence, expected a map"},
      {"create_provider", "models", R"({"models":[{"z":1,"a":2}]})", &array, R"(ok:[{"a":2,"z":1}])"},
      {"create_provider", "models", R"({"models":{}})", &array,
       "invalid args `models` for command `create_provider`: invalid type: map, expected a sequence"},
      {"set_theme", "theme", R"({"theme":"Light"})", &theme,
       "invalid args `theme` for command `set_theme`: unknown variant `Light`, expected one of `auto`, `light`, `dark`"},
      {"set_theme", "theme", R"({"theme":{"dark":null}})", &theme, "ok:2"},
      {"set_theme", "theme", R"({"theme":{"dark":1}})", &theme,
       "invalid args `theme` for command `set_theme`: invalid type: integer `1`, expected unit"},
      {"set_theme", "theme", R"({"theme":{}})", &theme,
       "invalid args `theme` for command `set_theme`: invalid value: map, expected map with a single key"},
      {"set_theme", "theme", R"({"theme":3})", &theme,
       "invalid args `theme` for command `set_theme`: invalid type: integer `3`, expected string or map"},
      {"set_theme", "", R"({"":"auto"})", &theme,
       "invalid args `` for command `set_theme`: command set_theme has an argument with no name with a non-optional value"},
  };
  for (auto& c : cases) {
    // Each row gets its own invocation, so nothing parsed for one row can reach the next.
    auto in = call(c.command, c.payload);
    // Many rows share a command and a key, so the payload is printed as well to tell which row
    // failed.
    EXPECT_EQ((*c.read)(in, c.key), c.expected) << c.command << " " << c.payload;
  }
}

// The payload would be a good object for the string readers; only the raw flag makes it fail. The
// readers listed cover the separate places of the check: arg_value, reached directly or through
// typed, and the optional string reader's own test.
TEST(ArgumentReaders, BytePayloadFailsEveryArgumentKind) {
  const std::string reason = ": command kv_set expected a value for key namespace but the IPC call used a bytes payload";
  auto in = call("kv_set", R"({"namespace":"a"})", true);
  // Comparing the full text also catches a reader that reports a type error first, as boolean or
  // u32 would for the string "a".
  for (auto* r : {&text, &view, &optional, &boolean, &u32, &list, &map}) {
    EXPECT_EQ((*r)(in, "namespace"), "invalid args `namespace` for command `kv_set`" + reason);
  }
}

// Equal addresses from two reads show that neither made a copy. The invocation is a named variable
// because both views point into it and must not outlive it.
TEST(ArgumentReaders, TextViewPointsIntoTheArguments) {
  auto in = call("minify", R"({"sql":"select 1"})");
  auto a = read_text_arg(in, "sql");
  auto b = read_text_arg(in, "sql");
  // Has to stop the test on failure, as the next line dereferences both results.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->data(), b->data()) << "both views refer to the one parsed text";
}

}  // namespace
}  // namespace tessalune::app
