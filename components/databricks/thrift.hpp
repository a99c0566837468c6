#pragma once
// The strict binary Thrift encoding that the warehouse speaks, written here so that its limits
// and error texts are ours: every integer big-endian, strings as an i32 byte count and UTF-8
// bytes, structs as typed fields ended by a zero byte.
//
// Reading never trusts a count: a byte count or element count larger than what is left ends in
// "end of file" when the bytes run out, and nothing is reserved from a count before the
// elements are there. Unknown values are skipped at most 64 containers deep, and strings are
// checked as UTF-8 even while skipped.
//
// | failure                                    | text                         |
// |--------------------------------------------|------------------------------|
// | reply ends early                           | "end of file"                |
// | unknown type code, message type or UTF-8   | "bad data"                   |
// | version bytes missing or not 0x80 0x01     | "invalid thrift version"     |
// | void, utf8 or utf16 value to skip          | "protocol error"             |
// | skip nested too deeply                     | "maximum skip depth reached" |
// | negative byte count                        | "negative size"              |
// | message larger than the request buffer     | "transport error"            |
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tessalune::databricks {

enum class ThriftType : std::uint8_t {
  Stop = 0,
  Void = 1,
  Bool = 2,
  Byte = 3,
  Double = 4,
  I16 = 6,
  I32 = 8,
  I64 = 10,
  String = 11,
  Struct = 12,
  Map = 13,
  Set = 14,
  List = 15,
  Utf8 = 16,
  Utf16 = 17,
};

enum class MessageType : std::uint8_t { Call = 1, Reply = 2, Exception = 3, Oneway = 4 };

enum class ThriftFailure : std::uint8_t { EndOfFile, BadData, InvalidVersion, Protocol, DepthLimit, NegativeSize, Transport };

struct ThriftError {
  ThriftFailure failure;
  [[nodiscard]] std::string_view text() const noexcept;
};

template <class T>
using ThriftResult = Result<T, ThriftError>;

// The capacity of every request message.
inline constexpr std::size_t request_buffer_bytes = 1'048'576;
// Containers an unknown value may nest, its own level counted.
inline constexpr int skip_depth = 64;

// Writes one message into a buffer of fixed capacity; a write that would pass it fails with
// "transport error" and leaves the buffer as it was.
class ThriftWriter {
 public:
  explicit ThriftWriter(std::size_t capacity = request_buffer_bytes) : capacity_(capacity) { out_.reserve(256); }

  ThriftResult<void> message_begin(std::string_view name, MessageType type, std::int32_t sequence);
  ThriftResult<void> field(ThriftType type, std::int16_t id);
  ThriftResult<void> stop() { return byte(0); }
  ThriftResult<void> boolean(bool value) { return byte(value ? 1 : 0); }
  ThriftResult<void> byte(std::uint8_t value);
  ThriftResult<void> i16(std::int16_t value);
  ThriftResult<void> i32(std::int32_t value);
  ThriftResult<void> i64(std::int64_t value);
  ThriftResult<void> real(double value);
  ThriftResult<void> string(std::string_view bytes);
  ThriftResult<void> map_begin(ThriftType key, ThriftType value, std::int32_t count);

  [[nodiscard]] const std::string& bytes() const noexcept { return out_; }
  [[nodiscard]] std::string take() && { return std::move(out_); }

 private:
  ThriftResult<void> put(const void* data, std::size_t size);
  std::size_t capacity_;
  std::string out_;
};

struct FieldHeader {
  ThriftType type = ThriftType::Stop;
  std::int16_t id = 0;
  [[nodiscard]] bool is_stop() const noexcept { return type == ThriftType::Stop; }
};

struct ContainerHeader {
  ThriftType element = ThriftType::Stop;  // the key type of a map
  ThriftType value = ThriftType::Stop;    // maps only
  std::int32_t count = 0;                 // never negative: a negative count reads as empty
};

struct MessageHeader {
  MessageType type = MessageType::Reply;
  std::string name;
  std::int32_t sequence = 0;
};

// Reads values from a reply held whole in memory.
class ThriftReader {
 public:
  explicit ThriftReader(std::string_view bytes) : data_(bytes) {}

  ThriftResult<MessageHeader> message_begin();
  ThriftResult<FieldHeader> field();
  ThriftResult<ContainerHeader> list_begin();
  ThriftResult<ContainerHeader> map_begin();
  ThriftResult<bool> boolean();
  ThriftResult<std::int8_t> byte();
  ThriftResult<std::int16_t> i16();
  ThriftResult<std::int32_t> i32();
  ThriftResult<std::int64_t> i64();
  ThriftResult<double> real();
  // Checked as UTF-8.
  ThriftResult<std::string> string();
  ThriftResult<std::string> binary();
  // Reads past one value of `type`, `depth` containers deep at most.
  ThriftResult<void> skip(ThriftType type, int depth = skip_depth);

  [[nodiscard]] std::size_t remaining() const noexcept { return data_.size() - at_; }

 private:
  ThriftResult<std::string_view> take(std::size_t size);
  ThriftResult<std::string_view> counted();
  ThriftResult<ThriftType> type_code();

  std::string_view data_;
  std::size_t at_ = 0;
};

}  // namespace tessalune::databricks
