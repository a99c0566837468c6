/*
 * Keeps three kinds of records, providers, chats and agents, in SQLite through fixed statements
 * with bound parameters. An operation takes one access from the store, runs its statements on that
 * access's connection, and turns SQLite errors into LocalDataError. JSON columns are written as
 * compact text and checked for their kind when read back. Provider configs take a longer path:
 * they are sealed before a write and opened after a read, and clear rows met while listing are
 * sealed under the same access. The write functions at the end turn the records into the JSON
 * answers.
 */
#include "app/ai/records.hpp"

#include <array>
#include <optional>

#include "app/client/client.hpp"
#include "app/client/crypto.hpp"
#include "app/client/sqlite.hpp"
#include "core/base64.hpp"
#include "json/error.hpp"
#include "json/writer.hpp"

namespace tessalune::ai {

using client::Client;
using client::FieldSpec;
using client::FieldType;
using client::FieldValue;
using client::Param;
using client::SqliteError;
using client::Statement;
using client::ValueClass;

namespace {

// --- Statements (fixed texts; every value is a bound parameter) --------------------------------

constexpr std::string_view provider_list_sql = "SELECT id, name, config, models FROM provider ORDER BY id";
// The RETURNING clause makes the insert yield a row, from which first_id takes the new id; without
// it, there would be no column 0 to read.
constexpr std::string_view provider_insert_sql = "INSERT INTO provider (name, config, models) VALUES (?1, ?2, ?3) RETURNING id";
constexpr std::string_view provider_update_sql = "UPDATE provider SET name = ?1, config = ?2, models = ?3 WHERE id = ?4";
constexpr std::string_view provider_delete_sql = "DELETE FROM provider WHERE id = ?1";
// A row an earlier build stored in the clear, sealed in place unless it changed meanwhile.
constexpr std::string_view provider_seal_sql = "UPDATE provider SET config = ?1 WHERE id = ?2 AND config = ?3";
// The JSON type tells the two stored forms apart: a config in the clear is an object, a sealed one
// is a JSON string, for which json_type gives 'text'.
constexpr std::string_view provider_clear_sql = "SELECT id, config FROM provider WHERE json_type(config) = 'object' ORDER BY id";

// The order is by id, not by either time, so opening a chat or adding messages does not move it in
// the list. The column order is the one in which ChatItem is read.
constexpr std::string_view chat_list_sql =
    "SELECT id, name, last_message_at, last_accessed_at FROM chat WHERE cid = ?1 ORDER BY id DESC LIMIT 1000";
// The subquery gives NULL when the connection has no chat yet, and COALESCE then puts '{}' in its
// place. The parameter ?1 serves twice, so one bound cid both names the new chat's connection and
// finds the config to copy.
constexpr std::string_view chat_insert_sql =
    "INSERT INTO chat (cid, name, config, messages) VALUES (?1, '', COALESCE((SELECT config FROM chat WHERE cid = ?1 ORDER BY "
    "last_accessed_at DESC LIMIT 1), '{}'), '[]') RETURNING id";
constexpr std::string_view chat_delete_sql = "DELETE FROM chat WHERE id = ?1";
// Same choice of chat as the subquery in chat_insert_sql, but as a statement of its own:
// delete_all_chats must have the config in hand before the rows are gone.
constexpr std::string_view chat_last_config_sql = "SELECT config FROM chat WHERE cid = ?1 ORDER BY last_accessed_at DESC LIMIT 1";
constexpr std::string_view chat_delete_all_sql = "DELETE FROM chat WHERE cid = ?1";
// The config comes as ?2 because no old chat is left to copy it from; a bound null becomes '{}'.
// The returned columns are those of chat_list_sql in the same order, so ChatItem reads both.
constexpr std::string_view chat_insert_fresh_sql =
    "INSERT INTO chat (cid, name, config, messages) VALUES (?1, '', COALESCE(?2, '{}'), '[]') RETURNING id, name, "
    "last_message_at, last_accessed_at";
// With 'subsec', unixepoch gives seconds with a fraction, and the factor makes them milliseconds:
// 1700000000.5 becomes 1700000000500.
constexpr std::string_view chat_open_sql = "UPDATE chat SET last_accessed_at = (unixepoch('subsec') * 1000) WHERE id = ?1";
// The json() calls matter: without them json_object would take both columns as plain text and put
// them in as quoted strings, and the kind checks in get_chat_detail would refuse them.
constexpr std::string_view chat_detail_sql =
    "SELECT json_object('config', json(config), 'messages', json(messages)) FROM chat WHERE id = ?1";
constexpr std::string_view chat_name_sql = "UPDATE chat SET name = ?1 WHERE id = ?2";
constexpr std::string_view chat_config_sql = "UPDATE chat SET config = ?1 WHERE id = ?2";
// The messages and their time change in one statement, so neither can be stored without the other.
// The last access time is left alone.
constexpr std::string_view chat_messages_sql =
    "UPDATE chat SET messages = ?1, last_message_at = (unixepoch('subsec') * 1000) WHERE id = ?2";

constexpr std::string_view agent_list_sql = "SELECT id, name, instructions FROM agent ORDER BY id";
// A new agent starts with the config '{}'; the update statement below does not name that column,
// so whatever it holds survives a change of name or instructions.
constexpr std::string_view agent_insert_sql = "INSERT INTO agent (name, instructions, config) VALUES (?1, ?2, '{}') RETURNING id";
constexpr std::string_view agent_update_sql = "UPDATE agent SET name = ?1, instructions = ?2 WHERE id = ?3";
constexpr std::string_view agent_delete_sql = "DELETE FROM agent WHERE id = ?1";

// --- Row records -------------------------------------------------------------------------------

struct ProviderRow {
  std::int64_t id = 0;
  std::string name;
  std::string config;
  std::string models;

