#pragma once
// The PostgreSQL protocol 3.0 message codec: framing of backend messages, decoding of their
// bodies, encoding of the few frontend messages the client sends, and the debug rendering
// that error texts quote.
//
// Backend framing (every message after the SSLRequest answer):
//
// | bytes | content                                                      |
// |-------|--------------------------------------------------------------|
// | 1     | type byte (table below)                                      |
// | 4     | big-endian signed length, counting itself but not the type   |
// | n-4   | body                                                         |
//
// | kind                 | type | body                                            |
// |----------------------|------|-------------------------------------------------|
// | Authentication       | R    | int32 request code, then per code (see AuthKind)|
// | ParameterStatus      | S    | name\0 value\0                                  |
// | BackendKeyData       | K    | int32 process id, int32 secret                  |
// | ParseComplete        | 1    | empty                                           |
// | CloseComplete        | 3    | empty                                           |
// | BindComplete         | 2    | empty                                           |
// | PortalSuspended      | s    | empty                                           |
// | CommandComplete      | C    | tag\0                                           |
// | EmptyQueryResponse   | I    | empty                                           |
// | ReadyForQuery        | Z    | one status byte: I, T or E                      |
// | ErrorResponse        | E    | (code byte, value\0)*, then \0                  |
// | NoticeResponse       | N    | as ErrorResponse                                |
// | NotificationResponse | A    | int32 pid, channel\0, payload\0                 |
// | ParameterDescription | t    | int16 n, n x int32 type OID                     |
// | RowDescription       | T    | int16 n, n x (name\0, int32 table, int16 column,|
// |                      |      |   int32 type, int16 size, int32 modifier,       |
// |                      |      |   int16 format)                                 |
// | DataRow              | D    | int16 n, n x (int32 length or -1, bytes)        |
// | NoData               | n    | empty                                           |
// | CopyData             | d    | bytes                                           |
// | CopyFail             | f    | message\0                                       |
// | CopyDone             | c    | empty                                           |
// | Copy{In,Out,Both}Resp| G H W| int8 format, int16 n, n x int16 format         |
//
// Frontend messages: StartupMessage (no type byte: int32 length, int32 196608, pairs of
// name\0 value\0, a final \0), SSLRequest (00 00 00 08 04 D2 16 2F), Query 'Q' (sql\0),
// the extended-query run of one statement (Parse 'P', Bind 'B', Describe 'D', Execute 'E',
// all unnamed, no parameters, text columns) with Sync 'S', and the 'p' family: PasswordMessage (password\0), SASLInitialResponse (mechanism\0,
// int32 data length, data) and SASLResponse (data).
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "pgsq/error.hpp"

namespace tessalune::pgsq {

// In the order the client numbers them; also the order of their debug names.
enum class BackendKind : std::uint8_t {
  Authentication,
  ParameterStatus,
  BackendKeyData,
  ParseComplete,
  CloseComplete,
  BindComplete,
  PortalSuspended,
  CommandComplete,
  EmptyQueryResponse,
  ReadyForQuery,
  ErrorResponse,
  NoticeResponse,
  SslResponse,
  NotificationResponse,
  ParameterDescription,
  RowDescription,
  DataRow,
  NoData,
  CopyData,
  CopyFail,
  CopyDone,
  CopyInResponse,
  CopyOutResponse,
  CopyBothResponse,
};

[[nodiscard]] std::string_view backend_kind_name(BackendKind kind);

// Authentication request codes the codec decodes; any other code is a codec error.
enum class AuthKind : std::uint8_t {
  Ok = 0,
  KerberosV5 = 2,
  CleartextPassword = 3,
  Md5Password = 5,
  Sasl = 10,
  SaslContinue = 11,
  SaslFinal = 12,
};

struct AuthRequest {
  AuthKind kind = AuthKind::Ok;
  std::array<std::uint8_t, 4> salt{};   // Md5Password
  std::vector<std::string> mechanisms;  // Sasl, in the server's order
  std::string data;                     // SaslContinue, SaslFinal
};

// The request's debug form: its name without "Authentication", and its data in parentheses.
[[nodiscard]] std::string auth_debug(const AuthRequest& request);

// One field of a RowDescription, as the server described it.
struct FieldDescription {
  std::string name;
  std::uint32_t table_oid = 0;
  std::int16_t column = 0;
  std::uint32_t type_oid = 0;
  std::int16_t type_size = 0;
  std::int32_t type_modifier = 0;
  std::int16_t format = 0;
};

// One DataRow, kept as the body the server sent and nothing else: a large result costs one
// block per row. The body is checked once when the row is made; reading its cells then walks
// the length-prefixed cells in order, so going through a row with a CellCursor is linear,
// and `cell(k)` costs k steps.
class PgRow {
 public:
  // Reads a row's cells in order: each next() is the following cell's bytes, or nothing for
  // NULL. Valid while its row lives; call next() at most size() times.
  class CellCursor {
   public:
    [[nodiscard]] std::optional<std::string_view> next();

   private:
    friend class PgRow;
    explicit CellCursor(const char* at) : at_(at) {}
    const char* at_;
  };

  PgRow() = default;
  // Splits a DataRow body into cells; the error text names what was malformed.
  [[nodiscard]] static Result<PgRow, std::string> parse(std::string body);
  // Checks a DataRow body as parse() does; its cell count.
  [[nodiscard]] static Result<std::uint16_t, std::string> check(std::string_view body);
  // The cells of a body that check() accepted, read in place.
  [[nodiscard]] static CellCursor cells_of(std::string_view body) { return CellCursor(body.data() + 2); }

