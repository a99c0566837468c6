// The backup commands through the dispatcher, with scripted fake tools: the events reach the
// window that started the task under its own name, in order, and cancels find their task.
#include "app/backup_commands.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "app/dispatch.hpp"
#include "app/test_support.hpp"
#include "platform/file_access.hpp"
#include "platform/registry_app.hpp"

namespace tessalune::app {
namespace {

using platform::Reply;
using tessalune::testing::read_file;
using tessalune::testing::TempDir;
using tessalune::testing::write_file;

// Owns its strings, because the shell's callback receives views that need not last beyond the
// call.
struct Event {
  std::string label, name, payload;
};

// What the shell emitted. It outlives the shell: a backup's last events may still be on their way
// when a test ends, and they must land somewhere that still exists.
struct EventLog {
  // Guards events: the callback adds to them while the test's own thread may be searching them in
  // wait_for.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Event> events;
};

// A running shell for one test: a temporary folder, a registry app whose emitted events go to the
// log, and helpers that call commands, write fake tools and wait for events. The folder serves as
// the granted one, so backups into it pass the path check.
struct BackupShell {
  TempDir dir;
  std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
  std::shared_ptr<platform::RegistryApp> app;

  BackupShell() {
    platform::RegistryAppOptions options{dir.path, {}, {}, {}};
    // Captures a second owner of the log and not `this`, so a late event does not touch a shell
    // that is already gone.
    options.on_event = [log = log](std::string_view label, std::string_view name, std::string_view payload) {
      std::lock_guard lock(log->mutex);
      log->events.push_back({std::string(label), std::string(name), std::string(payload)});
      log->changed.notify_all();
    };
    app = std::make_shared<platform::RegistryApp>(std::move(options));
    // The folder the user chose with the folder button.
    app->states().manage(std::make_shared<platform::FileScope>(std::vector<std::filesystem::path>{dir.path}));
  }

  // Makes an asynchronous command look synchronous: the reply callback fulfils a promise and the
  // caller waits for it. The promise is shared with the callback, which may therefore outlast this
  // function's own variables.
  Reply call(std::string name, std::string payload, std::string label = "backup_c1") {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    platform::CommandCall c{std::move(name),
                            std::move(payload),
                            false,
                            std::move(label),
                            app,
                            [promise](Reply r) { promise->set_value(std::move(r)); }};
    EXPECT_TRUE(invoke_handler(std::move(c)));
    // A non-fatal check, since GoogleTest's ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return future.get();
  }

  // Writes a shell script and returns its path, which the tests put into the config as
  // sqlite3_path, so that the backup runs the script in place of sqlite3. The owner's execute
  // permission is needed for it to start.
  std::string tool(std::string_view name, std::string_view body) {
    const auto path = dir.path / name;
    write_file(path, "#!/bin/sh\n" + std::string(body));
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }

