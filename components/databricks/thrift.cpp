// The binary encoding: fixed-width big-endian integers, counted strings, typed fields.
#include "databricks/thrift.hpp"

#include <bit>
#include <cstring>

#include "core/utf8.hpp"

namespace tessalune::databricks {

namespace {

// Builds the value in the unsigned twin of T, so the shifts never touch a sign bit; the last cast
// brings the sign back. The caller must supply sizeof(T) readable bytes. For example, the bytes FF
// FE read as an i16 give 0xFFFE, which is -2.
template <class T>
T from_big_endian(const char* p) {
  std::make_unsigned_t<T> v = 0;
  // Each char goes through uint8_t first, because where char is signed a byte such as 0x80 would
  // widen to a negative int and set all the higher bits in the OR.
  for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<decltype(v)>((v << 8) | static_cast<std::uint8_t>(p[i]));
  return static_cast<T>(v);
}

// Fills `out` from its last byte back to its first, taking the lowest eight bits each time, so the
// i16 258 (0x0102) becomes 01 02. `out` must have room for sizeof(T) bytes.
template <class T>
void to_big_endian(T value, char* out) {
  auto v = static_cast<std::make_unsigned_t<T>>(value);
  // The test runs before the decrement, so the unsigned index visits sizeof(T)-1 down to 0 and the
  // loop ends before a wrapped index could be used.
  for (std::size_t i = sizeof(T); i-- > 0;) {
    out[i] = static_cast<char>(v & 0xFF);
    v = static_cast<decltype(v)>(v >> 8);
  }
}

// Accepts exactly the codes that ThriftType names; gaps such as 5, 7 and 9 are refused.
// type_code() relies on this before its cast, so a new enumerator has to be added here too or
// readers will reject it.
constexpr bool known_type(std::uint8_t code) {
  switch (code) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 6:
    case 8:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17: return true;
    default: return false;
  }
}

Unexpected<ThriftError> fail(ThriftFailure failure) { return Unexpected(ThriftError{failure}); }

}  // namespace

std::string_view ThriftError::text() const noexcept {
  switch (failure) {
    case ThriftFailure::EndOfFile: return "end of file";
    case ThriftFailure::BadData: return "bad data";
    case ThriftFailure::InvalidVersion: return "invalid thrift version";
    case ThriftFailure::Protocol: return "protocol error";
    case ThriftFailure::DepthLimit: return "maximum skip depth reached";
    case ThriftFailure::NegativeSize: return "negative size";
    case ThriftFailure::Transport: return "transport error";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new failure lacks its text.
  return "protocol error";
}

// --- writing ---

ThriftResult<void> ThriftWriter::put(const void* data, std::size_t size) {
  // Compares against the space left instead of adding `size` to the length, which could overflow.
  // The subtraction cannot wrap, because each append passes this check and the length stays within
  // the capacity.
  if (size > capacity_ - out_.size()) return fail(ThriftFailure::Transport);
  out_.append(static_cast<const char*>(data), size);
  return {};
}

ThriftResult<void> ThriftWriter::byte(std::uint8_t value) { return put(&value, 1); }

ThriftResult<void> ThriftWriter::i16(std::int16_t value) {
  char b[2];
  to_big_endian(value, b);
  return put(b, 2);
}

ThriftResult<void> ThriftWriter::i32(std::int32_t value) {
  char b[4];
  to_big_endian(value, b);
  return put(b, 4);
}

ThriftResult<void> ThriftWriter::i64(std::int64_t value) {
  char b[8];
  to_big_endian(value, b);
  return put(b, 8);
}

// Sends the bit pattern of the double as an i64, so no precision is lost: 1.0 goes out as 3F F0
// followed by six zero bytes.
ThriftResult<void> ThriftWriter::real(double value) { return i64(std::bit_cast<std::int64_t>(value)); }

ThriftResult<void> ThriftWriter::string(std::string_view bytes) {
  // Checks the count and the bytes together before either is written, so a string that does not
  // fit leaves no stray length prefix behind. With 6 bytes left, a 3-byte string needs 7 and fails
  // here, although its prefix alone would fit. The INT32_MAX test keeps the cast of the size below
  // from turning negative.
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX) || bytes.size() + 4 > capacity_ - out_.size())
    return fail(ThriftFailure::Transport);
  if (auto done = i32(static_cast<std::int32_t>(bytes.size())); !done) return done;
  return put(bytes.data(), bytes.size());
}

