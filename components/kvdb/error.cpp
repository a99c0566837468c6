/*
 * Builds the key-value errors and renders them as the sentences a user reads. The factories turn
 * numbers and lower-layer errors into plain strings at once, so an error holds no reference to
 * what caused it. display() then hands the error and a table of sentences to core::render_failure,
 * which fills the placeholders with those strings. The factories and tables therefore have to
 * agree on the number and order of the strings.
 */
#include "kvdb/error.hpp"

#include <array>
#include <string_view>

#include "http/error.hpp"

namespace tessalune::kvdb {
// The order of the strings is the order of the placeholders: (1, 0) reads "expected 1 but found
// 0".
CommandError CommandError::wrong_length(std::uint64_t expected, std::uint64_t found) {
  return CommandError(CommandErrorKind::WrongLength, {std::to_string(expected), std::to_string(found)});
}
CommandError CommandError::wrong_length_either(std::uint64_t first, std::uint64_t second, std::uint64_t found) {
  return CommandError(CommandErrorKind::WrongLengthEither,
                      {std::to_string(first), std::to_string(second), std::to_string(found)});
}

std::string CommandError::display() const {
  // One row for each CommandErrorKind, in the order of the enum; a new kind needs its row at the
  // same place. Regex has the bare row, so the pattern library's message shows without a prefix.
  static constexpr std::array<std::string_view, 7> texts{"Command parse error",
                                                         "Command 'set' syntax error",
                                                         "Empty Command",
                                                         "Unknown command: {}",
                                                         core::bare_failure,
                                                         "Wrong argument length, expected {} but found {}",
                                                         "Wrong argument length, expected {} or {} but found {}"};
  return core::render_failure(*this, texts);
}

// Keeps the finished sentence and drops the CommandErrorKind. The Command row below is bare, so
// the sentence gets no second prefix.
KvError KvError::command(const CommandError& error) { return KvError(KvErrorKind::Command, {error.display()}); }
KvError KvError::http(const http::HttpError& error) {
  return KvError(KvErrorKind::Http, {http::describe_request_failure(error)});
}

std::string KvError::display() const {
  // Rows follow KvErrorKind in order, and the array size must grow with the enum. Redis and
  // Message share a wording but keep separate rows, since their kinds differ.
  static constexpr std::array<std::string_view, 13> texts{
      "Error: 'Cursor' should be a '{}', NOTE: this error should not occur.",
      "Error: Data type mismatch, expected '{}' but received '{}', NOTE: this error should not occur.",
      "Error: 'get_content' is not supported by this database, NOTE: this error should not occur.",
      "Error: 'download_content' is not supported by this database, NOTE: this error should not occur.",
      "Key does not exist",
      core::bare_failure,
      "IO error: {}",
      "Error: {}",
      "HTTP: {}",
      "URL error: {}",
      core::bare_failure,
      "Error: {}",
      "Error: The current connection is 'Read-only' mode"};
  return core::render_failure(*this, texts);
}

}  // namespace tessalune::kvdb
