/*
 * Translates between PostgreSQL wire bytes and message values. Incoming bytes pass through
 * MessageFramer, which gathers one message at a time into a type byte and a body; decode_backend
 * turns such a pair into a BackendMessage, reading the body through a bounds-checked Cursor and
 * refusing one that is too short or too long for its kind. Data rows stay as one checked body
 * whose cells are located on demand. In the other direction the encode functions build complete
 * frontend messages, and the variable-length ones get their length field from seal once the body
 * is known. Failures come back as texts, not exceptions.
 */
#include "pgsq/message.hpp"

#include <algorithm>
#include <climits>
#include <cstring>

#include <fmt/format.h>

namespace tessalune::pgsq {
namespace {

// Indexed by the numeric value of BackendKind in backend_kind_name, so the order here must follow
// the enumerators exactly; a kind added in only one place shifts or overruns the names.
constexpr std::array<std::string_view, 24> kind_names = {
    "Authentication",
    "ParameterStatus",
    "BackendKeyData",
    "ParseComplete",
    "CloseComplete",
    "BindComplete",
    "PortalSuspended",
    "CommandComplete",
    "EmptyQueryResponse",
    "ReadyForQuery",
    "ErrorResponse",
    "NoticeResponse",
    "SslResponse",
    "NotificationResponse",
    "ParameterDescription",
    "RowDescription",
    "DataRow",
    "NoData",
    "CopyData",
    "CopyFail",
    "CopyDone",
    "CopyInResponse",
    "CopyOutResponse",
    "CopyBothResponse",
};

// Reads big-endian integers and zero-terminated texts out of one body, never past its end.
class Cursor {
 public:
  explicit Cursor(std::string_view body) : data_(body) {}
  // Cannot wrap around, because at_ stays at or below the body's size as long as skip() is given a
  // checked count.
  [[nodiscard]] std::size_t left() const { return data_.size() - at_; }
  [[nodiscard]] bool done() const { return at_ == data_.size(); }

  bool u8(std::uint8_t& out) {
    if (left() < 1) return false;
    out = static_cast<std::uint8_t>(data_[at_++]);
    return true;
  }
  // Goes through the unsigned 16-bit value so that the sign survives: bytes FF FF read as 65535
  // and come out as -1.
  bool i16(std::int16_t& out) {
    std::uint32_t v;
    if (!be(2, v)) return false;
    out = static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
    return true;
  }
  bool i32(std::int32_t& out) {
    std::uint32_t v;
    if (!be(4, v)) return false;
    out = static_cast<std::int32_t>(v);
    return true;
  }
  bool u32(std::uint32_t& out) { return be(4, out); }
  // Takes the text up to the next zero byte and steps over that byte. Without a terminator in the
  // rest of the body it fails and leaves the position where it was. An empty text is a success,
  // which the list readers use as their end mark.
  bool cstring(std::string& out) {
    const auto end = data_.find('\0', at_);
    if (end == std::string_view::npos) return false;
    out.assign(data_.substr(at_, end - at_));
    at_ = end + 1;
    return true;
  }
  // Hands out everything left and moves to the end, so a following finish() finds no trailing
  // bytes. The view points into the body and must be copied to outlive it.
  std::string_view rest() {
    auto r = data_.substr(at_);
    at_ = data_.size();
    return r;
  }
  std::size_t position() const { return at_; }
  // Unchecked: the caller compares n with left() first, as PgRow::check does.
  void skip(std::size_t n) { at_ += n; }

