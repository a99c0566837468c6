#pragma once
// PgStream: the raw, full-duplex byte stream under a session — a TCP connection now, an SSH
// channel later, or TLS layered over either. Every layer above talks to this interface only,
// so TLS and the message transport do not care what carries the bytes.
#include <cstddef>
#include <memory>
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
