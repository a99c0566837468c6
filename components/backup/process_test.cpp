// The runner against scripted fake tools: shell scripts that write chunks, CRLF and non-UTF-8
// error lines, exit with a code, or hang until they are killed.
#include "backup/process.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "backup/lib.hpp"
#include "core/runtime.hpp"
#include "json/value.hpp"
#include "testsupport/testsupport.hpp"

namespace tessalune::backup {
namespace {

namespace fs = std::filesystem;
using Kind = BackupTaskEvent::Kind;
using testsupport::read_file;
using testsupport::TempDir;

struct Fixture : ::testing::Test {
  core::Runtime runtime{2};
  TempDir dir{"backup-runner"};

  std::string tool(std::string_view name, std::string_view body) {
    const auto path = dir.write(name, "#!/bin/sh\n" + std::string(body));
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  Result<StartedBackup, std::string> start(std::string program, std::string out, std::vector<std::string> args = {},
                                           std::optional<std::pair<std::string, std::string>> env = std::nullopt,
                                           bool replace = true) {
    return start_backup_process(
        runtime.executor(), BackupCommand{std::move(program), std::move(args), std::move(env), false, replace}, std::move(out));
  }

  // Every event until the queue closes.
  std::vector<BackupTaskEvent> drain(StartedBackup& started) {
    return core::block_on(runtime, [](ProgressQueue::Receiver events) -> Task<std::vector<BackupTaskEvent>> {
      std::vector<BackupTaskEvent> all;
      while (auto e = co_await events.receive()) all.push_back(std::move(*e));
      co_return all;
    }(started.events));
  }

  // Files in the folder other than the tools: what a run left behind.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().extension() != ".sh") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

std::vector<BackupTaskEvent> of_kind(const std::vector<BackupTaskEvent>& all, Kind kind) {
  std::vector<BackupTaskEvent> out;
  for (const auto& e : all)
    if (e.kind == kind) out.push_back(e);
  return out;
}

TEST(BackupEvents, JsonForms) {
  EXPECT_EQ(event_json(BackupTaskEvent::stdout_total(18446744073709551615ull)),
            R"({"type":"stdout","value":18446744073709551615})");
  EXPECT_EQ(event_json(BackupTaskEvent::stdout_completed()), R"({"type":"stdoutcompleted"})");
  EXPECT_EQ(event_json(BackupTaskEvent::stderr_line("say \"hi\" \\ \r\n")), R"({"type":"stderr","value":"say \"hi\" \\ \r\n"})");
  EXPECT_EQ(event_json(BackupTaskEvent::exit(-1)), R"({"type":"exit","value":-1})");
  EXPECT_EQ(event_json(BackupTaskEvent::exit_with_kill()), R"({"type":"exitwithkill"})");
  EXPECT_EQ(event_json(BackupTaskEvent::io_error("No such file or directory")),
            R"({"type":"ioerror","value":"No such file or directory"})");
}

TEST_F(Fixture, ASuccessfulRunReplacesTheFileAndReportsRunningTotals) {
  const auto out = (dir / "dump.sql").string();
  (void)dir.write("dump.sql", "the previous backup");
  // Small writes with pauses: the first total comes at once, the last one at the end.
  auto started = start(tool("chunks.sh", "for i in 1 2 3 4 5; do printf 'chunk%s\\n' $i; sleep 0.05; done\n"), out);
  ASSERT_TRUE(started) << started.error();
  auto events = drain(*started);
  EXPECT_EQ(read_file(out), "chunk1\nchunk2\nchunk3\nchunk4\nchunk5\n");
  auto totals = of_kind(events, Kind::Stdout);
  ASSERT_GE(totals.size(), 2u);
  for (std::size_t i = 1; i < totals.size(); ++i) EXPECT_GT(totals[i].bytes, totals[i - 1].bytes);
  EXPECT_EQ(totals.back().bytes, 35u);
  // The file is in place only after the tool said 0.
  ASSERT_EQ(of_kind(events, Kind::Exit).size(), 1u);
  EXPECT_EQ(events.back(), BackupTaskEvent::stdout_completed());
  EXPECT_EQ(leftovers(), std::vector<std::string>{"dump.sql"});
}

// Once one event for each 32 KiB read: tens of thousands for a large dump, each crossing to the
// window. The count follows the run's time, not the dump's size, and the final total is sent.
TEST_F(Fixture, ProgressComesAFewTimesASecondWhateverTheDumpsSize) {
  struct Case {
    const char* name;
    const char* body;
    std::uint64_t size;
    std::uint64_t shown = 0;  // a total that must be sent before the end (0: none)
  };
  const Case cases[] = {
      {"fast.sh", "head -c 300000000 /dev/zero\n", 300000000},
      // Small pieces over about two seconds: many reads, each one once an event.
      {"trickle.sh", "i=0; while [ $i -lt 100 ]; do head -c 40000 /dev/zero; sleep 0.02; i=$((i+1)); done\n", 4000000},
      // A tool that pauses (a lock, a slow query): what it wrote so far is shown meanwhile.
      {"pause.sh", "head -c 100000 /dev/zero; sleep 1; head -c 100000 /dev/zero\n", 200000, 100000},
  };
  for (const auto& c : cases) {
    const auto out = (dir / "big.sql").string();
    const auto began = std::chrono::steady_clock::now();
    auto started = start(tool(c.name, c.body), out);
    ASSERT_TRUE(started) << started.error();
    auto events = drain(*started);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    auto totals = of_kind(events, Kind::Stdout);
    ASSERT_FALSE(totals.empty()) << c.name;
    EXPECT_EQ(totals.back().bytes, c.size) << c.name;
    if (c.shown != 0) {
      EXPECT_TRUE(std::any_of(totals.begin(), totals.end(), [&](const auto& e) { return e.bytes == c.shown; })) << c.name;
    }
    EXPECT_LE(static_cast<double>(totals.size()), seconds * 4 + 2)
        << c.name << ": " << totals.size() << " in " << seconds << " s";
    EXPECT_EQ(events.back(), BackupTaskEvent::stdout_completed()) << c.name;
    EXPECT_EQ(fs::file_size(out), c.size);
    fs::remove(out);
  }
}

// Once replaced without a word: a backup whose path named an existing file overwrote it.
TEST_F(Fixture, AnExistingFileIsKeptUnlessTheUserSaidToReplaceIt) {
  const auto marker = dir / "tool-ran";
  const auto body = "touch '" + marker.string() + "'\necho new\n";
  (void)dir.write("dump.sql", "the previous backup");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "gone", dir / "dangling.sql");
  for (const auto* name : {"dump.sql", "folder", "dangling.sql"}) {
    auto refused = start(tool("new.sh", body), (dir / name).string(), {}, std::nullopt, false);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error(), output_exists) << name;
  }
  EXPECT_FALSE(fs::exists(marker)) << "a refused run starts no tool";
  EXPECT_EQ(read_file(dir / "dump.sql"), "the previous backup");

