// The options record, the rows and statements made from it, the batches of a run, the preview
// and the export file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "batch-insert/lib.hpp"
#include "config/kinds.hpp"
#include "core/runtime.hpp"
#include "json/error.hpp"
#include "json/value.hpp"
#include "testsupport/testsupport.hpp"

namespace tessalune::batch_insert {
namespace {

// Folds every outcome into one text so that a table of cases needs a single comparison. JSON that
// does not parse gets its own prefix, so a slip in a test's literal cannot pass for a refusal by
// the options reader. `out` is written only when the result is "ok".
std::string read_options(std::string_view text, BatchInsertOptions* out = nullptr) {
  auto tree = json::parse_value(text);
  if (!tree) return "bad JSON: " + tree.error().display();
  auto read = read_batch_insert_options(*tree);
  if (!read) return read.error().display();
  if (out != nullptr) *out = std::move(*read);
  return "ok";
}

// A refusal is recorded with EXPECT, which does not stop the test: the caller then goes on with
// default options, that is no columns and a count of 0.
BatchInsertOptions options_of(std::string_view text) {
  BatchInsertOptions o;
  EXPECT_EQ(read_options(text, &o), "ok") << text;
  return o;
}

// Both spellings of a record are covered: an object with named fields, and an array whose elements
// are taken in the order entry, columns, count.
TEST(BatchInsertOptionsReader, AcceptsAndRefusesWithTheExactTexts) {
  struct Case {
    std::string_view json;
    std::string_view result;
  };
  // The texts differ by direction for arrays: a short one is told how many elements the struct
  // has, a long one only that fewer were expected. The unknown key "comment" is ignored, and a
  // null is refused like any other wrong type.
  const std::vector<Case> cases = {
      {R"({"entry":"users","columns":[{"name":"id","values":[{"type":"RandomInteger","options":{"min":1,"max":1000}}]},)"
       R"({"name":"mail","values":[{"type":"RandomEmail"},{"type":"Null"}]}],"count":50})",
       "ok"},
      {R"(["t", [], 5])", "ok"},
      {R"({"entry":"t","columns":[["id",[]]],"count":0,"comment":"x"})", "ok"},
      {R"(["t", []])", "invalid length 2, expected struct BatchInsertOptions with 3 elements"},
      {R"(["t", [], 5, 6])", "invalid length 4, expected fewer elements in array"},
      {R"(null)", "invalid type: null, expected struct BatchInsertOptions"},
      {R"("t")", "invalid type: string \"t\", expected struct BatchInsertOptions"},
      {R"({"columns":[],"count":1})", "missing field `entry`"},
      {R"({"entry":"t","count":1})", "missing field `columns`"},
      {R"({"entry":"t","columns":[]})", "missing field `count`"},
      {R"({"entry":"t","columns":{},"count":1})", "invalid type: map, expected a sequence"},
      {R"({"entry":"t","columns":null,"count":1})", "invalid type: null, expected a sequence"},
      {R"({"entry":"t","columns":[],"count":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"entry":"t","columns":[],"count":1.5})", "invalid type: floating point `1.5`, expected usize"},
      {R"({"entry":5,"columns":[],"count":1})", "invalid type: integer `5`, expected a string"},
      {R"({"entry":"t","columns":[{"values":[]}],"count":1})", "missing field `name`"},
      {R"({"entry":"t","columns":[{"name":"a"}],"count":1})", "missing field `values`"},
      {R"({"entry":"t","columns":[["id"]],"count":1})", "invalid length 1, expected struct InsertColumn with 2 elements"},
      {R"({"entry":"t","columns":[["id",[],1]],"count":1})", "invalid length 3, expected fewer elements in array"},
      {R"({"entry":"t","columns":[5],"count":1})", "invalid type: integer `5`, expected struct InsertColumn"},
      {R"({"entry":"t","columns":[{"name":null,"values":[]}],"count":1})", "invalid type: null, expected a string"},
      {R"({"entry":"t","columns":[{"name":"a","values":[{"type":"RandomText"}]}],"count":1})", "missing field `options`"},
      // Nothing beyond the types is checked while reading.
      {R"({"entry":"t","columns":[{"name":"a","values":[["RandomInteger",{"min":9,"max":1}]]}],"count":0})", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_options(c.json), c.result) << c.json;

  // The count is 2^64 - 1, the largest the field can hold, so it must be read without passing
  // through a signed or floating type. The two columns mix the array and the object form in one
  // list. Column b keeps its empty list here, because leaving such columns out is the work of
  // batch_insert_generator_new.
  const auto o = options_of(R"(["t", [["a", [{"type":"Null"}]], {"name":"b","values":[]}], 18446744073709551615])");
  EXPECT_EQ(o.entry, "t");
  ASSERT_EQ(o.columns.size(), 2u);
  EXPECT_EQ(o.columns[0].name, "a");
  EXPECT_EQ(o.columns[0].values.size(), 1u);
  EXPECT_TRUE(o.columns[1].values.empty());
  EXPECT_EQ(o.count, UINT64_MAX);
}

// Options that are refused fail the test but still yield an empty generator, so the caller needs
// no branch. The error is read only when there is one.
BatchInsertGenerator generator_of(std::string_view text, LiteralStyle style = LiteralStyle::standard) {
  auto g = batch_insert_generator_new(options_of(text), style);
  EXPECT_TRUE(g.has_value()) << (g ? "" : g.error());
  return g ? std::move(*g) : BatchInsertGenerator{};
}

// With one Custom alternative per column no cell depends on chance, so the whole statement can be
// compared.
TEST(BatchInsertStatement, LayoutByteForByte) {
  auto r = RandomSource::seeded(1);
  const auto g = generator_of(R"(["t", [["a", [["Custom",{"value":"1","raw":true}]]],
                                        ["skipped", []],
                                        ["b", [["Custom",{"value":"x","raw":false}]]]], 2])");
  EXPECT_EQ(g.column_list, "a, b");
  // The raw 1 stands without quotes and the other text is quoted. The column "skipped" is missing
  // from the list and from the rows alike, which keeps every cell under its own name.
  EXPECT_EQ(build_insert_statement(g, 2, r), "INSERT INTO t (a, b)\nVALUES\n(1, 'x'),\n(1, 'x');");
  EXPECT_EQ(build_insert_statement(g, 1, r), "INSERT INTO t (a, b)\nVALUES\n(1, 'x');");
  // Entry and names verbatim, without added quoting.
  const auto odd = generator_of(R"(["\"my table\"", [["`we'ird`", [["Null",null]]]], 1])");
  EXPECT_EQ(build_insert_statement(odd, 1, r), "INSERT INTO \"my table\" (`we'ird`)\nVALUES\n(NULL);");
  // Every column without values: empty column list and empty rows.
  const auto none = generator_of(R"(["t", [["a", []], ["b", []]], 3])");
  // No comma or space is left over when there is nothing to join: the list and each row are a bare
  // pair of parentheses.
  EXPECT_EQ(build_insert_statement(none, 2, r), "INSERT INTO t ()\nVALUES\n(),\n();");
}

