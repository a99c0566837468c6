#include "app/export_commands.hpp"

#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "app/args.hpp"
#include "core/blocking.hpp"
#include "core/part_file.hpp"
#include "platform/file_access.hpp"

namespace tessalune::app {

// One export on its way: the part file and the target it replaces. Dropped unfinished, the
// part file goes with it. The pieces of one export come one after another from the page; the
// lock only keeps a window's close from meeting a write half-way.
class ExportFile {
 public:
  ExportFile(core::PartFile file, std::filesystem::path target) : file_(std::move(file)), target_(std::move(target)) {}

  const std::filesystem::path& target() const { return target_; }

  Result<void, int> append(std::string_view text) {
    std::lock_guard lock(mutex_);
    auto written = file_.write(text);
    if (!written) file_.discard();
    return written;
  }
  Result<void, int> finish() {
    std::lock_guard lock(mutex_);
    return file_.commit();
  }
  void abort() {
    std::lock_guard lock(mutex_);
    file_.discard();
  }

 private:
  std::mutex mutex_;
  core::PartFile file_;
  std::filesystem::path target_;
};

namespace {

namespace fs = std::filesystem;

constexpr std::string_view duplicate_export = "the window already runs an export of that name";
constexpr std::string_view unknown_export = "the window runs no export of that name";
constexpr std::string_view unknown_step = "expected one of open, append, finish, abort";

std::string key_of(const std::string& label, const std::string& name) { return label + '\n' + name; }

std::string write_error(const fs::path& path, int error) {
  return "failed to write " + path.string() + ": " + std::strerror(error);
}

std::string join_error(const core::JoinError& e) { return "failed to write: " + e.message(); }

Task<Answer> open_export(Invocation in, std::string name) {
  TS_ARG(path_text, read_string_arg, "path");
  const fs::path path(path_text);
  if (!path.is_absolute() || path_text.find('\0') != std::string::npos) {
    co_return failure_text(invalid_args(in, "path", "expected an absolute path"));
  }
  // The same scope as the shell's own file writer: what the user chose in a save dialog.
  auto scope = in.app().states().get<platform::FileScope>();
  if (!scope || !scope->allows(path)) co_return failure_text("forbidden path: " + path.string());

  const std::string label = in.window_label();
  auto window = in.app().get_window(label);
  if (!window) co_return failure_text("failed to write " + path.string() + ": the window " + label + " is gone");
  auto exports = export_files_state(in.app());
  if (exports->find(label, name)) co_return failure_text(invalid_args(in, "export", duplicate_export));

  // Jobs are named before they are awaited: g++ 12 frees a lambda temporary of a co_await twice.
  auto create = [path] { return core::PartFile::create(path); };
  auto made = co_await core::run_blocking(std::move(create));
  if (!made) co_return failure_text(join_error(made.error()));
  if (!*made) co_return failure_text(write_error(path, made->error()));
  auto file = std::make_shared<ExportFile>(std::move(**made), path);
  if (!exports->insert(label, name, file)) co_return failure_text(invalid_args(in, "export", duplicate_export));
  // A window that closes takes its unfinished exports, and so their part files, with it.
  std::weak_ptr<ExportFile> weak = file;
  std::weak_ptr<ExportFiles> registry = exports;
  (void)window->on_destroyed([weak, registry, label, name] {
    auto f = weak.lock();
    auto r = registry.lock();
    if (f && r) r->remove(label, name, f.get());
    if (f) f->abort();
  });
  co_return json_null();
}

// The piece's bytes: the "text" argument's UTF-8, or for a byte call everything after the
// name's line, as the page encoded them (`text` then views the call's own payload, which the
// invocation holds until the write is done: a piece of megabytes is not copied again).
Task<Answer> append_export(Invocation in, std::string name, std::optional<std::string> text) {
  auto exports = export_files_state(in.app());
  auto file = exports->find(in.window_label(), name);
  if (!file) co_return failure_text(invalid_args(in, "export", unknown_export));
  std::string_view bytes = text ? std::string_view(*text) : std::string_view(in.payload()).substr(name.size() + 1);
  auto job = [file, bytes] { return file->append(bytes); };
  auto written = co_await core::run_blocking(std::move(job));
  if (written && *written) co_return json_null();
  exports->remove(in.window_label(), name, file.get());
  file->abort();
  co_return failure_text(written ? write_error(file->target(), written->error()) : join_error(written.error()));
}

Task<Answer> finish_export(Invocation in, std::string name) {
  auto exports = export_files_state(in.app());
  auto file = exports->find(in.window_label(), name);
  if (!file) co_return failure_text(invalid_args(in, "export", unknown_export));
  exports->remove(in.window_label(), name, file.get());
  auto job = [file] { return file->finish(); };
  auto done = co_await core::run_blocking(std::move(job));
  if (done && *done) co_return json_null();
  file->abort();
  co_return failure_text(done ? write_error(file->target(), done->error()) : join_error(done.error()));
}

Task<Answer> abort_export(Invocation in, std::string name) {
  auto exports = export_files_state(in.app());
  if (auto file = exports->find(in.window_label(), name)) {
    exports->remove(in.window_label(), name, file.get());
    auto job = [file] { file->abort(); };
    co_await core::run_blocking(std::move(job));
  }
  co_return json_null();
}

}  // namespace

bool ExportFiles::insert(const std::string& label, const std::string& name, std::shared_ptr<ExportFile> file) {
  std::lock_guard lock(mutex_);
  return files_.try_emplace(key_of(label, name), std::move(file)).second;
}

std::shared_ptr<ExportFile> ExportFiles::find(const std::string& label, const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = files_.find(key_of(label, name));
  return it == files_.end() ? nullptr : it->second;
}

bool ExportFiles::remove(const std::string& label, const std::string& name, const ExportFile* file) {
  std::shared_ptr<ExportFile> removed;  // dropped after the lock
  std::lock_guard lock(mutex_);
  auto it = files_.find(key_of(label, name));
  if (it == files_.end() || it->second.get() != file) return false;
  removed = std::move(it->second);
  files_.erase(it);
  return true;
}

std::size_t ExportFiles::size() const {
  std::lock_guard lock(mutex_);
  return files_.size();
}

std::shared_ptr<ExportFiles> export_files_state(platform::App& app) {
  app.states().manage(std::make_shared<ExportFiles>());
  return app.states().get<ExportFiles>();
}

namespace commands {

Task<Answer> export_file(Invocation in) {
  // A piece the page encoded as bytes comes as "{export}\n{bytes}": an append, its bytes written
  // as they are, with no JSON text of them made on either side.
  if (in.raw_payload()) {
    const std::string& payload = in.payload();
    const auto line = payload.find('\n');
    if (line == std::string::npos) co_return failure_text(invalid_args(in, "export", "expected a name and a line break"));
    std::string name = payload.substr(0, line);
    co_return co_await append_export(std::move(in), std::move(name), std::nullopt);
  }
  TS_ARG(name, read_string_arg, "export");
  TS_ARG(step, read_string_arg, "step");
  if (step == "open") co_return co_await open_export(std::move(in), std::move(name));
  if (step == "append") {
    TS_ARG(text, read_string_arg, "text");
    co_return co_await append_export(std::move(in), std::move(name), std::move(text));
  }
  if (step == "finish") co_return co_await finish_export(std::move(in), std::move(name));
  if (step == "abort") co_return co_await abort_export(std::move(in), std::move(name));
  co_return failure_text(invalid_args(in, "step", unknown_step));
}

}  // namespace commands

}  // namespace tessalune::app
