#pragma once
// How a SQLite or SQLCipher driver connection fails: the driver's own message (Driver: the
// driver library could not be used; Message: the engine's message), a broken lock, or a result
// that outgrew the answer memory limit (AnswerTooLarge, carrying the limit's text).
#include <cstdint>
#include <string>

#include "core/failure.hpp"

namespace tessalune::sqlite {

enum class SqliteErrorKind : std::uint8_t { Driver, Message, MutexPoisoned, AnswerTooLarge };
struct SqliteError : core::EngineFailure<SqliteErrorKind> {
  using EngineFailure::EngineFailure;
  [[nodiscard]] std::string display() const;
};

}  // namespace tessalune::sqlite
