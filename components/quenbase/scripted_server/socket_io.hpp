/*
 * Turns blocking recv and send calls into reads and writes that either complete or fail, and
 * builds the varint and length-prefixed text readers on top. The read and write helpers report
 * failure by their return value and do not tell an orderly end from an error; only
 * listen_loopback() throws. No state is kept here, and the caller owns the descriptors.
 */
#pragma once
// Blocking socket helpers of the scripted servers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessalune::quenbase::testing::io {

// A listening socket on 127.0.0.1 with a system-chosen port.
inline int listen_loopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    throw std::runtime_error("bind or listen failed");
  }
  // The address was bound with port 0, so the port the system chose has to be asked for.
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

// On failure part of the output may already be filled. A count of zero succeeds without touching
// the socket.
inline bool read_exact(int fd, std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::recv(fd, out, n, 0);
    if (got <= 0) return false;
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

inline bool write_all(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    // Without MSG_NOSIGNAL, writing to a client that has gone could end the process with SIGPIPE.
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

inline std::optional<std::uint64_t> read_varint(int fd, std::vector<std::uint8_t>* log = nullptr) {
  std::uint64_t value = 0;
  // Seven bits per byte, lowest first: AC 02 gives 44 + (2 << 7) = 300. A tenth byte that still
  // has its high bit set makes the number invalid.
  for (unsigned shift = 0; shift < 70; shift += 7) {
    std::uint8_t byte = 0;
    if (!read_exact(fd, &byte, 1)) return std::nullopt;
    if (log) log->push_back(byte);
    if (shift < 64) value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return value;
  }
  return std::nullopt;
}

inline std::optional<std::string> read_text(int fd, std::vector<std::uint8_t>* log = nullptr) {
  auto count = read_varint(fd, log);
  // Lengths above 1 GiB are refused before any memory is allocated for them.
  if (!count || *count > (1u << 30)) return std::nullopt;
  std::string text(static_cast<std::size_t>(*count), '\0');
  if (!read_exact(fd, reinterpret_cast<std::uint8_t*>(text.data()), text.size())) return std::nullopt;
  // read_varint() has already logged the length bytes, so the log holds the text as it was on the
  // wire.
  if (log) log->insert(log->end(), text.begin(), text.end());
  return text;
}

// Ends a connection with a reset instead of an orderly close.
inline void reset(int fd) {
  // Lingering for zero seconds makes close() drop unsent data and send a reset.
  linger option{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
  ::close(fd);
}

}  // namespace tessalune::quenbase::testing::io
