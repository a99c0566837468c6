// Streamed exports through the dispatcher, as the page uses them: pieces appended to a part
// file that replaces the target only when finished; abort and a closed window leaving no part
// file and the previous file as it was; only paths the save dialog granted; write failures
// said with the path and the reason.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/dispatch.hpp"
#include "app/export_commands.hpp"
#include "app/test_support.hpp"
#include "platform/file_access.hpp"
#include "platform/registry_app.hpp"
#include "platform/text.hpp"
#include "testsupport/testsupport.hpp"

namespace tessalune::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct ExportShell {
  tessalune::testing::TempDir config;
  tessalune::testing::TempDir files;  // the folder a save dialog may answer
  std::shared_ptr<platform::RegistryApp> app;

  ExportShell() {
    app = std::make_shared<platform::RegistryApp>(platform::RegistryAppOptions{config.path, {}, {}, {}});
    app->states().manage(std::make_shared<platform::FileScope>(std::vector<fs::path>{files.path}));
    platform::WindowConfig window;
    window.label = "db";
    window.page = "database.html";
    EXPECT_TRUE(app->build_window(window));
  }

  platform::Reply call(std::string payload, bool raw = false) {
    auto promise = std::make_shared<std::promise<platform::Reply>>();
    auto future = promise->get_future();
    platform::CommandCall c{
        "export_file", std::move(payload), raw, "db", app, [promise](platform::Reply r) { promise->set_value(std::move(r)); }};
    EXPECT_TRUE(invoke_handler(std::move(c)));
    if (future.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return platform::Reply::failure("\"no answer\"");
    }
    return future.get();
  }
  platform::Reply open(std::string_view name, const fs::path& path) {
    return call(R"({"export":")" + std::string(name) + R"(","step":"open","path":)" + platform::json_string(path.string()) + "}");
  }
  platform::Reply append(std::string_view name, std::string_view text) {
    return call(R"({"export":")" + std::string(name) + R"(","step":"append","text":)" + platform::json_string(text) + "}");
  }
  // An append as a window's page sends it: the name's line, then the piece's bytes.
  platform::Reply append_bytes(std::string_view name, std::string_view bytes) {
    return call(std::string(name) + "\n" + std::string(bytes), true);
  }
  platform::Reply step(std::string_view name, std::string_view step) {
    return call(R"({"export":")" + std::string(name) + R"(","step":")" + std::string(step) + R"("})");
  }

  // The names in the export folder, sorted.
  std::vector<std::string> listing() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(files.path)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  bool has_part_file() const {
    for (auto& name : listing())
      if (name.ends_with(".part")) return true;
    return false;
  }
};

const std::string null_answer = "null";

TEST(ExportCommands, PiecesGrowAPartFileThatReplacesTheTargetOnlyWhenFinished) {
  ExportShell s;
  const fs::path target = s.files.path / "orders.csv";
  tessalune::testing::write_file(target, "the previous export\n");

  ASSERT_EQ(s.open("e1", target).body, null_answer);
  const std::vector<std::string> pieces = {"id,name\n", "1,\"caf\xC3\xA9, \"\"quoted\"\"\"\n2,\n", "",
                                           "3,\"line\nbreak\"\n\xF0\x9F\x98\x80"};
  std::string whole;
  for (auto& p : pieces) {
    ASSERT_EQ(s.append("e1", p).body, null_answer);
    whole += p;
    // Until the last piece, the user's file is the one they had.
    EXPECT_EQ(tessalune::testing::read_file(target), "the previous export\n");
    EXPECT_TRUE(s.has_part_file());
  }
  ASSERT_EQ(s.step("e1", "finish").body, null_answer);
  EXPECT_EQ(tessalune::testing::read_file(target), whole);
  EXPECT_EQ(s.listing(), std::vector<std::string>{"orders.csv"});
  EXPECT_EQ(export_files_state(*s.app)->size(), 0u);

  // A finished export is gone: its name is free again, and more pieces are refused.
  auto late = s.append("e1", "x");
  EXPECT_EQ(late.kind, platform::Reply::Kind::Failure);
  EXPECT_EQ(late.body, "\"invalid args `export` for command `export_file`: the window runs no export of that name\"");
  EXPECT_EQ(tessalune::testing::read_file(target), whole);
}

// The bytes of a byte append go into the file exactly, whatever they are: line breaks (the
// first one ends only the name), NUL, bytes that are no UTF-8; and they mix with text appends.
TEST(ExportCommands, ByteAppendsWriteTheirBytesExactly) {
  ExportShell s;
  const fs::path target = s.files.path / "bytes.csv";
  ASSERT_EQ(s.open("e2", target).body, null_answer);
  const std::string raw_piece = std::string("a,\"b\nc\"\n\r\n", 11) + std::string("\0\xff\xfe", 3) + "\n";
  ASSERT_EQ(s.append("e2", "id,name\n").body, null_answer);
  ASSERT_EQ(s.append_bytes("e2", raw_piece).body, null_answer);
  ASSERT_EQ(s.append_bytes("e2", "").body, null_answer);
  ASSERT_EQ(s.append_bytes("e2", "\ncaf\xC3\xA9").body, null_answer);
  EXPECT_FALSE(fs::exists(target));
  ASSERT_EQ(s.step("e2", "finish").body, null_answer);
  EXPECT_EQ(tessalune::testing::read_file(target), "id,name\n" + raw_piece + "\ncaf\xC3\xA9");

  // Bytes for an export that does not run, or with no name's line, are refused and write nothing.
  auto unknown = s.append_bytes("nobody", "x");
  EXPECT_EQ(unknown.kind, platform::Reply::Kind::Failure);
  EXPECT_EQ(unknown.body, "\"invalid args `export` for command `export_file`: the window runs no export of that name\"");
  auto nameless = s.call("no line at all", true);
  EXPECT_EQ(nameless.kind, platform::Reply::Kind::Failure);
  EXPECT_EQ(nameless.body, "\"invalid args `export` for command `export_file`: expected a name and a line break\"");
  EXPECT_EQ(s.listing(), std::vector<std::string>{"bytes.csv"});
}

