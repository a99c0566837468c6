/*
 * Moves whole protocol messages over a byte stream through two fixed buffers. Both read_message
 * overloads run next_message, which feeds buffered bytes to the framer, refills from the stream
 * when none are left, then decodes and returns, records or drops the message. With a row reader,
 * DataRows leave that path early, either straight from the read buffer or from the framer. Sending
 * fills the write buffer, empties it and flushes the stream. The free functions serve session
 * start-up; pg_ssl_request takes the bare stream, so it has to finish before a PgSocket reads from
 * it.
 */
#include "pgsq/socket.hpp"

#include <cstring>

#include <fmt/format.h>

namespace tessalune::pgsq {

// stream_ is declared before link_, so it already owns the stream when link_ takes the pointer;
// the parameter is empty by then.
PgSocket::PgSocket(std::unique_ptr<PgStream> stream)
    : stream_(std::move(stream)),
      link_(std::make_shared<PgLink>(stream_.get())),
      read_buffer_(std::make_unique<std::array<char, socket_buffer_size>>()),
      write_buffer_(std::make_unique<std::array<char, socket_buffer_size>>()) {}

// A moved-from socket has no link, hence the check. The body runs before the members are
// destroyed, so the link lets go while the stream still exists.
PgSocket::~PgSocket() {
  if (link_) link_->release();
}

PgSocket& PgSocket::operator=(PgSocket&& other) noexcept {
  if (this != &other) {
    // This socket's stream goes: its link lets go of it first.
    if (link_) link_->release();
    stream_ = std::move(other.stream_);
    link_ = std::move(other.link_);
    read_buffer_ = std::move(other.read_buffer_);
    read_begin_ = other.read_begin_;
    read_end_ = other.read_end_;
    write_buffer_ = std::move(other.write_buffer_);
    write_used_ = other.write_used_;
    framer_ = std::move(other.framer_);
    cancel_key_ = other.cancel_key_;
    transaction_status_ = other.transaction_status_;
  }
  return *this;
}

Task<Result<BackendMessage, PgError>> PgSocket::read_message() { return next_message(nullptr); }

Task<Result<BackendMessage, PgError>> PgSocket::read_message(PgDataRowReader& rows) { return next_message(&rows); }

Result<void, PgError> PgSocket::take_buffered_rows(PgDataRowReader& rows) {
  const char* buffer = read_buffer_->data();
  // Five bytes are the type byte and a big-endian length that counts itself but not the type. For
  // 'D' 00 00 00 0A, length is 10, total is 11 and the body is the 6 bytes from offset 5.
  while (read_end_ - read_begin_ >= 5 && buffer[read_begin_] == 'D') {
    const auto* b = reinterpret_cast<const unsigned char*>(buffer + read_begin_ + 1);
    const auto length = static_cast<std::int32_t>(std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 |
                                                  std::uint32_t{b[2]} << 8 | std::uint32_t{b[3]});
    // A bad length is left to the framer, which reports it.
    if (length < 4 || length > max_message_length) break;
    const auto total = 1 + static_cast<std::size_t>(length);
    // A row cut off by the buffer's end stays put; next_message feeds it to the framer, which
    // collects the rest.
    if (read_end_ - read_begin_ < total) break;
    auto taken = rows.data_row(std::string_view(buffer + read_begin_ + 5, total - 5));
    // Consumed before the result is checked, so a row the reader refused is not offered again.
    read_begin_ += total;
    if (!taken) return taken;
  }
  return {};
}

Task<Result<BackendMessage, PgError>> PgSocket::next_message(PgDataRowReader* rows) {
  for (;;) {
    while (!framer_.complete()) {
      if (read_begin_ < read_end_) {
        // Only between messages: in the middle of one, a buffered 'D' may be body data.
        if (rows && framer_.idle()) {
          auto taken = take_buffered_rows(*rows);
          if (!taken) co_return Unexpected(std::move(taken.error()));
          if (read_begin_ == read_end_) continue;
        }
        auto used = framer_.feed(std::string_view(read_buffer_->data() + read_begin_, read_end_ - read_begin_));
        if (!used) co_return Unexpected(PgError::codec(std::move(used.error())));
        read_begin_ += *used;
        continue;
      }
      Result<std::size_t, PgError> n{0};
      // The read buffer is empty here, so reading past it skips no bytes. With 20000 bytes missing
      // the read goes into the message; once fewer than 8192 are missing, it goes through the
      // buffer and may bring the next messages too.
      if (framer_.body_remaining() >= socket_buffer_size) {
        // A large body skips the read buffer and fills the message directly.
        auto space = framer_.body_space(framer_.body_remaining());
        n = co_await stream_->read_some(space);
        framer_.commit(n ? *n : 0, space.size());
      } else {
        read_begin_ = 0;
        read_end_ = 0;
        n = co_await stream_->read_some(std::span<char>(read_buffer_->data(), read_buffer_->size()));
        if (n) read_end_ = *n;
      }
      if (!n) co_return Unexpected(std::move(n.error()));
      if (*n == 0) co_return Unexpected(PgError::io("early eof"));
    }
    if (rows && framer_.type() == 'D') {
      auto taken = rows->data_row(framer_.body());
      // The body view is used before the restart, and the restart comes before the error check, so
      // a refused row does not linger in the framer.
      framer_.restart();
      if (!taken) co_return Unexpected(std::move(taken.error()));
      continue;
    }
    auto [type, body] = framer_.take();
    auto message = decode_backend(type, std::move(body));
    if (!message) co_return Unexpected(PgError::codec(std::move(message.error())));
    switch (message->kind) {
      // Each continue resumes the outer loop and reads another message.
      case BackendKind::BackendKeyData: cancel_key_ = PgCancelKey{message->process_id, message->secret_key}; continue;
      case BackendKind::ParameterStatus:
      case BackendKind::NoticeResponse: continue;
      case BackendKind::ReadyForQuery: transaction_status_ = message->status; co_return std::move(*message);
      default: co_return std::move(*message);
    }
  }
}

Task<Result<void, PgError>> PgSocket::write_out() {
  auto w = co_await pg_write_all(*stream_, std::span<const char>(write_buffer_->data(), write_used_));
  // Reset on failure as well: bytes of a failed write are not sent again.
  write_used_ = 0;
  co_return w;
}

Task<Result<void, PgError>> PgSocket::write_buffered(std::string bytes) {
  // With 8000 bytes held and 300 new ones, 8300 exceeds 8192, so the held bytes go out first and
  // the new ones are copied to the front.
  if (write_used_ + bytes.size() > socket_buffer_size) {
    auto w = co_await write_out();
    if (!w) co_return w;
  }
  // Nothing is held at this point, since any held byte plus 8192 new ones would have forced the
  // write above; order is kept.
  if (bytes.size() >= socket_buffer_size) co_return co_await pg_write_all(*stream_, bytes);
  std::memcpy(write_buffer_->data() + write_used_, bytes.data(), bytes.size());
  write_used_ += bytes.size();
  co_return Result<void, PgError>{};
}

Task<Result<void, PgError>> PgSocket::send(std::string bytes) {
  auto w = co_await write_buffered(std::move(bytes));
  if (!w) co_return w;
  auto o = co_await write_out();
  if (!o) co_return o;
  co_return co_await stream_->flush();
}

Task<Result<bool, PgError>> pg_ssl_request(PgStream& stream) {
  const std::string request = encode_ssl_request();
  auto w = co_await pg_write_all(stream, request);
  if (!w) co_return Unexpected(std::move(w.error()));
  auto f = co_await stream.flush();
  if (!f) co_return Unexpected(std::move(f.error()));
  std::array<char, 1> answer{};
  auto n = co_await stream.read_some(answer);
  if (!n) co_return Unexpected(std::move(n.error()));
  if (*n == 0) co_return Unexpected(PgError::io("early eof"));
  if (answer[0] == 'S') co_return false;
  if (answer[0] == 'N') co_return true;
  // A server that answers anything else (an old one sends an ErrorResponse) is not
  // speaking this exchange; going on would read its bytes as TLS or as messages.
  co_return Unexpected(
      PgError::codec(fmt::format("unexpected SSLRequest answer byte 0x{:02x}", static_cast<unsigned char>(answer[0]))));
}

Task<Result<void, PgError>> pg_send_message(PgSocket& socket, Result<std::string, std::string> encoded) {
  if (!encoded) co_return Unexpected(PgError::codec(std::move(encoded.error())));
  co_return co_await socket.send(std::move(*encoded));
}

Task<Result<BackendMessage, PgError>> pg_read_message(PgSocket& socket) { co_return co_await socket.read_message(); }

Task<Result<void, PgError>> pg_expect_ready_for_query(PgSocket& socket) {
  auto m = co_await socket.read_message();
  if (!m) co_return Unexpected(std::move(m.error()));
  // An ErrorResponse ends here too, as a mismatch, whereas pg_startup builds its error from the
  // message's fields.
  if (m->kind != BackendKind::ReadyForQuery) co_return Unexpected(pg_unexpected_message("ReadyForQuery", *m));
  co_return Result<void, PgError>{};
}

}  // namespace tessalune::pgsq
