/*
 * Parses a call's payload on demand and wraps texts as the JSON answers bodies return.
 */
#include "app/invocation.hpp"

#include "json/value.hpp"
#include "platform/text.hpp"

namespace tessalune::app {

std::string Invocation::state_not_managed(std::string_view key) const {
  return "state not managed for field `" + std::string(key) + "` on command `" + command() +
         "`. You must call `.manage()` before using this command";
}

const json::Value* Invocation::arguments() const {
  if (!parsed_) {
    // Set before parsing, so a payload that is no JSON is tried once and later calls return the
    // same null.
    parsed_ = true;
    if (!call_.raw_payload) {
      if (auto v = json::parse_value(call_.payload)) arguments_ = std::make_shared<const json::Value>(std::move(*v));
    }
  }
  // The pointer is valid while this Invocation, or a copy made after parsing, lives.
  return arguments_.get();
}

Answer json_null() { return Answer::json("null"); }
Answer json_text(std::string_view text) { return Answer::json(platform::json_string(text)); }
Answer failure_text(std::string_view text) { return Answer::failure(platform::json_string(text)); }

}  // namespace tessalune::app
