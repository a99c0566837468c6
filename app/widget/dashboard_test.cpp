// The widget rows against a real data.db in a temporary folder.
#include "app/widget/dashboard.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "app/client/client.hpp"
#include "app/client/test_support.hpp"

namespace tessalune::widget {
namespace {

using client::Param;
using client::testing::exec;
using client::testing::scalar;
using client::testing::TempFolder;
using ::testing::ElementsAre;

// The owner used by the fixture's helpers unless a test passes another. raw_row always writes
// under it, so created and raw rows appear in the same list.
constexpr std::string_view cid = "5d2a3c8e-0f1b-4c2d-9e3f-a1b2c3d4e5f6";

// Only the name varies, which is enough to tell two configs apart and lets a test pass a name that
// cannot be written as JSON.
WidgetConfig pie_config(std::string name) { return WidgetConfig{std::move(name), "select 1", 20, PieChartConfig{"n", "v", 3}}; }

// GoogleTest builds a new fixture object for each test, so every test starts with its own folder
// and store and no rows from another one. The helpers either go through the public functions or,
// with raw_row, write SQL directly to produce rows those functions would refuse.
class DashboardTest : public ::testing::Test {
 protected:
  // Declared before the store because members are built in order and destroyed in reverse: the
  // folder exists when the store opens in it and outlasts it at the end.
  TempFolder folder;
  client::Client store = client::testing::open_store(folder);