  // The events named `name` once the one matching `last` has arrived.
  std::vector<Event> wait_for(const std::string& name, std::string_view last) {
    // The wait releases the lock while it sleeps, without which the callback could not add an
    // event.
    std::unique_lock lock(log->mutex);
    // Searches the log from its start, so an event that came before the call is found too and no
    // wake-up can be missed.
    auto done = [&] {
      for (const auto& e : log->events)
        if (e.name == name && e.payload == last) return true;
      return false;
    };
    EXPECT_TRUE(log->changed.wait_for(lock, std::chrono::seconds(30), done)) << "no " << last << " for " << name;
    // Copied while the lock is still held. After a timeout this returns whatever had arrived, and
    // the failure is already recorded.
    std::vector<Event> out;
    for (const auto& e : log->events)
      if (e.name == name) out.push_back(e);
    return out;
  }
};

// Both strings go into the JSON without escaping, so they must hold no quotes or backslashes. An
// empty tool leaves the program to its default name, as the preview test shows with sqlite3.
std::string sqlite_config(const std::string& tool, const std::string& database = "db.sqlite") {
  return R"({"type":"SQLite","options":{"sqlite3_path":")" + tool + R"(","database_path":")" + database + R"(","tables":[]}})";
}

// Leaves out `replace`, which start_backup then takes as false.
std::string start_payload(const std::string& config, const std::string& path) {
  return R"({"config":)" + config + R"(,"path":")" + path + "\"}";
}

// A failure's body is itself a JSON string, so the expected texts carry their own surrounding
// quotes.
void expect_failure(const Reply& r, std::string_view text) {
  EXPECT_EQ(r.kind, Reply::Kind::Failure);
  EXPECT_EQ(r.body, text);
}

// Each refused call is wrong in one argument, and the expected text must name that argument and
// the command. The type `Other` comes with the options 5, yet the answer is about the unknown
// variant.
TEST(BackupCommands, PreviewAnswersAtOnceAndArgumentFaultsNameTheCommand) {
  BackupShell s;
  auto preview = s.call("backup_command_preview", R"({"config":)" + sqlite_config("", "my db.sqlite") + "}");
  EXPECT_EQ(preview.kind, Reply::Kind::Json);
  EXPECT_EQ(preview.body, R"("sqlite3 'my db.sqlite' .dump")");
  expect_failure(s.call("backup_command_preview", "{}"),
                 "\"invalid args `config` for command `backup_command_preview`: command backup_command_preview missing "
                 "required key config\"");
  expect_failure(s.call("start_backup", R"({"path":"x","config":{"type":"Other","options":5}})"),
                 "\"invalid args `config` for command `start_backup`: unknown variant `Other`, expected one of `SQLite`, "
                 "`DuckDB`, `PostgreSQL`, `MySQL`, `Redis`\"");
  expect_failure(s.call("start_backup", R"({"config":)" + sqlite_config("") + "}"),
                 "\"invalid args `path` for command `start_backup`: command start_backup missing required key path\"");
  expect_failure(s.call("cancel_backup", R"({"id":-1})"),
                 "\"invalid args `id` for command `cancel_backup`: invalid value: integer `-1`, expected u32\"");
  expect_failure(s.call("cancel_backup", R"({"id":1.5})"),
                 "\"invalid args `id` for command `cancel_backup`: invalid type: floating point `1.5`, expected u32\"");
  // An id that was never issued: null, nothing else.
  EXPECT_EQ(s.call("cancel_backup", R"({"id":4294967295})").body, "null");
  // Neither the refused calls nor the cancel of an unknown id may leave an entry behind.
  EXPECT_EQ(backup_tasks_state(*s.app)->size(), 0u);
}

// The fake tool writes 7 bytes, "BEGIN;" and a newline, to its output and one line with quotes and
// a backslash to its error stream. That gives four events: the byte count, the escaped error text,
// the exit code and the completion.
TEST(BackupCommands, EventsReachTheStartingWindowInOrderAndTheEntryGoesAtTheEnd) {
  BackupShell s;
  const auto out = (s.dir.path / "dump.sql").string();
  // Everything is written within the forwarder's first 300 ms: none of it may be lost.
  auto started =
      s.call("start_backup",
             start_payload(sqlite_config(s.tool("quick.sh", "printf 'BEGIN;\\n'\nprintf 'say \"hi\" \\\\\\n' >&2\n")), out));
  ASSERT_EQ(started.kind, Reply::Kind::Json) << started.body;
  const std::string name = "backup-task-" + started.body;
  // The comparison below needs all four events, so it relies on stdoutcompleted being the last to
  // arrive.
  auto events = s.wait_for(name, R"({"type":"stdoutcompleted"})");
  std::vector<std::string> payloads;
  for (const auto& e : events) {
    EXPECT_EQ(e.label, "backup_c1");
    payloads.push_back(e.payload);
  }
  // The output copy's and the error reader's events interleave; each keeps its own order.
  std::sort(payloads.begin(), payloads.end());
  // Listed in sorted text order, not in order of arrival; "stdout" precedes "stdoutcompleted"
  // because a quote sorts before the letter c.
  EXPECT_EQ(payloads, (std::vector<std::string>{R"({"type":"exit","value":0})", R"({"type":"stderr","value":"say \"hi\" \\\n"})",
                                                R"({"type":"stdout","value":7})", R"({"type":"stdoutcompleted"})"}));
  EXPECT_EQ(read_file(out), "BEGIN;\n");
  // The forwarder removes the entry after the last event.
  for (int i = 0; i < 500 && backup_tasks_state(*s.app)->size() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The entry is taken out after the last emit, which is the moment wait_for returns, so the loop
  // above allows up to 500 times 20 ms, or 10 seconds, for it.
  EXPECT_EQ(backup_tasks_state(*s.app)->size(), 0u);
}

TEST(BackupCommands, TwoTasksHaveTheirOwnIdsAndCancellingOneLeavesTheOther) {
  BackupShell s;
  // With exec the sleep replaces the shell, so killing the task's process ends the sleep itself
  // and leaves no child holding the output open.
  const auto hang = s.tool("hang.sh", "echo started\nexec sleep 600\n");
  const auto slow = s.tool("slow.sh", "echo started\nsleep 1\necho done\n");
  auto a = s.call("start_backup", start_payload(sqlite_config(hang), (s.dir.path / "a.sql").string()));
  auto b = s.call("start_backup", start_payload(sqlite_config(slow), (s.dir.path / "b.sql").string()));
  ASSERT_EQ(a.kind, Reply::Kind::Json);
  ASSERT_EQ(b.kind, Reply::Kind::Json);
  // The counter belongs to the process and other tests draw from it, so only the distance between
  // the ids is checked.
  EXPECT_EQ(std::stoul(b.body), std::stoul(a.body) + 1);
  // Waits for the 8 bytes of "started" and its newline, so the cancel meets a tool that is running
  // and has already produced output.
  s.wait_for("backup-task-" + a.body, R"({"type":"stdout","value":8})");
  EXPECT_EQ(s.call("cancel_backup", R"({"id":)" + a.body + "}").body, "null");
  EXPECT_EQ(s.call("cancel_backup", R"({"id":)" + a.body + "}").body, "null");  // the second finds nothing
  // The cancel took the entry out of the registry, yet this event still arrives, because the
  // forwarder holds the event queue itself.
  auto killed = s.wait_for("backup-task-" + a.body, R"({"type":"exitwithkill"})");
  auto finished = s.wait_for("backup-task-" + b.body, R"({"type":"stdoutcompleted"})");
  for (const auto& e : finished) EXPECT_NE(e.payload, R"({"type":"exitwithkill"})");
  // Output had been received before the kill, so this shows that a cancelled backup leaves no
  // partial file.
  EXPECT_FALSE(std::filesystem::exists(s.dir.path / "a.sql"));
  EXPECT_EQ(read_file(s.dir.path / "b.sql"), "started\ndone\n");
}

