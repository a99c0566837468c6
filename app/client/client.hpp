#pragma once
// The local application store: `data.db` in the application's configuration folder, holding
// saved connections (configurations sealed, see crypto.hpp), saved queries, query history,
// dashboard widgets, per-connection settings and the AI assistant's records.
//
// `Client` is the one handle the shell keeps for the life of the process. Every call blocks on
// SQLite (and, for the sealing key, on the Secret Service): command bodies run them on the
// store's own pool (blocking.hpp), never behind engine work. One lock serialises every use
// of the store's single connection, so the statements of one operation, and above all a
// transaction, never take in another operation's writes.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/client/error.hpp"
#include "config/connection.hpp"
#include "app/client/sqlite.hpp"
#include "app/client/utils.hpp"
#include "core/result.hpp"

namespace tessalune::client {

class SealingKey;

// A saved connection as the front end sees it; its configuration is in the clear.
struct ConnectionItemResult {
  std::string cid;
  std::string name;
  config::ConnectionConfig config;
  bool operator==(const ConnectionItemResult&) const = default;
};

// A saved connection whose sealed configuration does not open (its bytes were damaged, say):
// listed under its name with the reason, its row left exactly as stored until the user deletes
// it or saves a configuration anew over it.
struct UnreadableConnection {
  std::string cid;
  std::string name;
  std::string reason;  // what failed, never what the configuration holds
  bool operator==(const UnreadableConnection&) const = default;
};

// Every saved connection in list order: those that open, and those that do not.
struct SavedConnections {
  std::vector<ConnectionItemResult> items;
  std::vector<UnreadableConnection> unreadable;
};

// One entry of a connection's saved-query list.
struct QueryItemResult {
  std::string qid;
  std::string name;

  static constexpr std::array<FieldSpec, 2> fields{{{"qid", FieldType::Text}, {"name", FieldType::Text}}};
  static QueryItemResult from_fields(std::span<FieldValue> values);
  bool operator==(const QueryItemResult&) const = default;
};

// One recorded run of a saved query.
struct HistoryItemResult {
  std::string hid;
  std::string content;
  std::optional<std::string> error;  // none for a run without error
  std::int64_t created_at = 0;       // Unix milliseconds

  static constexpr std::array<FieldSpec, 4> fields{{{"hid", FieldType::Text},
                                                    {"content", FieldType::Text},
                                                    {"error", FieldType::OptionalText},
                                                    {"created_at", FieldType::Integer}}};
  static HistoryItemResult from_fields(std::span<FieldValue> values);
  bool operator==(const HistoryItemResult&) const = default;
};

// The answer records' JSON forms, members in the order the front end expects:
//   ConnectionItemResult  {"cid":..,"name":..,"config":{..}}
//   QueryItemResult       {"qid":..,"name":..}
//   HistoryItemResult     {"hid":..,"content":..,"error":..|null,"createdAt":..}
const json::Kind& json_kind(const ConnectionItemResult*);
const json::Kind& json_kind(const QueryItemResult*);
const json::Kind& json_kind(const HistoryItemResult*);
// Each record's compact JSON, appended to `out`.
void write_connection_item(const ConnectionItemResult& item, std::string& out);
void write_query_item(const QueryItemResult& item, std::string& out);
void write_history_item(const HistoryItemResult& item, std::string& out);
// {"cid":..,"name":..,"unreadable":"{reason}"}: the list's entry of a connection that does not open.
void write_unreadable_connection(const UnreadableConnection& item, std::string& out);

// A list of records as one JSON array, each written by `write`.
template <class T, class Write>
std::string write_json_array(std::span<const T> items, Write write) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    write(items[i], out);
  }
  out += ']';
  return out;
}

// The per-connection setting (of no connection, cid "") that holds the key file's path once the
// sealing key was made in a file for want of a Secret Service; the connection list shows it
// once and removes it.
inline constexpr std::string_view sealing_key_file_notice_key = "sealing-key-file-notice";

// The file name of the local store inside the configuration folder.
inline constexpr const char* store_file_name = "data.db";

class Client {
  struct State;

 public:
  // Opens (creating when missing) `data.db` in `folder`, which must exist, and runs the schema
  // script. The engine's failure comes back as Database; the file is left as it was.
  [[nodiscard]] static Result<Client, LocalDataError> open(const std::filesystem::path& folder);

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // Exclusive use of the store's connection for as long as the Access lives: for the store
  // users outside this component (the AI assistant's records) that run statements of their own,
  // transactions included. No other Client operation may be called while it lives: they wait
  // for the same lock.
  class Access {
   public:
    Connection& connection() noexcept;
    // The store's sealing key, as the saved connections are sealed with (crypto.hpp): found
    // on first use, Crypto when it cannot be had or does not fit the store.
    [[nodiscard]] Result<const SealingKey*, LocalDataError> sealing_key();

