#pragma once
// The AI assistant's commands: its providers, chats and agents in the local store, and
// `fetch`, the HTTP request a page has the native side make. Store calls block, so each runs on
// the store's pool.
#include <string>
#include <string_view>

#include "app/invocation.hpp"
#include "app/relay/fetch.hpp"
#include "json/value.hpp"

namespace tessalune::client {
struct ChatItem;
}

namespace tessalune::app::commands {

// The providers', chats' and agents' commands are bound in the command table (dispatch.cpp)
// straight to their store calls (app/ai/records.hpp); these read and write what they need.

// A JSON object (a provider's or chat's settings) or array (models, messages) argument. A value
// of the wrong kind is named by its kind alone: a provider's settings hold its API key.
Result<json::Value, std::string> read_object_arg(const Invocation& in, std::string_view key);
Result<json::Value, std::string> read_array_arg(const Invocation& in, std::string_view key);

// The chat that "delete all chats" leaves in place of the deleted ones, as the page reads it.
std::string write_created_chat(const client::ChatItem& item);

// The request of `fetch` and `fetch_stream`: "method", "url", "headers", "body", in this
// order, each failure the argument error of its key (header values are never quoted).
Result<relay::FetchRequest, std::string> read_fetch_request(const Invocation& in);
Task<Answer> fetch(Invocation in);

}  // namespace tessalune::app::commands
