#pragma once
// The SSH server host keys this program has met, one per (host, port), kept across runs.
//
// A host and port's key is recorded only once the user, shown its fingerprint, trusted it: the
// first session to a new host is refused before any login, its key kept for the user to see.
// Every later session to the same host and port must present the recorded key byte for byte,
// or it is refused.
// The host is the text of the connection's settings, unresolved: a name and an address of the
// same server, or one host on two ports, are separate records.
//
// File format (UTF-8 text, one record per line, fields separated by one tab):
//
//   field      content
//   host       as written in the settings (never holds a tab, CR or LF)
//   port       decimal
//   algorithm  the key's type name, e.g. "ssh-ed25519"
//   key        base64 of the public key blob as the server sent it
//
// Lines that do not read as a record are kept as they are, so a newer program's additions
// survive. The file is replaced whole (a temporary file beside it, then a rename), so a crash
// never leaves half a file. The file is read again whenever it changed since it was last read
// or written (another process, or the user emptying it), so a record removed outside the
// program is gone for the next session too.
//
// A key refused, because it differs from the record or because there is none yet, is
// remembered in memory (the latest per host and port), so that the user can be shown its
// fingerprint (beside the recorded one) and choose to trust it: `trust_refused` records only
// the key whose fingerprint the user saw.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace tessalune::proxy {

struct HostKey {
  std::string algorithm;
  std::string blob;  // the public key in SSH wire form
  friend bool operator==(const HostKey&, const HostKey&) = default;
};

// The key's fingerprint as OpenSSH prints it: "SHA256:" and the unpadded base64 of the SHA-256
// of the key blob.
[[nodiscard]] std::string fingerprint(const HostKey& key);

// What the store knows of one host and port: the key on record, and the latest key a server
// presented there that was refused for differing from it.
struct HostKeyState {
  std::optional<HostKey> recorded;
  std::optional<HostKey> refused;
};

class KnownHostStore {
 public:
  // Records kept in `file` (created on the first record). An empty path keeps them in memory.
  explicit KnownHostStore(std::filesystem::path file);
  KnownHostStore(const KnownHostStore&) = delete;
  KnownHostStore& operator=(const KnownHostStore&) = delete;

  // The key on record for (host, port), or none. Fails (with a text) when the file cannot be read.
  [[nodiscard]] Result<std::optional<HostKey>, std::string> lookup(const std::string& host, std::uint16_t port);
  // Records `key` unless (host, port) already has one, and returns the key on record afterwards.
  // Atomic per call: of two sessions racing to a new host, one key wins and the other is
  // compared with it. Fails when the file cannot be read or written; nothing is then recorded.
  [[nodiscard]] Result<HostKey, std::string> record(const std::string& host, std::uint16_t port, HostKey key);

  // Remembers `key` as refused at (host, port) until it is trusted or the record goes.
  void note_refused(const std::string& host, std::uint16_t port, HostKey key);
  // The key on record and the latest refused one for (host, port). Fails when the file cannot be read.
  [[nodiscard]] Result<HostKeyState, std::string> state(const std::string& host, std::uint16_t port);
  // Replaces the record of (host, port) with the refused key whose fingerprint is
  // `shown_fingerprint`. Fails, recording nothing, when no such key was refused there (another
  // key came since the user looked) or when the file cannot be written.
  [[nodiscard]] Result<void, std::string> trust_refused(const std::string& host, std::uint16_t port,
                                                        const std::string& shown_fingerprint);
  // Removes the record of (host, port), if any: the next session records its server's key.
  [[nodiscard]] Result<void, std::string> forget(const std::string& host, std::uint16_t port);

  const std::filesystem::path& file() const noexcept { return file_; }

  // The store every session of this process shares: "ssh_known_hosts" in the application's
  // configuration folder ($XDG_CONFIG_HOME, else ~/.config, then app.tessalune.desktop).
  static std::shared_ptr<KnownHostStore> process();
  // Points the process's store at another file (the shell at start-up, tests); later calls of
  // process() return the new store.
  static void set_process_file(std::filesystem::path file);

 private:
  // What identifies one version of the file: a change of any of them means another write.
  struct FileStamp {
    bool exists = false;
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified_ns = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
  };
  FileStamp stamp_of_file() const;
  Result<void, std::string> load_locked();
  Result<void, std::string> save_locked();

  using Where = std::pair<std::string, std::uint16_t>;
  std::filesystem::path file_;
  std::mutex mutex_;
  bool loaded_ = false;
  FileStamp stamp_;  // of the file as last read or written
  std::map<Where, HostKey> records_;
  std::map<Where, HostKey> refused_;
  std::vector<std::string> foreign_lines_;  // kept unread, written back unchanged
};

}  // namespace tessalune::proxy

namespace tessalune::proxy {

// What a session makes of its server's host key.
enum class HostKeyVerdict : std::uint8_t {
  accepted,  // the key on record
  changed,   // another key than the one on record: refused
  unknown,   // no key on record yet: refused until the user trusts the one presented
};

// Decides, for one session, whether its server's host key is accepted: only the key on record
// for the session's host and port. A refused key is noted for the user (note_refused).
struct SshClientHandler {
  std::string host;    // as written in the connection's settings
  std::uint16_t port;  // the port connected to (22 when the settings give none)
  std::shared_ptr<KnownHostStore> known_hosts;

  // A store that cannot be read fails (with its text), so an unchecked key is never accepted.
  [[nodiscard]] Result<HostKeyVerdict, std::string> check_server_host_key(const HostKey& presented) const;
};

}  // namespace tessalune::proxy