TEST(BatchInsertStatement, SingleAlternativeTakesNoDraw) {
  const auto single = generator_of(R"(["t", [["a", [["Custom",{"value":"x","raw":false}]]]], 1])");
  // Two sources with one seed: `a` is used for the row and `b` stays untouched as the reference.
  // Had choosing among one alternative taken a draw, the next word of `a` would be the second of
  // the stream and differ from the first word of `b`.
  auto a = RandomSource::seeded(5), b = RandomSource::seeded(5);
  std::string row;
  generate_insert_row(single, a, row);
  EXPECT_EQ(row, "'x'");
  EXPECT_EQ(a.next_u64(), b.next_u64());  // the source is where it started
}

// Over 3000 rows each of three alternatives is expected 1000 times with a standard deviation of
// about 26, so the margin of 150 is wide. The fixed seed makes the counts the same in every run.
TEST(BatchInsertStatement, EveryAlternativeIsChosen) {
  const auto g = generator_of(R"(["t", [["a", [{"type":"Null"},{"type":"Default"},["Custom",{"value":"v","raw":false}]]]], 1])");
  auto r = RandomSource::seeded(2);
  std::map<std::string, int> seen;
  for (int i = 0; i < 3000; ++i) {
    std::string row;
    generate_insert_row(g, r, row);
    ++seen[row];
  }
  // An alternative that is never chosen has no entry in the map, so the loop below could not
  // notice it; the size does.
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& [cell, n] : seen) EXPECT_NEAR(n, 1000, 150) << cell;
}