ThriftResult<void> ThriftWriter::message_begin(std::string_view name, MessageType type, std::int32_t sequence) {
  const char version[4] = {'\x80', '\x01', 0, static_cast<char>(type)};
  if (auto done = put(version, 4); !done) return done;
  if (auto done = string(name); !done) return done;
  return i32(sequence);
}

// Writes only the header; the caller must follow it with a value of that type, since a reader
// picks how to parse the next bytes from this code.
ThriftResult<void> ThriftWriter::field(ThriftType type, std::int16_t id) {
  if (auto done = byte(static_cast<std::uint8_t>(type)); !done) return done;
  return i16(id);
}

// `count` is the number of pairs, not of single values. The caller then writes that many keys and
// values in turn, key first, which is the order in which skip() reads them back.
ThriftResult<void> ThriftWriter::map_begin(ThriftType key, ThriftType value, std::int32_t count) {
  if (auto done = byte(static_cast<std::uint8_t>(key)); !done) return done;
  if (auto done = byte(static_cast<std::uint8_t>(value)); !done) return done;
  return i32(count);
}

// --- reading ---

ThriftResult<std::string_view> ThriftReader::take(std::size_t size) {
  // Every read passes through this check, which keeps `at_` within the data, so remaining() cannot
  // wrap.
  if (size > remaining()) {
    // Moving to the end makes the failure stick: a later read of one byte or more also reports end
    // of file instead of picking up in the middle of a broken value.
    at_ = data_.size();
    return fail(ThriftFailure::EndOfFile);
  }
  // The piece is a view into the reply, not a copy, so it is valid only while the caller's buffer
  // lives.
  auto piece = data_.substr(at_, size);
  at_ += size;
  return piece;
}

ThriftResult<ThriftType> ThriftReader::type_code() {
  auto b = take(1);
  if (!b) return Unexpected(b.error());
  const auto code = static_cast<std::uint8_t>((*b)[0]);
  if (!known_type(code)) return fail(ThriftFailure::BadData);
  return static_cast<ThriftType>(code);
}

ThriftResult<bool> ThriftReader::boolean() {
  auto b = take(1);
  if (!b) return Unexpected(b.error());
  // A byte other than zero counts as true, not just the 1 that the writer sends.
  return (*b)[0] != 0;
}

ThriftResult<std::int8_t> ThriftReader::byte() {
  auto b = take(1);
  if (!b) return Unexpected(b.error());
  return static_cast<std::int8_t>((*b)[0]);
}

ThriftResult<std::int16_t> ThriftReader::i16() {
  auto b = take(2);
  if (!b) return Unexpected(b.error());
  return from_big_endian<std::int16_t>(b->data());
}

ThriftResult<std::int32_t> ThriftReader::i32() {
  auto b = take(4);
  if (!b) return Unexpected(b.error());
  return from_big_endian<std::int32_t>(b->data());
}

ThriftResult<std::int64_t> ThriftReader::i64() {
  auto b = take(8);
  if (!b) return Unexpected(b.error());
  return from_big_endian<std::int64_t>(b->data());
}

ThriftResult<double> ThriftReader::real() {
  auto v = i64();
  if (!v) return Unexpected(v.error());
  return std::bit_cast<double>(*v);
}

ThriftResult<std::string_view> ThriftReader::counted() {
  auto size = i32();
  if (!size) return Unexpected(size.error());
  // Must come before the cast: -1 as a size_t would be a huge length, and take() would then report
  // end of file instead of a negative size.
  if (*size < 0) return fail(ThriftFailure::NegativeSize);
  return take(static_cast<std::size_t>(*size));
}

ThriftResult<std::string> ThriftReader::string() {
  auto bytes = counted();
  if (!bytes) return Unexpected(bytes.error());
  if (!core::is_valid_utf8(*bytes)) return fail(ThriftFailure::BadData);
  // Copies the bytes out, so the result may outlive the reply buffer.
  return std::string(*bytes);
}

// Same layout as string() but without the UTF-8 check, for fields that may hold arbitrary bytes.
ThriftResult<std::string> ThriftReader::binary() {
  auto bytes = counted();
  if (!bytes) return Unexpected(bytes.error());
  return std::string(*bytes);
}

