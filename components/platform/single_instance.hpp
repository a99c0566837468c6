#pragma once
// At most one running instance per user. The first instance listens on a Unix socket; a later
// start connects, hands over its argument list and working folder, and ends.
//
// Message on the socket (all numbers unsigned 32-bit little-endian):
//   | magic "TSI1" | cwd length | cwd bytes | argument count | (length | bytes) per argument |
// A message over max_handoff_bytes, with more than max_handoff_args arguments, or from a peer
// of another user is dropped unread.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tessalune::platform {

inline constexpr std::size_t max_handoff_bytes = 1 << 20;  // a command line is far smaller
inline constexpr std::size_t max_handoff_args = 4096;

struct Handoff {
  std::string working_dir;
  std::vector<std::string> args;  // program path first
};

class InstanceListener {
 public:
  InstanceListener(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;
  // Closes the socket and removes its file, so that a restarted program can listen again.
  ~InstanceListener();

  int fd() const noexcept { return fd_; }
  // Accepts one waiting second start and reads its hand-over; nothing when the peer is not
  // the same user, sends a malformed or oversized message, or does not finish within a second.
  std::optional<Handoff> accept_one();

 private:
  int fd_;
  std::filesystem::path path_;
};

// Becomes the running instance on `socket_path` (answers its listener) or, when an instance
// already listens there, hands `handoff` to it and answers null. A stale socket file left by
// an ended instance is replaced.
Result<std::shared_ptr<InstanceListener>, std::string> claim_instance(const std::filesystem::path& socket_path,
                                                                      const Handoff& handoff);

// The socket's path in the runtime folder; nothing when there is no usable runtime folder.
std::optional<std::filesystem::path> instance_socket_path();

}  // namespace tessalune::platform
