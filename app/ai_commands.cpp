#include "app/ai_commands.hpp"

#include <memory>
#include <utility>

#include "app/ai/records.hpp"
#include "app/args.hpp"
#include "app/client/blocking.hpp"
#include "app/client/client.hpp"
#include "app/relay/fetch.hpp"
#include "json/error.hpp"
#include "json/value.hpp"

namespace tessalune::app::commands {

namespace {

// A JSON object or array argument. A value of the wrong kind is named by its kind alone: a
// provider's settings hold its API key, which must not come back in the error text.
Result<json::Value, std::string> read_json_arg(const Invocation& in, std::string_view key, json::Type type,
                                               std::string_view expected) {
  auto v = arg_value(in, key);
  if (!v) return Unexpected(std::move(v.error()));
  if ((*v)->type() != type) return Unexpected(invalid_args(in, key, json::msg::invalid_type(ai::found_kind(**v), expected)));
  return **v;
}

}  // namespace

Result<json::Value, std::string> read_object_arg(const Invocation& in, std::string_view key) {
  return read_json_arg(in, key, json::Type::object, "a map");
}

Result<json::Value, std::string> read_array_arg(const Invocation& in, std::string_view key) {
  return read_json_arg(in, key, json::Type::array, "a sequence");
}

namespace {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The optional header map of `fetch`: absent or null is none; every member value must be a
// string. Values are never quoted in the error: they are often keys.
Result<HeaderList, std::string> read_headers_arg(const Invocation& in, std::string_view key) {
  if (in.raw_payload()) {
    auto v = arg_value(in, key);  // the bytes-payload reason
    return Unexpected(std::move(v.error()));
  }
  const json::Value* args = in.arguments();
  const json::Value* map = args != nullptr && args->type() == json::Type::object ? args->find(key) : nullptr;
  HeaderList headers;
  if (map == nullptr || map->is_null()) return headers;
  if (map->type() != json::Type::object)
    return Unexpected(invalid_args(in, key, json::msg::invalid_type(ai::found_kind(*map), "a map")));
  for (const json::Member& member : map->as_object()) {
    if (member.value.type() != json::Type::string)
      return Unexpected(invalid_args(in, key, json::msg::invalid_type(ai::found_kind(member.value), "a string")));
    headers.emplace_back(member.key, member.value.as_string());
  }
  return headers;
}

}  // namespace

std::string write_created_chat(const client::ChatItem& item) {
  std::string out;
  client::write_chat_item(item, out);
  return out;
}

// --- HTTP relay --------------------------------------------------------------------------------

Result<relay::FetchRequest, std::string> read_fetch_request(const Invocation& in) {
  relay::FetchRequest request;
  auto method = read_arg<relay::FetchMethod>(in, "method");
  if (!method) return Unexpected(std::move(method.error()));
  auto url = read_string_arg(in, "url");
  if (!url) return Unexpected(std::move(url.error()));
  auto headers = read_headers_arg(in, "headers");
  if (!headers) return Unexpected(std::move(headers.error()));
  auto body = read_optional_string_arg(in, "body");
  if (!body) return Unexpected(std::move(body.error()));
  request.method = *method;
  request.url = std::move(*url);
  request.headers = std::move(*headers);
  request.body = std::move(*body);
  return request;
}

Task<Answer> fetch(Invocation in) {
  auto request = read_fetch_request(in);
  if (!request) co_return failure_text(request.error());
  relay::FetchLimits limits;
  auto response = co_await relay::fetch(std::move(*request), std::move(limits));
  if (!response) co_return failure_text(response.error());
  co_return Answer::json(relay::write_fetch_response(*response));
}

#undef TS_STATE
#undef TS_ARG

}  // namespace tessalune::app::commands
