#pragma once
// The backup runner: one dump tool as a child process whose standard output becomes the
// backup file, reported as progress messages.
//
// | message ("type")  | "value"              | sent when                                           |
// |-------------------|----------------------|-----------------------------------------------------|
// | "stdout"          | u64 running total    | output reached the file: the first at once, then at |
// |                   |                      | most four a second, and the final total always      |
// | "stdoutcompleted" | -                    | the complete backup is in place under its name      |
// | "stderr"          | text, line end kept  | for every line of the tool's error output           |
// | "exit"            | i32 exit code        | the tool ended by itself (a signal N gives 128 + N) |
// | "exitwithkill"    | -                    | after a cancel, once the tool was killed and its    |
// |                   |                      | part file removed (the last message of the run)     |
// | "ioerror"         | text                 | a read, file, write or wait failed                  |
//
// The output goes to a temporary file beside the target, created at the first byte of output;
// only a run whose tool exited with 0, uncancelled and without an I/O error renames it over the
// target. Any other run removes it, so an earlier backup under that name is never lost and
// never replaced by a partial one. A tool that writes nothing creates no file at all.
//
// Error output is read line by line to its end: a line that is not UTF-8 is decoded lossily
// (U+FFFD for each bad sequence) rather than ending the reading, which would leave the tool to
// die of SIGPIPE with a truncated backup.
//
// The runner's three activities run side by side: the output copy on a thread of the backups'
// own pool (a blocking read and write per chunk: handing each chunk between threads would cost
// more than the copy), the error lines and the waiting for the tool or a cancel on one strand.
// The progress queue closes when all three and the final rename have ended.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "backup/queue.hpp"
#include "core/result.hpp"

namespace tessalune::backup {

struct BackupTaskEvent {
  enum class Kind : std::uint8_t { Stdout, StdoutCompleted, Stderr, Exit, ExitWithKill, IoError };
  Kind kind = Kind::Stdout;
  std::uint64_t bytes = 0;  // Stdout
  std::int32_t code = 0;    // Exit
  std::string text;         // Stderr, IoError

  static BackupTaskEvent stdout_total(std::uint64_t total) { return {Kind::Stdout, total, 0, {}}; }
  static BackupTaskEvent stdout_completed() { return {Kind::StdoutCompleted, 0, 0, {}}; }
  static BackupTaskEvent stderr_line(std::string line) { return {Kind::Stderr, 0, 0, std::move(line)}; }
  static BackupTaskEvent exit(std::int32_t code) { return {Kind::Exit, 0, code, {}}; }
  static BackupTaskEvent exit_with_kill() { return {Kind::ExitWithKill, 0, 0, {}}; }
  static BackupTaskEvent io_error(std::string text) { return {Kind::IoError, 0, 0, std::move(text)}; }
  friend bool operator==(const BackupTaskEvent&, const BackupTaskEvent&) = default;
};

// The compact JSON payload of the window event: {"type":"stdout","value":123}, {"type":"exitwithkill"}.
[[nodiscard]] std::string event_json(const BackupTaskEvent& event);

// What the waiting activity hears: a cancel, or the tool's end (internal to the runner, shared
// with the registry that holds the cancel side).
struct RunnerWake {
  bool cancel = true;
  std::optional<std::int32_t> exit_code;  // the tool ended: its code
  std::string wait_error;                 // waiting failed: why
};
using ProgressQueue = AsyncQueue<BackupTaskEvent>;
using WakeQueue = AsyncQueue<RunnerWake>;

// Cancels the task it belongs to: the runner kills the tool and reports "exitwithkill".
class CancelSender {
 public:
  CancelSender() = default;
  explicit CancelSender(WakeQueue::Sender sender) : sender_(std::move(sender)) {}
  void cancel() const { sender_.send(RunnerWake{}); }

 private:
  WakeQueue::Sender sender_;
};

struct BackupCommand {
  std::string program;
  std::vector<std::string> args;
  std::optional<std::pair<std::string, std::string>> password_env;
  // redis-cli --rdb: from a server that sends its snapshot without a disk (the default since
  // Redis 7), redis-cli also writes the transfer's 40-character EOF mark after the RDB's own end
  // (0xFF and its 8-byte checksum); such a mark is cut off, so the file is the RDB alone.
  bool rdb = false;
  // The user said an existing file under the output path may be replaced; without that, a run
  // whose output path names anything is refused with `output_exists` before the tool starts.
  bool replace = false;
};

// The refusal of a run whose output path names an existing file (or folder, or link) that the
// user was not asked about: the window asks and starts again with `replace`.
inline constexpr std::string_view output_exists = "The output file already exists";

// The length of `tail`'s file once a trailing EOF mark is cut off: `size` less 40 when the last
// 49 bytes, given in `tail`, are the RDB end byte 0xFF, 8 checksum bytes and 40 hexadecimal
// characters; else `size`.
[[nodiscard]] std::uint64_t rdb_length_without_mark(std::uint64_t size, std::string_view tail);

struct StartedBackup {
  ProgressQueue::Receiver events;
  CancelSender cancel;
};

// Starts the tool with its output and error piped and the runner on `executor`; answers at
// once. Fails, starting nothing, with `output_exists` (see BackupCommand::replace) or "Failed to
// run command: {}" ("program not found" for a bare name missing from PATH). `output_path` is
// used as given (expand it first).
[[nodiscard]] Result<StartedBackup, std::string> start_backup_process(boost::asio::any_io_executor executor,
                                                                      BackupCommand command, std::string output_path);

}  // namespace tessalune::backup
