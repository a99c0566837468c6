#pragma once
// The buffered byte stream of one Quenbase connection: a transport (a TCP socket, the local end
// of an SSH-tunnelled channel, or bytes in memory for the decoder's tests) behind an 8192-byte
// read buffer and an 8192-byte write buffer.
//
// Reads are served from the read buffer, refilled from the transport when empty. Writes collect
// in the write buffer, which goes out when it is full or on flush(); a block larger than the
// buffer goes to the transport directly once the buffer is out.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/result.hpp"
#include "core/task.hpp"
#include "quenbase/error.hpp"

namespace tessalune::quenbase {

// Where the bytes come from and go to. read_some answers 0 at the end of the stream; write_some
// 0 when the transport took nothing.
class QuenbaseTransport {
 public:
  virtual ~QuenbaseTransport() = default;
  virtual Task<Result<std::size_t, QuenbaseError>> read_some(std::span<std::uint8_t> into) = 0;
  virtual Task<Result<std::size_t, QuenbaseError>> write_some(std::span<const std::uint8_t> bytes) = 0;
  // Writes a few bytes at once without waiting, or not at all (closing a connection where no
  // task can be started).
  virtual void send_without_waiting(std::span<const std::uint8_t> bytes) noexcept = 0;
  // Ends the link in both directions from any thread, so that a read or write waiting on it
  // ends at once (a window letting go of its connection); nothing where there is no link.
  virtual void shut_down() noexcept {}
};

class QuenbaseStream {
 public:
  static constexpr std::size_t buffer_size = 8192;

  explicit QuenbaseStream(std::unique_ptr<QuenbaseTransport> transport);

  // One byte; the end of the stream fails with "unexpected end of file".
  Task<Result<std::uint8_t, QuenbaseError>> read_byte();
  // Exactly `into.size()` bytes; the end of the stream inside them fails with `at_end`.
  Task<Result<void, QuenbaseError>> read_exact(std::span<std::uint8_t> into, QuenbaseError at_end);
  // Appends `count` bytes to `out`. Room grows with the bytes that actually arrive, so a count
  // that the stream never delivers reserves nothing beyond one block. The end of the stream
  // fails with "early eof".
  Task<Result<void, QuenbaseError>> read_appending(std::vector<std::uint8_t>& out, std::size_t count);
  // Reads `count` bytes and keeps none of them (the part of a reply that is not kept, read so
  // that the stream stays in step). The end of the stream fails with "early eof".
  Task<Result<void, QuenbaseError>> skip(std::uint64_t count);

  Task<Result<void, QuenbaseError>> write(std::span<const std::uint8_t> bytes);
  Task<Result<void, QuenbaseError>> write_byte(std::uint8_t byte);
  // Sends everything buffered; a transport that takes nothing fails with "failed to write the
  // buffered data".
  Task<Result<void, QuenbaseError>> flush();

  QuenbaseTransport& transport() noexcept { return *transport_; }

 private:
  Task<Result<bool, QuenbaseError>> fill();  // false at the end of the stream
  Task<Result<void, QuenbaseError>> write_all(std::span<const std::uint8_t> bytes, QuenbaseError when_zero);

  std::unique_ptr<QuenbaseTransport> transport_;
  std::vector<std::uint8_t> read_buffer_;
  std::size_t read_at_ = 0;
  std::size_t read_end_ = 0;
  std::vector<std::uint8_t> write_buffer_;
};

// A transport over bytes in memory: reads give `input` in pieces of at most `piece` bytes,
// writes are collected.
class MemoryTransport final : public QuenbaseTransport {
 public:
  explicit MemoryTransport(std::vector<std::uint8_t> input, std::size_t piece = 8192)
      : input_(std::move(input)), piece_(piece == 0 ? 1 : piece) {}
  Task<Result<std::size_t, QuenbaseError>> read_some(std::span<std::uint8_t> into) override;
  Task<Result<std::size_t, QuenbaseError>> write_some(std::span<const std::uint8_t> bytes) override;
  void send_without_waiting(std::span<const std::uint8_t> bytes) noexcept override;
  const std::vector<std::uint8_t>& written() const noexcept { return written_; }
  std::size_t unread() const noexcept { return input_.size() - at_; }

 private:
  std::vector<std::uint8_t> input_;
  std::size_t piece_;
  std::size_t at_ = 0;
  std::vector<std::uint8_t> written_;
};

}  // namespace tessalune::quenbase
