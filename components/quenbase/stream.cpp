/*
 * Buffers a transport in both directions, so that small fields need no transport call each, and
 * implements a transport that works in memory. Reads take the bytes between read_at_ and read_end_
 * and go to the transport only when that range is empty. Small writes gather in write_buffer_
 * until flush() or until the next piece does not fit, so a caller must flush before it waits for
 * an answer.
 */
#include "quenbase/stream.hpp"

#include <algorithm>
#include <cstring>

namespace tessalune::quenbase {

QuenbaseStream::QuenbaseStream(std::unique_ptr<QuenbaseTransport> transport)
    : transport_(std::move(transport)), read_buffer_(buffer_size) {
  write_buffer_.reserve(buffer_size);
}

// Throws away whatever the buffer still holds, so it may be called only when the range is empty.
// The result is false at the end of the stream, and the range stays empty then and after an error.
Task<Result<bool, QuenbaseError>> QuenbaseStream::fill() {
  read_at_ = 0;
  read_end_ = 0;
  auto got = co_await transport_->read_some(std::span(read_buffer_));
  if (!got) co_return Unexpected(std::move(got.error()));
  read_end_ = *got;
  co_return *got != 0;
}

Task<Result<std::uint8_t, QuenbaseError>> QuenbaseStream::read_byte() {
  if (read_at_ == read_end_) {
    auto more = co_await fill();
    if (!more) co_return Unexpected(std::move(more.error()));
    if (!*more) co_return Unexpected(QuenbaseError::unexpected_eof());
  }
  co_return read_buffer_[read_at_++];
}

// The caller chooses the error for a stream that ends early. Bytes copied before a failure stay in
// the target, and an empty target succeeds without reading.
Task<Result<void, QuenbaseError>> QuenbaseStream::read_exact(std::span<std::uint8_t> into, QuenbaseError at_end) {
  std::size_t done = 0;
  while (done < into.size()) {
    if (read_at_ == read_end_) {
      // A large block bypasses the buffer.
      if (into.size() - done >= buffer_size) {
        // Reached only with an empty buffer, so no bytes are overtaken. The transport may give
        // fewer than asked, and once less than buffer_size is missing the rest comes through the
        // buffer.
        auto got = co_await transport_->read_some(into.subspan(done));
        if (!got) co_return Unexpected(std::move(got.error()));
        if (*got == 0) co_return Unexpected(std::move(at_end));
        done += *got;
        continue;
      }
      auto more = co_await fill();
      if (!more) co_return Unexpected(std::move(more.error()));
      if (!*more) co_return Unexpected(std::move(at_end));
    }
    const std::size_t n = std::min(into.size() - done, read_end_ - read_at_);
    std::memcpy(into.data() + done, read_buffer_.data() + read_at_, n);
    read_at_ += n;
    done += n;
  }
  co_return Result<void, QuenbaseError>{};
}

Task<Result<void, QuenbaseError>> QuenbaseStream::read_appending(std::vector<std::uint8_t>& out, std::size_t count) {
  // Room is added one block at a time as the bytes come: a declared count is never trusted
  // for a reservation of its own.
  constexpr std::size_t block = 64 * 1024;
  std::size_t left = count;
  while (left > 0) {
    // A count of 150000 is read in steps of 65536, 65536 and 18928.
    const std::size_t step = std::min(left, block);
    const std::size_t at = out.size();
    out.resize(at + step);
    // The span is made after the resize, which may have moved the storage. If the read fails, out
    // keeps the bytes added for this step.
    auto read = co_await read_exact(std::span(out).subspan(at, step), QuenbaseError::early_eof());
    if (!read) co_return read;
    left -= step;
  }
  co_return Result<void, QuenbaseError>{};
}

Task<Result<void, QuenbaseError>> QuenbaseStream::skip(std::uint64_t count) {
  while (count > 0) {
    if (read_at_ == read_end_) {
      auto more = co_await fill();
      if (!more) co_return Unexpected(std::move(more.error()));
      if (!*more) co_return Unexpected(QuenbaseError::early_eof());
    }
    // Compared in 64 bits, so a count too large for size_t is not cut down before the minimum is
    // taken.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, read_end_ - read_at_));
    read_at_ += n;
    count -= n;
  }
  co_return Result<void, QuenbaseError>{};
}

Task<Result<void, QuenbaseError>> QuenbaseStream::write_all(std::span<const std::uint8_t> bytes, QuenbaseError when_zero) {
  while (!bytes.empty()) {
    auto wrote = co_await transport_->write_some(bytes);
    if (!wrote) co_return Unexpected(std::move(wrote.error()));
    // A transport that takes nothing would otherwise keep this loop running forever.
    if (*wrote == 0) co_return Unexpected(std::move(when_zero));
    bytes = bytes.subspan(*wrote);
  }
  co_return Result<void, QuenbaseError>{};
}

Task<Result<void, QuenbaseError>> QuenbaseStream::flush() {
  if (write_buffer_.empty()) co_return Result<void, QuenbaseError>{};
  auto wrote = co_await write_all(std::span<const std::uint8_t>(write_buffer_),
                                  QuenbaseError::io(IoKind::WriteZero, "failed to write the buffered data"));
  // Cleared after a failure too: part of the data may have gone out, and a second flush would send
  // it twice.
  write_buffer_.clear();
  co_return wrote;
}

Task<Result<void, QuenbaseError>> QuenbaseStream::write(std::span<const std::uint8_t> bytes) {
  // What is buffered goes out first to keep the order. A piece that fills the buffer exactly still
  // fits and stays there.
  if (write_buffer_.size() + bytes.size() > buffer_size) {
    auto out = co_await flush();
    if (!out) co_return out;
  }
  // The buffer is empty here, since any byte in it would have made the sum above exceed
  // buffer_size; the large piece can go straight out in order.
  if (bytes.size() >= buffer_size) co_return co_await write_all(bytes, QuenbaseError::io(IoKind::WriteZero, "write zero"));
  write_buffer_.insert(write_buffer_.end(), bytes.begin(), bytes.end());
  co_return Result<void, QuenbaseError>{};
}

Task<Result<void, QuenbaseError>> QuenbaseStream::write_byte(std::uint8_t byte) {
  if (write_buffer_.size() < buffer_size) {
    write_buffer_.push_back(byte);
    co_return Result<void, QuenbaseError>{};
  }
  // The buffer is full, so write() flushes it and then stores this byte.
  const std::uint8_t one[1] = {byte};
  co_return co_await write(std::span<const std::uint8_t>(one, 1));
}

Task<Result<std::size_t, QuenbaseError>> MemoryTransport::read_some(std::span<std::uint8_t> into) {
  // piece_ caps each read: with piece_ 3, 8 bytes left and a large target, the calls give 3, 3, 2
  // and then 0, which the stream takes as the end.
  const std::size_t n = std::min({into.size(), piece_, input_.size() - at_});
  if (n != 0) std::memcpy(into.data(), input_.data() + at_, n);
  at_ += n;
  co_return n;
}

Task<Result<std::size_t, QuenbaseError>> MemoryTransport::write_some(std::span<const std::uint8_t> bytes) {
  // Takes everything in one call, so QuenbaseStream::write_all() needs a single pass here.
  written_.insert(written_.end(), bytes.begin(), bytes.end());
  co_return bytes.size();
}

void MemoryTransport::send_without_waiting(std::span<const std::uint8_t> bytes) noexcept {
  written_.insert(written_.end(), bytes.begin(), bytes.end());
}

}  // namespace tessalune::quenbase
