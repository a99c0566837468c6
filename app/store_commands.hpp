#pragma once
// The local-store commands: saved connections, saved queries, run history, dashboard widgets,
// per-connection settings and passwords. Most are bound in the command table (dispatch.cpp)
// straight to the Client's calls; store calls block, so they run on the store's pool, and the
// password commands answer synchronously, as the pages expect.
#include <optional>
#include <string>
#include <vector>

#include "app/client/error.hpp"
#include "app/invocation.hpp"

namespace tessalune::client {
class Client;
struct SavedConnections;
struct QueryItemResult;
struct HistoryItemResult;
}  // namespace tessalune::client

namespace tessalune::app {

// Takes the answer memory limit from the settings (the empty connection id's
// "answer-memory-limit-mib"): at start, and again whenever the settings window saves it.
void load_answer_memory_limit(client::Client& store);
// Reads the server silence limit setting (core/silence.hpp) into the process.
void load_server_silence_limit(client::Client& store);

}  // namespace tessalune::app

namespace tessalune::app::commands {

// The local-store jobs the command table binds (dispatch.cpp) beside the Client's own calls,
// and the writers of their answers. Each runs on the store's pool.
std::string write_saved_connections(const client::SavedConnections& list);
std::string write_query_list(const std::vector<client::QueryItemResult>& list);
std::string write_history_list(const std::vector<client::HistoryItemResult>& list);
Result<void, client::LocalDataError> create_query_history(client::Client& store, const std::string& cid, const std::string& qid,
                                                          const std::string& content, const std::optional<std::string>& error);
// Saving or deleting a setting that takes effect at once (the answer memory limit, the server
// silence limit) loads it into the process too.
Result<void, client::LocalDataError> set_storage(client::Client& store, const std::string& cid, const std::string& key,
                                                 const std::string& value);
Result<void, client::LocalDataError> delete_storage(client::Client& store, const std::string& cid, const std::string& key);
// The dashboard's widgets as the page's JSON list.
Result<std::string, client::LocalDataError> widget_list(client::Client& store, const std::string& cid);

// Deletes the saved connection and closes its database and backup windows, forgetting their
// geometry first.
Task<Answer> delete_connection(Invocation in);

}  // namespace tessalune::app::commands