  auto replaced = start(tool("new.sh", body), (dir / "dump.sql").string(), {}, std::nullopt, true);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(drain(*replaced).back(), BackupTaskEvent::stdout_completed());
  EXPECT_EQ(read_file(dir / "dump.sql"), "new\n");

  auto fresh = start(tool("new.sh", body), (dir / "fresh.sql").string(), {}, std::nullopt, false);
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(drain(*fresh).back(), BackupTaskEvent::stdout_completed());
  EXPECT_EQ(read_file(dir / "fresh.sql"), "new\n");
}

TEST_F(Fixture, ErrorLinesArriveAsWrittenAndABadLineDoesNotStopTheReading) {
  const auto out = (dir / "dump.sql").string();
  (void)dir.write("dump.sql", "the previous backup");
  // A line in a legacy code page, then more error output and the whole dump: the tool must
  // neither die of SIGPIPE nor lose its output.
  auto started = start(tool("noisy.sh",
                            "printf 'caf\\351 au lait\\r\\n' >&2\n"
                            "printf 'say \"hi\" \\\\ ok\\n' >&2\n"
                            "i=0; while [ $i -lt 200 ]; do echo \"warning $i\" >&2; i=$((i+1)); done\n"
                            "head -c 300000 /dev/zero\n"
                            "printf 'no line end' >&2\n"
                            "exit 0\n"),
                       out);
  ASSERT_TRUE(started);
  auto events = drain(*started);
  auto lines = of_kind(events, Kind::Stderr);
  ASSERT_EQ(lines.size(), 203u);
  EXPECT_EQ(lines[0].text, "caf\xEF\xBF\xBD au lait\r\n");
  EXPECT_EQ(lines[1].text, "say \"hi\" \\ ok\n");
  EXPECT_EQ(lines[202].text, "no line end");
  EXPECT_TRUE(of_kind(events, Kind::IoError).empty());
  EXPECT_EQ(of_kind(events, Kind::Exit).at(0).code, 0);
  EXPECT_EQ(fs::file_size(out), 300000u);
}

TEST_F(Fixture, AFailedRunKeepsThePreviousBackupAndLeavesNoPartialFile) {
  const auto out = (dir / "dump.sql").string();
  (void)dir.write("dump.sql", "the previous backup");
  auto started = start(tool("fails.sh", "echo 'CREATE TABLE half'\necho 'connection lost' >&2\nexit 3\n"), out);
  ASSERT_TRUE(started);
  auto events = drain(*started);
  EXPECT_EQ(of_kind(events, Kind::Exit).at(0).code, 3);
  EXPECT_EQ(of_kind(events, Kind::Stderr).at(0).text, "connection lost\n");
  EXPECT_TRUE(of_kind(events, Kind::StdoutCompleted).empty());
  EXPECT_EQ(read_file(out), "the previous backup");
  EXPECT_EQ(leftovers(), std::vector<std::string>{"dump.sql"});
}

TEST_F(Fixture, ExitCodesAndSignals) {
  for (auto [script, code] : {std::pair{"exit 0", 0}, {"exit 255", 255}, {"kill -TERM $$", 128 + 15}}) {
    auto started = start(tool("code.sh", std::string(script) + "\n"), (dir / "x").string());
    ASSERT_TRUE(started);
    auto events = drain(*started);
    ASSERT_EQ(events.size(), 1u) << script;
    EXPECT_EQ(events[0], BackupTaskEvent::exit(code)) << script;
  }
  // Nothing written: no file was created.
  EXPECT_FALSE(fs::exists(dir / "x"));
}

TEST_F(Fixture, CancelKillsAHangingToolAndKeepsThePreviousBackup) {
  const auto out = (dir / "dump.sql").string();
  (void)dir.write("dump.sql", "the previous backup");
  auto started = start(tool("hangs.sh", "echo 'partial'\nexec sleep 600\n"), out);
  ASSERT_TRUE(started);
  // Wait for the first chunk, then cancel twice: the second changes nothing.
  auto first = core::block_on(runtime, [](ProgressQueue::Receiver r) -> Task<std::optional<BackupTaskEvent>> {
    co_return co_await r.receive();
  }(started->events));
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, BackupTaskEvent::stdout_total(8));
  const auto t0 = std::chrono::steady_clock::now();
  started->cancel.cancel();
  started->cancel.cancel();
  auto rest = drain(*started);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
  EXPECT_EQ(of_kind(rest, Kind::ExitWithKill).size(), 1u);
  EXPECT_TRUE(of_kind(rest, Kind::Exit).empty());
  EXPECT_TRUE(of_kind(rest, Kind::StdoutCompleted).empty());
  EXPECT_EQ(read_file(out), "the previous backup");
  EXPECT_EQ(leftovers(), std::vector<std::string>{"dump.sql"});
}

