#include "backup/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <system_error>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/strand.hpp>

#include "core/blocking.hpp"
#include "core/part_file.hpp"
#include "core/process.hpp"
#include "core/utf8.hpp"
#include "json/writer.hpp"

namespace tessalune::backup {

namespace asio = boost::asio;

std::string event_json(const BackupTaskEvent& e) {
  static constexpr std::string_view names[] = {"stdout", "stdoutcompleted", "stderr", "exit", "exitwithkill", "ioerror"};
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("type");
  w.string(names[static_cast<std::size_t>(e.kind)]);
  switch (e.kind) {
    case BackupTaskEvent::Kind::Stdout:
      w.key("value");
      w.u64(e.bytes);
      break;
    case BackupTaskEvent::Kind::Exit:
      w.key("value");
      w.i64(e.code);
      break;
    case BackupTaskEvent::Kind::Stderr:
    case BackupTaskEvent::Kind::IoError:
      w.key("value");
      w.string(e.text);
      break;
    default: break;
  }
  w.end_object();
  return out;
}

namespace {

constexpr std::size_t chunk_size = 32768;  // one read of standard output
// "stdout" events at most this often: a few a second is what a person can read, where one a
// chunk sent tens of thousands for a large dump through the window's event channel. The first
// chunk's total goes at once and the final total always.
constexpr auto progress_interval = std::chrono::milliseconds(250);
constexpr std::size_t error_read_size = 8192;    // one read of standard error
constexpr std::size_t max_error_line = 1 << 20;  // a longer error line is sent in pieces of this size
constexpr int pipe_depth = 1 << 20;              // bytes the tool may write ahead of the copy
// The file's pages are handed to the disk as each stretch of this size is written, where they
// all waited in memory for the final sync: that sync, which the backup must have before it is
// named done, then writes only the last stretch, not the whole dump after the tool has ended.
constexpr std::uint64_t writeback_stretch = 8 << 20;
constexpr std::string_view pool_failed = "background task failed";

std::string os_text(int error) { return std::error_code(error, std::system_category()).message(); }

// Where the output goes until the run has succeeded: a part file in the target's folder
// (core/part_file.hpp), so that the final rename stays inside one file system and a killed run
// leaves a part file the next start removes, never a half-written target.
using TempFile = std::optional<core::PartFile>;

// A new backup is the user's alone (0600), as a database's dump should be; a backup written
// over an earlier file keeps that file's mode.
Result<core::PartFile, std::string> create_temp_beside(const std::string& target) {
  auto made = core::PartFile::create(target, 0600);
  if (!made) return Unexpected(os_text(made.error()));
  return std::move(*made);
}

Result<void, std::string> write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Unexpected(os_text(errno));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// The last cut point at or before `size` that does not split a UTF-8 sequence.
std::size_t utf8_cut(std::string_view s, std::size_t size) {
  std::size_t cut = size;
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80; ++back) --cut;
  return cut == 0 ? size : cut;
}

struct Runner {
  asio::strand<asio::any_io_executor> strand;
  core::Child child;
  core::UniqueFd out_pipe;
  core::UniqueFd err_pipe;
  std::string target;
  TempFile file;
  ProgressQueue::Sender progress;
  WakeQueue::Sender wake_sender;  // the output copy's cancel request and the watcher's exit
  WakeQueue::Receiver wake;
  bool io_failed = false;
  bool cancelled = false;
  std::optional<std::int32_t> exit_code;
  bool rdb = false;  // cut a trailing EOF mark off the output (BackupCommand::rdb)

  Runner(asio::any_io_executor ex, core::Child c) : strand(asio::make_strand(std::move(ex))), child(std::move(c)) {}
  void send(BackupTaskEvent e) const { progress.send(std::move(e)); }
  void request_cancel() const { wake_sender.send(RunnerWake{}); }
};

using RunnerPtr = std::shared_ptr<Runner>;

// The backups' own threads: an output copy holds one for the whole run, so backups never take
// the shared blocking pool's threads from the other work.
class BackupPool final : public core::detail::BlockingPool {
 public:
  using key_type = BackupPool;
  static inline asio::execution_context::id id;
  static constexpr std::size_t threads = 32;  // backups running at once before a new one waits

