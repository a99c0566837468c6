/*
 * Runs SQL requests over one stream as strict write-then-read exchanges. Execute, query and batch
 * first check a sticky broken flag, then write the request and read its status; query goes on to
 * read rows. A failure that may leave the stream out of step sets the flag, and from then on those
 * three return a BrokenPipe error before touching the stream.
 */
#include "quenbase/client.hpp"

namespace tessalune::quenbase {

namespace {

// A failed status read leaves the stream in step only when the server's message was read
// whole: a Response (its message) or a message that is not UTF-8.
bool status_read_whole(const QuenbaseError& e) {
  return e.kind() == QuenbaseErrorKind::Response || e.kind() == QuenbaseErrorKind::Utf8;
}

}  // namespace

Result<void, QuenbaseError> QuenbaseClient::refuse_if_broken() const {
  if (broken_)
    return Unexpected(QuenbaseError::io(IoKind::BrokenPipe, "the connection was left out of step by an incomplete reply"));
  return {};
}

// Can only set the flag: passing true leaves a broken client broken.
void QuenbaseClient::settle(bool reply_read) {
  if (!reply_read) broken_ = true;
}

Task<Result<void, QuenbaseError>> QuenbaseClient::execute(std::string sql) {
  if (auto refused = refuse_if_broken(); !refused) co_return refused;
  std::vector<std::string> texts;
  texts.push_back(std::move(sql));
  auto sent = co_await quenbase_write_request(stream_, RequestKind::Execute, std::move(texts));
  if (!sent) {
    // Part of the request may already be sent, so the server could take the next request's bytes
    // as the rest of this one.
    settle(false);
    co_return sent;
  }
  auto status = co_await quenbase_read_status(stream_);
  // The caller gets the error either way, but after a Response error the next call can still use
  // the stream.
  if (!status) settle(status_read_whole(status.error()));
  co_return status;
}

Task<Result<QuenbaseResultSet, QuenbaseError>> QuenbaseClient::query(std::string sql) {
  if (auto refused = refuse_if_broken(); !refused) co_return Unexpected(std::move(refused.error()));
  std::vector<std::string> texts;
  texts.push_back(std::move(sql));
  auto sent = co_await quenbase_write_request(stream_, RequestKind::Query, std::move(texts));
  if (!sent) {
    settle(false);
    co_return Unexpected(std::move(sent.error()));
  }
  auto status = co_await quenbase_read_status(stream_);
  if (!status) {
    settle(status_read_whole(status.error()));
    co_return Unexpected(std::move(status.error()));
  }
  auto rows = co_await quenbase_read_rows(stream_);
  // Stricter than for the status: here even a Response or Utf8 error breaks the client, and only
  // InvalidValuesLength leaves it usable.
  if (!rows) settle(rows.error().kind() == QuenbaseErrorKind::InvalidValuesLength);
  co_return rows;
}

Task<Result<void, QuenbaseError>> QuenbaseClient::batch(std::vector<std::string> statements) {
  if (auto refused = refuse_if_broken(); !refused) co_return refused;
  // The whole list travels as one request and gets one status.
  auto sent = co_await quenbase_write_request(stream_, RequestKind::Batch, std::move(statements));
  if (!sent) {
    settle(false);
    co_return sent;
  }
  auto status = co_await quenbase_read_status(stream_);
  if (!status) settle(status_read_whole(status.error()));
  co_return status;
}

Task<Result<void, QuenbaseError>> QuenbaseClient::close() {
  // Completes once the request is written; no status is read for Close.
  auto sent = co_await quenbase_write_request(stream_, RequestKind::Close, {});
  if (!sent) settle(false);
  co_return sent;
}

// Being no coroutine, it can be called where co_await is impossible, such as a destructor.
void QuenbaseClient::close_without_waiting() noexcept {
  // A broken client may hold half a request on the server's side: a close byte would only
  // complete it.
  if (broken_) return;
  const std::uint8_t close_request[1] = {static_cast<std::uint8_t>(RequestKind::Close)};
  stream_.transport().send_without_waiting(std::span<const std::uint8_t>(close_request, 1));
}

}  // namespace tessalune::quenbase
