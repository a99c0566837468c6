#include "app/client/client.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <unordered_set>
#include <utility>

#include "app/client/crypto.hpp"
#include "app/client/store_checks.hpp"
#include "core/c_text.hpp"
#include "core/part_file.hpp"
#include "core/utf8.hpp"
#include "json/declare.hpp"
#include "json/writer.hpp"

namespace tessalune::client {

namespace {

// Run at every start: each statement only creates what is missing, so this is the store's
// whole migration. Existing tables are never altered. The comment lines date the groups.
constexpr std::string_view schema_script = R"sql(
-- 2024-03-01 10:00:00
CREATE TABLE IF NOT EXISTS "connection" (
  cid TEXT NOT NULL PRIMARY KEY,
  name TEXT NOT NULL,
  config BLOB NOT NULL,
  sort INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS "query" (
  qid TEXT NOT NULL PRIMARY KEY,
  cid TEXT NOT NULL,
  name TEXT NOT NULL,
  content TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS "history" (
  hid TEXT NOT NULL PRIMARY KEY,
  cid TEXT NOT NULL,
  qid TEXT NOT NULL,
  content TEXT NOT NULL,
  error TEXT,
  created_at INTEGER NOT NULL
);
-- 2024-06-15 09:30:00
CREATE TABLE IF NOT EXISTS "dashboard" (
  wid TEXT NOT NULL PRIMARY KEY,
  cid TEXT NOT NULL,
  width INTEGER NOT NULL,
  height INTEGER NOT NULL,
  x INTEGER NOT NULL,
  y INTEGER NOT NULL,
  config TEXT NOT NULL
);
-- 2024-09-02 14:00:00
CREATE TABLE IF NOT EXISTS "storage" (
  cid TEXT NOT NULL,
  key TEXT NOT NULL,
  value TEXT NOT NULL CHECK (JSON_VALID(value)),
  PRIMARY KEY(cid, key)
);
-- 2025-01-20 16:45:00
CREATE TABLE IF NOT EXISTS "provider" (
  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  config TEXT NOT NULL CHECK (JSON_VALID(config)),
  models TEXT NOT NULL CHECK (JSON_VALID(models))
) STRICT;
CREATE TABLE IF NOT EXISTS "chat" (
  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  cid TEXT NOT NULL,
  name TEXT NOT NULL,
  config TEXT NOT NULL CHECK (JSON_VALID(config)),
  messages TEXT NOT NULL CHECK (JSON_VALID(messages)),
  last_message_at INTEGER NOT NULL DEFAULT (unixepoch('subsec') * 1000),
  last_accessed_at INTEGER NOT NULL DEFAULT (unixepoch('subsec') * 1000)
) STRICT;
CREATE INDEX IF NOT EXISTS "chat_idx" ON "chat" (cid, id);
CREATE TABLE IF NOT EXISTS "agent" (
  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  instructions TEXT NOT NULL,
  config TEXT NOT NULL CHECK (JSON_VALID(config))
) STRICT;
-- 2026-12-19 12:00:00
CREATE INDEX IF NOT EXISTS "history_qid_idx" ON "history" (qid, created_at);
)sql";

// Runs one history page holds at most: a page is what a list shows at once, and a larger ask
// (or a negative one, which the engine reads as no limit) would read a query's whole history.
constexpr std::int32_t max_history_page = 500;

// Bound parameters one statement may carry, well below the engine's limit of 32766.
constexpr std::size_t max_sort_ids_per_statement = 10000;

// The row of `connection` as read before its configuration is opened.
struct ConnectionRow {
  std::string cid;
  std::string name;
  std::vector<std::uint8_t> config;

  static constexpr std::array<FieldSpec, 3> fields{
      {{"cid", FieldType::Text}, {"name", FieldType::Text}, {"config", FieldType::Blob}}};
  static ConnectionRow from_fields(std::span<FieldValue> values) {
    return {std::move(std::get<std::string>(values[0])), std::move(std::get<std::string>(values[1])),
            std::move(std::get<std::vector<std::uint8_t>>(values[2]))};
  }
};

LocalDataError db_error(const SqliteError& error) { return LocalDataError::database(error); }

std::string os_error_text(int code) { return std::strerror(code); }

// A tiny owner of a file descriptor, closed on every path.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Result<std::string, LocalDataError> read_whole_file(const std::filesystem::path& path) {
  if (auto refused = core::nul_refusal("the path", path.native())) return Unexpected(LocalDataError::io(*refused));
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return Unexpected(LocalDataError::io(os_error_text(errno)));
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Unexpected(LocalDataError::io(os_error_text(errno)));
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  if (!core::is_valid_utf8(bytes)) return Unexpected(LocalDataError::io("stream did not contain valid UTF-8"));
  return bytes;
}

// A part file beside the target, renamed over it once complete (core/part_file.hpp): a kill or
// a failed write leaves the user's previous file as it was.
Result<void, LocalDataError> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  if (auto refused = core::nul_refusal("the path", path.native())) return Unexpected(LocalDataError::io(*refused));
  auto file = core::PartFile::create(path);
  if (!file) return Unexpected(LocalDataError::io(os_error_text(file.error())));
  if (auto written = file->write(bytes); !written) return Unexpected(LocalDataError::io(os_error_text(written.error())));
  if (auto done = file->commit(); !done) return Unexpected(LocalDataError::io(os_error_text(done.error())));
  return {};
}

}  // namespace

