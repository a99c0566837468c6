#include "database/commands.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "database/records.hpp"
#include "database/connect.hpp"
#include "json/writer.hpp"
#include "config/kinds.hpp"
#include "core/stage_log.hpp"

namespace tessalune::database {
namespace {

CommandAnswer failure(DatabaseCommandError error) { return Unexpected(database_command_error_to_string(std::move(error))); }

CommandAnswer json_null() { return std::string("null"); }

// A writer failure of the binary answer travels as the command layer's own message.
CommandAnswer bytes_or_failure(Result<std::string, std::string> encoded) {
  if (!encoded) return failure(DatabaseCommandError::message(std::move(encoded.error())));
  return std::move(*encoded);
}

// The kinds of one family quote string literals alike: the family's first kind says how.
batch_insert::LiteralStyle literal_style_of(const DatabaseConnection& connection) {
  const auto* kind = config::first_kind_of(connection_variant(connection));
  return kind ? kind->literal_style().value_or(batch_insert::LiteralStyle::standard) : batch_insert::LiteralStyle::standard;
}

// A key's length as the page counts a text's length: in UTF-16 code units, one for each code
// point and two for one beyond the Basic Multilingual Plane. A text key is valid UTF-8.
std::size_t utf16_length(std::string_view text) {
  std::size_t n = 0;
  for (const unsigned char b : text) n += ((b & 0xC0) != 0x80) + (b >= 0xF0);
  return n;
}

// The pages read ahead, as the key list takes them in bulk: a page's keys joined into one text
// with each key's length beside it, and the places among them of the keys that are bytes (their
// texts the hex form), so that the page reads a long listing as one string a page rather than
// a string, let alone an object, a key. Each page's cursor, scanned and total as its record has
// them.
void append_pages_ahead(std::string& out, const std::vector<kvdb::KeysPage>& pages) {
  out += '[';
  std::string text;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const auto& page = pages[p];
    if (p > 0) out += ',';
    text.clear();
    for (const auto& key : page.keys) text += kvdb::key_text(key);
    out += R"({"text":)";
    json::append_escaped(out, text);
    out += R"(,"lengths":[)";
    for (std::size_t i = 0; i < page.keys.size(); ++i) {
      if (i > 0) out += ',';
      out += std::to_string(utf16_length(kvdb::key_text(page.keys[i])));
    }
    out += R"(],"bytes":[)";
    bool first = true;
    for (std::size_t i = 0; i < page.keys.size(); ++i) {
      if (!std::holds_alternative<kvdb::HexKey>(page.keys[i])) continue;
      if (!first) out += ',';
      first = false;
      out += std::to_string(i);
    }
    out += R"(],"cursor":)";
    out += page.cursor ? json::to_json(*page.cursor) : std::string("null");
    out += R"(,"scanned":)";
    out += page.scanned ? std::to_string(*page.scanned) : std::string("null");
    out += R"(,"total":)";
    out += page.total ? std::to_string(*page.total) : std::string("null");
    out += '}';
  }
  out += ']';
}

}  // namespace

Task<CommandAnswer> test_command(config::ConnectionConfig config) {
  auto version = co_await database_test(std::move(config));
  if (!version) co_return failure(std::move(version.error()));
  if (!*version) co_return json_null();
  std::string out;
  json::append_escaped(out, **version);
  co_return out;
}

Task<CommandAnswer> connect_command(ConnectionStore store, std::string label, config::ConnectionConfig config) {
  auto old = co_await store.get_window_connection(label);
  // A window with no connection begins its connect here, where the command may start on the
  // window's own thread as its call arrives: the tree's read, sent right behind it, then finds it
  // in flight and waits for it, never "not connected". Nothing else is done before the turn
  // below, which leaves that thread: the engine, or an old connection, is never touched there.
  std::optional<std::uint64_t> begun;
  if (!old) begun = co_await store.begin_connect(label);
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  if (old) {
    // Reconnect lets go of the old connection as closing does: what still runs on it (a blocking
    // console line, a download, a statement) is given up, so the server does not go on acting for
    // a connection the window no longer holds.
    co_await database_abandon(std::move(*old));
    begun = co_await store.begin_connect(label);
  }
  auto open = [config = std::move(config)]() mutable { return database_connect(std::move(config)); };
  auto connected = co_await store.complete_connect(std::move(label), *begun, std::move(open));
  if (!connected) co_return failure(std::move(connected.error()));
  co_return json_null();
}

Task<CommandAnswer> close_command(ConnectionStore store, std::string label) {
  // A statement still running is cancelled and its link let go before the slot goes, so the
  // server stops working for a window that is gone.
  if (auto connection = co_await store.get_window_connection(label)) co_await database_abandon(std::move(*connection));
  co_await store.close_window_connection(std::move(label));
  co_return json_null();
}