ThriftResult<MessageHeader> ThriftReader::message_begin() {
  auto word = take(4);
  if (!word) return Unexpected(word.error());
  // Viewed as unsigned bytes, since a signed char holding 0x80 would compare as -128 and never
  // match.
  const auto* w = reinterpret_cast<const std::uint8_t*>(word->data());
  // Strict form only: the version word, whose third byte is not examined.
  if (w[0] != 0x80 || w[1] != 0x01) return fail(ThriftFailure::InvalidVersion);
  // Keeps the cast below within the four MessageType enumerators.
  if (w[3] < 1 || w[3] > 4) return fail(ThriftFailure::BadData);
  MessageHeader header;
  header.type = static_cast<MessageType>(w[3]);
  auto name = string();
  if (!name) return Unexpected(name.error());
  header.name = std::move(*name);
  auto sequence = i32();
  if (!sequence) return Unexpected(sequence.error());
  header.sequence = *sequence;
  return header;
}

ThriftResult<FieldHeader> ThriftReader::field() {
  auto type = type_code();
  if (!type) return Unexpected(type.error());
  // A stop byte has no id after it. Reading one would swallow two bytes that belong to whatever
  // follows the struct.
  if (*type == ThriftType::Stop) return FieldHeader{};
  auto id = i16();
  if (!id) return Unexpected(id.error());
  return FieldHeader{*type, *id};
}

ThriftResult<ContainerHeader> ThriftReader::list_begin() {
  ContainerHeader header;
  auto type = type_code();
  if (!type) return Unexpected(type.error());
  header.element = *type;
  auto count = i32();
  if (!count) return Unexpected(count.error());
  header.count = *count < 0 ? 0 : *count;
  return header;
}

ThriftResult<ContainerHeader> ThriftReader::map_begin() {
  ContainerHeader header;
  auto key = type_code();
  if (!key) return Unexpected(key.error());
  auto value = type_code();
  if (!value) return Unexpected(value.error());
  header.element = *key;
  header.value = *value;
  auto count = i32();
  if (!count) return Unexpected(count.error());
  header.count = *count < 0 ? 0 : *count;
  return header;
}

// Recurses with one level less for each nested value, and a scalar uses up a level too. With depth
// 1, an i32 or an empty list passes, but a list holding one i32 fails at its first element. This
// bounds the call stack whatever the reply contains.
ThriftResult<void> ThriftReader::skip(ThriftType type, int depth) {
  if (depth <= 0) return fail(ThriftFailure::DepthLimit);
  auto fixed = [this](std::size_t n) -> ThriftResult<void> {
    auto b = take(n);
    if (!b) return Unexpected(b.error());
    return {};
  };
  switch (type) {
    case ThriftType::Bool:
    case ThriftType::Byte: return fixed(1);
    case ThriftType::I16: return fixed(2);
    case ThriftType::I32: return fixed(4);
    case ThriftType::I64:
    case ThriftType::Double: return fixed(8);
    case ThriftType::String: {
      auto s = string();
      if (!s) return Unexpected(s.error());
      return {};
    }
    case ThriftType::Struct:
      // Leaves only on the struct's own stop byte or on an error; nested structs consume their
      // stop bytes in the recursive call.
      for (;;) {
        auto header = field();
        if (!header) return Unexpected(header.error());
        if (header->is_stop()) return {};
        if (auto done = skip(header->type, depth - 1); !done) return done;
      }
    case ThriftType::List:
    case ThriftType::Set: {
      auto header = list_begin();
      if (!header) return Unexpected(header.error());
      for (std::int32_t i = 0; i < header->count; ++i)
        if (auto done = skip(header->element, depth - 1); !done) return done;
      return {};
    }
    case ThriftType::Map: {
      auto header = map_begin();
      if (!header) return Unexpected(header.error());
      // Keys and values alternate on the wire, so both must be skipped in this order for each
      // pair.
      for (std::int32_t i = 0; i < header->count; ++i) {
        if (auto done = skip(header->element, depth - 1); !done) return done;
        if (auto done = skip(header->value, depth - 1); !done) return done;
      }
      return {};
    }
    // Stop, Void, Utf8 and Utf16 land here: type_code() accepts them, but there is no rule here
    // for how many bytes they take. A container that declares such an element type still passes if
    // it is empty.
    default: return fail(ThriftFailure::Protocol);
  }
}

}  // namespace tessalune::databricks
