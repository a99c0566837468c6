#pragma once
// The errors of the key-value stores. Each carries its variant and the texts that fill its
// sentence, captured when the failure happened; `display()` renders the one sentence the user
// sees, from the one table in error.cpp.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/failure.hpp"

namespace tessalune::http {
class HttpError;
}

namespace tessalune::kvdb {

// A console line that could not be read.
enum class CommandErrorKind : std::uint8_t { Parse, SetSyntax, Empty, Unknown, Regex, WrongLength, WrongLengthEither };
class CommandError : public core::EngineFailure<CommandErrorKind> {
 public:
  using EngineFailure::EngineFailure;
  [[nodiscard]] static CommandError wrong_length(std::uint64_t expected, std::uint64_t found);
  [[nodiscard]] static CommandError wrong_length_either(std::uint64_t first, std::uint64_t second, std::uint64_t found);
  [[nodiscard]] std::string display() const;
};

// | kind                        | carries            | text                                          |
// |-----------------------------|--------------------|-----------------------------------------------|
// | CursorKind                  | "Number"/"String"  | Error: 'Cursor' should be a '{}', NOTE: ...   |
// | DataTypeMismatch            | expected, received | Error: Data type mismatch, expected ...       |
// | GetContentUnsupported       |                    | Error: 'get_content' is not supported ...     |
// | DownloadContentUnsupported  |                    | Error: 'download_content' is not supported ...|
// | KeyMissing                  |                    | Key does not exist                            |
// | Command                     | the CommandError's text | the text alone                           |
// | Io, Redis, Http, Url        | the lower layer's text | "IO error: ", "Error: ", "HTTP: ", "URL error: " |
// | Proxy                       | the tunnel's text  | the text alone                                |
// | Message                     | a text             | Error: {}                                     |
// | ReadOnly                    |                    | Error: The current connection is 'Read-only' mode |
enum class KvErrorKind : std::uint8_t {
  CursorKind,
  DataTypeMismatch,
  GetContentUnsupported,
  DownloadContentUnsupported,
  KeyMissing,
  Command,
  Io,
  Redis,
  Http,
  Url,
  Proxy,
  Message,
  ReadOnly
};
class KvError : public core::EngineFailure<KvErrorKind> {
 public:
  using EngineFailure::EngineFailure;
  [[nodiscard]] static KvError command(const CommandError& error);
  [[nodiscard]] static KvError http(const http::HttpError& error);
  [[nodiscard]] static KvError message(std::string text) { return KvError(KvErrorKind::Message, {std::move(text)}); }
  [[nodiscard]] static KvError redis(std::string text) { return KvError(KvErrorKind::Redis, {std::move(text)}); }
  [[nodiscard]] static KvError hex_mismatch() {
    return KvError(KvErrorKind::DataTypeMismatch, {"Hex Bytes", "Invalid Hex String"});
  }
  [[nodiscard]] std::string display() const;
};

}  // namespace tessalune::kvdb
