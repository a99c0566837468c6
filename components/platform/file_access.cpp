/*
 * Answers a page's calls to read or write a file. The operation's name picks the case, the JSON
 * arguments give the path, and the path must match a grant in the FileScope before the disk is
 * read or written. Grants and checks pass through the same path resolution, so both sides are
 * compared in one form. The low-level helpers report errno values, the read and write functions
 * turn them into texts, and the last function wraps those as failure replies.
 */
#include "platform/file_access.hpp"

#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/random.hpp"
#include "json/value.hpp"
#include "platform/text.hpp"

namespace tessalune::platform {

namespace fs = std::filesystem;

namespace {

constexpr int temp_name_attempts = 16;  // random names tried before giving up on the folder

std::string os_text(int error) { return std::strerror(error); }

std::string write_error(const fs::path& path, int error) { return "failed to write " + path.string() + ": " + os_text(error); }

std::string read_error(const fs::path& path, int error) { return "failed to read " + path.string() + ": " + os_text(error); }

// The absolute, symlink-free form of `path` as far as it exists; the rest lexically normal.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  // The weak form accepts a path whose end doesn't exist yet, so a file about to be created can
  // still be matched against its granted folder.
  auto out = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : out;
}

// Compares whole path components, not characters: for the folder /a/b, /a/b/c is below it, while
// /a/bc and /a/b itself are not.
bool is_below(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // the trailing separator of "/a/b/"
    if (p == path.end() || *p != *f) return false;
  }
  return p != path.end();
}

// Sole owner of a descriptor, hence not copyable: a copy would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and answers the error of close (0 when none): a delayed write error shows here.
  int close() {
    // The number is forgotten before the close, even a failing one, so the destructor can't close
    // it again after it has been reused for another file.
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Answers 0 or the errno. A write may take only part of the data: if 4 of 10 bytes went out, the
// loop goes on with the remaining 6.
int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Six random bytes become twelve hex digits, high half first: 0x3f adds "3f".
std::string temp_name(const fs::path& target) {
  std::array<std::uint8_t, 6> bytes{};
  core::fill_random(bytes);
  std::string suffix;
  for (auto b : bytes) {
    suffix += "0123456789abcdef"[b >> 4];
    suffix += "0123456789abcdef"[b & 15];
  }
  // Hidden and marked, so a leftover after a power cut is recognisable beside the target.
  return "." + target.filename().string() + ".tmp-" + suffix;
}

}  // namespace

FileScope::FileScope(std::vector<fs::path> roots) {
  for (auto& r : roots) grant_folder(r);
}

void FileScope::grant_file(const fs::path& path) {
  // Resolving asks the disk, so it is done before the lock is taken.
  auto p = resolved(path);
  std::lock_guard lock(mutex_);
  files_.push_back(std::move(p));
}

void FileScope::grant_folder(const fs::path& path) {
  auto p = resolved(path);
  std::lock_guard lock(mutex_);
  folders_.push_back(std::move(p));
}

// A granted file must match exactly; a granted folder covers what lies below it at any depth, but
// not itself.
bool FileScope::allows(const fs::path& path) const {
  if (!path.is_absolute()) return false;
  auto p = resolved(path);
  std::lock_guard lock(mutex_);
  for (auto& f : files_) {
    if (p == f) return true;
  }
  for (auto& d : folders_) {
    if (is_below(p, d)) return true;
  }
  return false;
}

// Writes a temporary file and renames it over the target, so that a failure before the rename
// leaves the old contents in place.
Result<void, std::string> write_file_atomic(const fs::path& path, std::string_view contents) {
  // Follow a link to the file it names, so the link survives and the file is replaced.
  fs::path target = path;
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(path, ec))) target = resolved(path);

  struct stat existing {};
  bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) return Unexpected(write_error(path, EISDIR));
  // errno is still the one from stat, as no call comes between; ENOENT only means that the file is
  // new.
  if (!exists && errno != ENOENT) return Unexpected(write_error(path, errno));

  auto folder = target.parent_path();
  fs::path temp;
  int fd = -1;
  for (int i = 0; i < temp_name_attempts && fd < 0; ++i) {
    // The temporary file lies in the target's own folder because rename can't cross file systems.
    temp = folder / temp_name(target);
    // O_EXCL refuses a name already taken, and only that error leads to another try with a fresh
    // name.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return Unexpected(write_error(path, errno));
  }
  if (fd < 0) return Unexpected(write_error(path, EEXIST));
  Fd file(fd);
  // Takes the error by value, so unlink can't change what is reported.
  auto fail = [&](int error) -> Result<void, std::string> {
    ::unlink(temp.c_str());
    return Unexpected(write_error(path, error));
  };
  // A replaced file keeps its permission bits, which the new file would otherwise get from 0666
  // and the umask.
  if (exists && ::fchmod(file.get(), existing.st_mode & 07777) != 0) return fail(errno);
  if (int e = write_all(file.get(), contents)) return fail(e);
  // The data must reach the disk before the rename; otherwise a power cut could leave the new name
  // on an incomplete file.
  if (::fsync(file.get()) != 0) return fail(errno);
  if (int e = file.close()) return fail(e);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
  // The rename itself reaches the disk with the folder's entry; a failure here loses nothing
  // that is not already in place, so it is not reported.
  if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