  // Uses EXPECT because ASSERT macros return without a value and so do not compile in a function
  // returning a string. After a failure the test goes on with an empty wid.
  std::string create(std::uint32_t x, std::uint32_t y, std::string_view owner = cid) {
    auto wid = create_widget(store, owner, 4, 3, x, y, pie_config("w"));
    EXPECT_TRUE(wid) << wid.error().display();
    return wid.value_or("");
  }
  // Keeps the order in which the list came back, so comparing the result checks the sorting as
  // well as the contents.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> positions(std::string_view owner = cid) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    auto list = widget_list(store, owner);
    EXPECT_TRUE(list) << list.error().display();
    for (const auto& item : list.value_or(std::vector<WidgetItemResult>{})) out.emplace_back(item.x, item.y);
    return out;
  }
  // Success gives a fixed word, so a comparison with an expected message then fails with readable
  // output.
  std::string list_error() {
    auto list = widget_list(store, cid);
    return list ? "listed" : list.error().display();
  }
  // A row written behind the commands' back, as an older or damaged store may hold it.
  void raw_row(std::string_view wid, std::string_view columns) {
    // `columns` is pasted in as SQL, in the order width, height, x, y, config. That lets a test
    // store blobs, floats or negative numbers, but text in it must bring its own quotes.
    exec(store,
         fmt::format("INSERT INTO dashboard (wid, cid, width, height, x, y, config) VALUES ('{}', '{}', {})", wid, cid, columns));
  }
};

// Rows are created out of order, so a list in insertion order would not pass.
TEST_F(DashboardTest, ListIsOrderedByDistanceFromTheOriginAndFollowsMoves) {
  EXPECT_TRUE(positions().empty());
  EXPECT_EQ(write_widget_list({}).value(), "[]");
  create(8, 8);
  create(2, 0);
  // The id is kept because this widget is moved later.
  const std::string ten = create(10, 0);
  create(0, 0);
  create(1, 1);
  // Sits at the origin, so it would show up as a second (0, 0) if the list were not limited to one
  // connection.
  create(0, 0, "other connection");
  // 100 < 128: (10, 0) comes before (8, 8).
  EXPECT_THAT(positions(),
              ElementsAre(std::pair{0u, 0u}, std::pair{1u, 1u}, std::pair{2u, 0u}, std::pair{10u, 0u}, std::pair{8u, 8u}));
  // The squared distance drops from 100 to 1, which moves the widget from fourth place to second,
  // between (0, 0) and (1, 1) with 2.
  ASSERT_TRUE(update_widget_position(store, ten, 0, 1));
  EXPECT_THAT(positions(),
              ElementsAre(std::pair{0u, 0u}, std::pair{0u, 1u}, std::pair{1u, 1u}, std::pair{2u, 0u}, std::pair{8u, 8u}));
  // The cid is bound, never spliced into the statement.
  EXPECT_TRUE(positions("x' OR '1'='1").empty());
  EXPECT_EQ(positions("other connection").size(), 1u);
}

// Checks the textual form of the ids as well as their being distinct.
TEST_F(DashboardTest, NewWidgetIdsAreDistinctVersion4Uuids) {
  std::set<std::string> seen;
  for (int i = 0; i < 2; ++i) {
    const std::string wid = create(0, 0);
    // 32 hex digits and 4 hyphens. An ASSERT, because the checks below index up to position 23.
    ASSERT_EQ(wid.size(), 36u) << wid;
    for (std::size_t at : {8u, 13u, 18u, 23u}) EXPECT_EQ(wid[at], '-') << wid;
    // The first digit of the third group holds the UUID version.
    EXPECT_EQ(wid[14], '4') << wid;
    // The first digit of the fourth group holds the variant bits 10, which leaves only 8, 9, a or
    // b.
    EXPECT_NE(std::string_view("89ab").find(wid[19]), std::string_view::npos) << wid;
    EXPECT_EQ(wid.find_first_not_of("0123456789abcdef-"), std::string::npos) << wid;
    seen.insert(wid);
  }
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(DashboardTest, WholeU32RangeIsStoredAndListedAsGiven) {
  constexpr std::uint32_t max = 4294967295u;
  // Created first but expected last, so the sort must also hold where x * x + y * y no longer fits
  // in 64 bits.
  auto big = create_widget(store, cid, max, max, max, max, pie_config("big"));
  auto zero = create_widget(store, cid, 0, 0, 0, 0, WidgetConfig{});
  ASSERT_TRUE(big && zero);
  const Param wid[] = {std::string_view(*big)};
  // Stored as non-negative integers, not wrapped into i32 or kept as text.
  EXPECT_EQ(scalar(store, "SELECT typeof(x) || ' ' || x FROM dashboard WHERE wid = ?1", wid), "integer 4294967295");
  auto list = widget_list(store, cid);
  ASSERT_TRUE(list) << list.error().display();
  // An ASSERT, so that the at() calls below do not throw on a short list.
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ(list->at(0), (WidgetItemResult{*zero, 0, 0, 0, 0, WidgetConfig{}, std::nullopt}));
  EXPECT_EQ(list->at(1), (WidgetItemResult{*big, max, max, max, max, pie_config("big"), std::nullopt}));
  // Only the first item is written, which pins the member order and shows that a widget without a
  // fault carries "broken":null.
  EXPECT_EQ(write_widget_list(std::span(*list).first(1)).value(),
            fmt::format(R"([{{"wid":"{}","width":0,"height":0,"x":0,"y":0,"config":{{"name":"","source":"",)"
                        R"("interval":0,"options":{{"type":"table","config":{{}}}}}},"broken":null}}])",
                        *zero));
}

TEST_F(DashboardTest, UpdatesChangeOnlyTheirColumnsAndUnknownIdsChangeNothing) {
  const std::string wid = create(5, 6);
  // The size and then the config are replaced, while x and y must still be 5 and 6 in the list
  // below.
  ASSERT_TRUE(update_widget_size(store, wid, 12, 7));
  const WidgetConfig table{"t", "select 2", 0, TableConfig{}};
  ASSERT_TRUE(update_widget_config(store, wid, table));
  auto list = widget_list(store, cid);
  ASSERT_TRUE(list);
  EXPECT_THAT(*list, ElementsAre(WidgetItemResult{wid, 12, 7, 5, 6, table, std::nullopt}));

  // Joins every column but cid into one text, so a change to any of them by the calls that follow
  // would show.
  const std::string before = scalar(store, "SELECT group_concat(wid || width || height || x || y || config) FROM dashboard");
  // A well-formed id that no row carries. The four calls must succeed and still leave the snapshot
  // unchanged.
  const std::string nobody = "00000000-0000-4000-8000-000000000000";
  EXPECT_TRUE(update_widget_position(store, nobody, 1, 1));
  EXPECT_TRUE(update_widget_size(store, nobody, 1, 1));
  EXPECT_TRUE(update_widget_config(store, nobody, pie_config("x")));
  EXPECT_TRUE(delete_widget(store, nobody));
  EXPECT_EQ(scalar(store, "SELECT group_concat(wid || width || height || x || y || config) FROM dashboard"), before);

  ASSERT_TRUE(delete_widget(store, wid));
  EXPECT_EQ(scalar(store, "SELECT count(*) FROM dashboard"), "0");
}

TEST_F(DashboardTest, ConfigThatCannotBeWrittenFailsTheCommandAndStoresNothing) {
  // The byte 0xFF never occurs in UTF-8, and it follows the "a" at index 0, hence index 1 in the
  // message.
  const std::string expected =
      "Local data Deserialize JSON: text of `name` is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 1";
  auto created = create_widget(store, cid, 1, 1, 0, 0, pie_config("a\xff"));
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().display(), expected);
  EXPECT_EQ(scalar(store, "SELECT count(*) FROM dashboard"), "0");

  const std::string wid = create(0, 0);
  // The same config is refused for an existing widget; the last check shows that its first config
  // is still stored.
  auto updated = update_widget_config(store, wid, pie_config("a\xff"));
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().display(), expected);
  const Param params[] = {std::string_view(wid)};
  EXPECT_EQ(scalar(store, "SELECT config FROM dashboard WHERE wid = ?1", params), widget_config_to_json(pie_config("w")).value());
}