TEST(ExportCommands, AbortAndAClosedWindowLeaveNoPartFileAndThePreviousFile) {
  ExportShell s;
  const fs::path target = s.files.path / "orders.json";
  tessalune::testing::write_file(target, "[]");

  ASSERT_EQ(s.open("cancelled", target).body, null_answer);
  ASSERT_EQ(s.append("cancelled", "[\n  {").body, null_answer);
  ASSERT_TRUE(s.has_part_file());
  EXPECT_EQ(s.step("cancelled", "abort").body, null_answer);
  EXPECT_EQ(s.listing(), std::vector<std::string>{"orders.json"});
  EXPECT_EQ(tessalune::testing::read_file(target), "[]");
  // Cancel that crosses the last piece finds nothing to abort, and that is no failure.
  EXPECT_EQ(s.step("cancelled", "abort").body, null_answer);

  // A new target that is never finished: the window closes and nothing is left.
  ASSERT_EQ(s.open("closing", s.files.path / "new.sql").body, null_answer);
  ASSERT_EQ(s.append("closing", "INSERT INTO").body, null_answer);
  ASSERT_TRUE(s.has_part_file());
  s.app->destroy("db");
  ASSERT_TRUE(testsupport::eventually([&] { return !s.has_part_file(); }));
  EXPECT_EQ(s.listing(), std::vector<std::string>{"orders.json"});
  EXPECT_EQ(export_files_state(*s.app)->size(), 0u);
}

TEST(ExportCommands, RefusedCallsSayWhyAndMakeNothing) {
  ExportShell s;
  const std::string in_scope = (s.files.path / "a.csv").string();
  ASSERT_EQ(s.open("busy", in_scope).body, null_answer);
  struct Case {
    std::string payload;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {R"({"export":"x","step":"open","path":"/etc/tessalune-export.csv"})", "\"forbidden path: /etc/tessalune-export.csv\""},
      {R"({"export":"x","step":"open","path":"a.csv"})",
       "\"invalid args `path` for command `export_file`: expected an absolute path\""},
      {R"({"export":"x","step":"open","path":)" + platform::json_string((s.files.path / "missing" / "a.csv").string()) + "}",
       "\"failed to write " + (s.files.path / "missing" / "a.csv").string() + ": No such file or directory\""},
      {R"({"export":"busy","step":"open","path":)" + platform::json_string(in_scope) + "}",
       "\"invalid args `export` for command `export_file`: the window already runs an export of that name\""},
      {R"({"export":"nobody","step":"finish"})",
       "\"invalid args `export` for command `export_file`: the window runs no export of that name\""},
      {R"({"export":"busy","step":"rewind"})",
       "\"invalid args `step` for command `export_file`: expected one of open, append, finish, abort\""},
  };
  for (auto& c : cases) {
    auto answer = s.call(c.payload);
    EXPECT_EQ(answer.kind, platform::Reply::Kind::Failure) << c.payload;
    EXPECT_EQ(answer.body, c.answer) << c.payload;
  }
  EXPECT_FALSE(fs::exists("/etc/tessalune-export.csv"));
  EXPECT_FALSE(fs::exists(s.files.path / "missing"));
  // The refused calls left the running export as it was.
  ASSERT_EQ(s.append("busy", "a\n").body, null_answer);
  ASSERT_EQ(s.step("busy", "finish").body, null_answer);
  EXPECT_EQ(tessalune::testing::read_file(in_scope), "a\n");
}

TEST(ExportCommands, AWriteThatFailsIsReportedAndEndsTheExport) {
  ExportShell s;
  // A device that is always full: the piece cannot be written, and the page must hear so
  // rather than believe the file complete.
  s.app->states().get<platform::FileScope>()->grant_file("/dev/full");
  ASSERT_EQ(s.open("full", "/dev/full").body, null_answer);
  auto failed = s.append("full", std::string(100000, 'x'));
  EXPECT_EQ(failed.kind, platform::Reply::Kind::Failure);
  EXPECT_EQ(failed.body, "\"failed to write /dev/full: No space left on device\"");
  EXPECT_EQ(export_files_state(*s.app)->size(), 0u);
  EXPECT_EQ(s.step("full", "finish").kind, platform::Reply::Kind::Failure);
}

}  // namespace
}  // namespace tessalune::app