  explicit BackupPool(asio::execution_context& context) : BlockingPool(context) { set_max_threads(threads); }
  static BackupPool& of(asio::execution_context& context) { return asio::use_service<BackupPool>(context); }
};

struct CopyResult {
  TempFile file;
  bool failed = false;
};

// The output copy proper, on a thread of its own: one read of at most a chunk from the pipe and
// one write of it to the file until the pipe ends, the running total sent as progress_interval
// allows. Handing every chunk between threads would cost more than the copy itself.
CopyResult copy_blocking(const Runner& r, int pipe) {
  using Clock = std::chrono::steady_clock;
  CopyResult out;
  std::vector<char> chunk(chunk_size);
  std::uint64_t total = 0;
  std::uint64_t sent = 0;
  std::uint64_t handed_to_disk = 0;  // bytes whose writing to the disk has been started
  Clock::time_point sent_at{};
  auto fail = [&](std::string text) {
    out.failed = true;
    r.send(BackupTaskEvent::io_error(std::move(text)));
    r.request_cancel();
  };
  for (;;) {
    // A total held back is sent once its interval is over, even while the tool writes nothing
    // (it waits for a lock, or hangs): the figure shown never stays behind the file.
    if (total != sent) {
      const auto due = sent_at + progress_interval;
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
      pollfd ready{pipe, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(std::max<decltype(wait)>(wait, 0))) == 0) {
        r.send(BackupTaskEvent::stdout_total(total));
        sent = total;
        sent_at = Clock::now();
        continue;
      }
    }
    const ssize_t n = ::read(pipe, chunk.data(), chunk.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(os_text(errno));
      break;
    }
    if (!out.file) {
      auto made = create_temp_beside(r.target);
      if (!made) {
        fail(std::move(made.error()));
        break;
      }
      out.file.emplace(std::move(*made));
    }
    if (auto written = write_all(out.file->fd(), chunk.data(), static_cast<std::size_t>(n)); !written) {
      fail(std::move(written.error()));
      break;
    }
    total += static_cast<std::uint64_t>(n);
    if (total - handed_to_disk >= writeback_stretch) {
      // Starts the writing only (a failure shows in the final sync, which stays).
      (void)::sync_file_range(out.file->fd(), static_cast<off_t>(handed_to_disk), static_cast<off_t>(total - handed_to_disk),
                              SYNC_FILE_RANGE_WRITE);
      handed_to_disk = total;
    }
    if (const auto now = Clock::now(); sent == 0 || now - sent_at >= progress_interval) {
      r.send(BackupTaskEvent::stdout_total(total));
      sent = total;
      sent_at = now;
    }
  }
  if (!out.failed && total != sent) r.send(BackupTaskEvent::stdout_total(total));
  return out;
}

Task<void> copy_output(RunnerPtr r) {
  // The job owns the pipe: it is closed when the copy ends, whatever the outcome.
  auto job = [r, pipe = std::make_shared<core::UniqueFd>(std::move(r->out_pipe))] { return copy_blocking(*r, pipe->get()); };
  auto copied = co_await core::run_blocking_on<BackupPool>(std::move(job));
  if (!copied) {
    r->io_failed = true;
    r->send(BackupTaskEvent::io_error(std::string(pool_failed)));
    r->request_cancel();
    co_return;
  }
  r->file = std::move(copied->file);
  r->io_failed = r->io_failed || copied->failed;
}

Task<void> read_errors(RunnerPtr r) {
  asio::posix::stream_descriptor pipe(r->strand, r->err_pipe.release());
  std::array<char, error_read_size> buffer{};
  std::string pending;
  auto send_line = [&](std::string_view bytes) { r->send(BackupTaskEvent::stderr_line(core::decode_utf8_lossy(bytes))); };
  for (;;) {
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::eof) {
      if (!pending.empty()) send_line(pending);
      break;
    }
    if (ec) {
      r->send(BackupTaskEvent::io_error(ec.message()));
      break;
    }
    pending.append(buffer.data(), n);
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
      send_line(std::string_view(pending).substr(start, nl + 1 - start));
    pending.erase(0, start);
    while (pending.size() > max_error_line) {
      const std::size_t cut = utf8_cut(pending, max_error_line);
      send_line(std::string_view(pending).substr(0, cut));
      pending.erase(0, cut);
    }
  }
}

// Turns the tool's end into a message for the waiting activity.
Task<void> watch_exit(RunnerPtr r, WakeQueue::Sender to) {
  auto status = co_await r->child.async_wait();
  RunnerWake w{false, std::nullopt, {}};
  if (!status) {
    w.wait_error = std::move(status.error());
  } else if (status->code) {
    w.exit_code = *status->code;
  } else {
    w.exit_code = 128 + status->signal.value_or(0);  // as a shell reports a tool ended by a signal
  }
  to.send(std::move(w));
}

Task<void> wait_tool(RunnerPtr r) {
  for (;;) {
    auto w = co_await r->wake.receive();
    if (!w || w->cancel) {
      r->cancelled = true;
      if (r->child.kill()) {
        // The watcher reports the killed tool's end; further cancels change nothing.
        for (;;) {
          auto next = co_await r->wake.receive();
          if (!next || !next->cancel) break;
        }
      }
      // "exitwithkill" waits for finish(): the page tells the user the partial file is gone, so
      // it is sent only once the part file was removed.
      co_return;
    }
    if (w->exit_code) {
      // Told once the tool's error output has ended (run() sends it): the last words a tool
      // writes on its way out can be read after it has exited, and belong before its end.
      r->exit_code = w->exit_code;
    } else {
      r->io_failed = true;
      r->send(BackupTaskEvent::io_error(w->wait_error));
    }
    co_return;
  }
}