   private:
    friend class Client;
    Access(std::unique_lock<std::mutex> lock, State& state) : lock_(std::move(lock)), state_(&state) {}
    std::unique_lock<std::mutex> lock_;
    State* state_;
  };
  [[nodiscard]] Access access();

  // --- Saved connections -------------------------------------------------------------------

  // Every saved connection in list order, configurations opened; a row whose configuration does
  // not open is in `unreadable` with the reason, and its stored bytes are not touched. A sealing
  // key that cannot be had fails the whole list with Crypto rather than hiding rows.
  [[nodiscard]] Result<SavedConnections, LocalDataError> saved_connections();
  // The connections of saved_connections() that open.
  [[nodiscard]] Result<std::vector<ConnectionItemResult>, LocalDataError> list_connections();
  // Seals the configuration and adds the row last in the list; gives the new cid.
  [[nodiscard]] Result<std::string, LocalDataError> insert_connection(std::string_view name,
                                                                      const config::ConnectionConfig& config);
  // Replaces name and sealed configuration; the position stays; an unknown cid changes nothing.
  [[nodiscard]] Result<void, LocalDataError> update_connection(std::string_view cid, std::string_view name,
                                                               const config::ConnectionConfig& config);
  // Gives the listed connections the positions 1, 2, 3, ... in list order (the first
  // occurrence of a repeated id counts); others keep theirs. An empty list changes nothing.
  [[nodiscard]] Result<void, LocalDataError> connection_sort(std::span<const std::string> cids);
  // Removes the connection and its history, saved queries, widgets, chats and settings, all in
  // one transaction: on any failure nothing is removed.
  [[nodiscard]] Result<void, LocalDataError> delete_connection(std::string_view cid);

  // --- Saved queries -----------------------------------------------------------------------

  [[nodiscard]] Result<std::string, LocalDataError> insert_query(std::string_view cid, std::string_view name,
                                                                 std::string_view content);
  // Newest first.
  [[nodiscard]] Result<std::vector<QueryItemResult>, LocalDataError> query_list(std::string_view cid);
  [[nodiscard]] Result<void, LocalDataError> rename_query(std::string_view qid, std::string_view name);
  // No such query: Database "Query returned no rows".
  [[nodiscard]] Result<std::string, LocalDataError> read_query_content(std::string_view qid);
  [[nodiscard]] Result<void, LocalDataError> update_query(std::string_view qid, std::string_view content);
  // A copy named "{name} Copy"; an unknown qid copies nothing.
  [[nodiscard]] Result<void, LocalDataError> duplicate_query(std::string_view qid);
  // Deletes the query's history, then the query.
  [[nodiscard]] Result<void, LocalDataError> delete_query(std::string_view qid);
  // Writes the saved text to `path`, byte for byte: into a part file beside it that replaces the
  // file at `path` (keeping its mode) only once complete, so a failed write leaves it as it was.
  [[nodiscard]] Result<void, LocalDataError> export_query(std::string_view qid, const std::filesystem::path& path);
  // Reads the UTF-8 file at `path` and stores it as a new saved query named after the file.
  [[nodiscard]] Result<void, LocalDataError> import_query(std::string_view cid, const std::filesystem::path& path);

  // --- Query history -----------------------------------------------------------------------

  [[nodiscard]] Result<void, LocalDataError> create_query_history(std::string_view cid, std::string_view qid,
                                                                  std::string_view content,
                                                                  std::optional<std::string_view> error);
  // One page, newest first: `limit` runs (at most 500; none for a limit below 1) from offset
  // limit × (page − 1), a page below 1 counting as the first. Read through the index on qid.
  [[nodiscard]] Result<std::vector<HistoryItemResult>, LocalDataError> query_history_list(std::string_view qid, std::int32_t page,
                                                                                          std::int32_t limit);
  [[nodiscard]] Result<void, LocalDataError> delete_query_history(std::string_view qid);

  // --- Per-connection settings -------------------------------------------------------------

  // `value` is JSON text, stored as it is; text that is not JSON is refused by the table.
  [[nodiscard]] Result<void, LocalDataError> set_storage(std::string_view cid, std::string_view key, std::string_view value);
  // The stored text, or "null" when there is none.
  [[nodiscard]] Result<std::string, LocalDataError> get_storage(std::string_view cid, std::string_view key);
  [[nodiscard]] Result<void, LocalDataError> delete_storage(std::string_view cid, std::string_view key);

 private:
  explicit Client(std::unique_ptr<State> state) noexcept;
  std::unique_ptr<State> state_;
};

// Opens the store in the configuration folder (start-up runs it once).
[[nodiscard]] inline Result<Client, LocalDataError> open_local_store(const std::filesystem::path& folder) {
  return Client::open(folder);
}

// The name a file imported from `path` is saved under: its last component, or
// "Unknown file name" when the path ends in a root, "." or "..".
std::string imported_query_name(const std::filesystem::path& path);

}  // namespace tessalune::client