// The same options in each literal family: quotes, backslashes and NUL in a quoted text.
TEST(BatchInsertStatement, QuotedTextsInEachDialectFamily) {
  // After JSON decoding the text holds one backslash, and its quote, comma, quote sequence would
  // end the literal and begin another cell if the quotes were written unescaped.
  const std::string_view json = R"(["t", [["a", [["Custom",{"value":"O'Brien \\ ','x","raw":false}]]]], 1])";
  auto r = RandomSource::seeded(3);
  struct Case {
    std::string_view kind;
    std::string_view statement;
  };
  // One text, three spellings: quotes doubled with the backslash left alone, quotes and backslash
  // both doubled, or a backslash put before each. The line breaks inside the raw strings are part
  // of the expected statement.
  const std::vector<Case> cases = {
      {"PostgreSQL", R"(INSERT INTO t (a)
VALUES
('O''Brien \ '',''x');)"},
      {"SQLite", R"(INSERT INTO t (a)
VALUES
('O''Brien \ '',''x');)"},
      {"MSSQL", R"(INSERT INTO t (a)
VALUES
('O''Brien \ '',''x');)"},
      {"MySQL", R"(INSERT INTO t (a)
VALUES
('O''Brien \\ '',''x');)"},
      {"ClickHouse", R"(INSERT INTO t (a)
VALUES
('O''Brien \\ '',''x');)"},
      {"BigQuery", R"(INSERT INTO t (a)
VALUES
('O\'Brien \\ \',\'x');)"},
  };
  for (const auto& c : cases) {
    const auto g = generator_of(json, literal_style(config::dialect_for_kind_name(c.kind).value()));
    EXPECT_EQ(build_insert_statement(g, 1, r), c.statement) << c.kind;
  }
  // A NUL: escaped where the family has an escape for it, refused before any row elsewhere.
  const std::string_view nul = R"(["t", [["a", [["Custom",{"value":"a\u0000b","raw":false}]]]], 1])";
  // The JSON escape becomes a real NUL in the text, and the expected cell holds two characters in
  // its place, a backslash and the digit 0.
  const auto mysql = generator_of(nul, LiteralStyle::backslash);
  EXPECT_EQ(build_insert_statement(mysql, 1, r), "INSERT INTO t (a)\nVALUES\n('a\\0b');");
  for (auto style : {LiteralStyle::standard, LiteralStyle::backslash_quote}) {
    auto refused = batch_insert_generator_new(options_of(nul), style);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              "Custom of column `a`: the text holds a NUL character, which a string of this database cannot hold");
  }
}

// A count of 250 is cut into 100, 100 and 50 rows, an exact multiple leaves no empty statement at
// the end, and a count of 0 gives no statement at all.
TEST(BatchInsertBatches, CountsCutIntoStatementsOfAtMostTheBatchSize) {
  // The count in the options plays no part here: the generator does not keep it, and each case
  // hands its own to InsertBatches.
  const std::string_view json = R"(["t", [["a", [["RandomInteger",{"min":1,"max":9}]]]], 0])";
  // Counting parentheses works only because integer cells hold none; a text column could upset the
  // count.
  auto rows_of = [](const std::string& statement) {
    return static_cast<std::uint64_t>(std::count(statement.begin(), statement.end(), '('));
  };
  struct Case {
    std::uint64_t count;
    std::vector<std::uint64_t> rows;
  };
  const std::vector<Case> cases = {{0, {}}, {1, {1}}, {100, {100}}, {101, {100, 1}}, {250, {100, 100, 50}}};
  for (const auto& c : cases) {
    auto r = RandomSource::seeded(4);
    // The batches keep the address of `r`, so the source must outlive them. It is declared first
    // in the same scope for that.
    InsertBatches batches(generator_of(json), INSERT_BATCH_ROWS, c.count, &r);
    std::vector<std::uint64_t> rows;
    while (auto s = batches.next_insert_batch()) {
      // One "(" for the column list, one per row.
      rows.push_back(rows_of(*s) - 1);
      EXPECT_EQ(s->back(), ';');
      EXPECT_EQ(s->rfind("INSERT INTO t (a)\nVALUES\n(", 0), 0u);
    }
    EXPECT_EQ(rows, c.rows) << c.count;
    EXPECT_EQ(batches.remaining(), 0u);
    // Asking again after the end stays harmless: the answer is none once more and not an empty
    // statement.
    EXPECT_FALSE(batches.next_insert_batch().has_value());
  }
  // Without a source of its own a batch draws from the thread's.
  InsertBatches own(generator_of(json), INSERT_BATCH_ROWS, 3);
  EXPECT_TRUE(own.next_insert_batch().has_value());
}

