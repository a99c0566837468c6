/*
 * Turns a geometry value in the server's internal form, a four-byte SRID followed by WKB, into WKT
 * text. A single cursor moves forward through the bytes: each geometry is read into a base type
 * and a body, members are read by recursion, and the keyword is put in front only when the text is
 * assembled. Z and M ordinates are read to keep the cursor in step but never written, and the SRID
 * is checked and then dropped. The first short read or unsupported header ends the conversion with
 * an error text, so no partial WKT is returned.
 */
#include "mysql/geometry.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/number.hpp"

namespace tessalune::mysql {

namespace {

const std::string short_input = "I/O error `failed to fill whole buffer`";
const std::string bad_format = "geometry format";
const std::string missing = "processing geometry `Missing Geometry`";

// The values are the WKB type codes, and their order matters: each multi type is its member type
// plus 3, which members() relies on.
enum Base : std::uint32_t { point = 1, line_string, polygon, multi_point, multi_line_string, multi_polygon, collection };

constexpr const char* keyword(std::uint32_t base) {
  switch (base) {
    case point: return "POINT";
    case line_string: return "LINESTRING";
    case polygon: return "POLYGON";
    case multi_point: return "MULTIPOINT";
    case multi_line_string: return "MULTILINESTRING";
    case multi_polygon: return "MULTIPOLYGON";
    default: return "GEOMETRYCOLLECTION";
  }
}

// One geometry as read: its base type and its parenthesised body, empty for a geometry
// without members.
struct Shape {
  // The keyword is kept apart from the body because a multi geometry writes its members without
  // one, as in MULTIPOINT((1 2),(3 4)), while a collection needs it.
  std::uint32_t base = 0;
  std::string body;
};

// Every read checks left() before it touches a byte and moves the cursor only on success, so pos_
// never passes the end of the input.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  [[nodiscard]] std::size_t left() const { return in_.size() - pos_; }

  Result<std::uint32_t, std::string> u32() {
    if (left() < 4) return Unexpected(short_input);
    std::uint32_t v = 0;
    // Bytes are put together from the highest down, so the little-endian value comes out right on
    // any host: 01 00 00 00 gives 1.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(in_[pos_ + static_cast<std::size_t>(i)]);
    pos_ += 4;
    return v;
  }
  Result<double, std::string> f64() {
    if (left() < 8) return Unexpected(short_input);
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(in_[pos_ + static_cast<std::size_t>(i)]);
    pos_ += 8;
    return std::bit_cast<double>(v);
  }
  Result<std::uint8_t, std::string> u8() {
    if (left() < 1) return Unexpected(short_input);
    return static_cast<std::uint8_t>(in_[pos_++]);
  }

  // Reads one coordinate (x y, plus the dropped z and m) and appends "x y".
  Result<bool, std::string> coordinate(std::string& out, int extra) {
    auto x = f64();
    if (!x) return Unexpected(x.error());
    auto y = f64();
    if (!y) return Unexpected(y.error());
    for (int i = 0; i < extra; ++i)
      if (auto dropped = f64(); !dropped) return Unexpected(dropped.error());
    // False means an empty point, not a failure; both ordinates must be NaN, and nothing has been
    // appended to `out` yet.
    if (std::isnan(*x) && std::isnan(*y)) return false;  // the WKB form of an empty point
    out += core::format_float_plain(*x);
    out += ' ';
    out += core::format_float_plain(*y);
    return true;
  }

  // "(x y,x y,...)", or nothing when the count is zero.
  Result<std::string, std::string> points(int extra) {
    auto count = u32();
    if (!count) return Unexpected(count.error());
    std::string out;
    if (*count == 0) return out;
    out += '(';
    // The count comes from the input and is never used to reserve memory; a huge one ends at the
    // first coordinate the bytes do not hold.
    for (std::uint32_t i = 0; i < *count; ++i) {
      if (i) out += ',';
      if (auto c = coordinate(out, extra); !c) return Unexpected(c.error());
    }
    out += ')';
    return out;
  }

