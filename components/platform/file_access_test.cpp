// The fs facility: whole-file replacement that never tears, the paths pages may reach, and the
// calls' answers.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/resource.h>
#include <sys/stat.h>

#include "platform/file_access.hpp"
#include "testsupport/testsupport.hpp"

namespace tessalune::platform {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so it is flushed and closed when the statement ends and the bytes are
// on hand for whatever opens the file next. Binary mode and the explicit length let NUL and
// non-text bytes through unchanged.
void put(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Counts the folder's direct children without descending, a link counting as one, so a temporary
// file left in that folder shows up as one entry too many.
std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  // Drops the file-type bits and keeps the permission, setuid, setgid and sticky bits: a regular
  // file's 0100640 becomes 0640. `stat` follows links, so a link would give its target's mode.
  return st.st_mode & 07777;
}

TEST(WriteFileAtomic, CreatesOrReplacesAndLeavesNothingBeside) {
  testsupport::TempDir d;
  auto file = d.path() / "export.json";
  ASSERT_TRUE(write_file_atomic(file, "first"));
  EXPECT_EQ(testsupport::read_file(file), "first");
  // The umask can be read only by setting it, so it is set to 0 and put back at once. With a umask
  // of 022 the mode expected below is 0666 & ~022 = 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(mode_of(file), 0666u & ~mask) << "a new file gets the usual mode, not the temporary file's";

  ::chmod(file.c_str(), 0640);
  // The length is given because a plain literal would end at the NUL: 6 bytes for "second", 1 for
  // the NUL and 8 for "with nul" make 15.
  ASSERT_TRUE(write_file_atomic(file, std::string("second\0with nul", 15)));
  EXPECT_EQ(testsupport::read_file(file), std::string("second\0with nul", 15));
  EXPECT_EQ(mode_of(file), 0640u) << "a replaced file keeps its permission bits";
  ASSERT_TRUE(write_file_atomic(file, ""));
  EXPECT_EQ(testsupport::read_file(file), "");
  EXPECT_EQ(entries(d.path()), 1u) << "no temporary file is left beside the target";
}

TEST(WriteFileAtomic, ALinkKeepsPointingAtTheReplacedFile) {
  testsupport::TempDir d;
  fs::create_directory(d.path() / "real");
  put(d.path() / "real" / "data.csv", "old");
  fs::create_symlink(d.path() / "real" / "data.csv", d.path() / "link.csv");
  ASSERT_TRUE(write_file_atomic(d.path() / "link.csv", "new"));
  EXPECT_TRUE(fs::is_symlink(d.path() / "link.csv"));
  EXPECT_EQ(testsupport::read_file(d.path() / "real" / "data.csv"), "new");
  // The two entries are the folder "real" and the link; a temporary file left beside the link
  // instead of beside its target would make three.
  EXPECT_EQ(entries(d.path()), 2u);
}

TEST(WriteFileAtomic, AFailedWriteLeavesTheOldFileWholeAndSaysWhy) {
  testsupport::TempDir d;
  auto file = d.path() / "big.sql";
  put(file, "the old contents");

  // The file-size limit makes the write fail half-way, as a full disk would.
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  // By default SIGXFSZ ends the process. While it is ignored, a write past the limit returns EFBIG
  // instead, the "File too large" expected below.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered, to 4096 bytes against the 1 MiB written. The hard limit stays,
  // so the process may raise the soft one again without privileges.
  rlimit small = old_limit;
  small.rlim_cur = 4096;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // The result is kept and checked after the limit and the handler are restored: a failing ASSERT
  // returns from the test at once and would leave both changed for the rest of the process.
  auto written = write_file_atomic(file, std::string(1 << 20, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "failed to write " + file.string() + ": File too large");
  EXPECT_EQ(testsupport::read_file(file), "the old contents");
  EXPECT_EQ(entries(d.path()), 1u) << "the partial temporary file is removed";

  struct Case {
    fs::path path;
    std::string reason;
  };
  fs::create_directory(d.path() / "folder");
  // Two targets that cannot be replaced: one whose parent folder is missing, which the write must
  // not create, and one that is itself a folder and must still be there afterwards.
  for (const Case& c :
       {Case{d.path() / "missing" / "f.txt", "No such file or directory"}, Case{d.path() / "folder", "Is a directory"}}) {
    auto r = write_file_atomic(c.path, "x");
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), "failed to write " + c.path.string() + ": " + c.reason);
  }
  EXPECT_TRUE(fs::is_directory(d.path() / "folder"));
}

TEST(ReadWholeFile, ReadsBytesAndNamesTheFault) {
  testsupport::TempDir d;
  // The first byte is NUL, so without the length of 3 the string would be empty and the test would
  // compare nothing.
  put(d.path() / "a.bin", std::string("\x00\xFF\x01", 3));
  EXPECT_EQ(read_whole_file(d.path() / "a.bin").value(), std::string("\x00\xFF\x01", 3));
  EXPECT_EQ(read_whole_file(d.path() / "none").error(),
            "failed to read " + (d.path() / "none").string() + ": No such file or directory");
  EXPECT_EQ(read_whole_file(d.path()).error(), "failed to read " + d.path().string() + ": Is a directory");
}