QueryItemResult QueryItemResult::from_fields(std::span<FieldValue> values) {
  return {std::move(std::get<std::string>(values[0])), std::move(std::get<std::string>(values[1]))};
}

HistoryItemResult HistoryItemResult::from_fields(std::span<FieldValue> values) {
  HistoryItemResult item;
  item.hid = std::move(std::get<std::string>(values[0]));
  item.content = std::move(std::get<std::string>(values[1]));
  if (auto* error = std::get_if<std::string>(&values[2])) item.error = std::move(*error);
  item.created_at = std::get<std::int64_t>(values[3]);
  return item;
}

const json::Kind& json_kind(const ConnectionItemResult*) {
  using R = ConnectionItemResult;
  static const json::RecordKind k("ConnectionItemResult",
                                  {json::field<&R::cid>("cid", json::Presence::required, "the saved connection's id"),
                                   json::field<&R::name>("name", json::Presence::required, "its name in the list"),
                                   json::field<&R::config>("config", json::Presence::required, "its configuration, opened")});
  return k.kind();
}

const json::Kind& json_kind(const QueryItemResult*) {
  using R = QueryItemResult;
  static const json::RecordKind k("QueryItemResult",
                                  {json::field<&R::qid>("qid", json::Presence::required, "the saved query's id"),
                                   json::field<&R::name>("name", json::Presence::required, "its name in the list")});
  return k.kind();
}

const json::Kind& json_kind(const HistoryItemResult*) {
  using R = HistoryItemResult;
  static const json::RecordKind k(
      "HistoryItemResult",
      {json::field<&R::hid>("hid", json::Presence::required, "the run's id"),
       json::field<&R::content>("content", json::Presence::required, "the text that ran"),
       json::field<&R::error>("error", json::Presence::optional, "what failed; null for a run without error"),
       json::field<&R::created_at>("createdAt", json::Presence::required, "when it ran, in Unix milliseconds")});
  return k.kind();
}

void write_connection_item(const ConnectionItemResult& item, std::string& out) {
  json::write(out, json::kind_of<ConnectionItemResult>(), &item);
}

void write_query_item(const QueryItemResult& item, std::string& out) {
  json::write(out, json::kind_of<QueryItemResult>(), &item);
}

void write_history_item(const HistoryItemResult& item, std::string& out) {
  json::write(out, json::kind_of<HistoryItemResult>(), &item);
}

void write_unreadable_connection(const UnreadableConnection& item, std::string& out) {
  json::Writer w(out);
  w.begin_object();
  w.key("cid");
  w.string(item.cid);
  w.key("name");
  w.string(item.name);
  w.key("unreadable");
  w.string(item.reason);
  w.end_object();
}

