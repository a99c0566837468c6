#pragma once
// The pages' file reads and writes, the shell's "fs" facility. Both shells (the desktop one
// and the page host) answer "plugin:fs|{operation}" calls through `file_facility_call`.
//
// | operation        | arguments                              | answer                       |
// |------------------|----------------------------------------|------------------------------|
// | read_text_file   | path                                   | the file as a JSON string    |
// | read_file        | path                                   | the file's bytes             |
// | write_text_file  | path, contents (text)                  | null                         |
// | write_file       | path, contents (array of bytes 0..255) | null                         |
//
// Permission rule: a page reaches only the files its user chose in the shell's open and save
// dialogs during this run (a chosen folder opens the files below it), and the folders the
// shell was started with (none in the desktop program). Every other path is refused, so a
// page that was made to misbehave cannot read or overwrite the user's other files.
//
// Writes never leave a torn file: the contents go to a new file in the same folder, are
// flushed to disk and then renamed over the target; on any failure the target is untouched.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/command.hpp"

namespace tessalune::platform {

// Files larger than this are not read: a read answers in one piece, in memory.
inline constexpr std::uintmax_t max_file_read = std::uintmax_t{256} << 20;

// The paths pages may use. Thread-safe.
class FileScope {
 public:
  explicit FileScope(std::vector<std::filesystem::path> roots = {});

  // Lets pages use the file `path` (a save or open dialog's answer).
  void grant_file(const std::filesystem::path& path);
  // Lets pages use every file below the folder `path` (a folder chosen in an open dialog).
  void grant_folder(const std::filesystem::path& path);
  // Whether `path` (absolute) names a granted file or a file below a granted folder, after
  // following symbolic links of the part of it that exists.
  bool allows(const std::filesystem::path& path) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> files_;
  std::vector<std::filesystem::path> folders_;
};

// Replaces the file at `path` with `contents` through a temporary file in the same folder.
// A symbolic link is followed: its target is replaced and the link stays. An existing file
// keeps its permission bits; a new one gets 0666 less the umask. Fails with
// "failed to write {path}: {the system's reason}".
Result<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view contents);

// The whole file at `path`. Fails with "failed to read {path}: {the system's reason}".
Result<std::string, std::string> read_whole_file(const std::filesystem::path& path);

// Answers one "plugin:fs|{operation}" call with its JSON arguments; nothing for an operation
// the facility does not have. Blocks on file I/O: call it off the UI thread.
std::optional<Reply> file_facility_call(std::string_view operation, std::string_view args_json, const FileScope& scope);

}  // namespace tessalune::platform