// A stored config that does not read used to come back as the default one, unmarked, and the
// page wrote that default over the stored text at its next save: it is listed as broken now,
// with the reader's reason, and its row is left as stored, also by later moves and resizes.
TEST_F(DashboardTest, UnreadableStoredConfigsAreListedAsBrokenAndLeftAlone) {
  // Complete, with one member the config does not know. It is used twice: followed by a second
  // value, which must fail, and by a newline, which must not.
  const std::string_view valid =
      R"({"name":"kept","source":"s","interval":5,"options":{"type":"table","config":{}},"extra":[1]})";
  // x runs from 0 to 6 through these rows, so the list order equals the insertion order and at(i)
  // matches the letter in the wid.
  raw_row("a-empty", "1, 1, 0, 0, ''");
  raw_row("b-not-json", "1, 1, 1, 0, 'not json'");
  raw_row("c-no-interval", R"(1, 1, 2, 0, '{"name":"n","source":"s","options":{"type":"table","config":{}}}')");
  // The doubled braces are fmt's escape: the stored text is the valid config followed by " {}",
  // and a second value after the first is an error.
  raw_row("d-second-value", fmt::format("1, 1, 3, 0, '{} {{}}'", valid));
  raw_row("e-blob", "1, 1, 4, 0, X'7B7D'");
  // SQLite turns a number stored in a TEXT column into text, so this row holds '7' and fails in
  // the JSON reader, not for its class.
  raw_row("f-integer", "1, 1, 5, 0, 7");
  raw_row("g-extra-member", fmt::format("1, 1, 6, 0, '{}\n'", valid));
  auto list = widget_list(store, cid);
  ASSERT_TRUE(list) << list.error().display();
  ASSERT_EQ(list->size(), 7u);
  // The first six rows are the unreadable ones; the seventh is checked separately below.
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(list->at(i).config, WidgetConfig{}) << list->at(i).wid;
    ASSERT_TRUE(list->at(i).broken) << list->at(i).wid;
    EXPECT_TRUE(list->at(i).broken->starts_with("config: ")) << *list->at(i).broken;
  }
  // The stored text is 64 characters long, so the gap is reported at its closing brace, once the
  // whole object has been read.
  EXPECT_EQ(list->at(2).broken, "config: missing field `interval` at line 1 column 64");
  EXPECT_EQ(list->at(4).broken, "config: invalid type: sequence, expected a string");
  // Read and written again: the member the reader skipped is gone from the answer.
  EXPECT_EQ(list->at(6).broken, std::nullopt);
  EXPECT_EQ(widget_config_to_json(list->at(6).config).value(),
            R"({"name":"kept","source":"s","interval":5,"options":{"type":"table","config":{}}})");
  // The row's config is still broken here: moving and resizing must work on it and leave the text
  // as it was.
  ASSERT_TRUE(update_widget_position(store, "b-not-json", 40, 50));
  ASSERT_TRUE(update_widget_size(store, "b-not-json", 400, 500));
  EXPECT_EQ(
      scalar(store,
             "SELECT config || ' ' || width || ' ' || height || ' ' || x || ' ' || y FROM dashboard WHERE wid = 'b-not-json'"),
      "not json 400 500 40 50");
  EXPECT_EQ(scalar(store, "SELECT config FROM dashboard WHERE wid = 'a-empty'"), "");
  // The type is checked and not only the content, since a rewrite as text could otherwise go
  // unnoticed.
  EXPECT_EQ(scalar(store, "SELECT typeof(config) FROM dashboard WHERE wid = 'e-blob'"), "blob");
  // The page reads the reason beside the config.
  auto text = write_widget_list(std::span<const WidgetItemResult>(list->data(), 1));
  ASSERT_TRUE(text);
  // The text is empty, so the reader meets its end before the first character, at column 0.
  EXPECT_THAT(*text, ::testing::EndsWith(R"("broken":"config: EOF while parsing a value at line 1 column 0"}])"));
}