std::string imported_query_name(const std::filesystem::path& path) {
  // "dir/" names the folder dir: trailing separators do not make an empty last component.
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const std::filesystem::path last = std::filesystem::path(text).filename();
  if (last.empty() || last == "." || last == ".." || last == "/") return "Unknown file name";
  return last.native();
}

struct Client::State {
  std::mutex mutex;
  Connection connection;
  std::filesystem::path folder;  // the configuration folder, where a key file is kept
  // The sealing key once it was found; it does not change while the program runs.
  std::optional<SealingKey> key;

  State(Connection c, std::filesystem::path f) : connection(std::move(c)), folder(std::move(f)) {}

  // The sealing key, found (or, for a store with nothing sealed, made) on first use. Called with
  // the lock held.
  Result<const SealingKey*, LocalDataError> sealing_key() {
    if (key) return &*key;
    // A saved connection or the key check of an earlier key means something was sealed: no new
    // key may be made then. The key check's table exists only once a key was confirmed.
    auto has_rows = connection.prepare(
        "SELECT EXISTS (SELECT 1 FROM connection) OR EXISTS (SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = "
        "'sealing_check')");
    if (!has_rows) return Unexpected(db_error(has_rows.error()));
    auto row = query_local_rows(*has_rows);
    if (!row) return Unexpected(row.error());
    const bool store_has_sealed = has_rows->column_int(0) != 0;
    auto loaded = load_sealing_key(store_has_sealed, folder);
    if (!loaded) return Unexpected(LocalDataError::from(std::move(loaded.error())));
    // A key that fits none of the store is refused, every time, before anything is sealed.
    if (auto fits = confirm_sealing_key(connection, loaded->key); !fits) return Unexpected(fits.error());
    if (loaded->origin == KeyOrigin::NewKeyFile) {
      // The connection list says so once: the passwords are then only as safe as that file.
      // The notice names the file, never the key.
      std::string value;
      json::append_escaped(value, (folder / sealing_key_file_name).native());
      const Param params[] = {std::string_view(sealing_key_file_notice_key), std::string_view(value)};
      auto noted = run("INSERT OR REPLACE INTO storage (cid, key, value) VALUES ('', ?1, ?2)", params);
      if (!noted)
        std::fprintf(stderr, "tessalune: the sealing key file notice could not be kept: %s\n", noted.error().display().c_str());
    }
    key.emplace(std::move(loaded->key));
    return &*key;
  }

  Result<void, LocalDataError> run(std::string_view sql, std::span<const Param> params) {
    auto done = connection.execute(sql, params);
    if (!done) return Unexpected(db_error(done.error()));
    return {};
  }
};

Client::Client(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Result<Client, LocalDataError> Client::open(const std::filesystem::path& folder) {
  const auto path = folder / store_file_name;
  // The store holds the history, the saved queries and the providers' keys: the user's alone.
  // The engine gives its -wal, -shm and -journal files the mode of the store file.
  if (const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600); fd >= 0) {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 07777) != 0600)
      ::fchmod(fd, 0600);
    ::close(fd);
  }
  auto connection = Connection::open(path.string());
  if (!connection) return Unexpected(db_error(connection.error()));
  if (auto intact = check_store_intact(*connection); !intact) return Unexpected(intact.error());
  auto script = connection->execute_batch(schema_script);
  if (!script) return Unexpected(db_error(script.error()));
  // Content that is deleted or replaced is overwritten in the file, not left in free space:
  // a provider's key stored in the clear by an earlier build is gone once it was sealed.
  if (auto erased = connection->execute_batch("PRAGMA secure_delete = ON"); !erased) return Unexpected(db_error(erased.error()));
  return Client(std::make_unique<State>(std::move(*connection), folder));
}

Client::Access Client::access() { return Access(std::unique_lock(state_->mutex), *state_); }

Connection& Client::Access::connection() noexcept { return state_->connection; }

Result<const SealingKey*, LocalDataError> Client::Access::sealing_key() { return state_->sealing_key(); }

// --- Saved connections -----------------------------------------------------------------------

