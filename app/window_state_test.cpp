/*
 * Checks how window geometry is stored: as bytes, in a file, and as read from live windows. The
 * first tests build byte strings with record(), which goes through encode, and hand them to
 * decode. The manager tests then take the same bytes through a real file: load, change the map,
 * write, load again and compare snapshots. The later ones capture geometry from windows of a
 * RegistryApp and follow it through close and exit. Tests that touch disk each use a TempDir of
 * their own, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/fuzz/window_state_entry.hpp"
#include "app/test_support.hpp"
#include "app/window_state.hpp"
#include "testsupport/build_tree.hpp"

namespace tessalune::window_state {
namespace {

using tessalune::testing::read_file;
using tessalune::testing::TempDir;
using tessalune::testing::write_file;

// Encodes a map of one entry. Joining several results gives files a StateMap could not produce,
// such as one with the same label twice.
std::string record(std::string_view label, std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y) {
  return encode(StateMap{{std::string(label), WindowState{w, h, x, y}}});
}

TEST(WindowStateFile, RecordLayoutIsLittleEndianWithLengthPrefix) {
  // The width has four different bytes, so a wrong byte order would show: 0x01020304 must come out
  // as 4, 3, 2, 1. The negative x is stored in two's complement, -2 as FE FF FF FF.
  auto bytes = record("ab", 0x01020304, 10, -2, 7);
  const unsigned char expected[] = {2, 0, 'a', 'b', 4, 3, 2, 1, 10, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 7, 0, 0, 0};
  ASSERT_EQ(bytes.size(), sizeof expected);
  EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(expected), sizeof expected));
}

TEST(WindowStateFile, DecodesWholeFilesOrNothing) {
  auto a = record("connections", 660, 440, 10, 20);
  auto b = record("settings", 720, 460, -5, 0);
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::size_t> records;  // nothing: damaged
  };
  // A tail of one byte is too short for the two-byte length and is ignored. Once a length is
  // there, the whole record must follow: 0x40 promises 64 label bytes and only 3 come, so even the
  // good record before it is given up. The label cases replace bytes from offset 2, just past the
  // length, and keep the label's size, so only the UTF-8 check can fail.
  const Case cases[] = {
      {"empty file", "", 0},
      {"one byte", "\x05", 0},
      {"record and a stray byte", a + "x", 1},
      {"two records", a + b, 2},
      {"length beyond the end", a + std::string("\x40\x00", 2) + "abc", std::nullopt},
      {"record cut in its numbers", a + b.substr(0, b.size() - 1), std::nullopt},
      {"label not UTF-8", record("ok", 1, 1, 0, 0).replace(2, 2, "\xC3\x28"), std::nullopt},
      {"encoded surrogate in label", record("abc", 1, 1, 0, 0).replace(2, 3, "\xED\xA0\x80"), std::nullopt},
  };
  for (auto& c : cases) {
    auto map = decode(c.bytes);
    if (!c.records) {
      EXPECT_FALSE(map) << c.what;
    } else {
      ASSERT_TRUE(map) << c.what;
      EXPECT_EQ(map->size(), *c.records) << c.what;
    }
  }
}

TEST(WindowStateFile, ZeroSizeStandsForTenAndLaterRecordWins) {
  // encode has already turned the zero sizes into 10 in these bytes, so "z" comes back as 10 by
  // 10. Of the two "db" records the second replaces all four numbers of the first.
  auto map = decode(record("db", 0, 0, 3, 4) + record("db", 5, 6, 7, 8) + record("z", 0, 0, 1, 1));
  ASSERT_TRUE(map);
  EXPECT_EQ(map->at("db"), (WindowState{5, 6, 7, 8}));
  EXPECT_EQ(map->at("z"), (WindowState{10, 10, 1, 1}));
  // A captured size of 0 is written as 10.
  EXPECT_EQ(encode(StateMap{{"q", {0, 0, 0, 0}}}), record("q", 10, 10, 0, 0));
}

TEST(WindowStateManager, LoadsSyncsAndReloadsThroughTheFile) {
  TempDir dir;
  auto path = dir.path / ".window-state";
  write_file(path, record("a", 1, 1, 0, 0) + record("a", 900, 600, -10, 20));
  auto wsm = window_state_load(path);
  EXPECT_EQ(wsm.get("a"), (WindowState{900, 600, -10, 20}));
  EXPECT_FALSE(wsm.get("missing"));
  wsm.put("b", {520, 420, 1, 2});
  wsm.sync();
  auto again = window_state_load(path);
  EXPECT_EQ(again.snapshot(), wsm.snapshot());
  // Each record is 2 bytes of length and 16 of numbers, plus a label of one letter here: 2 * 18 +
  // 2 = 38 bytes for "a" and "b".
  EXPECT_EQ(read_file(path).size(), 2 * 18 + 2u);  // the duplicate is written once
  EXPECT_FALSE(std::filesystem::exists(dir.path / ".window-state.tmp"));
}

TEST(WindowStateManager, DamagedOrMissingFileGivesNoGeometry) {
  TempDir dir;
  EXPECT_TRUE(window_state_load(dir.path / "none").snapshot().empty());
  auto path = dir.path / ".window-state";
  // The length says 9 but 3 bytes follow. The literal is split because \x00 would otherwise take
  // a, b and c as further hex digits, and the size 5 is given because the text holds a zero byte.
  write_file(path, record("a", 1, 1, 0, 0) + std::string("\x09\x00"
                                                         "abc",
                                                         5));
  EXPECT_TRUE(window_state_load(path).snapshot().empty());
}

// A folder in the file's place once threw out of the stream that read it and ended every start.
TEST(WindowStateManager, AFileThatCannotBeReadGivesNoGeometryAndALogLine) {
  TempDir dir;
  struct Case {
    std::string name, logged;
  };
  std::filesystem::create_directories(dir.path / "folder" / "inside");
  write_file(dir.path / "damaged", "\x05\x00ab");
  // A link to itself cannot be resolved by any user, root included, so this case does not depend
  // on permissions.
  std::filesystem::create_symlink(dir.path / "loop", dir.path / "loop");
  const Case cases[] = {{"folder", "not a file"}, {"damaged", "damaged"}, {"loop", "Too many levels of symbolic links"}};
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    auto loaded = window_state_load(dir.path / c.name);
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(loaded.snapshot().empty()) << c.name;
    EXPECT_EQ(err, "tessalune: " + (dir.path / c.name).string() + " not used (" + c.logged +
                       "); windows open at their default places\n");
  }
}

TEST(WindowStateManager, FailedWriteIsReportedAndKeepsTheMapAndTheOldFile) {
  // Tests run as root, who writes into read-only folders; a path under a regular file fails
  // for everyone.
  TempDir dir;
  write_file(dir.path / "file", "x");
  // Built directly, not through window_state_load, so the map starts empty and sync is the first
  // use of the bad path.
  WindowStateManager wsm(dir.path / "file" / ".window-state");
  wsm.put("a", {1, 2, 3, 4});
  ::testing::internal::CaptureStderr();
  wsm.sync();
  auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("WindowStateManager: sync error: ", 0), 0u) << err;
  EXPECT_NE(err.find("Not a directory"), std::string::npos) << err;
  EXPECT_TRUE(wsm.get("a"));
}

// At scale 1.5, 1000 gives 666.67 and so 667, and -15 gives -10. At scale 2, 3 gives 1.5 and so 2,
// and -5 gives -2.5 and so -3. Results beyond the 32-bit fields stop at their limits. A height of
// 0 stays 0 here, as the change to 10 belongs to encode.
TEST(WindowStateCapture, DividesByScaleRoundingHalfAwayFromZero) {
  TempDir dir;
  platform::RegistryApp app({dir.path, {}, {}, {}});
  platform::WindowConfig c;
  c.label = "w";
  auto w = app.build_window(c);
  ASSERT_TRUE(w);
  app.set_geometry("w", 1.5, {1000, 0}, {-15, 30});
  EXPECT_EQ(window_state_capture(**w), (WindowState{667, 0, -10, 20}));
  app.set_geometry("w", 2, {3, 1e12}, {-5, -1e12});
  EXPECT_EQ(window_state_capture(**w), (WindowState{2, 4294967295u, -3, -2147483647 - 1}));
}

TEST(WindowStateManager, RemovedLabelIsSkippedOnCloseButSavedAtExit) {
  TempDir dir;
  auto path = dir.path / ".window-state";
  platform::RegistryApp app({dir.path, {}, {}, {}});
  WindowStateManager wsm(path);
  platform::WindowConfig c;
  c.label = "cid-1";
  c.inner_size = {900, 600};
  auto w = app.build_window(c);
  ASSERT_TRUE(w);

  wsm.remove("cid-1");  // no record: the file is not written
  EXPECT_FALSE(std::filesystem::exists(path));
  // remove marked the label to be skipped even though it had no record, so closing the window
  // neither stores its geometry nor creates the file.
  wsm.on_close(**w);
  EXPECT_FALSE(wsm.get("cid-1"));
  EXPECT_FALSE(std::filesystem::exists(path));

  wsm.save_all(app);  // the exit pass does not consult the skip set
  EXPECT_EQ(wsm.get("cid-1"), (WindowState{900, 600, 0, 0}));
  EXPECT_EQ(window_state_load(path).snapshot(), wsm.snapshot());

  wsm.remove("cid-1");  // a record: removed from the file at once
  EXPECT_TRUE(window_state_load(path).snapshot().empty());
}

TEST(WindowStateManager, ExitWithoutWindowsLeavesTheFileAlone) {
  TempDir dir;
  auto path = dir.path / ".window-state";
  write_file(path, record("a", 1, 1, 0, 0));
  platform::RegistryApp app({dir.path, {}, {}, {}});
  auto wsm = window_state_load(path);
  // Makes the map differ from the file, so that a write by save_all would show in the bytes
  // compared below.
  wsm.put("b", {2, 2, 2, 2});
  wsm.save_all(app);
  EXPECT_EQ(read_file(path), record("a", 1, 1, 0, 0));
}

// Replays the window-state file fuzz corpus through the fuzz entry: every saved input (the seeds and each
// finding of the fuzzer) reads or fails cleanly, so a saved crash that comes back shows here.
TEST(WindowStateFile, TheFuzzCorpusReplaysCleanly) {
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(testsupport::in_build_tree(WINDOW_STATE_FUZZ_CORPUS))) {
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. Together with
    // binary mode it takes every byte of the input, zeros included.
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(fuzz::window_state_one_input(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), 0) << entry.path();
    ++files;
  }
  // Without this count an empty folder would pass, having replayed nothing.
  EXPECT_GT(files, 0u) << "the corpus folder is empty";
}

}  // namespace
}  // namespace tessalune::window_state