  [[nodiscard]] std::size_t size() const { return count_; }
  // The cell's bytes, or nothing for NULL. `index` must be below size().
  [[nodiscard]] std::optional<std::string_view> cell(std::size_t index) const;
  [[nodiscard]] CellCursor cells() const { return CellCursor(body_.data() + 2); }

 private:
  std::string body_;  // int16 count, then per cell an int32 length (negative: NULL) and the bytes
  std::uint16_t count_ = 0;
};

struct BackendMessage {
  BackendKind kind = BackendKind::ReadyForQuery;
  AuthRequest auth;                            // Authentication
  std::vector<PgErrorField> fields;            // ErrorResponse, NoticeResponse
  std::string text;                            // CommandComplete tag, CopyFail text, CopyData bytes,
                                               // ParameterStatus name, NotificationResponse channel
  std::string value;                           // ParameterStatus value, NotificationResponse payload
  char status = 0;                             // ReadyForQuery: I, T or E
  std::int32_t process_id = 0;                 // BackendKeyData, NotificationResponse
  std::int32_t secret_key = 0;                 // BackendKeyData
  std::vector<FieldDescription> columns;       // RowDescription
  std::vector<std::uint32_t> parameter_types;  // ParameterDescription
  std::int8_t copy_format = 0;                 // Copy*Response
  std::vector<std::int16_t> copy_column_formats;
  PgRow row;  // DataRow
};

// "Kind(contents)": the kind's name first, then a short account of its contents.
[[nodiscard]] std::string debug_render(const BackendMessage& message);

// Decodes one complete backend message body by its type byte. Errors are codec texts.
[[nodiscard]] Result<BackendMessage, std::string> decode_backend(char type, std::string body);

// The largest length field accepted: PostgreSQL refuses values above 1 GB, so a longer
// message can only be garbage, and reading it would let a peer claim unbounded memory.
inline constexpr std::int32_t max_message_length = 0x40000000;

// Frames backend messages out of a byte stream that arrives in pieces of any size. It keeps
// the header bytes seen so far and the body being filled, so feeding may stop and resume
// at any byte; "need more" is not an error. The body grows with the bytes that arrive,
// never with what the length field claims.
class MessageFramer {
 public:
  // Consumes bytes of `input` up to the end of one message; returns how many it used.
  // Fails on a length field below 4 or above max_message_length.
  [[nodiscard]] Result<std::size_t, std::string> feed(std::string_view input);
  [[nodiscard]] bool complete() const { return header_filled_ == 5 && filled_ == body_length_; }
  // No part of a message taken yet.
  [[nodiscard]] bool idle() const { return header_filled_ == 0; }
  // Bytes of the current body still missing (0 before the header is whole).
  [[nodiscard]] std::size_t body_remaining() const;
  // Room for up to `max` body bytes to be written in place; commit() what was written. The
  // room offered is at most the body received so far (and at least body_step), so a peer
  // that claims a long body and then stalls holds no more memory than it sent.
  [[nodiscard]] std::span<char> body_space(std::size_t max);
  void commit(std::size_t written, std::size_t offered);
  // The finished message's type and body; the framer starts over.
  [[nodiscard]] std::pair<char, std::string> take();
  // The finished message's type and body in place, for a reader done with the body before
  // the next feed; restart() then starts over and keeps the body's room for the next message,
  // so a run of large rows is not one allocation and one release of a large block per row
  // (take() hands the room on with the next message that is taken).
  [[nodiscard]] char type() const { return header_[0]; }
  [[nodiscard]] std::string_view body() const { return {body_.data(), filled_}; }
  void restart();
  // Bytes the body being filled holds in memory, for the tests of what a stalling peer costs.
  [[nodiscard]] std::size_t body_capacity() const { return body_.capacity(); }

  static constexpr std::size_t body_step = 65536;

 private:
  std::array<char, 5> header_{};
  std::size_t header_filled_ = 0;
  std::size_t body_length_ = 0;
  // The room made for the body so far; its first filled_ bytes have arrived.
  std::string body_;
  std::size_t filled_ = 0;
  // Makes room for at least `least` body bytes (at most the claimed length).
  void grow(std::size_t least);
};

// Frontend encoders. They fail only when a text holds a zero byte (it would end the text
// early on the wire) or the message would not fit the 32-bit length.
[[nodiscard]] Result<std::string, std::string> encode_startup(const std::map<std::string, std::string>& parameters);
[[nodiscard]] Result<std::string, std::string> encode_query(std::string_view sql);
// Parse, Bind, Describe (portal) and Execute of one statement: the server refuses a text that
// holds more than one. The answers are ParseComplete, BindComplete, RowDescription or NoData,
// then the rows and CommandComplete (or EmptyQueryResponse); nothing runs before a Sync.
[[nodiscard]] Result<std::string, std::string> encode_statement(std::string_view sql);
[[nodiscard]] std::string encode_sync();
[[nodiscard]] Result<std::string, std::string> encode_password(std::string_view password);
[[nodiscard]] Result<std::string, std::string> encode_sasl_initial(std::string_view mechanism, std::string_view data);
[[nodiscard]] Result<std::string, std::string> encode_sasl_response(std::string_view data);
// The eight bytes 00 00 00 08 04 D2 16 2F.
[[nodiscard]] std::string encode_ssl_request();

// The key a server hands out in BackendKeyData: a CancelRequest carrying it, sent on a
// connection of its own, asks the server to cancel the session's running statement.
struct PgCancelKey {
  std::int32_t process_id = 0;
  std::int32_t secret_key = 0;
  friend bool operator==(const PgCancelKey&, const PgCancelKey&) = default;
};
// CancelRequest: length 16, the code 80877102, the process id and the secret key.
[[nodiscard]] std::string encode_cancel_request(PgCancelKey key);

}  // namespace tessalune::pgsq