TEST(BatchInsertPreview, ShowsAtMostTenRows) {
  // The options text is left open after the columns; the lambda adds the count and the closing
  // bracket.
  const std::string base = R"(["t", [["a", [["RandomBoolean",null]]]], )";
  auto preview = [&](std::string_view count) {
    // Each call starts a new source from the same seed, so no preview depends on the ones before
    // it.
    auto r = RandomSource::seeded(6);
    auto out = sql_batch_insert_preview(options_of(base + std::string(count) + "]"), LiteralStyle::standard, &r);
    EXPECT_TRUE(out.has_value());
    return out.value_or("");
  };
  EXPECT_EQ(preview("0"), "-- Example\n");
  const std::string three = preview("3");
  EXPECT_EQ(three.rfind("-- Example\nINSERT INTO t (a)\nVALUES\n", 0), 0u) << three;
  EXPECT_EQ(std::count(three.begin(), three.end(), '\n'), 5);  // comment, header 2, rows 2 separators
  const std::string many = preview("1000");
  // A count of 1000 is cut to ten rows: three line ends from the comment and the header, then nine
  // between the rows, and none after the last.
  EXPECT_EQ(std::count(many.begin(), many.end(), '\n'), 3 + 9);
  EXPECT_EQ(many.back(), ';');
  // No file, no task: the refusal comes straight back.
  auto refused = sql_batch_insert_preview(options_of(R"(["t", [["n", [["RandomText",{"min":5,"max":1}]]]], 1])"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "RandomText of column `n`: min 5 is greater than max 1");
}

// The seeded source matters for the UUID column: it takes those bytes from its own stream, while
// an operating-system source would ask the system and never give the same file twice.
TEST(BatchInsertExport, FileHoldsTheStatementOfAllRows) {
  testsupport::TempDir dir("batch-insert");
  const std::string_view json =
      R"(["t", [["id", [["RandomInteger",{"min":1,"max":1000000}]]], ["u", [["RandomUuid",null]]]], 0])";
  const auto g = generator_of(json);
  // A row takes at least 45 bytes here, so 3000 rows are over 130 KB and pass the 32 KiB buffer
  // several times, while 1 and 7 rows fit into it. The path is the same in each round, so later
  // exports replace the earlier file.
  for (std::uint64_t count : {0u, 1u, 7u, 3000u}) {
    const auto path = (dir / "out.sql").string();
    auto a = RandomSource::seeded(count), b = RandomSource::seeded(count);
    ASSERT_TRUE(export_batch_insert_file(path, g, count, a).has_value());
    const std::string file = testsupport::read_file(path);
    if (count == 0) {
      // A header without rows is no statement at all: zero rows give an empty file that runs.
      EXPECT_EQ(file, "");
    } else {
      // Byte for byte what the statement builder writes from the same draws.
      EXPECT_EQ(file, build_insert_statement(g, count, b)) << count;
    }
  }
  // Over a longer file: no trace of the old content.
  const auto old = dir.write("long.sql", std::string(100000, 'z'));
  auto r = RandomSource::seeded(1);
  ASSERT_TRUE(export_batch_insert_file(old.string(), g, 1, r).has_value());
  // Neither the header nor a hexadecimal UUID can contain a z, so a single one would have to come
  // from the old 100000 bytes.
  const std::string after = testsupport::read_file(old);
  EXPECT_EQ(after.find('z'), std::string::npos);
  EXPECT_EQ(after.back(), ';');
}

// The export opened its target with O_TRUNC: a write that failed (or a kill) midway left a
// statement cut short under the name, and the user's previous file was gone.
TEST(BatchInsertExport, AnExportThatFailsMidwayLeavesThePreviousFileWhole) {
  testsupport::TempDir dir("batch-insert");
  const auto target = dir.write("out.sql", "the previous export");
  ::chmod(target.c_str(), 0640);
  // A row of this column is about 1 KB, so the 10000 rows asked for below come to some 10 MB, far
  // over the limit set in the child.
  const auto g = generator_of(R"(["t", [["a", [["RandomText",{"min":1000,"max":1000}]]]], 1])");
  // The size limit and the ignored signal hold for a whole process, so they are set in a child and
  // the other tests keep running without them. With SIGXFSZ ignored, a write over the limit
  // returns an error instead of ending the process. The child leaves by _exit, which runs no
  // destructors or exit handlers of the state it copied from the parent.
  const pid_t child = ::fork();
  if (child == 0) {
    // A file-size limit stops the writes after their first 256 KiB, as a full disk would.
    const rlimit limit{256 * 1024, 256 * 1024};
    ::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto r = RandomSource::seeded(1);
    auto out = export_batch_insert_file(target.string(), g, 10000, r);
    ::_exit(!out && out.error() == "File too large (os error 27)" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the export must fail with the system's text";
  EXPECT_EQ(testsupport::read_file(target), "the previous export");
  std::vector<std::string> names;
  // The folder is listed in full because a leftover part file could have any name.
  for (auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"out.sql"}) << "no part file is left behind";

  // A complete export replaces the file and keeps what the user set on it.
  auto r = RandomSource::seeded(2);
  ASSERT_TRUE(export_batch_insert_file(target.string(), g, 3, r).has_value());
  EXPECT_EQ(testsupport::read_file(target).back(), ';');
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The mask drops the file type bits of st_mode and keeps the permission bits, which must be the
  // 0640 set before the first export.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(BatchInsertExport, FailuresCarryTheSystemText) {
  testsupport::TempDir dir("batch-insert");
  const auto g = generator_of(R"(["t", [["a", [["Null",null]]]], 1])");
  auto r = RandomSource::seeded(1);
  // The folder itself is missing, so opening fails before a byte is written. The export must
  // report that and not create the folder.
  const auto missing = dir / "no-such-folder" / "out.sql";
  auto out = export_batch_insert_file(missing.string(), g, 1, r);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));
  // A full device: the write fails with its own text, after the file was made.
  if (std::filesystem::exists("/dev/full")) {
    // The device can be opened but refuses every write for lack of space. A hundred rows of about
    // 1 KB overflow the 32 KiB buffer, so a write is tried while rows are still being made.
    auto full = export_batch_insert_file("/dev/full",
                                         generator_of(R"(["t", [["a", [["RandomText",{"min":1000,"max":1000}]]]], 1])"), 100, r);
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error(), "No space left on device (os error 28)");
  }
}