Result<std::string, std::string> read_whole_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Unexpected(read_error(path, errno));
  Fd file(fd);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return Unexpected(read_error(path, errno));
  if (S_ISDIR(st.st_mode)) return Unexpected(read_error(path, EISDIR));
  if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > max_file_read) {
    return Unexpected(read_error(path, EFBIG));
  }
  std::string out;
  // The size is only a hint for the allocation; the loop reads until the end, whatever fstat said.
  if (S_ISREG(st.st_mode)) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(file.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Unexpected(read_error(path, errno));
    }
    if (n == 0) break;
    // A file that grows while read, or a device, is held to the same limit.
    if (out.size() + static_cast<std::size_t>(n) > max_file_read) return Unexpected(read_error(path, EFBIG));
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

namespace {

Reply failure(std::string_view text) { return Reply::failure(json_string(text)); }

std::string invalid_arg(std::string_view operation, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(operation) + "`: " + std::string(reason);
}

// The bytes of a `contents` array: numbers 0 to 255.
std::optional<std::string> byte_array(const json::Value& v) {
  if (v.type() != json::Type::array) return std::nullopt;
  std::string out;
  out.reserve(v.as_array().size());
  for (auto& b : v.as_array()) {
    // One unfit element refuses the whole array: 255 becomes a byte, 256 gives nothing.
    if (b.type() != json::Type::u64 || b.as_u64() > 255) return std::nullopt;
    out += static_cast<char>(b.as_u64());
  }
  return out;
}

}  // namespace

// Nothing means that the operation isn't one of these four; a call that is recognised but fails
// gets a failure reply instead.
std::optional<Reply> file_facility_call(std::string_view operation, std::string_view args_json, const FileScope& scope) {
  bool read_text = operation == "read_text_file", read_bytes = operation == "read_file";
  bool write_text = operation == "write_text_file", write_bytes = operation == "write_file";
  if (!read_text && !read_bytes && !write_text && !write_bytes) return std::nullopt;

  // Empty arguments are read as an empty object, so the caller is told about the missing path.
  auto args = json::parse_value(args_json.empty() ? std::string_view("{}") : args_json);
  if (!args || args->type() != json::Type::object) {
    return failure("invalid args for command `" + std::string(operation) + "`: expected a JSON object");
  }
  auto* path_value = args->find("path");
  if (path_value == nullptr || path_value->type() != json::Type::string) {
    return failure(invalid_arg(operation, "path", "expected a path text"));
  }
  fs::path path(path_value->as_string());
  // A zero byte would end the path early in the system calls, which would then open another name
  // than the one checked.
  if (!path.is_absolute() || path_value->as_string().find('\0') != std::string::npos) {
    return failure(invalid_arg(operation, "path", "expected an absolute path"));
  }
  if (!scope.allows(path)) return failure("forbidden path: " + path.string());

  if (read_text || read_bytes) {
    auto data = read_whole_file(path);
    if (!data) return failure(data.error());
    return read_text ? Reply::json(json_string(*data)) : Reply::bytes(std::move(*data));
  }

  auto* contents = args->find("contents");
  std::optional<std::string> bytes;
  // An empty text still fills `bytes` and writes an empty file; only missing or mistyped contents
  // leave it unset.
  if (contents != nullptr && write_text && contents->type() == json::Type::string) bytes = contents->as_string();
  if (contents != nullptr && write_bytes) bytes = byte_array(*contents);
  if (!bytes) {
    return failure(invalid_arg(operation, "contents", write_text ? "expected a text" : "expected an array of bytes"));
  }
  auto written = write_file_atomic(path, *bytes);
  if (!written) return failure(written.error());
  return Reply::json("null");
}

}  // namespace tessalune::platform
