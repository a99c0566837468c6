#pragma once
// How a DuckDB driver connection fails: the driver library could not be used (Driver), the
// engine's own message (Message), or a result that outgrew the answer memory limit
// (AnswerTooLarge, carrying the limit's text); each shows the text as it is.
#include <cstdint>
#include <string>

#include "core/failure.hpp"

namespace tessalune::duckdb {

enum class DuckDbErrorKind : std::uint8_t { Driver, Message, AnswerTooLarge };
struct DuckDbError : core::EngineFailure<DuckDbErrorKind> {
  using EngineFailure::EngineFailure;
  [[nodiscard]] std::string display() const;
};

}  // namespace tessalune::duckdb