// The page tells the user "the partial file was removed" when "exitwithkill" comes: it was once
// sent as the tool was killed, before the part file was removed, so a look at the folder at that
// moment still found it.
TEST_F(Fixture, ACancelReportsTheKillOnlyOnceThePartFileIsGone) {
  for (int round = 0; round < 5; ++round) {
    const auto out = (dir / "dump.sql").string();
    auto started = start(tool("hangs.sh", "head -c 2500000 /dev/zero\nexec sleep 600\n"), out);
    ASSERT_TRUE(started);
    auto seen = core::block_on(runtime, [this](StartedBackup& s) -> Task<std::vector<std::string>> {
      std::vector<std::string> at_kill{"(no exitwithkill)"};
      bool cancelled = false;
      while (auto e = co_await s.events.receive()) {
        if (e->kind == Kind::Stdout && !cancelled) {
          cancelled = true;
          s.cancel.cancel();
        }
        if (e->kind == Kind::ExitWithKill) at_kill = leftovers();
      }
      co_return at_kill;
    }(*started));
    EXPECT_EQ(seen, std::vector<std::string>{}) << "round " << round;
  }
}

TEST_F(Fixture, ACancelBeforeAnyOutputCreatesNoFile) {
  auto started = start(tool("silent.sh", "exec sleep 600\n"), (dir / "dump.sql").string());
  ASSERT_TRUE(started);
  started->cancel.cancel();
  auto events = drain(*started);
  EXPECT_EQ(events, std::vector<BackupTaskEvent>{BackupTaskEvent::exit_with_kill()});
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Fixture, AnOutputFileThatCannotBeCreatedEndsTheRun) {
  const std::string script = "echo data\nexec sleep 600\n";
  for (auto target : {(dir / "missing" / "dump.sql").string(), dir.path().string()}) {
    auto started = start(tool("writes.sh", script), target);
    ASSERT_TRUE(started);
    auto events = drain(*started);
    ASSERT_EQ(of_kind(events, Kind::IoError).size(), 1u) << target;
    EXPECT_EQ(of_kind(events, Kind::IoError)[0].text,
              target.ends_with("dump.sql") ? "No such file or directory" : "Is a directory");
    EXPECT_EQ(of_kind(events, Kind::ExitWithKill).size(), 1u);
  }
}

