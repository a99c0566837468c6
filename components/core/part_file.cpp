#include "core/part_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/hex.hpp"
#include "core/random.hpp"

namespace tessalune::core {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t salt_bytes = 6;  // 12 hex digits in the names
constexpr int name_attempts = 8;       // fresh salts tried before EEXIST is given up on
constexpr std::string_view part_suffix = ".part";
constexpr std::string_view record_suffix = ".record";
constexpr std::size_t max_record_size = 8192;  // a pid and a path; a longer record is not ours

std::mutex records_mutex;
std::optional<fs::path> records_folder;

std::optional<fs::path> records() {
  std::lock_guard lock(records_mutex);
  return records_folder;
}

bool is_salt(std::string_view text) {
  if (text.size() != 2 * salt_bytes) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Whether `name` is a part file's name as PartFile makes them: ".{name}.{salt}.part".
bool is_part_name(std::string_view name) {
  if (!name.starts_with('.') || !name.ends_with(part_suffix)) return false;
  name.remove_suffix(part_suffix.size());
  if (name.size() < 2 + 1 + 2 * salt_bytes) return false;
  const std::string_view salt = name.substr(name.size() - 2 * salt_bytes);
  return is_salt(salt) && name[name.size() - 2 * salt_bytes - 1] == '.';
}

int write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Writes the record of a part file about to be made; false when one of that name exists.
// Any other failure is an errno value.
Result<bool, int> write_record(const fs::path& record, const fs::path& part) {
  const int fd = ::open(record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    return Unexpected(errno);
  }
  const std::string text = std::to_string(::getpid()) + "\n" + part.string() + "\n";
  int error = write_fully(fd, text);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(record.c_str());
    return Unexpected(error);
  }
  return true;
}

// A writer that still runs: the pid names a live process (EPERM: one of another user, which a
// reused pid may be; its record waits for a later start rather than risk a live file).
bool still_runs(pid_t pid) { return pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

void set_part_file_records(std::filesystem::path folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  ::chmod(folder.c_str(), 0700);
  std::lock_guard lock(records_mutex);
  records_folder = std::move(folder);
}

std::size_t remove_abandoned_part_files() {
  auto folder = records();
  if (!folder) return 0;
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path record = it->path();
    const std::string name = record.filename().string();
    if (!name.ends_with(record_suffix) || !is_salt(std::string_view(name).substr(0, name.size() - record_suffix.size()))) {
      continue;
    }
    const int fd = ::open(record.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    std::string text(max_record_size, '\0');
    const ssize_t got = ::read(fd, text.data(), text.size());
    ::close(fd);
    if (got <= 0 || static_cast<std::size_t>(got) >= max_record_size) continue;
    text.resize(static_cast<std::size_t>(got));
    const auto first = text.find('\n');
    if (first == std::string::npos || !text.ends_with('\n')) continue;
    const std::string pid_text = text.substr(0, first);
    const fs::path part = text.substr(first + 1, text.size() - first - 2);
    if (pid_text.empty() || pid_text.size() > 10 || pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    if (still_runs(static_cast<pid_t>(std::stoll(pid_text)))) continue;
    struct stat info {};
    if (part.is_absolute() && is_part_name(part.filename().string()) && ::lstat(part.c_str(), &info) == 0 &&
        S_ISREG(info.st_mode) && info.st_uid == ::getuid() && ::unlink(part.c_str()) == 0) {
      ++removed;
    }
    ::unlink(record.c_str());
  }
  return removed;
}

Result<PartFile, int> PartFile::in_place(const std::filesystem::path& target) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return Unexpected(errno);
  PartFile file;
  file.fd_ = fd;
  file.in_place_ = true;
  return file;
}

Result<PartFile, int> PartFile::create(const std::filesystem::path& target, unsigned new_mode) {
  std::error_code ec;
  fs::path resolved = fs::absolute(target, ec);
  if (ec) return Unexpected(ec.value());
  if (fs::is_symlink(fs::symlink_status(resolved, ec))) {
    auto named = fs::weakly_canonical(resolved, ec);
    if (!ec) resolved = std::move(named);
  }
  struct stat existing {};
  const bool exists = ::stat(resolved.c_str(), &existing) == 0;
  if (exists) {
    if (S_ISDIR(existing.st_mode)) return Unexpected(EISDIR);
    if (!S_ISREG(existing.st_mode)) return in_place(resolved);
    // Renaming would replace a file the user may not write; refuse it as opening it would.
    if (::access(resolved.c_str(), W_OK) != 0) return Unexpected(errno);
  } else if (errno != ENOENT) {
    return Unexpected(errno);
  }
  const fs::path folder = resolved.parent_path();
  const auto record_folder = records();

  PartFile file;
  file.target_ = resolved;
  for (int attempt = 0; attempt < name_attempts; ++attempt) {
    std::uint8_t salt[salt_bytes];
    fill_random(salt);
    const std::string hex = hex_encode(std::span<const std::uint8_t>(salt));
    const fs::path part = folder / ("." + resolved.filename().string() + "." + hex + std::string(part_suffix));
    fs::path record;
    if (record_folder) {
      record = *record_folder / (hex + std::string(record_suffix));
      auto written = write_record(record, part);
      // A record that cannot be written costs only the clean-up after a kill: the file is
      // written all the same.
      if (!written)
        record.clear();
      else if (!*written)
        continue;
    }
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(new_mode & 07777));
    if (fd < 0) {
      const int error = errno;
      if (!record.empty()) ::unlink(record.c_str());
      if (error == EEXIST) continue;
      // A file the user may write in a folder they may not: it can only be written in place.
      if (exists && (error == EACCES || error == EPERM)) return in_place(resolved);
      return Unexpected(error);
    }
    file.fd_ = fd;
    file.part_ = part;
    file.record_ = std::move(record);
    // The replacement keeps what the user set on the file it replaces.
    if (exists && ::fchmod(fd, existing.st_mode & 07777) != 0) {
      const int error = errno;
      file.discard();
      return Unexpected(error);
    }
    return file;
  }
  return Unexpected(EEXIST);
}

PartFile::PartFile(PartFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      part_(std::move(other.part_)),
      target_(std::move(other.target_)),
      record_(std::move(other.record_)),
      in_place_(other.in_place_) {
  other.part_.clear();
  other.record_.clear();
}

PartFile& PartFile::operator=(PartFile&& other) noexcept {
  if (this != &other) {
    discard();
    fd_ = std::exchange(other.fd_, -1);
    part_ = std::move(other.part_);
    target_ = std::move(other.target_);
    record_ = std::move(other.record_);
    in_place_ = other.in_place_;
    other.part_.clear();
    other.record_.clear();
  }
  return *this;
}

PartFile::~PartFile() { discard(); }

Result<void, int> PartFile::write(std::string_view bytes) {
  if (fd_ < 0) return Unexpected(EBADF);
  if (int error = write_fully(fd_, bytes)) return Unexpected(error);
  return {};
}

Result<void, int> PartFile::commit() {
  if (fd_ < 0) return Unexpected(EBADF);
  auto fail = [this](int error) -> Result<void, int> {
    discard();
    return Unexpected(error);
  };
  if (in_place_) {
    if (::close(std::exchange(fd_, -1)) != 0) return Unexpected(errno);
    return {};
  }
  if (::fdatasync(fd_) != 0) return fail(errno);
  if (::close(std::exchange(fd_, -1)) != 0) return fail(errno);
  if (::rename(part_.c_str(), target_.c_str()) != 0) return fail(errno);
  part_.clear();
  if (!record_.empty()) ::unlink(record_.c_str());
  record_.clear();
  return {};
}

void PartFile::discard() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!part_.empty()) ::unlink(part_.c_str());
  part_.clear();
  if (!record_.empty()) ::unlink(record_.c_str());
  record_.clear();
}

}  // namespace tessalune::core