  Result<Shape, std::string> geometry(int depth) {
    // Checked before any byte is read, so nested input cannot exhaust the stack. The outermost
    // geometry has depth 0, and each level of a multi geometry or collection adds one.
    if (depth > max_geometry_depth) return Unexpected(bad_format);
    auto order = u8();
    if (!order) return Unexpected(order.error());
    // Only little-endian WKB is accepted, which is why the number readers have no byte-order
    // switch.
    if (*order != 1) return Unexpected(bad_format);
    auto type = u32();
    if (!type) return Unexpected(type.error());
    // The thousands digit carries the dimensions: 1 is Z, 2 is M, 3 is both. Type 3001 gives base
    // 1 and two extra ordinates per coordinate.
    const std::uint32_t base = *type % 1000, dims = *type / 1000;
    if (base < point || base > collection || dims > 3) return Unexpected(bad_format);
    const int extra = (dims == 1 || dims == 3) + (dims == 2 || dims == 3);
    Shape shape{base, {}};
    switch (base) {
      case point: {
        std::string xy;
        auto c = coordinate(xy, extra);
        if (!c) return Unexpected(c.error());
        if (*c) shape.body = "(" + xy + ")";
        return shape;
      }
      case line_string: {
        auto body = points(extra);
        if (!body) return Unexpected(body.error());
        shape.body = std::move(*body);
        return shape;
      }
      case polygon: {
        auto rings = u32();
        if (!rings) return Unexpected(rings.error());
        std::string out = "(";
        bool empty_exterior = false;
        for (std::uint32_t i = 0; i < *rings; ++i) {
          auto ring = points(extra);
          if (!ring) return Unexpected(ring.error());
          // An empty first ring makes the whole polygon empty, yet the remaining rings are still
          // read so that the cursor ends behind them. A later empty ring is written as EMPTY in
          // its place.
          if (i == 0 && ring->empty()) empty_exterior = true;
          if (i) out += ',';
          out += ring->empty() ? std::string("EMPTY") : *ring;
        }
        out += ')';
        if (*rings != 0 && !empty_exterior) shape.body = std::move(out);
        return shape;
      }
      default: return members(shape, depth);
    }
  }

 private:
  // The members of a multi geometry or collection, each a whole WKB geometry.
  Result<Shape, std::string> members(Shape shape, int depth) {
    auto count = u32();
    if (!count) return Unexpected(count.error());
    if (*count == 0) return shape;
    // Multi point, line string and polygon (4, 5, 6) map to members 1, 2 and 3; 0 stands for a
    // collection, which takes any type.
    const std::uint32_t member_base = shape.base == collection ? 0 : shape.base - 3;
    std::string out = "(";
    for (std::uint32_t i = 0; i < *count; ++i) {
      auto m = geometry(depth + 1);
      if (!m) return Unexpected(m.error());
      if (member_base != 0 && m->base != member_base) return Unexpected(bad_format);
      if (i) out += ',';
      if (member_base == 0) out += keyword(m->base);
      // The space belongs only after a keyword: a collection gives "POINT EMPTY", a multi geometry
      // plain "EMPTY".
      if (m->body.empty())
        out += member_base == 0 ? " EMPTY" : "EMPTY";
      else
        out += m->body;
    }
    out += ')';
    shape.body = std::move(out);
    return shape;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
};

std::string written(const Shape& s) {
  std::string out = keyword(s.base);
  out += s.body.empty() ? std::string(" EMPTY") : s.body;
  return out;
}

}  // namespace

Result<std::string, std::string> mysql_geometry_wkt(std::string_view internal) {
  Reader r(internal);
  auto srid = r.u32();
  if (!srid) return Unexpected(srid.error());
  // An SRID with its top bit set would be negative as a signed number and is refused.
  if (static_cast<std::int32_t>(*srid) < 0) return Unexpected(bad_format);
  // A geometry needs at least its byte order and type.
  if (r.left() < 5) return Unexpected(short_input);
  std::vector<Shape> shapes;
  // Reads until the input is used up, so stray bytes after a geometry are parsed as another one
  // and normally fail. Each pass consumes at least the five header bytes, so the loop ends.
  while (r.left() > 0) {
    auto shape = r.geometry(0);
    if (!shape) return Unexpected(shape.error());
    shapes.push_back(std::move(*shape));
  }
  if (shapes.empty()) return Unexpected(missing);
  if (shapes.size() == 1) return written(shapes.front());
  // Several geometries in a row have no single WKT form, so they are wrapped in a collection, each
  // with its own keyword.
  std::string out = "GEOMETRYCOLLECTION(";
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    if (i) out += ',';
    out += written(shapes[i]);
  }
  out += ')';
  return out;
}

}  // namespace tessalune::mysql
