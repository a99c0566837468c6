#pragma once
// The AI assistant's records in the local store: providers (model services), chats of a saved
// connection, and agents (named instruction texts). The front end composes every JSON column;
// this side stores it as compact JSON, object members sorted by key at every depth, and hands
// it back as JSON values. Ids are integers the store assigns and never hands out twice.
//
// Every call blocks on SQLite: command bodies run them on the blocking pool. Each operation
// holds the store's connection for all of its statements. Update and delete of an id that
// names no row change nothing and succeed.
//
// A provider's config holds its API key. It is stored sealed under the store's sealing key, as
// the saved connections are; rows an earlier build stored in the clear are read as they are
// and sealed in place. No error text made here quotes a stored or given JSON string, so a key
// never reaches a page's error message or a log.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/client/error.hpp"
#include "app/client/utils.hpp"
#include "core/result.hpp"
#include "json/value.hpp"

namespace tessalune::client {
class Client;
}

namespace tessalune::ai {

using client::ChatItem;
using client::LocalDataError;

struct ProviderRecord {
  std::int64_t id = 0;
  std::string name;
  json::Value config;  // an object
  json::Value models;  // an array
};

struct AgentRecord {
  std::int64_t id = 0;
  std::string name;
  std::string instructions;
};

// One chat's content as it is opened.
struct ChatDetail {
  json::Value config;    // an object
  json::Value messages;  // an array
};

// --- Providers ---------------------------------------------------------------------------------

// Every provider, ascending id. A stored config or model list that is not an object or array
// fails the whole list with DeserializeJson, a sealed config that does not open with Crypto;
// no row is skipped. Rows stored in the clear by an earlier build are sealed once read, when
// the sealing key can be had (the list is given either way).
[[nodiscard]] Result<std::vector<ProviderRecord>, LocalDataError> provider_list(client::Client& store);
// Gives the new provider's id. The config is sealed: Crypto when the sealing key cannot be had.
[[nodiscard]] Result<std::int64_t, LocalDataError> create_provider(client::Client& store, std::string_view name,
                                                                   const json::Value& config, const json::Value& models);
// Replaces name, config and models together.
[[nodiscard]] Result<void, LocalDataError> update_provider(client::Client& store, std::int64_t id, std::string_view name,
                                                           const json::Value& config, const json::Value& models);
[[nodiscard]] Result<void, LocalDataError> delete_provider(client::Client& store, std::int64_t id);
// Seals every provider config an earlier build stored in the clear (start-up runs it; without
// such rows the sealing key is not asked for). Crypto when the key cannot be had: the rows
// stay as they are, still readable.
[[nodiscard]] Result<void, LocalDataError> seal_clear_providers(client::Client& store);

// --- Chats -------------------------------------------------------------------------------------

// The connection's chats, newest-created first, at most 1000; never their JSON columns.
[[nodiscard]] Result<std::vector<ChatItem>, LocalDataError> chat_list(client::Client& store, std::string_view cid);
// A new empty chat of the connection, with the config of its most recently opened chat ('{}'
// when it has none); gives its id.
[[nodiscard]] Result<std::int64_t, LocalDataError> create_chat(client::Client& store, std::string_view cid);
[[nodiscard]] Result<void, LocalDataError> delete_chat(client::Client& store, std::int64_t id);
// Replaces every chat of the connection by one new empty chat that keeps the config of the
// most recently opened one, and gives that chat. One transaction: on any failure the old chats
// are all still there and no new one was made.
[[nodiscard]] Result<ChatItem, LocalDataError> delete_all_chats(client::Client& store, std::string_view cid);
// Stamps the chat as opened now, then gives its config and messages. No such chat: Database
// "Query returned no rows".
[[nodiscard]] Result<ChatDetail, LocalDataError> get_chat_detail(client::Client& store, std::int64_t id);
[[nodiscard]] Result<void, LocalDataError> update_chat_name(client::Client& store, std::int64_t id, std::string_view name);
[[nodiscard]] Result<void, LocalDataError> update_chat_config(client::Client& store, std::int64_t id, const json::Value& config);
// Stores the whole message list and stamps the chat's last message time.
[[nodiscard]] Result<void, LocalDataError> update_chat_messages(client::Client& store, std::int64_t id,
                                                                const json::Value& messages);

// --- Agents ------------------------------------------------------------------------------------

// Every agent, ascending id; never their config.
[[nodiscard]] Result<std::vector<AgentRecord>, LocalDataError> agent_list(client::Client& store);
[[nodiscard]] Result<std::int64_t, LocalDataError> create_agent(client::Client& store, std::string_view name,
                                                                std::string_view instructions);
// Replaces name and instructions; the config stays.
[[nodiscard]] Result<void, LocalDataError> update_agent(client::Client& store, std::int64_t id, std::string_view name,
                                                        std::string_view instructions);
[[nodiscard]] Result<void, LocalDataError> delete_agent(client::Client& store, std::int64_t id);

// --- Answers -----------------------------------------------------------------------------------

// Compact JSON, members in this order:
//   ProviderRecord  {"id":..,"name":..,"config":{..},"models":[..]}
//   AgentRecord     {"id":..,"name":..,"instructions":..}
//   ChatDetail      {"config":{..},"messages":[..]}
// Chat items are written by the store's own writer (client::write_chat_item).
[[nodiscard]] std::string write_provider_list(const std::vector<ProviderRecord>& list);
[[nodiscard]] std::string write_agent_list(const std::vector<AgentRecord>& list);
[[nodiscard]] std::string write_chat_list(const std::vector<ChatItem>& list);
[[nodiscard]] std::string write_chat_detail(const ChatDetail& detail);

// What a JSON reader's message names as found, without the content of any string: "string",
// "map", "sequence", "null", "integer `1`", ... Argument and stored-JSON errors of the AI
// records use it, since the string may be an API key.
[[nodiscard]] std::string found_kind(const json::Value& value);

}  // namespace tessalune::ai
