#pragma once
// Files the program writes for the user (exports, backups, downloads) go to a part file beside
// the target and are renamed over it only once complete: a kill, a full disk or a failed run
// leaves the user's previous file as it was, never a half-written one under its name.
//
//   part file   ".{target's name}.{12 lower-case hex digits}.part", in the target's folder
//   record      "{same 12 hex digits}.record" in the records folder, mode 0600:
//               "{pid of the writer}\n{part file's absolute path}\n"
//
// A part file is recorded before it is made and its record goes once it was renamed or
// removed, so the part files a killed run leaves are exactly those whose records stay. The
// next start removes them (remove_abandoned_part_files): only a regular file of this user, at
// the recorded path, named as above, whose writer no longer runs. Nothing else is touched.
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace tessalune::core {

// Names the records folder (made 0700 when missing) for this process. Unset, part files are
// still written and renamed, but not recorded.
void set_part_file_records(std::filesystem::path folder);

// Removes the part files of earlier runs that the records folder names and that are still
// there, and their records; gives how many files were removed. Records of a writer that still
// runs are kept.
std::size_t remove_abandoned_part_files();

// One part file on its way to its target. Move-only; destroyed uncommitted, it closes and
// removes the part file and its record.
class PartFile {
 public:
  // Makes the part file for `target` (a link is followed: the file it names is replaced). The
  // part file takes the mode of an existing target, else `new_mode` less the umask. A target that is
  // a folder (EISDIR) or that this user may not write is refused before anything is made. A
  // target that exists and is no regular file (a device, a pipe), or a file the user may write
  // in a folder where they may make no file, cannot be replaced: it is opened and written in
  // place. Failures are errno values.
  [[nodiscard]] static Result<PartFile, int> create(const std::filesystem::path& target, unsigned new_mode = 0666);

  PartFile(PartFile&& other) noexcept;
  PartFile& operator=(PartFile&& other) noexcept;
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile();

  int fd() const noexcept { return fd_; }
  const std::filesystem::path& path() const noexcept { return part_; }

  // Writes every byte (retrying short writes); the errno of a failed write.
  [[nodiscard]] Result<void, int> write(std::string_view bytes);
  // Flushes the file to the disk, closes it and renames it over the target. On failure the part
  // file is removed and the target is as it was.
  [[nodiscard]] Result<void, int> commit();
  // Closes and removes the part file (nothing once committed or discarded).
  void discard() noexcept;

 private:
  PartFile() = default;
  static Result<PartFile, int> in_place(const std::filesystem::path& target);
  int fd_ = -1;
  std::filesystem::path part_;
  std::filesystem::path target_;
  std::filesystem::path record_;
  bool in_place_ = false;
};

}  // namespace tessalune::core
