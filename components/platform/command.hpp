#pragma once
// One call of a page as the shell hands it to the program's dispatcher, and its answer.
#include <functional>
#include <memory>
#include <string>

namespace tessalune::platform {

class App;

// The answer of a call: success with JSON text, success with bytes, or failure with a JSON
// value (text). A call is answered once.
struct Reply {
  enum class Kind { Json, Bytes, Failure };
  Kind kind = Kind::Json;
  std::string body;

  static Reply json(std::string text) { return {Kind::Json, std::move(text)}; }
  static Reply bytes(std::string data) { return {Kind::Bytes, std::move(data)}; }
  static Reply failure(std::string json_value) { return {Kind::Failure, std::move(json_value)}; }
};

using Responder = std::function<void(Reply)>;

struct CommandCall {
  std::string name;
  std::string payload;       // the JSON text of the arguments, or raw bytes
  bool raw_payload = false;  // true when the page sent bytes instead of JSON
  std::string window_label;  // the calling window
  std::shared_ptr<App> app;
  Responder responder;
};

// The program's dispatcher: answers true when it took the call (and will answer it), false to
// hand it back, which the shell answers with "Command {name} not found".
using CommandHandler = std::function<bool(CommandCall)>;

// The text of a call that no handler took.
std::string command_not_found(std::string_view name);

}  // namespace tessalune::platform
