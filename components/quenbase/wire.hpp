#pragma once
// The bytes of the Quenbase protocol: primitives, request frames, the status of a reply and
// the result set of a query, and the values' conversion into rows.
//
// Primitives: a varint is unsigned LEB128 (seven bits per byte, least significant first, at
// most ten bytes); a byte string is a varint count and that many bytes; a text is a byte
// string of UTF-8; a float is the binary64 pattern, most significant byte first.
//
// One exchange at a time: a request is written whole and flushed, then its whole reply is
// read. Nothing frames a reply: its end is known only by parsing it, so a reply abandoned in
// the middle leaves the stream out of step (QuenbaseClient marks itself broken then).
//
// Limits of our own, checked before anything is reserved: a byte string of at most
// `max_byte_string` bytes and a result of at most `max_columns` columns ("IO Error: ..." of the
// invalid-data kind above them). Room for values and bytes grows as they arrive.
//
// A result counts what it holds against the answer memory limit (results/limit.hpp): each
// value's own room and its bytes, a byte string's declared length counted before it is read.
// Past the limit the read stops with the limit's text (AnswerTooLarge), the rest of the reply
// left unread: a server may announce up to 2^64 values and send them for ever.
//
// The server's error message is read whole, so the stream stays in step, but only its first
// `max_message_kept` bytes are kept (cut back to a whole character) and the cut is marked:
// "{kept}… (cut: {kept bytes} of {all bytes} bytes shown)".
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "core/task.hpp"
#include "quenbase/error.hpp"
#include "quenbase/stream.hpp"

namespace tessalune::quenbase {

// SQLite's own hard limits on a value's length and on the columns of a result.
inline constexpr std::uint64_t max_byte_string = 2147483647;
inline constexpr std::uint64_t max_columns = 32767;
// Bytes of a server's error message that go into the answer: a real message is a sentence or a
// statement's text, and a server that sends hundreds of megabytes only fills the window.
inline constexpr std::size_t max_message_kept = 16 * 1024;

enum class RequestKind : std::uint8_t { Close = 1, Execute = 2, Query = 3, Batch = 4 };

struct QuenbaseColumn {
  std::string name;
  std::string type;
  friend bool operator==(const QuenbaseColumn&, const QuenbaseColumn&) = default;
};

struct QuenbaseBlob {
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const QuenbaseBlob&, const QuenbaseBlob&) = default;
};
struct QuenbaseTextBytes {
  std::vector<std::uint8_t> bytes;  // not checked until the value becomes a cell
  friend bool operator==(const QuenbaseTextBytes&, const QuenbaseTextBytes&) = default;
};
using QuenbaseValue = std::variant<std::monostate, std::int64_t, double, QuenbaseBlob, QuenbaseTextBytes>;

struct QuenbaseResultSet {
  std::vector<QuenbaseColumn> columns;
  std::vector<QuenbaseValue> values;  // row after row, no row count
  std::uint64_t rows_affected = 0;
  std::uint64_t elapsed_ms = 0;
};

// A cell of a result row: null, integer, real, text (UTF-8) or blob.
using QuenbaseCell = std::variant<std::monostate, std::int64_t, double, std::string, QuenbaseBlob>;
using QuenbaseRow = std::vector<QuenbaseCell>;

// Writers (into the write buffer; write_request flushes at its end).
Task<Result<void, QuenbaseError>> quenbase_write_varint(QuenbaseStream& stream, std::uint64_t value);
Task<Result<void, QuenbaseError>> quenbase_write_bytes(QuenbaseStream& stream, std::span<const std::uint8_t> bytes);
// Kind byte, then the payload: the text for Execute and Query, the count and the texts for
// Batch, nothing for Close.
Task<Result<void, QuenbaseError>> quenbase_write_request(QuenbaseStream& stream, RequestKind kind,
                                                         std::vector<std::string> texts);

// Readers.
Task<Result<std::uint64_t, QuenbaseError>> quenbase_read_varint(QuenbaseStream& stream);
Task<Result<std::vector<std::uint8_t>, QuenbaseError>> quenbase_read_bytes(QuenbaseStream& stream);
Task<Result<std::string, QuenbaseError>> quenbase_read_text(QuenbaseStream& stream);
// Success, or the server's message (cut as above) as a Response error, or an unknown status
// byte.
Task<Result<void, QuenbaseError>> quenbase_read_status(QuenbaseStream& stream);
// The result set, counted against the answer memory limit read when it starts.
Task<Result<QuenbaseResultSet, QuenbaseError>> quenbase_read_rows(QuenbaseStream& stream);

// Cuts the values into rows of `column_count` cells; a text that is not UTF-8 fails with
// "Only UTF-8 'TEXT' value is supported".
[[nodiscard]] Result<std::vector<QuenbaseRow>, QuenbaseError> quenbase_split_rows(std::vector<QuenbaseValue> values,
                                                                                  std::size_t column_count);

// The byte-level pieces, for the tests and the scripted servers.
void append_varint(std::vector<std::uint8_t>& out, std::uint64_t value);
void append_bytes(std::vector<std::uint8_t>& out, std::string_view bytes);
[[nodiscard]] std::uint64_t zigzag_encode(std::int64_t value) noexcept;
[[nodiscard]] std::int64_t zigzag_decode(std::uint64_t value) noexcept;

}  // namespace tessalune::quenbase
