#pragma once
// What a command body is written in: the call as the body sees it (`Invocation`), what it
// answers (`Answer`), the two shapes of a body, and the answers bodies share. The command
// headers declare their bodies with these alone; the table that names them is dispatch.hpp.
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/task.hpp"
#include "platform/app.hpp"
#include "platform/command.hpp"

namespace tessalune::json {
class Value;
}

namespace tessalune::app {

// One call as its body sees it. Context parameters come first: states (by type, named by their
// key in the error text), the calling window's label, the application.
class Invocation {
 public:
  explicit Invocation(platform::CommandCall call) : call_(std::move(call)) {}

  const std::string& command() const { return call_.name; }
  const std::string& window_label() const { return call_.window_label; }
  platform::App& app() const { return *call_.app; }
  std::shared_ptr<platform::App> app_ptr() const { return call_.app; }
  const std::string& payload() const { return call_.payload; }
  bool raw_payload() const { return call_.raw_payload; }

  // The arguments object parsed from the payload; null for a byte payload or text that is no
  // JSON (which every argument read then meets as "no such key").
  const json::Value* arguments() const;

  // The shared state of type T, or the text for a state that was never registered.
  template <class T>
  Result<std::shared_ptr<T>, std::string> state(std::string_view key) const {
    if (auto s = call_.app->states().get<T>()) return s;
    return Unexpected(state_not_managed(key));
  }

  std::string state_not_managed(std::string_view key) const;

  platform::Responder responder() const { return call_.responder; }

 private:
  platform::CommandCall call_;
  mutable std::shared_ptr<const json::Value> arguments_;  // parsed on first use
  mutable bool parsed_ = false;
};

// What a body answers: JSON text, bytes, or a failure value (see platform::Reply).
using Answer = platform::Reply;
using SyncBody = Answer (*)(Invocation&);
using AsyncBody = Task<Answer> (*)(Invocation);  // by value: it lives in the task

// Answers for bodies.
Answer json_null();
Answer json_text(std::string_view text);     // the text as a JSON string
Answer failure_text(std::string_view text);  // a failure carrying the text as a JSON string

}  // namespace tessalune::app