TEST_F(Fixture, StartFailuresAndThePasswordVariable) {
  auto missing = start("no-such-dump-tool", (dir / "x").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to run command: program not found");

  // The password reaches the tool's environment only, never this process's.
  const auto out = (dir / "env.txt").string();
  auto started = start(tool("env.sh", "printf '%s|%s' \"$PGPASSWORD\" \"$1\"\n"), out, {"-x"}, std::pair{"PGPASSWORD", "pw 'q'"});
  ASSERT_TRUE(started);
  drain(*started);
  EXPECT_EQ(read_file(out), "pw 'q'|-x");
  EXPECT_EQ(std::getenv("PGPASSWORD"), nullptr);
}

TEST_F(Fixture, ATunnelledBackupNeedsANumericPort) {
  const std::string proxy =
      R"(,"proxy":{"type":"ssh","options":{"host":"127.0.0.1","port":1,"user":"u","auth":{"type":"password","options":{"password":"p"}}}})";
  for (auto port : {"", " 1", "-1", "65536", "+"}) {
    auto v = json::parse_value(R"({"type":"Redis","options":{"redis_cli_path":"","host":"h","port":")" + std::string(port) +
                               "\"" + proxy + "}}");
    ASSERT_TRUE(v);
    auto c = read_backup_config(*v);
    ASSERT_TRUE(c) << c.error();
    auto r = core::block_on(runtime, resolve_backup_endpoint(*c));
    ASSERT_FALSE(r) << port;
    EXPECT_EQ(r.error(), "Invalid port number");
  }
}

}  // namespace
}  // namespace tessalune::backup
