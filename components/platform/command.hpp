#pragma once
// One call of a page as the shell hands it to the program's dispatcher, and its answer.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessalune::platform {

class App;

// The answer of a call: success with JSON text, success with bytes, or failure with a JSON
// value (text). A call is answered once.
//
// A large byte answer can come as pieces, the body followed by each of `more` in turn: a query's
// rows are already held encoded block by block, and sending the blocks as they are spares the
// program a second copy of the whole answer beside them.
struct Reply {
  enum class Kind { Json, Bytes, Failure };
  Kind kind = Kind::Json;
  std::string body;
  std::vector<std::string> more{};

  static Reply json(std::string text) { return {Kind::Json, std::move(text)}; }
  static Reply bytes(std::string data) { return {Kind::Bytes, std::move(data)}; }
  // The pieces of a byte answer in order; the first becomes the body.
  static Reply bytes(std::vector<std::string> pieces) {
    Reply reply{Kind::Bytes, {}};
    if (!pieces.empty()) {
      reply.body = std::move(pieces.front());
      pieces.erase(pieces.begin());
    }
    reply.more = std::move(pieces);
    return reply;
  }
  static Reply failure(std::string json_value) { return {Kind::Failure, std::move(json_value)}; }

  // The whole answer's size in bytes.
  [[nodiscard]] std::size_t size() const noexcept {
    std::size_t total = body.size();
    for (const auto& piece : more) total += piece.size();
    return total;
  }
  // The whole answer as one text, for a receiver that sends it in one go; the reply is left
  // with the body alone.
  [[nodiscard]] std::string& joined() {
    if (!more.empty()) {
      body.reserve(size());
      for (const auto& piece : more) body += piece;
      std::vector<std::string>().swap(more);
    }
    return body;
  }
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
