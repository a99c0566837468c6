#include "app/ai_commands.hpp"

#include <memory>
#include <utility>

#include "app/ai/records.hpp"
#include "app/args.hpp"
#include "app/client/blocking.hpp"
#include "app/client/client.hpp"
#include "app/http/fetch.hpp"
#include "json/error.hpp"
#include "json/value.hpp"

namespace tessalune::app::commands {

namespace {

using client::Client;
using client::LocalDataError;

// A JSON object or array argument. A value of the wrong kind is named by its kind alone: a
// provider's settings hold its API key, which must not come back in the error text.
Result<json::Value, std::string> read_json_arg(const Invocation& in, std::string_view key, json::Type type,
                                               std::string_view expected) {
  auto v = arg_value(in, key);
  if (!v) return Unexpected(std::move(v.error()));
  if ((*v)->type() != type) return Unexpected(invalid_args(in, key, json::msg::invalid_type(ai::found_kind(**v), expected)));
  return **v;
}

Result<json::Value, std::string> read_object_arg(const Invocation& in, std::string_view key) {
  return read_json_arg(in, key, json::Type::object, "a map");
}

Result<json::Value, std::string> read_array_arg(const Invocation& in, std::string_view key) {
  return read_json_arg(in, key, json::Type::array, "a sequence");
}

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

Answer answer_of(const Result<void, LocalDataError>& r) {
  if (!r) return failure_text(r.error().display());
  return json_null();
}

Answer id_answer(const Result<std::int64_t, LocalDataError>& r) {
  if (!r) return failure_text(r.error().display());
  return Answer::json(std::to_string(*r));
}

template <class T, class Write>
Answer answer_of(const Result<T, LocalDataError>& r, Write write) {
  if (!r) return failure_text(r.error().display());
  return Answer::json(write(*r));
}

}  // namespace

// Every body reads its state, then its arguments in the order the page sends them, and fails
// with the first text that goes wrong before the store is touched. The store call is built as
// a named job and moved in (see store_commands.cpp: g++ 12 and temporary lambdas).

// --- Providers ---------------------------------------------------------------------------------

Task<Answer> provider_list(Invocation in) {
  TS_STATE(store, Client, "client");
  auto job = [store] { return ai::provider_list(*store); };
  auto list = co_await client::on_blocking_pool(std::move(job));
  co_return answer_of(list, ai::write_provider_list);
}

Task<Answer> create_provider(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_ARG(name, read_string_arg, "name");
  TS_ARG(config, read_object_arg, "config");
  TS_ARG(models, read_array_arg, "models");
  auto job = [store, name, config, models] { return ai::create_provider(*store, name, config, models); };
  co_return id_answer(co_await client::on_blocking_pool(std::move(job)));
}

Task<Answer> update_provider(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_ARG(id, read_id_arg, "id");
  TS_ARG(name, read_string_arg, "name");
  TS_ARG(config, read_object_arg, "config");
  TS_ARG(models, read_array_arg, "models");
  auto job = [store, id, name, config, models] { return ai::update_provider(*store, id, name, config, models); };
  co_return answer_of(co_await client::on_blocking_pool(std::move(job)));
}

Task<Answer> delete_provider(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_ARG(id, read_id_arg, "id");
  auto job = [store, id] { return ai::delete_provider(*store, id); };
  co_return answer_of(co_await client::on_blocking_pool(std::move(job)));
}

// --- Chats -------------------------------------------------------------------------------------

Task<Answer> chat_list(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_ARG(cid, read_string_arg, "cid");
  auto job = [store, cid] { return ai::chat_list(*store, cid); };
  auto list = co_await client::on_blocking_pool(std::move(job));
  co_return answer_of(list, ai::write_chat_list);
}

Task<Answer> create_chat(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_ARG(cid, read_string_arg, "cid");
  auto job = [store, cid] { return ai::create_chat(*store, cid); };
  co_return id_answer(co_await client::on_blocking_pool(std::move(job)));
}

Task<Answer> delete_chat(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_ARG(id, read_id_arg, "id");
  auto job = [store, id] { return ai::delete_chat(*store, id); };
  co_return answer_of(co_await client::on_blocking_pool(std::move(job)));
}

Task<Answer> delete_all_chats(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_ARG(cid, read_string_arg, "cid");
  auto job = [store, cid] { return ai::delete_all_chats(*store, cid); };
  auto created = co_await client::on_blocking_pool(std::move(job));
  co_return answer_of(created, [](const client::ChatItem& item) {
    std::string out;
    client::write_chat_item(item, out);
    return out;
  });
}

Task<Answer> get_chat_detail(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_ARG(id, read_id_arg, "id");
  auto job = [store, id] { return ai::get_chat_detail(*store, id); };
  auto detail = co_await client::on_blocking_pool(std::move(job));
  co_return answer_of(detail, ai::write_chat_detail);
}

Task<Answer> update_chat_name(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_ARG(id, read_id_arg, "id");
  TS_ARG(name, read_string_arg, "name");
  auto job = [store, id, name] { return ai::update_chat_name(*store, id, name); };
  co_return answer_of(co_await client::on_blocking_pool(std::move(job)));
}

Task<Answer> update_chat_config(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_ARG(id, read_id_arg, "id");
  TS_ARG(config, read_object_arg, "config");
  auto job = [store, id, config] { return ai::update_chat_config(*store, id, config); };
  co_return answer_of(co_await client::on_blocking_pool(std::move(job)));
}

Task<Answer> update_chat_messages(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_ARG(id, read_id_arg, "id");
  TS_ARG(messages, read_array_arg, "messages");
  auto job = [store, id, messages] { return ai::update_chat_messages(*store, id, messages); };
  co_return answer_of(co_await client::on_blocking_pool(std::move(job)));
}

// --- Agents ------------------------------------------------------------------------------------

Task<Answer> agent_list(Invocation in) {
  TS_STATE(store, Client, "client");
  auto job = [store] { return ai::agent_list(*store); };
  auto list = co_await client::on_blocking_pool(std::move(job));
  co_return answer_of(list, ai::write_agent_list);
}

Task<Answer> create_agent(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_ARG(name, read_string_arg, "name");
  TS_ARG(instructions, read_string_arg, "instructions");
  auto job = [store, name, instructions] { return ai::create_agent(*store, name, instructions); };
  co_return id_answer(co_await client::on_blocking_pool(std::move(job)));
}

Task<Answer> update_agent(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_ARG(id, read_id_arg, "id");
  TS_ARG(name, read_string_arg, "name");
  TS_ARG(instructions, read_string_arg, "instructions");
  auto job = [store, id, name, instructions] { return ai::update_agent(*store, id, name, instructions); };
  co_return answer_of(co_await client::on_blocking_pool(std::move(job)));
}

Task<Answer> delete_agent(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_ARG(id, read_id_arg, "id");
  auto job = [store, id] { return ai::delete_agent(*store, id); };
  co_return answer_of(co_await client::on_blocking_pool(std::move(job)));
}

// --- HTTP relay --------------------------------------------------------------------------------

Result<http::FetchRequest, std::string> read_fetch_request(const Invocation& in) {
  http::FetchRequest request;
  auto method = read_arg<http::FetchMethod>(in, "method");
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
  http::FetchLimits limits;
  auto response = co_await http::fetch(std::move(*request), std::move(limits));
  if (!response) co_return failure_text(response.error());
  co_return Answer::json(http::write_fetch_response(*response));
}

#undef TS_STATE
#undef TS_ARG

}  // namespace tessalune::app::commands
