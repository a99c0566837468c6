/*
 * Exercises command-line path collection, start-up and window closing against real files, a forked
 * process and a scripted SQLite driver. The start-up tests mostly share one path: they prepare a
 * configuration folder in a temporary directory, build a RegistryApp on it, call
 * manage_initial_states and then setup, and read back file modes, contents or registered states.
 * Two small helpers write files with an exact mode and read modes without following links. The
 * umask and the driver's counters belong to the whole process, so the tests that use them set them
 * at the start and put back what later tests would feel.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "app/startup.hpp"

#include "app/client/client.hpp"
#include "app/database_commands.hpp"
#include "app/native.hpp"
#include "app/window_state.hpp"
#include "core/part_file.hpp"
#include "core/runtime.hpp"
#include "database/commands.hpp"
#include "dylib/library.hpp"
#include "platform/registry_app.hpp"
#include "sqlite/connection.hpp"
#include "testsupport/build_tree.hpp"
#include "testsupport/testsupport.hpp"

namespace tessalune::app {
namespace {

TEST(FileArguments, OnlyNonOptionArgumentsBecomeAbsolutePaths) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> paths;
  };
  // The first argument is skipped as the program's path. In the fourth case "-v" is dropped and
  // the two names around it are joined to "/work dir", keeping their order. Repeated names stay
  // repeated and letter case is kept.
  const Case cases[] = {
      {{"prog"}, {}},
      {{"prog", "-", "--flag", "-x"}, {}},
      {{"prog", "/abs/a.db"}, {"/abs/a.db"}},
      {{"prog", "rel/b.duckdb", "-v", "c.sqlite"}, {"/work dir/rel/b.duckdb", "/work dir/c.sqlite"}},
      {{"prog", ""}, {"/work dir/"}},  // an empty argument is a relative path, not an option
      {{"prog", "x.db", "x.db"}, {"/work dir/x.db", "/work dir/x.db"}},
      {{"prog", "Sales.DUCKDB"}, {"/work dir/Sales.DUCKDB"}},
  };
  for (auto& c : cases) EXPECT_EQ(collect_file_paths(c.args, "/work dir"), c.paths);
}

TEST(FileArguments, RelativePathsUseTheCurrentFolderWithoutAGivenOne) {
  auto cwd = std::filesystem::current_path().string();
  EXPECT_EQ(collect_file_paths({"prog", "a.db"}, std::nullopt),
            std::vector<std::string>{(std::filesystem::path(cwd) / "a.db").string()});
}

// lstat reports on a link itself, not on its target. The mask drops the file type and keeps the
// permission, setuid, setgid and sticky bits. A missing file gives 0, which matches none of the
// modes expected here, so each mode check also proves that the file exists.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The stream is closed before chmod runs. The mode is set separately because a newly created
// file's mode is cut by the umask, while chmod sets exactly what is asked.
void write_text(const std::filesystem::path& path, std::string_view text, unsigned mode) {
  { std::ofstream(path, std::ios::binary | std::ios::trunc) << text; }
  ::chmod(path.c_str(), mode);
}

// data.db holds the history, the saved queries and the providers' keys, and was readable by
// every user (0644), as were the other files of the folder.
TEST(PrivateConfiguration, AFolderOfAnEarlierBuildIsMadeTheUsersAlone) {
  testsupport::TempDir dir{"ts-private"};
  const auto config = dir / "app.tessalune.desktop";
  std::filesystem::create_directories(config);
  ::chmod(config.c_str(), 0755);
  {
    // A real database has to exist before its mode is loosened; the block lets go of this handle
    // before setup opens the store again.
    auto store = client::Client::open(config);
    ASSERT_TRUE(store) << store.error().display();
  }
  ::chmod((config / "data.db").c_str(), 0644);
  for (const char* companion : {"data.db-wal", "data.db-shm", "data.db-journal"}) write_text(config / companion, "", 0644);
  write_text(config / ".window-state", "", 0644);
  write_text(config / ".theme", "dark", 0644);
  write_text(config / "ssh_known_hosts", "", 0644);
  write_text(dir / "elsewhere", "", 0644);
  // Plain chmod follows links, so tightening this entry by its path would turn the outside file
  // from 0644 into 0600.
  std::filesystem::create_symlink(dir / "elsewhere", config / ".window-state.tmp");

  platform::RegistryApp app(platform::RegistryAppOptions{config, {}, {}, {}});
  manage_initial_states(app.states());
  ASSERT_TRUE(setup(app));
  EXPECT_EQ(mode_of(config), 0700u);
  for (const char* name :
       {"data.db", "data.db-wal", "data.db-shm", "data.db-journal", ".window-state", ".theme", "ssh_known_hosts"})
    EXPECT_EQ(mode_of(config / name), 0600u) << name;
  EXPECT_EQ(mode_of(dir / "elsewhere"), 0644u) << "a link's file outside the folder is left alone";
}

TEST(PrivateConfiguration, EveryFileANewFolderGainsIsTheUsersAlone) {
  testsupport::TempDir dir{"ts-private"};
  // The parent folder "new" is missing as well, so setup has to create more than one level.
  const auto config = dir / "new" / "app.tessalune.desktop";
  // Under this umask a plainly created file would be 0644 and a folder 0755, so the private modes
  // found below must come from the program itself.
  const mode_t umask_before = ::umask(022);
  {
    platform::RegistryApp app(platform::RegistryAppOptions{config, {}, {}, {}});
    manage_initial_states(app.states());
    ASSERT_TRUE(setup(app));
    ASSERT_TRUE(native::write_theme(app, native::AppTheme::Dark));
    auto states = app.states().get<window_state::WindowStateManager>();
    ASSERT_TRUE(states);
    states->put("connections", {700, 500, 30, 40});
    states->sync();
    auto store = app.states().get<client::Client>();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->insert_query("c1", "q", "select 1"));
  }
  ::umask(umask_before);
  EXPECT_EQ(mode_of(config), 0700u);
  std::size_t files = 0;
  // The walk descends into subfolders but does not visit the top folder, which is why that one is
  // checked separately above.
  for (auto& entry : std::filesystem::recursive_directory_iterator(config)) {
    const unsigned expected = entry.is_directory() ? 0700u : 0600u;
    EXPECT_EQ(mode_of(entry.path()), expected) << entry.path();
    files += entry.is_regular_file();
  }
  // Without a least count, a walk that found no files would pass every check in the loop.
  EXPECT_GE(files, 3u) << "data.db, .theme and .window-state";
}

// Once a start ended with nothing shown (exit 134, an exception out of the stream reading
// `.window-state`) when the file was a folder: the program's own files that cannot be read
// give the defaults, and setting a theme that cannot be kept says so.
TEST(Setup, StartsWithTheDefaultsWhenItsOwnFilesCannotBeRead) {
  // Each round starts with folders in place of both files. A round that names a file swaps only
  // that one for a named pipe, so the other stays a folder.
  for (const char* fifo : {"", ".window-state", ".theme"}) {
    testsupport::TempDir dir{"ts-unreadable"};
    const auto config = dir / "app.tessalune.desktop";
    std::filesystem::create_directories(config / ".window-state" / "inside");
    std::filesystem::create_directories(config / ".theme");
    if (*fifo != '\0') {
      // mkfifo fails when the name is taken, and this folder may have content, so it is removed
      // with everything in it.
      std::filesystem::remove_all(config / fifo);
      ASSERT_EQ(::mkfifo((config / fifo).c_str(), 0600), 0);  // never written: a read would wait
    }
    platform::RegistryApp app(platform::RegistryAppOptions{config, {}, {}, {}});
    manage_initial_states(app.states());
    ASSERT_TRUE(setup(app)) << fifo;
    EXPECT_EQ(app.theme(), native::AppTheme::Auto) << fifo;
    auto states = app.states().get<window_state::WindowStateManager>();
    ASSERT_TRUE(states);
    EXPECT_TRUE(states->snapshot().empty()) << fifo;
  }
  testsupport::TempDir dir{"ts-unreadable"};
  const auto config = dir / "app.tessalune.desktop";
  std::filesystem::create_directories(config / ".theme");
  platform::RegistryApp app(platform::RegistryAppOptions{config, {}, {}, {}});
  // No setup runs here: the write fails because a folder holds the file's name, yet the theme
  // still changes in memory.
  auto kept = native::write_theme(app, native::AppTheme::Dark);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(), "failed to write " + (config / ".theme").string() + ": Is a directory");
  EXPECT_EQ(app.theme(), native::AppTheme::Dark) << "applied for this run all the same";
}

// A killed export, backup or download left its part file beside the target for good (one of
// 663 MB stayed); the next start removes it, and nothing that is not such a file of ours.
TEST(PartFiles, TheNextStartRemovesThoseAKilledRunLeft) {
  testsupport::TempDir dir{"ts-parts"};
  const auto config = dir / "app.tessalune.desktop";
  const auto target = dir / "export.sql";
  write_text(target, "the user's previous export", 0640);
  // The records folder is set in the child only, so the parent's process state is untouched. Exit
  // code 2 marks a part file that could not be made or written, which the status check below
  // catches.
  const pid_t child = ::fork();
  if (child == 0) {
    core::set_part_file_records(config / part_records_folder);
    auto part = core::PartFile::create(target);
    if (!part || !part->write("half of a new export")) ::_exit(2);
    ::_exit(0);  // as a kill: nothing is cleaned up
  }
  int status = 0;
  // Waiting also reaps the child, so its process no longer exists when setup looks at the record
  // it left.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::vector<std::filesystem::path> parts;
  for (auto& entry : std::filesystem::directory_iterator(dir.path()))
    if (entry.path().filename().string().ends_with(".part")) parts.push_back(entry.path());
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(mode_of(parts[0]), 0640u) << "the part file takes the mode of the file it replaces";
  EXPECT_EQ(testsupport::read_file(target), "the user's previous export");

  // Records that name what is not a part file of a finished run of ours are left alone.
  const auto records = config / part_records_folder;
  const auto precious = dir / "precious.txt";
  write_text(precious, "mine", 0644);
  const auto running = dir / ".other.sql.0123456789ab.part";
  write_text(running, "still being written", 0644);
  const auto unrecorded = dir / ".x.sql.abcdefabcdef.part";
  write_text(unrecorded, "no record names it", 0644);
  // This process number is beyond what Linux hands out, so the writer counts as finished; only the
  // name "precious.txt", which is not a part file's, protects the file. The next record is the
  // reverse: a proper part file name, but process 1 is running.
  write_text(records / "aaaaaaaaaaaa.record", "999999999\n" + precious.string() + "\n", 0600);
  write_text(records / "bbbbbbbbbbbb.record", "1\n" + running.string() + "\n", 0600);  // its writer runs

  platform::RegistryApp app(platform::RegistryAppOptions{config, {}, {}, {}});
  manage_initial_states(app.states());
  ASSERT_TRUE(setup(app));
  EXPECT_FALSE(std::filesystem::exists(parts[0])) << "the killed run's part file stayed";
  EXPECT_EQ(testsupport::read_file(target), "the user's previous export");
  EXPECT_TRUE(std::filesystem::exists(precious));
  EXPECT_TRUE(std::filesystem::exists(running));
  EXPECT_TRUE(std::filesystem::exists(unrecorded));
  // A finished run's record is dropped even though the file it named is kept; a running writer's
  // record stays.
  EXPECT_FALSE(std::filesystem::exists(records / "aaaaaaaaaaaa.record"));
  EXPECT_TRUE(std::filesystem::exists(records / "bbbbbbbbbbbb.record"));
}

// The scripted SQLite driver's call counts (sqlite/driver/mock_driver.c).
struct MockCounts {
  // The fields must match the driver's C struct in order and type, since the test reads the
  // driver's own memory through this layout.
  int connects, closes, queries, free_queries, free_errors, transactions;
  std::uint64_t last_statement_count;
  // Not a count: the test writes it to make the driver's close slow.
  int close_delay_ms;
};

// A window's close returns only once its connection has left the registry and its client is
// closed, even when closing the client takes a while.
TEST(WindowClose, WaitsUntilTheWindowsClientIsClosed) {
  auto library = dylib::load_module(testsupport::in_build_tree(MOCK_SQLITE_DRIVER_FILE));
  ASSERT_TRUE(library) << library.error().display();
  auto counts_fn = dylib::lookup_function<MockCounts* (*)()>(*library, "ts_mock_counts");
  ASSERT_TRUE(counts_fn);
  MockCounts* counts = (*counts_fn)();
  *counts = {};

  testsupport::TempDir dir{"ts-window-close"};
  platform::RegistryApp app(platform::RegistryAppOptions{dir.path(), {}, {}, {}});
  manage_connection_store(app.states());
  auto store = app.states().get<database::ConnectionStore>();
  ASSERT_TRUE(store);
  {
    // The local handles end with this block, leaving the registry to keep the client open; one
    // that lived on here could delay the close being counted.
    auto opened = sqlite::sqlite_connect(*library, "db", false, std::nullopt, std::nullopt);
    ASSERT_TRUE(opened);
    // The coroutine reaches its captured connection through the lambda object, so that object must
    // live until the task finishes; it is therefore moved into connect.
    auto open = [connection = std::move(*opened)]() -> Task<Result<database::DatabaseConnection, database::DatabaseError>> {
      co_return database::DatabaseConnection(connection);
    };
    auto connected = core::run_until_complete(store->connect("w1", std::move(open)));
    ASSERT_TRUE(connected);
  }
  EXPECT_EQ(counts->closes, 0) << "the registry keeps the window's client open";

  // The delay widens the gap between starting and finishing a close, so a call that does not wait
  // shows up in the count.
  counts->close_delay_ms = 300;
  close_window_connection(app, "w1");
  EXPECT_EQ(counts->closes, 1) << "the close returned before the client was closed";
  // The driver's memory outlives this test's use of it, so the delay is cleared for later closes.
  counts->close_delay_ms = 0;
  auto gone = core::run_until_complete(store->get_window_connection("w1"));
  EXPECT_FALSE(gone);
}

}  // namespace
}  // namespace tessalune::app
