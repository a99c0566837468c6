#include "proxy/known_hosts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/base64.hpp"

namespace tessalune::proxy {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> default_file() {
  fs::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = fs::path(home) / ".config";
  } else {
    return std::nullopt;
  }
  return base / "app.tessalune.desktop" / "ssh_known_hosts";
}

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return out;
    start = tab + 1;
  }
}

bool holds_separator(const std::string& text) { return text.find_first_of("\t\r\n") != std::string::npos; }

std::mutex process_mutex;
std::shared_ptr<KnownHostStore> process_store;

}  // namespace

std::string fingerprint(const HostKey& key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(key.blob.data(), key.blob.size(), digest, &length, EVP_sha256(), nullptr);
  auto text = core::base64_encode(std::string_view(reinterpret_cast<const char*>(digest), length));
  while (text.ends_with('=')) text.pop_back();
  return "SHA256:" + text;
}

KnownHostStore::KnownHostStore(fs::path file) : file_(std::move(file)) {}

KnownHostStore::FileStamp KnownHostStore::stamp_of_file() const {
  struct stat st {};
  if (::stat(file_.c_str(), &st) != 0) return {};
  return {true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

Result<void, std::string> KnownHostStore::load_locked() {
  if (file_.empty()) {
    loaded_ = true;
    return {};
  }
  // Read again only when the file is not the one last read or written.
  const FileStamp now = stamp_of_file();
  if (loaded_ && now == stamp_) return {};
  records_.clear();
  foreign_lines_.clear();
  loaded_ = false;
  std::ifstream in(file_, std::ios::binary);
  if (!in) {
    std::error_code ec;
    if (!fs::exists(file_, ec) && !ec) {
      loaded_ = true;
      stamp_ = {};
      return {};
    }
    return Unexpected(fmt::format("cannot read the known SSH hosts in {}", file_.string()));
  }
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const auto fields = split_tabs(line);
    std::uint16_t port = 0;
    bool read = fields.size() == 4;
    if (read) {
      const auto& p = fields[1];
      auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
      read = ec == std::errc() && end == p.data() + p.size() && !p.empty();
    }
    std::optional<core::Bytes> blob;
    if (read) {
      auto decoded = core::base64_decode(fields[3]);
      if (decoded) blob = std::move(*decoded);
    }
    if (!read || !blob || fields[2].empty()) {
      foreign_lines_.push_back(line);
      continue;
    }
    records_.try_emplace({fields[0], port}, HostKey{fields[2], std::string(core::as_text(*blob))});
  }
  if (in.bad()) {
    records_.clear();
    foreign_lines_.clear();
    return Unexpected(fmt::format("cannot read the known SSH hosts in {}", file_.string()));
  }
  loaded_ = true;
  stamp_ = now;
  // A refused key is offered only against the record it was compared with.
  std::erase_if(refused_, [&](const auto& r) { return !records_.contains(r.first); });
  return {};
}

Result<void, std::string> KnownHostStore::save_locked() {
  if (file_.empty()) return {};
  std::string text;
  for (const auto& line : foreign_lines_) text += line + '\n';
  for (const auto& [where, key] : records_)
    text += fmt::format("{}\t{}\t{}\t{}\n", where.first, where.second, key.algorithm, core::base64_encode(key.blob));

  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  const fs::path temporary = file_.string() + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const auto failed = [&](const char* what) {
    const std::string reason = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    return Unexpected(fmt::format("cannot {} the known SSH hosts in {}: {}", what, file_.string(), reason));
  };
  if (fd < 0) return failed("write");
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failed("write");
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return failed("write");
  if (::close(fd) != 0) {
    ::unlink(temporary.c_str());
    return Unexpected(fmt::format("cannot write the known SSH hosts in {}", file_.string()));
  }
  if (::rename(temporary.c_str(), file_.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    ::unlink(temporary.c_str());
    return Unexpected(fmt::format("cannot replace the known SSH hosts in {}: {}", file_.string(), reason));
  }
  stamp_ = stamp_of_file();
  return {};
}

Result<std::optional<HostKey>, std::string> KnownHostStore::lookup(const std::string& host, std::uint16_t port) {
  std::lock_guard lock(mutex_);
  if (auto loaded = load_locked(); !loaded) return Unexpected(loaded.error());
  const auto found = records_.find({host, port});
  if (found == records_.end()) return std::optional<HostKey>();
  return std::optional<HostKey>(found->second);
}

Result<HostKey, std::string> KnownHostStore::record(const std::string& host, std::uint16_t port, HostKey key) {
  std::lock_guard lock(mutex_);
  if (auto loaded = load_locked(); !loaded) return Unexpected(loaded.error());
  if (const auto found = records_.find({host, port}); found != records_.end()) return found->second;
  // Such a host could not be written back as one record; it cannot be reached anyway.
  if (holds_separator(host) || holds_separator(key.algorithm)) return Unexpected(std::string("the SSH host cannot be recorded"));
  records_.emplace(std::pair{host, port}, key);
  if (auto saved = save_locked(); !saved) {
    records_.erase({host, port});
    return Unexpected(saved.error());
  }
  return key;
}

void KnownHostStore::note_refused(const std::string& host, std::uint16_t port, HostKey key) {
  std::lock_guard lock(mutex_);
  refused_.insert_or_assign(Where{host, port}, std::move(key));
}

Result<HostKeyState, std::string> KnownHostStore::state(const std::string& host, std::uint16_t port) {
  std::lock_guard lock(mutex_);
  if (auto loaded = load_locked(); !loaded) return Unexpected(loaded.error());
  HostKeyState out;
  if (const auto found = records_.find({host, port}); found != records_.end()) out.recorded = found->second;
  if (const auto found = refused_.find({host, port}); found != refused_.end() && out.recorded != found->second)
    out.refused = found->second;
  return out;
}

Result<void, std::string> KnownHostStore::trust_refused(const std::string& host, std::uint16_t port,
                                                        const std::string& shown_fingerprint) {
  std::lock_guard lock(mutex_);
  if (auto loaded = load_locked(); !loaded) return Unexpected(loaded.error());
  const auto refused = refused_.find({host, port});
  if (refused == refused_.end() || fingerprint(refused->second) != shown_fingerprint)
    return Unexpected(std::string("the SSH server's key is not the one shown: test the connection again"));
  const auto before = records_.find({host, port});
  const std::optional<HostKey> previous = before == records_.end() ? std::nullopt : std::optional<HostKey>(before->second);
  records_.insert_or_assign(Where{host, port}, refused->second);
  if (auto saved = save_locked(); !saved) {
    if (previous)
      records_.insert_or_assign(Where{host, port}, *previous);
    else
      records_.erase({host, port});
    return Unexpected(saved.error());
  }
  refused_.erase(refused);
  return {};
}

Result<void, std::string> KnownHostStore::forget(const std::string& host, std::uint16_t port) {
  std::lock_guard lock(mutex_);
  if (auto loaded = load_locked(); !loaded) return Unexpected(loaded.error());
  const auto found = records_.find({host, port});
  refused_.erase({host, port});
  if (found == records_.end()) return {};
  const HostKey previous = found->second;
  records_.erase(found);
  if (auto saved = save_locked(); !saved) {
    records_.emplace(Where{host, port}, previous);
    return Unexpected(saved.error());
  }
  return {};
}

std::shared_ptr<KnownHostStore> KnownHostStore::process() {
  std::lock_guard lock(process_mutex);
  if (!process_store) process_store = std::make_shared<KnownHostStore>(default_file().value_or(fs::path()));
  return process_store;
}

void KnownHostStore::set_process_file(fs::path file) {
  std::lock_guard lock(process_mutex);
  process_store = std::make_shared<KnownHostStore>(std::move(file));
}

}  // namespace tessalune::proxy

namespace tessalune::proxy {

Result<HostKeyVerdict, std::string> SshClientHandler::check_server_host_key(const HostKey& presented) const {
  auto recorded = known_hosts->lookup(host, port);
  if (!recorded) return Unexpected(recorded.error());
  if (*recorded && **recorded == presented) return HostKeyVerdict::accepted;
  // Kept for the user to compare and trust (trust_refused), with or without a record.
  known_hosts->note_refused(host, port, presented);
  return *recorded ? HostKeyVerdict::changed : HostKeyVerdict::unknown;
}

}  // namespace tessalune::proxy