Task<CommandAnswer> sql_select_command(ConnectionStore store, std::string label, std::string sql) {
  // The window's first catalogue read is sent with its connect, not after its answer: it runs
  // once that connect has made the connection, and fails as it would have where it did not.
  auto connection = co_await store.connection_after_connect(std::move(label));
  if (!connection) co_return failure(std::move(connection.error()));
  auto rows = co_await database_select(std::move(*connection), std::move(sql));
  if (!rows) co_return failure(std::move(rows.error()));
  co_return bytes_or_failure(encode_select_answer(*rows));
}

Task<PiecesAnswer> sql_query_pieces_command(ConnectionStore store, std::string label, std::string sql) {
  auto connection = co_await store.get_window_connection(std::move(label));
  if (!connection) co_return Unexpected(database_command_error_to_string(std::move(connection.error())));
  core::stage_mark("command");
  auto result = co_await database_query(std::move(*connection), std::move(sql));
  if (!result) co_return Unexpected(database_command_error_to_string(std::move(result.error())));
  core::stage_mark("engine");
  auto pieces = results::encode_query_answer_pieces(std::move(*result));
  core::stage_mark("encoded");
  if (!pieces) co_return Unexpected(database_command_error_to_string(DatabaseCommandError::message(std::move(pieces.error()))));
  co_return std::move(*pieces);
}

Task<CommandAnswer> sql_query_command(ConnectionStore store, std::string label, std::string sql) {
  auto pieces = co_await sql_query_pieces_command(std::move(store), std::move(label), std::move(sql));
  if (!pieces) co_return Unexpected(std::move(pieces.error()));
  std::string joined;
  for (const auto& piece : *pieces) joined += piece;
  co_return joined;
}

Task<CommandAnswer> sql_cancel_command(ConnectionStore store, std::string label) {
  auto connection = co_await store.get_window_connection(std::move(label));
  if (!connection) co_return failure(std::move(connection.error()));
  auto outcome = co_await database_cancel(std::move(*connection));
  if (!outcome) co_return failure(std::move(outcome.error()));
  switch (*outcome) {
    case CancelOutcome::Sent: co_return std::string("\"sent\"");
    case CancelOutcome::Idle: co_return std::string("\"idle\"");
    case CancelOutcome::Unsupported: break;
  }
  co_return std::string("\"unsupported\"");
}

Task<CommandAnswer> sql_in_transaction_command(ConnectionStore store, std::string label) {
  auto connection = co_await store.get_window_connection(std::move(label));
  if (!connection) co_return json_null();
  const std::optional<bool> open = co_await database_in_transaction(std::move(*connection));
  if (!open) co_return json_null();
  co_return std::string(*open ? "true" : "false");
}

Task<CommandAnswer> sql_execute_command(ConnectionStore store, std::string label, std::string sql) {
  auto connection = co_await store.get_window_connection(std::move(label));
  if (!connection) co_return failure(std::move(connection.error()));
  auto done = co_await database_execute(std::move(*connection), std::move(sql));
  if (!done) co_return failure(std::move(done.error()));
  co_return json_null();
}

Task<CommandAnswer> sql_transaction_command(ConnectionStore store, std::string label, std::vector<std::string> statements) {
  auto connection = co_await store.get_window_connection(std::move(label));
  if (!connection) co_return failure(std::move(connection.error()));
  auto done = co_await database_transaction(std::move(*connection), std::move(statements));
  if (!done) co_return failure(std::move(done.error()));
  co_return json_null();
}

Task<CommandAnswer> sql_batch_insert_command(ConnectionStore store, std::string label, batch_insert::BatchInsertOptions options) {
  auto connection = co_await store.get_window_connection(std::move(label));
  if (!connection) co_return failure(std::move(connection.error()));
  const auto count = options.count;
  auto generator = batch_insert::batch_insert_generator_new(std::move(options), literal_style_of(*connection));
  if (!generator) co_return failure(DatabaseCommandError::message(std::move(generator.error())));
  batch_insert::BatchInsertStatements statements(std::move(*generator), batch_insert::INSERT_BATCH_ROWS, count);
  auto done = co_await database_batch_insert(std::move(*connection), std::move(statements));
  if (!done) co_return failure(std::move(done.error()));
  co_return json_null();
}

}  // namespace tessalune::database

// ---- key-value commands -------------------------------------------------------------------