Result<std::vector<ConnectionItemResult>, LocalDataError> Client::list_connections() {
  auto saved = saved_connections();
  if (!saved) return Unexpected(std::move(saved.error()));
  return std::move(saved->items);
}

Result<SavedConnections, LocalDataError> Client::saved_connections() {
  std::lock_guard lock(state_->mutex);
  auto statement = state_->connection.prepare("SELECT cid, name, config FROM connection ORDER BY sort");
  if (!statement) return Unexpected(db_error(statement.error()));
  auto rows = rows_to_records<ConnectionRow>(*statement);
  if (!rows) return Unexpected(rows.error());

  SavedConnections saved;
  if (rows->empty()) return saved;
  auto key = state_->sealing_key();
  if (!key) return Unexpected(key.error());
  saved.items.reserve(rows->size());
  for (ConnectionRow& row : *rows) {
    auto config = open_connection_config(**key, std::move(row.config));
    if (!config) {
      // Listed, so that the user does not take it for deleted; the row stays as stored. The
      // reason is the redacted one: a fault of the text may sit in a password.
      saved.unreadable.push_back({std::move(row.cid), std::move(row.name), config.error().log_display()});
      continue;
    }
    saved.items.push_back({std::move(row.cid), std::move(row.name), std::move(*config)});
  }
  return saved;
}

Result<std::string, LocalDataError> Client::insert_connection(std::string_view name, const config::ConnectionConfig& config) {
  std::lock_guard lock(state_->mutex);
  auto key = state_->sealing_key();
  if (!key) return Unexpected(key.error());
  auto blob = seal_connection_config(**key, config);
  if (!blob) return Unexpected(LocalDataError::from(std::move(blob.error())));
  std::string cid = new_id();
  const Param params[] = {std::string_view(cid), name, std::span<const std::uint8_t>(*blob)};
  auto done = state_->run(
      "INSERT INTO connection (cid, name, config, sort) VALUES (?1, ?2, ?3, (SELECT COALESCE(MAX(sort), 0) + 1 FROM "
      "connection))",
      params);
  if (!done) return Unexpected(done.error());
  return cid;
}

Result<void, LocalDataError> Client::update_connection(std::string_view cid, std::string_view name,
                                                       const config::ConnectionConfig& config) {
  std::lock_guard lock(state_->mutex);
  auto key = state_->sealing_key();
  if (!key) return Unexpected(key.error());
  auto blob = seal_connection_config(**key, config);
  if (!blob) return Unexpected(LocalDataError::from(std::move(blob.error())));
  const Param params[] = {name, std::span<const std::uint8_t>(*blob), cid};
  return state_->run("UPDATE connection SET name = ?1, config = ?2 WHERE cid = ?3", params);
}

Result<void, LocalDataError> Client::connection_sort(std::span<const std::string> cids) {
  // A repeated id keeps the position of its first occurrence; dropping the later ones first
  // lets a long list be split into statements that never undo each other.
  std::vector<std::pair<std::string_view, std::size_t>> positions;
  std::unordered_set<std::string_view> seen;
  for (std::size_t i = 0; i < cids.size(); ++i) {
    if (seen.insert(cids[i]).second) positions.emplace_back(cids[i], i + 1);
  }
  if (positions.empty()) return {};

  std::lock_guard lock(state_->mutex);
  Connection& connection = state_->connection;
  std::optional<Transaction> transaction;
  if (positions.size() > max_sort_ids_per_statement) {
    auto begun = Transaction::begin(connection);
    if (!begun) return Unexpected(db_error(begun.error()));
    transaction.emplace(std::move(*begun));
  }
  for (std::size_t start = 0; start < positions.size(); start += max_sort_ids_per_statement) {
    const std::size_t end = std::min(positions.size(), start + max_sort_ids_per_statement);
    // Ids travel as bound parameters; only the generated positions stand in the text.
    std::string sql = "UPDATE connection SET sort = CASE";
    std::vector<Param> params;
    params.reserve(end - start);
    for (std::size_t i = start; i < end; ++i) {
      fmt::format_to(std::back_inserter(sql), " WHEN cid = ?{} THEN {}", i - start + 1, positions[i].second);
      params.emplace_back(positions[i].first);
    }
    sql += " ELSE sort END";
    auto done = state_->run(sql, params);
    if (!done) return Unexpected(done.error());
  }
  if (transaction) {
    auto committed = transaction->commit();
    if (!committed) return Unexpected(db_error(committed.error()));
  }
  return {};
}

