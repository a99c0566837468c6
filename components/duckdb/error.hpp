#pragma once
// How a DuckDB driver connection fails: the driver library could not be used (Driver), or the
// engine's own message (Message); both show the text as it is.
#include <cstdint>
#include <string>

#include "core/failure.hpp"

namespace tessalune::duckdb {

enum class DuckDbErrorKind : std::uint8_t { Driver, Message };
struct DuckDbError : core::EngineFailure<DuckDbErrorKind> {
  using EngineFailure::EngineFailure;
  [[nodiscard]] std::string display() const;
};

}  // namespace tessalune::duckdb