  // Order and types must agree with the columns of provider_list_sql and with the indexes used in
  // from_fields; a change to one of the three needs the other two changed.
  static constexpr std::array<FieldSpec, 4> fields{
      {{"id", FieldType::Integer}, {"name", FieldType::Text}, {"config", FieldType::Text}, {"models", FieldType::Text}}};
  // Moves the strings out of the values, so the span's texts are spent after the call. Each
  // std::get relies on the type that the fields table gives for that position.
  static ProviderRow from_fields(std::span<FieldValue> values) {
    return {std::get<std::int64_t>(values[0]), std::move(std::get<std::string>(values[1])),
            std::move(std::get<std::string>(values[2])), std::move(std::get<std::string>(values[3]))};
  }
};

// Wraps the public AgentRecord with the column table that the row reader needs, so the record
// itself stays free of storage details. agent_list unwraps it again.
struct AgentRow {
  static constexpr std::array<FieldSpec, 3> fields{
      {{"id", FieldType::Integer}, {"name", FieldType::Text}, {"instructions", FieldType::Text}}};
  static AgentRow from_fields(std::span<FieldValue> values) {
    // The outer braces build the AgentRow, the inner ones its AgentRecord, whose members are
    // filled in the order of their declaration.
    return {{std::get<std::int64_t>(values[0]), std::move(std::get<std::string>(values[1])),
             std::move(std::get<std::string>(values[2]))}};
  }
  AgentRecord record;
};

LocalDataError db_error(const SqliteError& error) { return LocalDataError::database(error); }

// --- Running statements ------------------------------------------------------------------------

Result<void, LocalDataError> execute(client::Connection& connection, std::string_view sql, std::span<const Param> params) {
  // The number of rows changed is not looked at, which is why an update or delete of an unknown id
  // comes back as success.
  auto done = connection.execute(sql, params);
  if (!done) return Unexpected(db_error(done.error()));
  return {};
}

// For operations made of a single statement. Those with several take the access themselves and use
// the connection overload, so that the access is held from the first statement to the last.
Result<void, LocalDataError> execute(Client& store, std::string_view sql, std::span<const Param> params) {
  auto access = store.access();
  return execute(access.connection(), sql, params);
}

template <class Row>
Result<std::vector<Row>, LocalDataError> all_rows(client::Connection& connection, std::string_view sql,
                                                  std::span<const Param> params) {
  // The statement lives only inside this call, so it is finished with before the caller runs its
  // next one. A failure while reading rows comes back from rows_to_records already as a
  // LocalDataError.
  auto statement = connection.prepare(sql, params);
  if (!statement) return Unexpected(db_error(statement.error()));
  return client::rows_to_records<Row>(*statement);
}

// The first row's column 0 as an integer: the id an INSERT ... RETURNING id assigned.
Result<std::int64_t, LocalDataError> first_id(Client::Access& access, std::string_view sql, std::span<const Param> params) {
  auto statement = access.connection().prepare(sql, params);
  if (!statement) return Unexpected(db_error(statement.error()));
  // The error of this step is passed on as it is, while the one from prepare is a SqliteError and
  // has to go through db_error first.
  auto row = client::query_local_rows(*statement);
  if (!row) return Unexpected(row.error());
  // A null in column 0 becomes an error, so that a caller is never given a number that no insert
  // assigned.
  if (statement->column_class(0) == ValueClass::Null) return Unexpected(db_error(SqliteError::null_value()));
  return statement->column_int(0);
}

Result<std::int64_t, LocalDataError> first_id(Client& store, std::string_view sql, std::span<const Param> params) {
  auto access = store.access();
  return first_id(access, sql, params);
}

// Compact JSON text of a value; value trees keep object members sorted by key at every depth.
std::string stored_text(const json::Value& value) { return json::to_text(value); }

// Stored JSON read back as the kind the record expects. The JSON reader's syntax messages
// never quote the text; a value of another kind is named by its kind alone.
Result<json::Value, LocalDataError> parse_stored(std::string_view text, json::Type type, std::string_view expected) {
  // Checks in two steps: first that the text is JSON, then that its top value has the wanted kind.
  // For the text [] with an object expected, the second step gives "invalid type: sequence,
  // expected a map".
  auto parsed = json::parse_value(text);
  if (!parsed) return Unexpected(LocalDataError::deserialize_json(parsed.error().display()));
  if (parsed->type() != type)
    return Unexpected(LocalDataError::deserialize_json(json::msg::invalid_type(found_kind(*parsed), expected)));
  return std::move(*parsed);
}

// --- Sealed provider settings ------------------------------------------------------------------
//
// A provider's config holds its API key, so the column keeps it sealed as the saved
// connections are (client/crypto.hpp): a JSON string, the base64 of the config's compact text
// sealed under the store's sealing key. A config that is a JSON object was stored in the clear
// by an earlier build; it reads as it is and is sealed in place when the providers are read
// (and at start, seal_clear_providers), or replaced on its next update.

struct ClearRow {
  std::int64_t id = 0;
  std::string config;