Result<void, LocalDataError> Client::delete_connection(std::string_view cid) {
  static constexpr std::string_view statements[] = {
      "DELETE FROM history WHERE cid = ?1", "DELETE FROM query WHERE cid = ?1",      "DELETE FROM dashboard WHERE cid = ?1",
      "DELETE FROM chat WHERE cid = ?1",    "DELETE FROM connection WHERE cid = ?1", "DELETE FROM storage WHERE cid = ?1",
  };
  std::lock_guard lock(state_->mutex);
  auto transaction = Transaction::begin(state_->connection);
  if (!transaction) return Unexpected(db_error(transaction.error()));
  const Param params[] = {cid};
  for (std::string_view sql : statements) {
    auto done = state_->run(sql, params);
    if (!done) return Unexpected(done.error());  // the transaction rolls back as it goes
  }
  auto committed = transaction->commit();
  if (!committed) return Unexpected(db_error(committed.error()));
  return {};
}

// --- Saved queries ---------------------------------------------------------------------------

Result<std::string, LocalDataError> Client::insert_query(std::string_view cid, std::string_view name, std::string_view content) {
  std::string qid = new_id();
  const Param params[] = {std::string_view(qid), cid, name, content, now_millis()};
  std::lock_guard lock(state_->mutex);
  auto done = state_->run("INSERT INTO query (qid, cid, name, content, created_at) VALUES (?1, ?2, ?3, ?4, ?5)", params);
  if (!done) return Unexpected(done.error());
  return qid;
}

Result<std::vector<QueryItemResult>, LocalDataError> Client::query_list(std::string_view cid) {
  const Param params[] = {cid};
  std::lock_guard lock(state_->mutex);
  auto statement = state_->connection.prepare("SELECT qid, name FROM query WHERE cid = ?1 ORDER BY created_at DESC", params);
  if (!statement) return Unexpected(db_error(statement.error()));
  return rows_to_records<QueryItemResult>(*statement);
}

Result<void, LocalDataError> Client::rename_query(std::string_view qid, std::string_view name) {
  const Param params[] = {name, qid};
  std::lock_guard lock(state_->mutex);
  return state_->run("UPDATE query SET name = ?1 WHERE qid = ?2", params);
}

Result<std::string, LocalDataError> Client::read_query_content(std::string_view qid) {
  const Param params[] = {qid};
  std::lock_guard lock(state_->mutex);
  auto statement = state_->connection.prepare("SELECT content FROM query WHERE qid = ?1", params);
  if (!statement) return Unexpected(db_error(statement.error()));
  auto row = query_local_rows(*statement);
  if (!row) return Unexpected(row.error());
  if (statement->column_class(0) == ValueClass::Null) return Unexpected(db_error(SqliteError::null_value()));
  return statement->column_text(0);
}

Result<void, LocalDataError> Client::update_query(std::string_view qid, std::string_view content) {
  const Param params[] = {content, qid};
  std::lock_guard lock(state_->mutex);
  return state_->run("UPDATE query SET content = ?1 WHERE qid = ?2", params);
}

Result<void, LocalDataError> Client::duplicate_query(std::string_view qid) {
  const std::string copy_id = new_id();
  const Param params[] = {std::string_view(copy_id), now_millis(), qid};
  std::lock_guard lock(state_->mutex);
  return state_->run(
      "INSERT INTO query (qid, cid, name, content, created_at)\n"
      "SELECT ?1, cid, CONCAT(name, ' Copy'), content, ?2 FROM query WHERE qid = ?3",
      params);
}

Result<void, LocalDataError> Client::delete_query(std::string_view qid) {
  const Param params[] = {qid};
  std::lock_guard lock(state_->mutex);
  auto history = state_->run("DELETE FROM history WHERE qid = ?1", params);
  if (!history) return history;
  return state_->run("DELETE FROM query WHERE qid = ?1", params);
}