TEST_F(DashboardTest, StoredConfigValuesThatAreNotTextNameWhatTheyAre) {
  auto access = store.access();
  // Bare expressions have no column affinity, so each value keeps the class it is written with; in
  // the TEXT column of the table, 7 would arrive as text.
  auto statement = access.connection().prepare("SELECT X'7B7D', 7, 1.5, 2.0, NULL, ' {}'");
  ASSERT_TRUE(statement);
  // An error and a missing row both come out as false, so reading goes on only with a row at hand.
  ASSERT_TRUE(statement->step().value_or(false));
  const char* expected[] = {"invalid type: sequence, expected a string",
                            "invalid type: integer `7`, expected a string",
                            "invalid type: floating point `1.5`, expected a string",
                            "invalid type: floating point `2.0`, expected a string",
                            "invalid type: Option value, expected a string",
                            "missing field `name` at line 1 column 3"};
  // The last column is text and does reach the JSON reader, which reports the missing name at the
  // end of its three characters.
  for (int column = 0; column < 6; ++column)
    EXPECT_EQ(read_widget_config(*statement, column).error().display(), expected[column]) << column;
}

// One row with a size or position out of range (width -5, say) failed the whole list, and the
// dashboard was gone: the other widgets are listed, and that one as broken with its value
// brought into range; the row keeps what it holds.
TEST_F(DashboardTest, ARowThatDoesNotFitIsListedAsBrokenBesideTheOthers) {
  struct Row {
    std::string_view columns;  // width, height, x, y, config
    // Width, height, x and y as listed, after values out of range were replaced.
    std::array<std::uint32_t, 4> shown;
    std::string_view broken;
  };
  // Every row has a bad number and a bad config, so the expected texts also pin how two faults are
  // joined and that the config's comes last. 'a' and 2.5 keep their class in an INTEGER column
  // because SQLite cannot turn them into integers without loss.
  const Row rows[] = {
      {"-5, 1, 0, 0, ''",
       {0, 1, 0, 0},
       "width: invalid value: integer `-5`, expected u32; config: EOF while parsing a value at line 1 column 0"},
      {"1, 4294967296, 0, 0, '{}'",
       {1, 4294967295, 0, 0},
       "height: invalid value: integer `4294967296`, expected u32; config: missing field `name` at line 1 column 2"},
      {"1, 1, 'a', 0, X'00'",
       {1, 1, 0, 0},
       "x: invalid type: string \"a\", expected u32; config: invalid type: sequence, expected a string"},
      {"1, 1, 0, 2.5, 7",
       {1, 1, 0, 0},
       "y: invalid type: floating point `2.5`, expected u32; config: invalid type: integer `7`, expected struct WidgetConfig at "
       "line 1 column 1"},
  };
  // A readable neighbour that must be listed unchanged beside each bad row.
  const std::string good = create(0, 0);
  for (const auto& row : rows) {
    raw_row("bad", row.columns);
    auto list = widget_list(store, cid);
    ASSERT_TRUE(list) << list.error().display();
    ASSERT_EQ(list->size(), 2u) << row.columns;
    // Found by wid and not by place: the first two bad rows tie with the good one at distance 0,
    // and ties have no fixed order.
    const auto& bad = list->at(0).wid == "bad" ? list->at(0) : list->at(1);
    const auto& other = list->at(0).wid == "bad" ? list->at(1) : list->at(0);
    EXPECT_EQ(other.wid, good);
    EXPECT_EQ(other.broken, std::nullopt);
    EXPECT_EQ((std::array<std::uint32_t, 4>{bad.width, bad.height, bad.x, bad.y}), row.shown) << row.columns;
    EXPECT_EQ(bad.broken, row.broken) << row.columns;
    // Removed after each round so that the next list again holds exactly two rows.
    exec(store, "DELETE FROM dashboard WHERE wid = 'bad'");
  }
  // A wid that is no text cannot be named by any command: that alone still fails the list.
  exec(store, fmt::format("INSERT INTO dashboard VALUES (X'01', '{}', 1, 1, 0, 0, '')", cid));
  // The message names no column, unlike the faults in `broken`: this error comes straight from the
  // row reader and ends the list.
  EXPECT_EQ(list_error(), "Local data Deserialize: invalid type: byte array, expected a string");
}

TEST_F(DashboardTest, StoreFailuresComeBackAsDatabaseErrors) {
  // Without the table every statement fails in the store itself, whatever its parameters.
  exec(store, "DROP TABLE dashboard");
  const std::string wid = "00000000-0000-4000-8000-000000000000";
  // The configs are default ones, which can be written, so both config commands get as far as the
  // database. Calling error() directly relies on each command failing.
  std::vector<std::string> errors = {
      create_widget(store, cid, 1, 1, 0, 0, WidgetConfig{}).error().display(),
      widget_list(store, cid).error().display(),
      update_widget_position(store, wid, 1, 1).error().display(),
      update_widget_size(store, wid, 1, 1).error().display(),
      update_widget_config(store, wid, WidgetConfig{}).error().display(),
      delete_widget(store, wid).error().display(),
  };
  for (const auto& e : errors) EXPECT_EQ(e, "Local data database: SQLite failure: `no such table: dashboard`");
}

}  // namespace
}  // namespace tessalune::widget