 private:
  // Reads n bytes, most significant first, with n at most 4 to fit the result. For example 00 00
  // 01 02 builds 0, 0, 1 and then 1 * 256 + 2 = 258. On a short body nothing is consumed and `out`
  // is left untouched.
  bool be(std::size_t n, std::uint32_t& out) {
    if (left() < n) return false;
    out = 0;
    for (std::size_t k = 0; k < n; ++k) out = (out << 8) | static_cast<std::uint8_t>(data_[at_ + k]);
    at_ += n;
    return true;
  }
  std::string_view data_;
  std::size_t at_ = 0;
};

using Decoded = Result<BackendMessage, std::string>;

std::string truncated(BackendKind kind) { return fmt::format("{} message is truncated", backend_kind_name(kind)); }

// Last step of the decoders that read field by field: the body must be used up exactly. Leftover
// bytes mean that the layout was not the one expected, so the message is refused instead of being
// half understood.
Decoded finish(Cursor& c, BackendMessage m) {
  if (!c.done()) return Unexpected(fmt::format("{} message has {} trailing bytes", backend_kind_name(m.kind), c.left()));
  return m;
}

// R: the request code decides what follows.
Decoded decode_authentication(Cursor& c, BackendMessage m) {
  std::int32_t code;
  if (!c.i32(code)) return Unexpected(truncated(m.kind));
  switch (code) {
    case 0: m.auth.kind = AuthKind::Ok; break;
    case 2: m.auth.kind = AuthKind::KerberosV5; break;
    case 3: m.auth.kind = AuthKind::CleartextPassword; break;
    case 5:
      m.auth.kind = AuthKind::Md5Password;
      // The salt is exactly four raw bytes with no terminator; pg_md5_answer needs them in this
      // order.
      for (auto& b : m.auth.salt)
        if (!c.u8(b)) return Unexpected(truncated(m.kind));
      break;
    case 10: {
      // Mechanism names, each zero-terminated, ended by an empty name.
      m.auth.kind = AuthKind::Sasl;
      // A body listing one mechanism reads as "SCRAM-SHA-256", zero, zero: the first pass stores
      // the name, the second gets an empty text and stops. A list that lacks the closing zero is
      // reported as truncated.
      for (;;) {
        std::string name;
        if (!c.cstring(name)) return Unexpected(truncated(m.kind));
        if (name.empty()) break;
        m.auth.mechanisms.push_back(std::move(name));
      }
      break;
    }
    // SASL data has no length of its own; it runs to the end of the message and may be empty.
    case 11:
      m.auth.kind = AuthKind::SaslContinue;
      m.auth.data = std::string(c.rest());
      break;
    case 12:
      m.auth.kind = AuthKind::SaslFinal;
      m.auth.data = std::string(c.rest());
      break;
    default: return Unexpected(fmt::format("unsupported authentication request code {}", code));
  }
  return finish(c, std::move(m));
}

// E and N: (code, value\0) pairs until a zero code byte.
Decoded decode_fields(Cursor& c, BackendMessage m) {
  // The single zero byte that ends the list is required even after the last pair, so a body of
  // just that byte gives an empty field list, while an empty body is truncated.
  for (;;) {
    std::uint8_t code;
    if (!c.u8(code)) return Unexpected(truncated(m.kind));
    if (code == 0) break;
    PgErrorField field;
    field.code = static_cast<char>(code);
    if (!c.cstring(field.value)) return Unexpected(truncated(m.kind));
    m.fields.push_back(std::move(field));
  }
  return finish(c, std::move(m));
}

// T: the count is checked against the bytes left (each field takes at least 19) before
// anything is reserved.
Decoded decode_row_description(Cursor& c, BackendMessage m) {
  std::int16_t count;
  if (!c.i16(count)) return Unexpected(truncated(m.kind));
  if (count < 0) return Unexpected("RowDescription has a negative field count");
  // The 19 bytes are the name's terminator plus 4 + 2 + 4 + 2 + 4 + 2 for the fixed fields, as
  // with an empty name. A count of 100 therefore needs 1900 bytes left, which stops a short body
  // from causing a large reservation.
  if (static_cast<std::size_t>(count) * 19 > c.left()) return Unexpected(truncated(m.kind));
  m.columns.reserve(static_cast<std::size_t>(count));
  for (std::int16_t k = 0; k < count; ++k) {
    FieldDescription f;
    // The reads run left to right and stop at the first failure, so their order is the wire order
    // and must not be changed. The minimum above does not cover longer names, hence each read is
    // still checked.
    if (!c.cstring(f.name) || !c.u32(f.table_oid) || !c.i16(f.column) || !c.u32(f.type_oid) || !c.i16(f.type_size) ||
        !c.i32(f.type_modifier) || !c.i16(f.format))
      return Unexpected(truncated(m.kind));
    m.columns.push_back(std::move(f));
  }
  return finish(c, std::move(m));
}

// Shared by the three copy-start messages: one overall format byte, a count, then a 16-bit format
// for each column.
Decoded decode_copy_response(Cursor& c, BackendMessage m) {
  std::uint8_t format;
  std::int16_t count;
  if (!c.u8(format) || !c.i16(count)) return Unexpected(truncated(m.kind));
  // Two bytes per column must be present before the loop, which is why the loop can ignore the
  // result of i16.
  if (count < 0 || static_cast<std::size_t>(count) * 2 > c.left()) return Unexpected(truncated(m.kind));
  m.copy_format = static_cast<std::int8_t>(format);
  for (std::int16_t k = 0; k < count; ++k) {
    std::int16_t f = 0;
    c.i16(f);
    m.copy_column_formats.push_back(f);
  }
  return finish(c, std::move(m));
}

// Holds a count and then one 4-byte type OID per parameter. The size check before the loop
// guarantees that its reads succeed; a count of 3 needs 12 bytes left.
Decoded decode_parameter_description(Cursor& c, BackendMessage m) {
  std::int16_t count;
  if (!c.i16(count)) return Unexpected(truncated(m.kind));
  if (count < 0 || static_cast<std::size_t>(count) * 4 > c.left()) return Unexpected(truncated(m.kind));
  for (std::int16_t k = 0; k < count; ++k) {
    std::uint32_t oid = 0;
    c.u32(oid);
    m.parameter_types.push_back(oid);
  }
  return finish(c, std::move(m));
}

// Maps the type byte to its kind and leaves `kind` unset when it returns false. Case matters: 'S'
// and 's', 'C' and 'c', 'D' and 'd' or 'T' and 't' are different messages. No byte maps to
// SslResponse.
bool kind_of(char type, BackendKind& kind) {
  switch (type) {
    case 'R': kind = BackendKind::Authentication; return true;
    case 'S': kind = BackendKind::ParameterStatus; return true;
    case 'K': kind = BackendKind::BackendKeyData; return true;
    case '1': kind = BackendKind::ParseComplete; return true;
    case '3': kind = BackendKind::CloseComplete; return true;
    case '2': kind = BackendKind::BindComplete; return true;
    case 's': kind = BackendKind::PortalSuspended; return true;
    case 'C': kind = BackendKind::CommandComplete; return true;
    case 'I': kind = BackendKind::EmptyQueryResponse; return true;
    case 'Z': kind = BackendKind::ReadyForQuery; return true;
    case 'E': kind = BackendKind::ErrorResponse; return true;
    case 'N': kind = BackendKind::NoticeResponse; return true;
    case 'A': kind = BackendKind::NotificationResponse; return true;
    case 't': kind = BackendKind::ParameterDescription; return true;
    case 'T': kind = BackendKind::RowDescription; return true;
    case 'D': kind = BackendKind::DataRow; return true;
    case 'n': kind = BackendKind::NoData; return true;
    case 'd': kind = BackendKind::CopyData; return true;
    case 'f': kind = BackendKind::CopyFail; return true;
    case 'c': kind = BackendKind::CopyDone; return true;
    case 'G': kind = BackendKind::CopyInResponse; return true;
    case 'H': kind = BackendKind::CopyOutResponse; return true;
    case 'W': kind = BackendKind::CopyBothResponse; return true;
    default: return false;
  }
}

// Quotes a server text for a debug rendering, keeping it to one short line. (Not `quoted`: for a
// std::string argument, argument-dependent lookup would prefer std::quoted wherever <iomanip> is seen,
// as <filesystem> brings it.)
std::string debug_quoted(std::string_view s) {
  // The limit counts source bytes, not output characters. Since one control byte grows to four
  // characters, the result can reach 800 characters plus the dots and quotes.
  constexpr std::size_t shown = 200;  // longer texts are cut: an error text is not a dump
  std::string out = "\"";
  for (std::size_t k = 0; k < s.size() && k < shown; ++k) {
    const char ch = s[k];
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (static_cast<unsigned char>(ch) < 0x20) {
      // Control characters become hex escapes, so a newline shows as \x0a and cannot break the
      // line. Bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(ch));
    } else {
      out += ch;
    }
  }
  if (s.size() > shown) out += "...";
  out += '"';
  return out;
}

// Texts are zero-terminated on the wire, so a zero byte inside one would end it early and the
// server would read the remainder as the next field. `what` names the culprit in the error; the
// text itself is not put there.
Result<std::string, std::string> check_text(std::string_view what, std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return Unexpected(fmt::format("{} contains a zero byte", what));
  return std::string(text);
}

// Appends v most significant byte first; each cast keeps just the low 8 bits of the shifted value.
// 196608 is 0x00030000 and goes out as 00 03 00 00.
void put_i32(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

// Fills the length field at `at` once the message is complete.
Result<std::string, std::string> seal(std::string out, std::size_t at) {
  // The length counts its own four bytes and everything after them, but not a type byte before
  // them. That is why `at` is 1 for typed messages and 0 for the start-up message.
  const std::size_t length = out.size() - at;
  // The wire field is a signed 32-bit integer, so a larger size could not be written truthfully.
  if (length > static_cast<std::size_t>(INT32_MAX)) return Unexpected(std::string("message is too long"));
  for (int k = 0; k < 4; ++k) out[at + k] = static_cast<char>(static_cast<std::uint32_t>(length) >> (24 - 8 * k));
  return out;
}

// Builds type byte, length and body. The four zero bytes hold the place of the length until seal
// writes it; an empty body gives five bytes with a length of 4.
Result<std::string, std::string> typed(char type, std::string_view body) {
  std::string out;
  out.reserve(body.size() + 5);
  out += type;
  out.append(4, '\0');
  out.append(body);
  return seal(std::move(out), 1);
}

}  // namespace

std::string_view backend_kind_name(BackendKind kind) { return kind_names[static_cast<std::size_t>(kind)]; }

std::string auth_debug(const AuthRequest& r) {
  switch (r.kind) {
    case AuthKind::Ok: return "Ok";
    case AuthKind::KerberosV5: return "KerberosV5";
    case AuthKind::CleartextPassword: return "CleartextPassword";
    case AuthKind::Md5Password: return fmt::format("MD5Password([{}, {}, {}, {}])", r.salt[0], r.salt[1], r.salt[2], r.salt[3]);
    case AuthKind::Sasl: {
      std::string names;
      for (const auto& m : r.mechanisms) names += (names.empty() ? "" : ", ") + debug_quoted(m);
      return fmt::format("SASL([{}])", names);
    }
    case AuthKind::SaslContinue: return fmt::format("SASLContinue({})", debug_quoted(r.data));
    case AuthKind::SaslFinal: return fmt::format("SASLFinal({})", debug_quoted(r.data));
  }
  return "Unknown";
}

// Checks before taking ownership, so a PgRow made here has a body whose cells can be walked
// without further bounds checks. The row keeps the whole body, and views of its cells point into
// it.
Result<PgRow, std::string> PgRow::parse(std::string body) {
  auto count = check(body);
  if (!count) return Unexpected(std::move(count.error()));
  PgRow row;
  row.body_ = std::move(body);
  row.count_ = *count;
  return row;
}

namespace {

// A DataRow whose cell count, or a cell's length or bytes, runs past the end of its body.
constexpr std::string_view data_row_truncated = "DataRow message is truncated";

}  // namespace

Result<std::uint16_t, std::string> PgRow::check(std::string_view body) {
  Cursor c(body);
  std::int16_t count;
  if (!c.i16(count)) return Unexpected(std::string(data_row_truncated));
  if (count < 0) return Unexpected(std::string("DataRow has a negative cell count"));
  // Each cell takes at least its 4-byte length: refuse a count the body cannot hold.
  if (static_cast<std::size_t>(count) * 4 > c.left()) return Unexpected(std::string(data_row_truncated));
  // Each step reads a length and jumps over that many bytes. A length of 0 is an empty value,
  // which differs from NULL; both take no bytes beyond the length itself.
  for (std::int16_t k = 0; k < count; ++k) {
    std::int32_t length;
    if (!c.i32(length)) return Unexpected(std::string(data_row_truncated));
    if (length < 0) continue;  // -1 is NULL; any negative length counts as NULL
    if (static_cast<std::size_t>(length) > c.left()) return Unexpected(std::string(data_row_truncated));
    c.skip(static_cast<std::size_t>(length));
  }
  // The cells must end exactly where the body does; a surplus means that the count and the data
  // disagree.
  if (!c.done()) return Unexpected(fmt::format("DataRow message has {} trailing bytes", c.left()));
  return static_cast<std::uint16_t>(count);
}

// Only rows that parse() checked are walked, so every length read here is in bounds.
std::optional<std::string_view> PgRow::CellCursor::next() {
  const auto* b = reinterpret_cast<const unsigned char*>(at_);
  const auto length = static_cast<std::int32_t>(std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 |
                                                std::uint32_t{b[3]});
  at_ += 4;
  // NULL has no bytes, so the cursor already stands at the next cell's length. An empty value
  // comes back as an empty view instead of nullopt, and callers must keep the two apart.
  if (length < 0) return std::nullopt;
  std::string_view bytes(at_, static_cast<std::size_t>(length));
  at_ += length;
  return bytes;
}

// Cells have no index table, so reaching one means stepping over all before it: cell(2) discards
// two and returns the third. To read a whole row, use one cells() cursor instead of repeated
// calls. The index must be below size(), as nothing here checks it.
std::optional<std::string_view> PgRow::cell(std::size_t index) const {
  auto cursor = cells();
  for (std::size_t k = 0; k < index; ++k) (void)cursor.next();
  return cursor.next();
}

std::string debug_render(const BackendMessage& m) {
  const auto name = backend_kind_name(m.kind);
  switch (m.kind) {
    case BackendKind::Authentication: return fmt::format("{}({})", name, auth_debug(m.auth));
    case BackendKind::ParameterStatus: return fmt::format("{}({}, {})", name, debug_quoted(m.text), debug_quoted(m.value));
    // Shows the process id but leaves out the secret key, which together with it is what a cancel
    // request needs.
    case BackendKind::BackendKeyData: return fmt::format("{}({})", name, m.process_id);
    case BackendKind::CommandComplete:
    case BackendKind::CopyFail: return fmt::format("{}({})", name, debug_quoted(m.text));
    case BackendKind::ReadyForQuery: return fmt::format("{}({})", name, m.status);
    case BackendKind::ErrorResponse:
    case BackendKind::NoticeResponse: {
      std::string fields;
      for (const auto& f : m.fields) fields += fmt::format("{}{}: {}", fields.empty() ? "" : ", ", f.code, debug_quoted(f.value));
      return fmt::format("{}([{}])", name, fields);
    }
    case BackendKind::NotificationResponse:
      return fmt::format("{}({}, {}, {})", name, m.process_id, debug_quoted(m.text), debug_quoted(m.value));
    case BackendKind::ParameterDescription: return fmt::format("{}({} parameters)", name, m.parameter_types.size());
    case BackendKind::RowDescription: {
      std::string names;
      for (const auto& c : m.columns) names += (names.empty() ? "" : ", ") + debug_quoted(c.name);
      return fmt::format("{}([{}])", name, names);
    }
    // Rows and copy data are shown by size only, so their contents do not reach the rendering.
    case BackendKind::DataRow: return fmt::format("{}({} cells)", name, m.row.size());
    case BackendKind::CopyData: return fmt::format("{}({} bytes)", name, m.text.size());
    case BackendKind::CopyInResponse:
    case BackendKind::CopyOutResponse:
    case BackendKind::CopyBothResponse:
      return fmt::format("{}(format {}, {} columns)", name, m.copy_format, m.copy_column_formats.size());
    default: return std::string(name);
  }
}

Result<BackendMessage, std::string> decode_backend(char type, std::string body) {
  BackendMessage m;
  // An unknown type is an error and is not skipped, although its length would allow that.
  if (!kind_of(type, m.kind))
    return Unexpected(fmt::format("unknown message type byte 0x{:02x}", static_cast<unsigned char>(type)));
  // The cursor is a view of `body`, so a case that moves the body away must not use the cursor
  // afterwards; the DataRow and CopyData cases follow this.
  Cursor c(body);
  switch (m.kind) {
    case BackendKind::Authentication: return decode_authentication(c, std::move(m));
    case BackendKind::ParameterStatus:
      if (!c.cstring(m.text) || !c.cstring(m.value)) return Unexpected(truncated(m.kind));
      return finish(c, std::move(m));
    case BackendKind::BackendKeyData:
      if (!c.i32(m.process_id) || !c.i32(m.secret_key)) return Unexpected(truncated(m.kind));
      return finish(c, std::move(m));
    case BackendKind::CommandComplete:
    case BackendKind::CopyFail:
      if (!c.cstring(m.text)) return Unexpected(truncated(m.kind));
      return finish(c, std::move(m));
    case BackendKind::ReadyForQuery: {
      std::uint8_t status;
      if (!c.u8(status)) return Unexpected(truncated(m.kind));
      // The status tells whether the session is idle ('I'), inside a transaction ('T') or in a
      // failed one ('E').
      if (status != 'I' && status != 'T' && status != 'E')
        return Unexpected(fmt::format("ReadyForQuery has an unknown status byte 0x{:02x}", status));
      m.status = static_cast<char>(status);
      return finish(c, std::move(m));
    }
    case BackendKind::ErrorResponse:
    case BackendKind::NoticeResponse: return decode_fields(c, std::move(m));
    case BackendKind::NotificationResponse:
      if (!c.i32(m.process_id) || !c.cstring(m.text) || !c.cstring(m.value)) return Unexpected(truncated(m.kind));
      return finish(c, std::move(m));
    case BackendKind::ParameterDescription: return decode_parameter_description(c, std::move(m));
    case BackendKind::RowDescription: return decode_row_description(c, std::move(m));
    case BackendKind::DataRow: {
      auto row = PgRow::parse(std::move(body));
      if (!row) return Unexpected(std::move(row.error()));
      m.row = std::move(*row);
      return m;
    }
    // Copy data is opaque here: the whole body is taken as it is, zero bytes included, and may be
    // empty.
    case BackendKind::CopyData: m.text = std::move(body); return m;
    case BackendKind::CopyInResponse:
    case BackendKind::CopyOutResponse:
    case BackendKind::CopyBothResponse: return decode_copy_response(c, std::move(m));
    // Their body must be empty, which finish() enforces since nothing has been read.
    default:  // the kinds without a body
      return finish(c, std::move(m));
  }
}

// Consumes input for at most one message and returns how many bytes it used; the caller keeps the
// rest and offers it again after take(). With 'Z' 00 00 00 05 'I' followed by two more bytes, it
// returns 6 of 8. Once a message is complete, further calls return 0. The header may arrive split
// over several calls, since header_filled_ remembers the progress.
Result<std::size_t, std::string> MessageFramer::feed(std::string_view input) {
  std::size_t used = 0;
  while (header_filled_ < 5 && used < input.size()) {
    header_[header_filled_++] = input[used++];
    if (header_filled_ == 5) {
      std::int32_t length = 0;
      for (int k = 1; k <= 4; ++k)
        length = static_cast<std::int32_t>((static_cast<std::uint32_t>(length) << 8) | static_cast<std::uint8_t>(header_[k]));
      // The length includes its own four bytes, so less than 4 is impossible. The value is signed,
      // so a field with its top bit set is negative and is caught here too.
      if (length < 4) return Unexpected(fmt::format("message length {} is below the minimum of 4", length));
      if (length > max_message_length)
        return Unexpected(fmt::format("message length {} exceeds the limit of {}", length, max_message_length));
      // Set only after both limits passed; from here on a body is expected, possibly of 0 bytes.
      body_length_ = static_cast<std::size_t>(length) - 4;
    }
  }
  if (header_filled_ == 5) {
    const std::size_t take = std::min(body_remaining(), input.size() - used);
    if (body_.size() < filled_ + take) grow(filled_ + take);
    std::memcpy(body_.data() + filled_, input.data() + used, take);
    filled_ += take;
    used += take;
  }
  return used;
}

// Also returns 0 while the header is incomplete, so 0 alone does not prove that a message is
// ready.
std::size_t MessageFramer::body_remaining() const { return header_filled_ == 5 ? body_length_ - filled_ : 0; }

void MessageFramer::grow(std::size_t least) {
  // Doubling at most: memory follows the bytes that arrive, never the length claimed. The
  // room is made once and then filled, never cleared again for each read that lands in it.
  const std::size_t doubled = filled_ + std::max(filled_, body_step);
  // The claimed length is the upper bound, so the buffer never grows beyond the message, while
  // `least` guarantees the room the caller is about to fill.
  body_.resize(std::min(body_length_, std::max(least, doubled)));
}

// Lends buffer room so that a read can land in the body directly, without the copy that feed()
// makes; commit() must then report how much was written. After restart() the kept buffer can be
// larger than the new body, so `max` has to stay within body_remaining(). The span is invalid once
// the buffer grows or is taken.
std::span<char> MessageFramer::body_space(std::size_t max) {
  if (filled_ == body_.size()) grow(filled_ + 1);
  const std::size_t n = std::min(max, body_.size() - filled_);
  return {body_.data() + filled_, n};
}

void MessageFramer::commit(std::size_t written, std::size_t) { filled_ += written; }

// Forgets the current message but keeps the buffer for the next one, unlike take(), which gives it
// away.
void MessageFramer::restart() {
  header_filled_ = 0;
  body_length_ = 0;
  filled_ = 0;
}

std::pair<char, std::string> MessageFramer::take() {
  // The buffer may hold more room than bytes received, so it is cut to the filled part before it
  // becomes the body.
  body_.resize(filled_);
  std::pair<char, std::string> out{header_[0], std::move(body_)};
  header_filled_ = 0;
  body_length_ = 0;
  filled_ = 0;
  // A moved-from string has an unspecified content, and body_.size() is used as the available
  // room, so it is set to empty explicitly.
  body_ = std::string();
  return out;
}

// This message has no type byte, so the length sits at offset 0. For user = bob the size is 4 + 4
// + 5 + 4 + 1 = 18: length, version, "user" and "bob" with their terminators, and the closing
// zero.
Result<std::string, std::string> encode_startup(const std::map<std::string, std::string>& parameters) {
  std::string out(4, '\0');
  put_i32(out, 196608);  // protocol 3.0
  for (const auto& [name, value] : parameters) {
    auto n = check_text("start-up parameter name", name);
    if (!n) return Unexpected(std::move(n.error()));
    auto v = check_text(fmt::format("start-up parameter {}", name), value);
    if (!v) return Unexpected(std::move(v.error()));
    out += name;
    out += '\0';
    out += value;
    out += '\0';
  }
  // An empty name ends the parameter list; it is needed even when there are no parameters.
  out += '\0';
  return seal(std::move(out), 0);
}

Result<std::string, std::string> encode_query(std::string_view sql) {
  auto t = check_text("query text", sql);
  if (!t) return Unexpected(std::move(t.error()));
  std::string out;
  // The extra 6 bytes are the type, the length and the terminator. For "SELECT 1" the message has
  // 14 bytes and its length field says 13.
  out.reserve(sql.size() + 6);
  out += 'Q';
  out.append(4, '\0');
  out.append(sql);
  out += '\0';
  return seal(std::move(out), 1);
}

// Joins Parse, Bind, Describe and Execute into one buffer so that they can be sent together. No
// Sync is included; encode_sync supplies it separately, and the server sends ReadyForQuery only in
// answer to that.
Result<std::string, std::string> encode_statement(std::string_view sql) {
  auto t = check_text("query text", sql);
  if (!t) return Unexpected(std::move(t.error()));
  // Parse: unnamed statement, the text, no parameter types.
  std::string parse(1, '\0');
  // Only this part depends on the text and can be too long; the three that follow have fixed short
  // bodies, so their results are used without a check.
  parse.append(sql);
  parse += '\0';
  parse.append(2, '\0');
  auto parsed = typed('P', parse);
  if (!parsed) return parsed;
  std::string out = std::move(*parsed);
  // Bind: unnamed portal of the unnamed statement, no parameters, every column as text.
  out += *typed('B', std::string_view("\0\0\0\0\0\0\0\0", 8));
  // Describe the portal, so that a row-returning statement's RowDescription comes first.
  out += *typed('D', std::string_view("P\0", 2));
  // Execute the unnamed portal with no row limit.
  out += *typed('E', std::string_view("\0\0\0\0\0", 5));
  return out;
}

std::string encode_sync() { return *typed('S', {}); }

Result<std::string, std::string> encode_password(std::string_view password) {
  auto t = check_text("password", password);
  if (!t) return Unexpected(std::move(t.error()));
  std::string body(password);
  body += '\0';
  return typed('p', body);
}

// The data carries an explicit length, so unlike the mechanism name it may contain zero bytes.
// Data too long for the field also makes the whole message too long, and typed() refuses it.
Result<std::string, std::string> encode_sasl_initial(std::string_view mechanism, std::string_view data) {
  auto t = check_text("SASL mechanism", mechanism);
  if (!t) return Unexpected(std::move(t.error()));
  std::string body(mechanism);
  body += '\0';
  put_i32(body, static_cast<std::uint32_t>(data.size()));
  body.append(data);
  return typed('p', body);
}

Result<std::string, std::string> encode_sasl_response(std::string_view data) { return typed('p', data); }

// Fixed at 16 bytes: four 32-bit fields with no type byte, so the length is written directly. The
// casts keep the bits of negative ids and keys, so the server sees the values it gave out.
std::string encode_cancel_request(PgCancelKey key) {
  std::string out;
  put_i32(out, 16);
  put_i32(out, 80877102);  // 1234 << 16 | 5678
  put_i32(out, static_cast<std::uint32_t>(key.process_id));
  put_i32(out, static_cast<std::uint32_t>(key.secret_key));
  return out;
}

// The whole message is its length and the request code, again without a type byte, because it goes
// out before the start-up message.
std::string encode_ssl_request() {
  std::string out;
  put_i32(out, 8);
  put_i32(out, 80877103);  // 1234 << 16 | 5679
  return out;
}

}  // namespace tessalune::pgsq