Result<void, LocalDataError> Client::export_query(std::string_view qid, const std::filesystem::path& path) {
  auto content = read_query_content(qid);
  if (!content) return Unexpected(content.error());
  // The text as it was read: a change made while the file is written is not in it.
  return write_whole_file(path, *content);
}

Result<void, LocalDataError> Client::import_query(std::string_view cid, const std::filesystem::path& path) {
  auto content = read_whole_file(path);
  if (!content) return Unexpected(content.error());
  auto qid = insert_query(cid, imported_query_name(path), *content);
  if (!qid) return Unexpected(qid.error());
  return {};
}

// --- Query history ---------------------------------------------------------------------------

Result<void, LocalDataError> Client::create_query_history(std::string_view cid, std::string_view qid, std::string_view content,
                                                          std::optional<std::string_view> error) {
  const std::string hid = new_id();
  const Param error_param = error ? Param(*error) : Param(nullptr);
  const Param params[] = {std::string_view(hid), cid, qid, content, error_param, now_millis()};
  std::lock_guard lock(state_->mutex);
  return state_->run("INSERT INTO history (hid, cid, qid, content, error, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)", params);
}

Result<std::vector<HistoryItemResult>, LocalDataError> Client::query_history_list(std::string_view qid, std::int32_t page,
                                                                                  std::int32_t limit) {
  limit = std::clamp(limit, std::int32_t{0}, max_history_page);
  if (limit == 0) return std::vector<HistoryItemResult>{};
  // Pages count from 1; both factors are 32-bit, so the product fits in 64 bits.
  const std::int64_t offset = static_cast<std::int64_t>(limit) * (std::max<std::int64_t>(page, 1) - 1);
  const Param params[] = {qid, static_cast<std::int64_t>(limit), offset};
  std::lock_guard lock(state_->mutex);
  auto statement = state_->connection.prepare(
      "SELECT hid, content, error, created_at FROM history WHERE qid = ?1 ORDER BY created_at DESC LIMIT ?2 OFFSET ?3", params);
  if (!statement) return Unexpected(db_error(statement.error()));
  return rows_to_records<HistoryItemResult>(*statement);
}

Result<void, LocalDataError> Client::delete_query_history(std::string_view qid) {
  const Param params[] = {qid};
  std::lock_guard lock(state_->mutex);
  return state_->run("DELETE FROM history WHERE qid = ?1", params);
}

// --- Per-connection settings -----------------------------------------------------------------

Result<void, LocalDataError> Client::set_storage(std::string_view cid, std::string_view key, std::string_view value) {
  const Param params[] = {cid, key, value};
  std::lock_guard lock(state_->mutex);
  return state_->run("INSERT OR REPLACE INTO storage (cid, key, value) VALUES (?1, ?2, ?3)", params);
}

Result<std::string, LocalDataError> Client::get_storage(std::string_view cid, std::string_view key) {
  const Param params[] = {cid, key};
  std::lock_guard lock(state_->mutex);
  auto statement = state_->connection.prepare("SELECT value FROM storage WHERE cid = ?1 AND key = ?2", params);
  if (!statement) return Unexpected(db_error(statement.error()));
  auto row = statement->step();
  if (!row) return Unexpected(db_error(row.error()));
  if (!*row) return std::string("null");
  // Only text is a setting: a value some other writer left as bytes is refused rather than
  // handed to the page as a string that may not even be UTF-8.
  if (statement->column_class(0) == ValueClass::Blob || statement->column_class(0) == ValueClass::Null) {
    return Unexpected(db_error(SqliteError{"Invalid column type at index: 0, name: value"}));
  }
  return statement->column_text(0);
}

Result<void, LocalDataError> Client::delete_storage(std::string_view cid, std::string_view key) {
  const Param params[] = {cid, key};
  std::lock_guard lock(state_->mutex);
  return state_->run("DELETE FROM storage WHERE cid = ?1 AND key = ?2", params);
}

}  // namespace tessalune::client
