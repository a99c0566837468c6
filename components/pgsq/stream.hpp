#pragma once
// PgStream: the raw, full-duplex byte stream under a session — a TCP connection now, an SSH
// channel later, or TLS layered over either. Every layer above talks to this interface only,
// so TLS and the message transport do not care what carries the bytes.
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "core/result.hpp"
#include "core/task.hpp"
#include "pgsq/error.hpp"

namespace tessalune::pgsq {

class PgStream {
 public:
  PgStream() = default;
  PgStream(const PgStream&) = delete;
  PgStream& operator=(const PgStream&) = delete;
  // Dropping a stream closes it; nothing is sent first.
  virtual ~PgStream() = default;

  // Reads at least one byte into `buffer`; 0 means the peer ended the stream.
  // The buffer must stay valid until the task completes.
  virtual Task<Result<std::size_t, PgError>> read_some(std::span<char> buffer) = 0;
  // Writes at least one byte of `bytes` (0 only for an empty span); same lifetime rule.
  virtual Task<Result<std::size_t, PgError>> write_some(std::span<const char> bytes) = 0;
  // Pushes out whatever an inner layer still holds.
  virtual Task<Result<void, PgError>> flush() = 0;
  // Ends the link in both directions, callable from any thread while a read or write waits on
  // it, which then ends at once; nothing for a stream that is no link.
  virtual void shut_down() noexcept {}
};

// The handle by which a session's owner may end its link from another thread (a window that
// closed while a statement still streams): shared by the socket and whoever may cut it, and
// let go by the socket before its stream is freed, so a late cut never reaches a freed stream.
class PgLink {
 public:
  explicit PgLink(PgStream* stream) noexcept : stream_(stream) {}
  // Shuts the stream down, if it is still there; remembered either way.
  void cut() noexcept;
  [[nodiscard]] bool was_cut() const noexcept;
  // The socket lets go of its stream (freed next).
  void release() noexcept;

 private:
  mutable std::mutex mutex_;
  PgStream* stream_;
  bool cut_ = false;
};

// "[host]:port" for an IPv6 literal not yet in brackets, else "host:port".
[[nodiscard]] std::string pg_address_text(const std::string& host, std::uint16_t port);

// Resolves `host` and connects to the first address that accepts, with TCP_NODELAY set.
// Errors are of the I/O kind.
[[nodiscard]] Task<Result<std::unique_ptr<PgStream>, PgError>> pg_tcp_connect(boost::asio::any_io_executor executor,
                                                                              std::string host, std::uint16_t port);

// Writes all of `bytes`; a write that accepts nothing is the write-zero I/O error.
[[nodiscard]] Task<Result<void, PgError>> pg_write_all(PgStream& stream, std::span<const char> bytes);

}  // namespace tessalune::pgsq