TEST(FileScope, OnlyGrantedFilesAndFilesBelowGrantedFolders) {
  testsupport::TempDir d;
  auto root = d.path() / "root";
  fs::create_directories(root / "sub");
  fs::create_directories(d.path() / "root2");
  fs::create_directories(d.path() / "outside");
  fs::create_symlink(d.path() / "outside", root / "escape");
  // The root is granted through the constructor and one file through `grant_file`, so both ways in
  // are covered. "outside" stays ungranted until the end, which makes the link "escape" a way out
  // of the root.
  FileScope scope({root});
  scope.grant_file(d.path() / "chosen.json");  // a save dialog's answer, not there yet

  struct Case {
    fs::path path;
    bool allowed;
  };
  const Case cases[] = {
      {root / "a.json", true},
      {root / "sub" / "b.csv", true},
      {root / "new" / "c.csv", true},  // a missing folder is the write's failure, not the scope's
      {d.path() / "chosen.json", true},
      {d.path() / "." / "chosen.json", true},
      {root, false},                           // the folder itself is no file
      {d.path() / "root2" / "x", false},       // a name that only starts like the root
      {root / ".." / "outside" / "x", false},  // climbing out by name
      {root / "escape" / "x", false},          // climbing out through a link
      {d.path() / "chosen.json.bak", false},
      {"relative.json", false},
  };
  for (auto& c : cases) EXPECT_EQ(scope.allows(c.path), c.allowed) << c.path;

  // The path refused in the table is now allowed, although its own name has not changed: the
  // decision follows where the link leads, and a later grant takes effect on an existing scope.
  scope.grant_folder(d.path() / "outside");
  EXPECT_TRUE(scope.allows(root / "escape" / "x")) << "once the link's target is granted";
}

TEST(FileFacility, CallsAnswerAsThePagesExpect) {
  testsupport::TempDir d;
  FileScope scope({d.path()});
  // The paths are pasted into the JSON arguments unescaped, which holds as long as the temporary
  // folder's path has no quote or backslash.
  auto at = [&](std::string_view name) { return (d.path() / name).string(); };
  auto call = [&](std::string_view op, const std::string& args) { return file_facility_call(op, args, scope); };

  // The doubled backslash puts a JSON escape into the arguments, so the file gets a real newline,
  // and reading it back escapes it again. The two UTF-8 bytes of the accented letter pass as they
  // are both ways.
  auto text = "{\"contents\":\"caf\xC3\xA9\\n\",\"path\":\"" + at("t.json") + "\"}";
  auto written = call("write_text_file", text);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->kind, Reply::Kind::Json);
  EXPECT_EQ(written->body, "null");
  EXPECT_EQ(testsupport::read_file(at("t.json")), "caf\xC3\xA9\n");
  auto read = call("read_text_file", "{\"path\":\"" + at("t.json") + "\"}");
  EXPECT_EQ(read->kind, Reply::Kind::Json);
  EXPECT_EQ(read->body, "\"caf\xC3\xA9\\n\"");

  // The numbers are the bytes 00 89 50 FF. 0x89 and 0xFF cannot stand there in valid UTF-8, so
  // this content would not survive being handled as text.
  ASSERT_EQ(call("write_file", "{\"contents\":[0,137,80,255],\"path\":\"" + at("p.png") + "\"}")->body, "null");
  EXPECT_EQ(testsupport::read_file(at("p.png")), std::string("\x00\x89P\xFF", 4));
  auto bytes = call("read_file", "{\"path\":\"" + at("p.png") + "\"}");
  EXPECT_EQ(bytes->kind, Reply::Kind::Bytes);
  EXPECT_EQ(bytes->body, std::string("\x00\x89P\xFF", 4));

  struct Case {
    std::string op;
    std::string args;
    std::string failure;
  };
  // Each expected body is itself a JSON string, hence the inner quotes. The relative path is
  // reported as a bad argument rather than a forbidden path, and 256 is the first value past a
  // byte's range. "gone" lies inside the scope, so its failure comes from the read.
  const Case failures[] = {
      {"read_text_file", "[]", "\"invalid args for command `read_text_file`: expected a JSON object\""},
      {"read_text_file", "{}", "\"invalid args `path` for command `read_text_file`: expected a path text\""},
      {"write_text_file", R"({"path":"t.json","contents":""})",
       "\"invalid args `path` for command `write_text_file`: expected an absolute path\""},
      {"write_text_file", R"({"path":"/etc/passwd","contents":"x"})", "\"forbidden path: /etc/passwd\""},
      {"write_text_file", "{\"path\":\"" + at("t.json") + "\",\"contents\":[1]}",
       "\"invalid args `contents` for command `write_text_file`: expected a text\""},
      {"write_file", "{\"path\":\"" + at("p.png") + "\",\"contents\":[1,256]}",
       "\"invalid args `contents` for command `write_file`: expected an array of bytes\""},
      {"read_file", "{\"path\":\"" + at("gone") + "\"}", "\"failed to read " + at("gone") + ": No such file or directory\""},
  };
  for (auto& c : failures) {
    auto r = call(c.op, c.args);
    // A refused or failed call still holds a reply, of kind Failure; an empty optional is kept for
    // an unknown operation, as the last check shows.
    ASSERT_TRUE(r) << c.op;
    EXPECT_EQ(r->kind, Reply::Kind::Failure) << c.args;
    EXPECT_EQ(r->body, c.failure) << c.args;
  }
  // Both files were targets of calls with bad contents above. Since [1,256] starts with a valid
  // byte, an unchanged p.png shows that nothing was written before the whole array was checked.
  EXPECT_EQ(testsupport::read_file(at("t.json")), "caf\xC3\xA9\n") << "a refused write touches nothing";
  EXPECT_EQ(testsupport::read_file(at("p.png")), std::string("\x00\x89P\xFF", 4));
  EXPECT_FALSE(call("remove", "{}")) << "an operation the facility lacks is left to the shell's not-found";
}

}  // namespace
}  // namespace tessalune::platform