TEST(BatchInsertExport, CommandRunsOnTheBlockingPool) {
  testsupport::TempDir dir("batch-insert");
  const auto path = (dir / "cmd.sql").string();
  auto done =
      core::run_until_complete(sql_export_batch_insert(path, options_of(R"(["t", [["a", [["RandomDate",null]]]], 250])")));
  ASSERT_TRUE(done.has_value()) << done.error();
  const std::string file = testsupport::read_file(path);
  // Two line ends belong to the header and 249 stand between the 250 rows.
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2 + 249);
  EXPECT_EQ(file.back(), ';');
  // The limits refuse before the file is made.
  const auto never = (dir / "never.sql").string();
  // 1e39 is above the largest single-precision value, about 3.4e38, so it has become infinity by
  // the time the range is checked. That is why the message says inf and not the number that was
  // sent.
  auto refused = core::run_until_complete(
      sql_export_batch_insert(never, options_of(R"(["t", [["f", [["RandomFloat",{"min":0,"max":1e39}]]]], 5])")));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "RandomFloat of column `f`: the range from min 0.0 to max inf is not finite");
  EXPECT_FALSE(std::filesystem::exists(never));
  // Zero rows over an existing file: the file is emptied, not left with a statement cut short.
  const auto empty = dir.write("empty.sql", "old");
  ASSERT_TRUE(core::run_until_complete(sql_export_batch_insert(empty.string(), options_of(R"(["t", [], 0])"))).has_value());
  // The file must still be there: emptied is not the same as removed.
  EXPECT_TRUE(std::filesystem::exists(empty));
  EXPECT_EQ(testsupport::read_file(empty), "");
}

}  // namespace
}  // namespace tessalune::batch_insert