// The RDB's end byte, its checksum and the EOF mark redis-cli may write after them.
constexpr std::size_t rdb_mark_bytes = 40;
constexpr std::size_t rdb_tail_bytes = 1 + 8 + rdb_mark_bytes;

// After all three activities: the file goes in place only when the whole run succeeded; after a
// cancel it is removed first and "exitwithkill" said then.
Task<void> finish(RunnerPtr r) {
  if (!r->file) {
    if (r->cancelled) r->send(BackupTaskEvent::exit_with_kill());
    co_return;
  }
  const bool success = !r->io_failed && !r->cancelled && r->exit_code == 0;
  auto file = std::make_shared<core::PartFile>(std::move(*r->file));
  r->file.reset();
  auto job = [file, success, rdb = r->rdb]() -> Result<void, std::string> {
    if (!success) {
      file->discard();
      return Unexpected(std::string());
    }
    if (rdb) {
      // The part file is open for writing only: its tail is read through a reading descriptor.
      struct stat st {};
      std::array<char, rdb_tail_bytes> tail{};
      core::UniqueFd reader(::open(file->path().c_str(), O_RDONLY | O_CLOEXEC));
      if (reader.get() >= 0 && ::fstat(reader.get(), &st) == 0 && st.st_size >= static_cast<off_t>(tail.size()) &&
          ::pread(reader.get(), tail.data(), tail.size(), st.st_size - static_cast<off_t>(tail.size())) ==
              static_cast<ssize_t>(tail.size())) {
        const auto size = static_cast<std::uint64_t>(st.st_size);
        const auto keep = rdb_length_without_mark(size, std::string_view(tail.data(), tail.size()));
        if (keep != size && ::ftruncate(file->fd(), static_cast<off_t>(keep)) != 0) return Unexpected(os_text(errno));
      }
    }
    if (auto done = file->commit(); !done) return Unexpected(os_text(done.error()));
    return {};
  };
  auto done = co_await core::run_blocking(std::move(job));
  if (r->cancelled) r->send(BackupTaskEvent::exit_with_kill());
  if (!success) co_return;
  if (!done)
    r->send(BackupTaskEvent::io_error(std::string(pool_failed)));
  else if (!*done)
    r->send(BackupTaskEvent::io_error(std::move(done->error())));
  else
    r->send(BackupTaskEvent::stdout_completed());
}

Task<void> run(RunnerPtr r) {
  using namespace asio::experimental::awaitable_operators;
  asio::co_spawn(r->strand, watch_exit(r, r->wake_sender), asio::detached);
  co_await (copy_output(r) && read_errors(r) && wait_tool(r));
  if (r->exit_code) r->send(BackupTaskEvent::exit(*r->exit_code));
  co_await finish(r);
  // The last sender goes: the forwarder sees the queue close once it has drained it.
  r->progress.reset();
  r->wake_sender.reset();
}

}  // namespace

std::uint64_t rdb_length_without_mark(std::uint64_t size, std::string_view tail) {
  if (size < rdb_tail_bytes || tail.size() != rdb_tail_bytes || static_cast<unsigned char>(tail[0]) != 0xFF) return size;
  for (const char c : tail.substr(1 + 8))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return size;
  return size - rdb_mark_bytes;
}

Result<StartedBackup, std::string> start_backup_process(asio::any_io_executor executor, BackupCommand command,
                                                        std::string output_path) {
  // Asked before the tool runs, so that a refused run costs the server nothing. A file that
  // appears under the name while the dump runs is replaced: the two runs' names carry the time.
  struct stat existing {};
  if (!command.replace && ::lstat(output_path.c_str(), &existing) == 0) return Unexpected(std::string(output_exists));
  core::SpawnOptions options;
  options.program = std::move(command.program);
  options.args = std::move(command.args);
  if (command.password_env) options.env.push_back(std::move(*command.password_env));
  options.pipe_stdout = true;
  options.pipe_stderr = true;
  auto child = core::spawn_process(options);
  if (!child) return Unexpected("Failed to run command: " + child.error().message);

  auto runner = std::make_shared<Runner>(executor, std::move(*child));
  runner->out_pipe = runner->child.take_stdout();
  // A deeper pipe lets the tool keep writing while a chunk goes to the disk; where the system
  // refuses, the default depth serves.
  (void)::fcntl(runner->out_pipe.get(), F_SETPIPE_SZ, pipe_depth);
  runner->err_pipe = runner->child.take_stderr();
  runner->target = std::move(output_path);
  runner->rdb = command.rdb;
  auto [progress, events] = ProgressQueue::make();
  auto [wake_sender, wake] = WakeQueue::make();
  runner->progress = progress;
  runner->wake_sender = wake_sender;
  runner->wake = std::move(wake);
  asio::co_spawn(runner->strand, run(runner), asio::detached);
  return StartedBackup{std::move(events), CancelSender(std::move(wake_sender))};
}

}  // namespace tessalune::backup
