#pragma once
// The message transport of a session: PgSocket buffers a PgStream (plain or TLS) with an
// 8192-byte read buffer and an 8192-byte write buffer, and moves whole messages.
//
// Reading: the MessageFramer takes bytes from the read buffer until one message is whole;
// large bodies are read straight into the message. ParameterStatus, BackendKeyData and
// NoticeResponse are not handed on: a session keeps no server parameters and shows no
// notices; of BackendKeyData it keeps the cancel key (cancel_key()). Writing: every message is written and flushed before the call returns.
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/task.hpp"
#include "pgsq/error.hpp"
#include "pgsq/message.hpp"
#include "pgsq/stream.hpp"

namespace tessalune::pgsq {

inline constexpr std::size_t socket_buffer_size = 8192;

// Where DataRow bodies go when a reader takes them as they arrive (see PgSocket::read_message).
class PgDataRowReader {
 public:
  virtual ~PgDataRowReader() = default;
  // One DataRow body, valid only during the call; a failure ends the read with it.
  virtual Result<void, PgError> data_row(std::string_view body) = 0;
};

class PgSocket {
 public:
  explicit PgSocket(std::unique_ptr<PgStream> stream);
  PgSocket(PgSocket&&) noexcept = default;
  PgSocket& operator=(PgSocket&& other) noexcept;
  ~PgSocket();

  // The next message that is not dropped. Errors: I/O ("early eof" when the stream ends)
  // or codec (unknown type byte, bad length, malformed body).
  Task<Result<BackendMessage, PgError>> read_message();
  // The same, but every DataRow goes to `rows` instead of being returned. Rows that lie
  // whole in the read buffer are handed over in place, never copied.
  Task<Result<BackendMessage, PgError>> read_message(PgDataRowReader& rows);
  // Encoded bytes of one frontend message, written whole and flushed.
  Task<Result<void, PgError>> send(std::string bytes);
  // The key of the last BackendKeyData, for a CancelRequest (pg_send_cancel).
  [[nodiscard]] std::optional<PgCancelKey> cancel_key() const { return cancel_key_; }
  // The status byte of the last ReadyForQuery: 'I' idle, 'T' inside a transaction block, 'E'
  // inside a failed one (only ROLLBACK ends it). 'I' before the first.
  [[nodiscard]] char transaction_status() const noexcept { return transaction_status_; }
  // Whether the session is inside a transaction block its statements opened ('T' or 'E').
  [[nodiscard]] bool in_transaction() const noexcept { return transaction_status_ == 'T' || transaction_status_ == 'E'; }
  // The handle that ends this socket's link from another thread (see PgLink).
  [[nodiscard]] std::shared_ptr<PgLink> link() const { return link_; }
  // Whether the link was cut by its owner: the session is not to be opened again then.
  [[nodiscard]] bool link_cut() const { return link_ && link_->was_cut(); }
  // Bytes held for the message being read, for the tests of what a stalling peer costs.
  [[nodiscard]] std::size_t message_capacity() const { return framer_.body_capacity(); }

 private:
  Task<Result<BackendMessage, PgError>> next_message(PgDataRowReader* rows);
  // Hands the DataRows that lie whole at the front of the read buffer to `rows`.
  Result<void, PgError> take_buffered_rows(PgDataRowReader& rows);
  Task<Result<void, PgError>> write_buffered(std::string bytes);
  Task<Result<void, PgError>> write_out();

  std::unique_ptr<PgStream> stream_;
  std::shared_ptr<PgLink> link_;
  std::unique_ptr<std::array<char, socket_buffer_size>> read_buffer_;
  std::size_t read_begin_ = 0;
  std::size_t read_end_ = 0;
  std::unique_ptr<std::array<char, socket_buffer_size>> write_buffer_;
  std::size_t write_used_ = 0;
  MessageFramer framer_;
  std::optional<PgCancelKey> cancel_key_;
  char transaction_status_ = 'I';
};

// The SSLRequest exchange on the raw stream, before any buffering: true when the server
// refused TLS (N), false when it accepted (S). Nothing past the one answer byte is read.
[[nodiscard]] Task<Result<bool, PgError>> pg_ssl_request(PgStream& stream);

// The next backend message of the session that is not dropped (see PgSocket::read_message).
[[nodiscard]] Task<Result<BackendMessage, PgError>> pg_read_message(PgSocket& socket);

// Sends one encoded frontend message; an encoding failure is the codec kind and writes nothing.
[[nodiscard]] Task<Result<void, PgError>> pg_send_message(PgSocket& socket, Result<std::string, std::string> encoded);

// Reads one message; anything but ReadyForQuery is the message-kind mismatch error.
[[nodiscard]] Task<Result<void, PgError>> pg_expect_ready_for_query(PgSocket& socket);

}  // namespace tessalune::pgsq
