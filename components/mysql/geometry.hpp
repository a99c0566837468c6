#pragma once
// Spatial values: the server's internal form read into a two-dimensional model and written
// as Well-Known Text.
//
// Internal form: a 4-byte little-endian SRID, then one or more WKB geometries:
//
// | bytes | field                                                          |
// |-------|----------------------------------------------------------------|
// | 1     | byte order; only 1 (little-endian) is read                     |
// | 4     | type: base = type % 1000 (1..7), Z when type / 1000 is 1 or 3, |
// |       | M when it is 2 or 3                                            |
// | ...   | point: x, y (then z, m when present), 8-byte doubles           |
// |       | line string: count, points; polygon: ring count, rings         |
// |       | multi and collection: count, whole WKB geometries              |
//
// Z and M are read and dropped. Several top-level geometries become one collection. Failures
// are texts for "parse geometry: {}": "I/O error `failed to fill whole buffer`" for data that
// ends early, "geometry format" for a negative SRID, a big-endian or unknown geometry, and
// "processing geometry `Missing Geometry`" when nothing was read.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tessalune::mysql {

// Nesting of collections the reader follows; deeper values are refused as "geometry format"
// rather than exhausting the stack.
inline constexpr int max_geometry_depth = 64;

[[nodiscard]] Result<std::string, std::string> mysql_geometry_wkt(std::string_view internal);

}  // namespace tessalune::mysql
