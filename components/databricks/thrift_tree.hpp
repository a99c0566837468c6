#pragma once
// Test support: a Thrift binary value tree with its own small encoder and decoder, written
// apart from the client's codec so that the scripted warehouse checks what the client sends by an
// independent reading, and builds replies (well-formed or deliberately broken) by hand.
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tessalune::databricks::testing {

struct T;
using Fields = std::vector<std::pair<int, T>>;

// One value: its type code and payload (integers and bools in `i`, doubles in `d`, strings in
// `s`, struct fields in `fields`, list elements in `items`, map pairs as alternating items).
struct T {
  int type = 0;
  std::int64_t i = 0;
  double d = 0;
  std::string s{};
  Fields fields{};
  int element = 0;  // list element type, or map key type
  int value = 0;    // map value type
  std::vector<T> items{};

  // The field `id` of a struct, or null.
  [[nodiscard]] const T* at(int id) const {
    const T* found = nullptr;
    for (const auto& [k, v] : fields)
      if (k == id) found = &v;
    return found;
  }
  [[nodiscard]] const T& operator[](int id) const {
    if (const T* f = at(id)) return *f;
    throw std::out_of_range("no field " + std::to_string(id));
  }
  [[nodiscard]] std::vector<int> ids() const {
    std::vector<int> out;
    for (const auto& f : fields) out.push_back(f.first);
    return out;
  }
};

inline T Bool(bool v) { return T{.type = 2, .i = v}; }
inline T Byte(std::int8_t v) { return T{.type = 3, .i = v}; }
inline T Dbl(double v) { return T{.type = 4, .d = v}; }
inline T I16(std::int16_t v) { return T{.type = 6, .i = v}; }
inline T I32(std::int32_t v) { return T{.type = 8, .i = v}; }
inline T I64(std::int64_t v) { return T{.type = 10, .i = v}; }
inline T Str(std::string v) { return T{.type = 11, .s = std::move(v)}; }
inline T St(Fields f = {}) { return T{.type = 12, .fields = std::move(f)}; }
inline T List(int element, std::vector<T> items) { return T{.type = 15, .element = element, .items = std::move(items)}; }

// --- encoding ---

inline void put_be(std::string& out, std::uint64_t v, int bytes) {
  for (int k = bytes - 1; k >= 0; --k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

inline void encode(std::string& out, const T& v) {
  switch (v.type) {
    case 2:
    case 3: out.push_back(static_cast<char>(v.i)); break;
    case 4: put_be(out, std::bit_cast<std::uint64_t>(v.d), 8); break;
    case 6: put_be(out, static_cast<std::uint64_t>(v.i), 2); break;
    case 8: put_be(out, static_cast<std::uint64_t>(v.i), 4); break;
    case 10: put_be(out, static_cast<std::uint64_t>(v.i), 8); break;
    case 11:
      put_be(out, v.s.size(), 4);
      out += v.s;
      break;
    case 12:
      for (const auto& [id, f] : v.fields) {
        out.push_back(static_cast<char>(f.type));
        put_be(out, static_cast<std::uint64_t>(id), 2);
        encode(out, f);
      }
      out.push_back(0);
      break;
    case 13:
      out.push_back(static_cast<char>(v.element));
      out.push_back(static_cast<char>(v.value));
      put_be(out, v.items.size() / 2, 4);
      for (const auto& item : v.items) encode(out, item);
      break;
    case 14:
    case 15:
      out.push_back(static_cast<char>(v.element));
      put_be(out, v.items.size(), 4);
      for (const auto& item : v.items) encode(out, item);
      break;
    default: throw std::logic_error("cannot encode type " + std::to_string(v.type));
  }
}

// A whole message: version word with `kind` (2 reply, 3 exception), name, sequence, body.
inline std::string message(int kind, const std::string& name, std::int32_t sequence, const T& body) {
  std::string out{'\x80', '\x01', '\0', static_cast<char>(kind)};
  put_be(out, name.size(), 4);
  out += name;
  put_be(out, static_cast<std::uint32_t>(sequence), 4);
  encode(out, body);
  return out;
}

// A reply whose result record holds `response` as field 0.
inline std::string reply(const std::string& name, std::int32_t sequence, T response) {
  return message(2, name, sequence, St({{0, std::move(response)}}));
}

// --- decoding (throws on anything malformed) ---

struct Decoder {
  std::string_view in;
  std::size_t at = 0;

  std::uint64_t be(int bytes) {
    if (at + bytes > in.size()) throw std::runtime_error("short message");
    std::uint64_t v = 0;
    for (int k = 0; k < bytes; ++k) v = (v << 8) | static_cast<std::uint8_t>(in[at++]);
    return v;
  }
  T value(int type) {
    T v;
    v.type = type;
    switch (type) {
      case 2:
      case 3: v.i = static_cast<std::int8_t>(be(1)); break;
      case 4: v.d = std::bit_cast<double>(be(8)); break;
      case 6: v.i = static_cast<std::int16_t>(be(2)); break;
      case 8: v.i = static_cast<std::int32_t>(be(4)); break;
      case 10: v.i = static_cast<std::int64_t>(be(8)); break;
      case 11: {
        const auto n = be(4);
        if (at + n > in.size()) throw std::runtime_error("short string");
        v.s = std::string(in.substr(at, n));
        at += n;
        break;
      }
      case 12:
        for (;;) {
          const int t = static_cast<int>(be(1));
          if (t == 0) break;
          const int id = static_cast<std::int16_t>(be(2));
          v.fields.emplace_back(id, value(t));
        }
        break;
      case 13: {
        v.element = static_cast<int>(be(1));
        v.value = static_cast<int>(be(1));
        const auto n = be(4);
        for (std::uint64_t k = 0; k < n; ++k) {
          v.items.push_back(value(v.element));
          v.items.push_back(value(v.value));
        }
        break;
      }
      case 14:
      case 15: {
        v.element = static_cast<int>(be(1));
        const auto n = be(4);
        for (std::uint64_t k = 0; k < n; ++k) v.items.push_back(value(v.element));
        break;
      }
      default: throw std::runtime_error("unknown type " + std::to_string(type));
    }
    return v;
  }
};

struct Call {
  int kind = 0;
  std::string name;
  std::int32_t sequence = 0;
  T args;                    // the argument record; the request is args[1]
  std::size_t trailing = 0;  // bytes after the argument record
  [[nodiscard]] const T& req() const { return args[1]; }
};

inline Call decode_call(std::string_view bytes) {
  Decoder d{bytes};
  Call call;
  const auto word = d.be(4);
  if ((word >> 16) != 0x8001) throw std::runtime_error("no version word");
  call.kind = static_cast<int>(word & 0xFF);
  call.name = d.value(11).s;
  call.sequence = static_cast<std::int32_t>(d.be(4));
  call.args = d.value(12);
  call.trailing = bytes.size() - d.at;
  return call;
}

}  // namespace tessalune::databricks::testing