namespace tessalune::database {
namespace {

using StoreRef = std::shared_ptr<const kvdb::KvStore>;

// The window's store: a copy of its connection, which must be a key-value one.
Task<Result<KvConnection, DatabaseCommandError>> window_store(ConnectionStore store, std::string label) {
  auto connection = co_await store.get_window_connection(std::move(label));
  if (!connection) co_return Unexpected(std::move(connection.error()));
  auto* kv = std::get_if<KvConnection>(&*connection);
  if (!kv) co_return Unexpected(DatabaseCommandError(DatabaseError::invalid_database_type()));
  co_return *kv;
}

CommandAnswer read_only_refusal() {
  return failure(DatabaseCommandError(DatabaseError::kv(kvdb::KvError(kvdb::KvErrorKind::ReadOnly))));
}

template <class T>
CommandAnswer kv_answer(Result<T, kvdb::KvError> r) {
  if (!r) return failure(DatabaseCommandError(DatabaseError::kv(std::move(r.error()))));
  if constexpr (std::is_void_v<T>)
    return json_null();
  else
    return json::to_json(*r);
}

}  // namespace

#define TS_WINDOW_STORE(name)                                                    \
  auto name##_found = co_await window_store(std::move(store), std::move(label)); \
  if (!name##_found) co_return failure(std::move(name##_found.error()));         \
  [[maybe_unused]] const bool name##_readonly = name##_found->readonly;          \
  StoreRef name = std::move(name##_found->store)

Task<CommandAnswer> kv_namespaces_command(ConnectionStore store, std::string label) {
  TS_WINDOW_STORE(kv);
  co_return kv_answer(co_await kv->namespaces());
}

Task<CommandAnswer> kv_keys_command(ConnectionStore store, std::string label, std::string ns, std::optional<kvdb::Cursor> cursor,
                                    std::optional<std::string> search) {
  TS_WINDOW_STORE(kv);
  const bool listing = !search.has_value();
  auto page = co_await kv->keys(ns, std::move(cursor), kv->browse_page_size(), std::move(search));
  if (!page) co_return failure(DatabaseCommandError(DatabaseError::kv(std::move(page.error()))));
  std::string answer = json::to_json(*page);
  if (!listing || !page->cursor) co_return answer;
  // A listing read to its end: the pages the store has read ahead after this one travel with
  // it, so that the list's next calls are answered in the page without a call each.
  auto ahead = kv->pages_read_ahead(ns, *page->cursor, kv->browse_page_size());
  if (ahead.empty()) co_return answer;
  answer.pop_back();  // the page's closing brace
  answer += R"(,"ahead":)";
  append_pages_ahead(answer, ahead);
  answer += '}';
  co_return answer;
}

Task<CommandAnswer> kv_get_command(ConnectionStore store, std::string label, std::string ns, kvdb::Key key,
                                   std::optional<std::string> from, std::optional<std::uint64_t> count) {
  TS_WINDOW_STORE(kv);
  if (count) co_return kv_answer(co_await kv->get_part(std::move(ns), std::move(key), std::move(from), *count));
  co_return kv_answer(co_await kv->get(std::move(ns), std::move(key)));
}

Task<CommandAnswer> kv_get_content_command(ConnectionStore store, std::string label, std::string ns, kvdb::Key key) {
  TS_WINDOW_STORE(kv);
  co_return kv_answer(co_await kv->get_content(std::move(ns), std::move(key)));
}

Task<CommandAnswer> kv_download_content_command(ConnectionStore store, std::string label, std::string ns, kvdb::Key key,
                                                std::string path, std::shared_ptr<core::TransferWatch> watch) {
  TS_WINDOW_STORE(kv);
  co_return kv_answer(co_await kv->download_content(std::move(ns), std::move(key), std::move(path), std::move(watch)));
}

Task<CommandAnswer> kv_set_command(ConnectionStore store, std::string label, std::string ns, kvdb::Key key, kvdb::KvInput value) {
  TS_WINDOW_STORE(kv);
  if (kv_readonly) co_return read_only_refusal();
  co_return kv_answer(co_await kv->set(std::move(ns), std::move(key), std::move(value)));
}

Task<CommandAnswer> kv_delete_command(ConnectionStore store, std::string label, std::string ns, kvdb::Key key) {
  TS_WINDOW_STORE(kv);
  if (kv_readonly) co_return read_only_refusal();
  co_return kv_answer(co_await kv->delete_key(std::move(ns), std::move(key)));
}

Task<CommandAnswer> kv_run_command_command(ConnectionStore store, std::string label, std::string ns, std::string command,
                                           bool readonly, std::shared_ptr<core::TransferWatch> watch) {
  TS_WINDOW_STORE(kv);
  co_return kv_answer(
      co_await kv->run_console_line(std::move(ns), std::move(command), readonly || kv_readonly, std::move(watch)));
}

Task<CommandAnswer> kv_console_drops_command(ConnectionStore store, std::string label, std::string ns, std::string command) {
  TS_WINDOW_STORE(kv);
  co_return kv_answer(co_await kv->console_drops(std::move(ns), std::move(command)));
}

#undef TS_WINDOW_STORE

}  // namespace tessalune::database