  // Must match the two columns of provider_clear_sql, id first.
  static constexpr std::array<FieldSpec, 2> fields{{{"id", FieldType::Integer}, {"config", FieldType::Text}}};
  static ClearRow from_fields(std::span<FieldValue> values) {
    return {std::get<std::int64_t>(values[0]), std::move(std::get<std::string>(values[1]))};
  }
};

// Overwrites the text with zero bytes and keeps its length. Writing through a volatile pointer
// keeps the compiler from dropping the stores as dead when the string is not read again.
void wipe(std::string& text) {
  volatile char* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
}

// The stored form of a config: its sealed text as a JSON string.
Result<std::string, LocalDataError> sealed_config(Client::Access& access, const json::Value& config) {
  // The key is asked for before the config is turned into text, so without a key no clear copy is
  // made here at all.
  auto key = access.sealing_key();
  if (!key) return Unexpected(std::move(key.error()));
  std::string clear = stored_text(config);
  auto blob = client::seal_text(**key, clear);
  // Erased before the result is looked at, so that both the failing and the successful path leave
  // no readable text in this buffer.
  wipe(clear);
  if (!blob) return Unexpected(LocalDataError::from(std::move(blob.error())));
  // Base64 needs no escape inside a JSON string.
  return "\"" + core::base64_encode(*blob) + "\"";
}

// A stored config read back as an object: opened when sealed, as it is when in the clear.
// `in_clear` is set when it is a row of an earlier build.
Result<json::Value, LocalDataError> stored_config(Client::Access& access, std::string_view text, bool& in_clear) {
  // The kind of the JSON value decides the path: an object is returned at once, a string is
  // decoded, opened and parsed again, and anything else is an error.
  auto parsed = json::parse_value(text);
  if (!parsed) return Unexpected(LocalDataError::deserialize_json(parsed.error().display()));
  if (parsed->type() == json::Type::object) {
    // The flag is set to true here and never to false, so a caller may pass the same one for many
    // rows and learn whether at least one was in the clear.
    in_clear = true;
    return std::move(*parsed);
  }
  if (parsed->type() != json::Type::string)
    return Unexpected(LocalDataError::deserialize_json(json::msg::invalid_type(found_kind(*parsed), "a map")));
  // Text that is not base64 is reported as invalid encrypted data, without the text itself, since
  // someone may have stored a bare key there.
  auto blob = core::base64_decode(parsed->as_string());
  if (!blob) return Unexpected(LocalDataError::from(client::CryptoError::encrypted_data()));
  // The sealing key is asked for only once a sealed config has been met. That is what lets clear
  // rows be read when no key can be had.
  auto key = access.sealing_key();
  if (!key) return Unexpected(std::move(key.error()));
  auto clear = client::open_text(**key, std::move(*blob));
  if (!clear) return Unexpected(LocalDataError::from(std::move(clear.error())));
  auto config = parse_stored(*clear, json::Type::object, "a map");
  // Wiped after the parse has made its own value, and also when the parse failed. Wiping first
  // would leave only zero bytes to parse.
  wipe(*clear);
  return config;
}

// Seals the rows stored in the clear; a row that cannot be sealed now (no sealing key to be
// had) stays as it is, readable, until a later try.
Result<void, LocalDataError> seal_clear_rows(Client::Access& access) {
  // The clear rows are all read into memory before the first update, so no query is still walking
  // the table while its rows change. With no such rows the loop is skipped and the sealing key is
  // not touched.
  auto rows = all_rows<ClearRow>(access.connection(), provider_clear_sql, {});
  if (!rows) return Unexpected(std::move(rows.error()));
  for (ClearRow& row : *rows) {
    auto config = parse_stored(row.config, json::Type::object, "a map");
    // A text that SQLite calls an object but this reader refuses is passed over, so it does not
    // keep the rows after it from being sealed.
    if (!config) continue;
    auto sealed = sealed_config(access, *config);
    // Stops the pass at the first row that cannot be sealed. There is no transaction around the
    // loop, so rows updated before it stay sealed.
    if (!sealed) return Unexpected(std::move(sealed.error()));
    // The third value is the text exactly as it was read. The update matches only while the column
    // still holds it, so a config changed in between is not overwritten with an old one.
    const Param params[] = {std::string_view(*sealed), row.id, std::string_view(row.config)};
    if (auto done = execute(access.connection(), provider_seal_sql, params); !done) return done;
    // Must come after the update: the bound parameter is a view into this string, and wiping it
    // earlier would make the comparison look for zero bytes.
    wipe(row.config);
  }
  return {};
}

}  // namespace

// Strings are answered before found_text is called, so their content cannot get into the message.
// Other kinds may show their value, as in "integer `1`".
std::string found_kind(const json::Value& value) {
  if (value.type() == json::Type::string) return "string";
  return json::found_text(value);
}

// --- Providers ---------------------------------------------------------------------------------

Result<std::vector<ProviderRecord>, LocalDataError> provider_list(Client& store) {
  // This access is held through the reading and the sealing that may follow; seal_clear_rows works
  // on it and takes none of its own.
  auto access = store.access();
  auto rows = all_rows<ProviderRow>(access.connection(), provider_list_sql, {});
  if (!rows) return Unexpected(std::move(rows.error()));
  std::vector<ProviderRecord> records;
  records.reserve(rows->size());
  bool any_clear = false;
  for (ProviderRow& row : *rows) {
    auto config = stored_config(access, row.config, any_clear);
    // The stored text is wiped before the result is checked, since for a clear row it contains the
    // API key itself. stored_config has returned its own value by then.
    wipe(row.config);
    if (!config) return Unexpected(std::move(config.error()));
    auto models = parse_stored(row.models, json::Type::array, "a sequence");
    // One unreadable row drops the records gathered so far and ends the call before the sealing
    // step, so a failed listing changes nothing in the table.
    if (!models) return Unexpected(std::move(models.error()));
    records.push_back({row.id, std::move(row.name), std::move(*config), std::move(*models)});
  }
  // The list is read either way; rows of an earlier build are sealed when a key can be had.
  if (any_clear) (void)seal_clear_rows(access);
  return records;
}

Result<std::int64_t, LocalDataError> create_provider(Client& store, std::string_view name, const json::Value& config,
                                                     const json::Value& models) {
  auto access = store.access();
  // Sealing comes before the insert, so when it fails no row is written and no id is used up.
  auto sealed = sealed_config(access, config);
  if (!sealed) return Unexpected(std::move(sealed.error()));
  const std::string models_text = stored_text(models);
  // The parameters are views, so the sealed text and models_text must be named variables that live
  // until the statement has run.
  const Param params[] = {name, std::string_view(*sealed), std::string_view(models_text)};
  return first_id(access, provider_insert_sql, params);
}

Result<void, LocalDataError> update_provider(Client& store, std::int64_t id, std::string_view name, const json::Value& config,
                                             const json::Value& models) {
  auto access = store.access();
  // The config is sealed before it is known whether the id names a row. Without a sealing key,
  // therefore, even an update of an unknown id fails.
  auto sealed = sealed_config(access, config);
  if (!sealed) return Unexpected(std::move(sealed.error()));
  const std::string models_text = stored_text(models);
  const Param params[] = {name, std::string_view(*sealed), std::string_view(models_text), id};
  return execute(access.connection(), provider_update_sql, params);
}

Result<void, LocalDataError> seal_clear_providers(Client& store) {
  // Does the same pass as the end of provider_list, but hands its failure to the caller where the
  // listing drops it.
  auto access = store.access();
  return seal_clear_rows(access);
}

Result<void, LocalDataError> delete_provider(Client& store, std::int64_t id) {
  const Param params[] = {id};
  return execute(store, provider_delete_sql, params);
}

// --- Chats -------------------------------------------------------------------------------------

Result<std::vector<ChatItem>, LocalDataError> chat_list(Client& store, std::string_view cid) {
  const Param params[] = {cid};
  auto access = store.access();
  return all_rows<ChatItem>(access.connection(), chat_list_sql, params);
}

Result<std::int64_t, LocalDataError> create_chat(Client& store, std::string_view cid) {
  const Param params[] = {cid};
  return first_id(store, chat_insert_sql, params);
}

Result<void, LocalDataError> delete_chat(Client& store, std::int64_t id) {
  const Param params[] = {id};
  return execute(store, chat_delete_sql, params);
}

Result<ChatItem, LocalDataError> delete_all_chats(Client& store, std::string_view cid) {
  // One access covers the read, the delete and the insert, since all of them have to run on the
  // connection that the transaction was begun on.
  auto access = store.access();
  client::Connection& connection = access.connection();
  // The deletion and the new chat stand or fall together: a connection never ends up with no
  // chat, and a failed insert never takes the old chats with it.
  auto transaction = client::Transaction::begin(connection);
  // From here on, each return before the commit abandons the transaction, and with it the deletion
  // if that has already run.
  if (!transaction) return Unexpected(db_error(transaction.error()));

  const Param cid_param[] = {cid};
  // Stays empty when the connection has no chats. The string owns its text, so it outlives both
  // the statement it came from and the deleted row.
  std::optional<std::string> inherited;
  {
    auto statement = connection.prepare(chat_last_config_sql, cid_param);
    if (!statement) return Unexpected(db_error(statement.error()));
    // Steps by hand because finding no row is a normal outcome here, not the error it is in
    // get_chat_detail. The enclosing block ends the statement before the delete runs.
    auto row = statement->step();
    if (!row) return Unexpected(db_error(row.error()));
    if (*row && statement->column_class(0) != ValueClass::Null) inherited = statement->column_text(0);
  }
  if (auto deleted = execute(connection, chat_delete_all_sql, cid_param); !deleted) return Unexpected(std::move(deleted.error()));

  std::vector<ChatItem> created;
  {
    // A missing config is bound as null, which the insert turns into '{}'.
    const Param insert_params[] = {cid, inherited ? Param(std::string_view(*inherited)) : Param(nullptr)};
    // Read to its end, so that the statement is done before the commit.
    auto rows = all_rows<ChatItem>(connection, chat_insert_fresh_sql, insert_params);
    if (!rows) return Unexpected(std::move(rows.error()));
    created = std::move(*rows);
  }
  // Comes before the commit on purpose: without a new chat to give back, the deletion must not be
  // made lasting.
  if (created.empty()) return Unexpected(db_error(SqliteError::no_rows()));
  auto committed = transaction->commit();
  if (!committed) return Unexpected(db_error(committed.error()));
  return std::move(created.front());
}

Result<ChatDetail, LocalDataError> get_chat_detail(Client& store, std::int64_t id) {
  // Both statements take the id as their only parameter, so one array serves them.
  const Param params[] = {id};
  auto access = store.access();
  // An unknown id passes this step, as the update matches no row; the error then comes from the
  // query below, which finds none.
  if (auto opened = execute(access.connection(), chat_open_sql, params); !opened) return Unexpected(std::move(opened.error()));
  auto statement = access.connection().prepare(chat_detail_sql, params);
  if (!statement) return Unexpected(db_error(statement.error()));
  auto row = client::query_local_rows(*statement);
  if (!row) return Unexpected(std::move(row.error()));
  if (statement->column_class(0) == ValueClass::Null) return Unexpected(db_error(SqliteError::null_value()));
  const std::string text = statement->column_text(0);
  auto detail = parse_stored(text, json::Type::object, "a map");
  if (!detail) return Unexpected(std::move(detail.error()));
  const json::Value* config = detail->find("config");
  const json::Value* messages = detail->find("messages");
  // A member of another kind gets the same message as an absent one: a config column holding [] is
  // reported as a missing field "config".
  if (config == nullptr || config->type() != json::Type::object)
    return Unexpected(LocalDataError::deserialize_json(json::msg::missing_field("config")));
  if (messages == nullptr || messages->type() != json::Type::array)
    return Unexpected(LocalDataError::deserialize_json(json::msg::missing_field("messages")));
  // The pointers lead into the parsed value, which ends with this function, so both members are
  // copied into the answer.
  return ChatDetail{*config, *messages};
}

Result<void, LocalDataError> update_chat_name(Client& store, std::int64_t id, std::string_view name) {
  const Param params[] = {name, id};
  return execute(store, chat_name_sql, params);
}

Result<void, LocalDataError> update_chat_config(Client& store, std::int64_t id, const json::Value& config) {
  // Kept in a variable because the parameter below only views it.
  const std::string text = stored_text(config);
  const Param params[] = {std::string_view(text), id};
  return execute(store, chat_config_sql, params);
}

Result<void, LocalDataError> update_chat_messages(Client& store, std::int64_t id, const json::Value& messages) {
  const std::string text = stored_text(messages);
  const Param params[] = {std::string_view(text), id};
  return execute(store, chat_messages_sql, params);
}

// --- Agents ------------------------------------------------------------------------------------

Result<std::vector<AgentRecord>, LocalDataError> agent_list(Client& store) {
  auto access = store.access();
  auto rows = all_rows<AgentRow>(access.connection(), agent_list_sql, {});
  if (!rows) return Unexpected(std::move(rows.error()));
  std::vector<AgentRecord> records;
  records.reserve(rows->size());
  // Moves each record out of its wrapper, so the names and instruction texts are not copied.
  for (AgentRow& row : *rows) records.push_back(std::move(row.record));
  return records;
}

Result<std::int64_t, LocalDataError> create_agent(Client& store, std::string_view name, std::string_view instructions) {
  const Param params[] = {name, instructions};
  return first_id(store, agent_insert_sql, params);
}

Result<void, LocalDataError> update_agent(Client& store, std::int64_t id, std::string_view name, std::string_view instructions) {
  const Param params[] = {name, instructions, id};
  return execute(store, agent_update_sql, params);
}

Result<void, LocalDataError> delete_agent(Client& store, std::int64_t id) {
  const Param params[] = {id};
  return execute(store, agent_delete_sql, params);
}

// --- Answers -----------------------------------------------------------------------------------

std::string write_provider_list(const std::vector<ProviderRecord>& list) {
  std::string out;
  // The writer appends to the string given here, so out has to outlive it and is complete only
  // after end_array. With no providers the loop adds nothing and the answer is [].
  json::Writer w(out);
  w.begin_array();
  for (const ProviderRecord& p : list) {
    w.begin_object();
    w.key("id");
    w.i64(p.id);
    w.key("name");
    w.string(p.name);
    w.key("config");
    // Writes the config as a nested JSON value. Passing its text to string() instead would give
    // the front end a quoted string.
    w.value(p.config);
    w.key("models");
    w.value(p.models);
    w.end_object();
  }
  w.end_array();
  return out;
}

std::string write_agent_list(const std::vector<AgentRecord>& list) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const AgentRecord& a : list) {
    w.begin_object();
    w.key("id");
    w.i64(a.id);
    w.key("name");
    w.string(a.name);
    w.key("instructions");
    w.string(a.instructions);
    w.end_object();
  }
  w.end_array();
  return out;
}

std::string write_chat_list(const std::vector<ChatItem>& list) {
  // Leaves the array to the store's helper and hands it the writer for a single item, so chats
  // look the same here as wherever else that writer is used.
  return client::write_json_array(std::span<const ChatItem>(list), client::write_chat_item);
}

std::string write_chat_detail(const ChatDetail& detail) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("config");
  w.value(detail.config);
  w.key("messages");
  w.value(detail.messages);
  w.end_object();
  return out;
}

}  // namespace tessalune::ai