// Once written wherever the page said: a backup lands only below the chosen folder or the
// default's Downloads, and a refused path starts no tool and takes no id.
TEST(BackupCommands, APathOutsideTheChosenFolderIsRefusedBeforeTheToolStarts) {
  BackupShell s;
  // Stands in for the home folder, so that paths beginning with ~ lead into a temporary folder and
  // not into the real Downloads.
  TempDir home;
  const char* old_home = std::getenv("HOME");
  // Copied before setenv, which may invalidate the text getenv pointed to. Afterwards old_home
  // only tells whether the variable was set.
  const std::string saved_home = old_home ? old_home : "";
  ::setenv("HOME", home.path.c_str(), 1);
  std::filesystem::create_directory(home.path / "Downloads");
  const auto ran = s.dir.path / "ran";
  // The tool leaves a marker file as its first act, so a missing marker proves that it was not
  // started.
  const auto tool = s.tool("mark.sh", "touch '" + ran.string() + "'\necho dump\n");
  struct Case {
    std::string path, answer;
  };
  // Beside the folder, under a name of its own: the parent folder is shared.
  const std::string outside_name = s.dir.path.filename().string() + "-outside.sql";
  // Begins with the granted folder's own path and leaves it through "..", so comparing the leading
  // text alone would let it pass.
  const std::string outside = (s.dir.path / ".." / outside_name).string();
  // The answers show the path after ~ is expanded but with ".." still in it. The relative dump.sql
  // fails the earlier absolute path check and therefore gets the text for invalid arguments.
  const Case refused[] = {
      {outside, "\"forbidden path: " + outside + "\""},
      {"/etc/tessalune-backup.sql", "\"forbidden path: /etc/tessalune-backup.sql\""},
      {"~/elsewhere.sql", "\"forbidden path: " + (home.path / "elsewhere.sql").string() + "\""},
      {"~/Downloads/../x.sql", "\"forbidden path: " + (home.path / "Downloads/../x.sql").string() + "\""},
      {"dump.sql", "\"invalid args `path` for command `start_backup`: expected an absolute path\""},
  };
  // The tool and its config are the same in each call, and the same ones succeed further down, so
  // the path alone causes the refusal.
  for (const auto& c : refused) expect_failure(s.call("start_backup", start_payload(sqlite_config(tool), c.path)), c.answer);
  EXPECT_FALSE(std::filesystem::exists(ran));
  EXPECT_FALSE(std::filesystem::exists(s.dir.path.parent_path() / outside_name));
  EXPECT_FALSE(std::filesystem::exists(home.path / "x.sql"));
  EXPECT_EQ(backup_tasks_state(*s.app)->size(), 0u);

  // The default path's folder and the chosen one both take the backup.
  for (const std::string& path : {std::string("~/Downloads/d.sql"), (s.dir.path / "c.sql").string()}) {
    // The first path is admitted through the Downloads folder that start_backup passes as
    // also_below, the second through the registered scope.
    auto started = s.call("start_backup", start_payload(sqlite_config(tool), path));
    ASSERT_EQ(started.kind, Reply::Kind::Json) << path << ": " << started.body;
    s.wait_for("backup-task-" + started.body, R"({"type":"stdoutcompleted"})");
  }
  EXPECT_EQ(read_file(home.path / "Downloads" / "d.sql"), "dump\n");
  EXPECT_EQ(read_file(s.dir.path / "c.sql"), "dump\n");
  // The environment is shared by the whole process, so HOME goes back to its old value, or is
  // removed if it had none.
  if (old_home)
    ::setenv("HOME", saved_home.c_str(), 1);
  else
    ::unsetenv("HOME");
}

// The id is drawn only after the process has started. The failed start between two good ones must
// therefore leave the counter alone, and the second id is the first plus one.
TEST(BackupCommands, AToolThatCannotStartTakesNoId) {
  BackupShell s;
  const auto ok = s.tool("ok.sh", "exit 0\n");
  auto first = s.call("start_backup", start_payload(sqlite_config(ok), (s.dir.path / "x").string()));
  // The path is granted here, so the call gets as far as starting the program and fails there.
  expect_failure(s.call("start_backup", start_payload(sqlite_config("no-such-dump-tool"), (s.dir.path / "y").string())),
                 "\"Failed to run command: program not found\"");
  auto second = s.call("start_backup", start_payload(sqlite_config(ok), (s.dir.path / "x").string()));
  EXPECT_EQ(std::stoul(second.body), std::stoul(first.body) + 1);
}

}  // namespace
}  // namespace tessalune::app
