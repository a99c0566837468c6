// The Redis store's operations: databases, key listing, key detail, deletion, the console.
#include "kvdb/redis_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "core/utf8.hpp"
#include "kvdb/command.hpp"
#include "kvdb/raw_value.hpp"

namespace tessalune::kvdb {

using redis::Command;
using redis::Reply;
using redis::ReplyKind;

namespace {

constexpr std::uint64_t default_databases = 16;    // a well-formed reply without a count
constexpr std::uint64_t max_databases = 1u << 20;  // namespaces listed at most, whatever the server claims

KvError client_error(const redis::RedisError& e) { return KvError::redis(e.display()); }
KvError incompatible(std::string_view what) { return KvError::redis(fmt::format("Incompatible type - {}", what)); }

// "Pipeline failure: [(Index 1, error: ResponseError: ...)]" for the error replies among `replies`.
std::optional<KvError> pipeline_failure(const std::vector<Reply>& replies) {
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < replies.size(); ++i)
    if (replies[i].is_error()) pieces.push_back(fmt::format("(Index {}, error: {})", i, describe_error_line(replies[i].text)));
  if (pieces.empty()) return std::nullopt;
  return KvError::redis(
      fmt::format("{}: [{}]", pieces.size() > 1 ? "Pipeline failures" : "Pipeline failure", fmt::join(pieces, ", ")));
}

// A reply element as text: a blob must be valid UTF-8; a status is its text; numbers in decimal.
Result<std::string, KvError> reply_text(const Reply& r) {
  switch (r.kind) {
    case ReplyKind::BlobString:
    case ReplyKind::SimpleString:
    case ReplyKind::Verbatim:
    case ReplyKind::BigNumber:
      if (!core::is_valid_utf8(r.text)) return Unexpected(incompatible("the reply is not valid UTF-8"));
      return r.text;
    case ReplyKind::Integer: return std::to_string(r.integer);
    case ReplyKind::Double: return double_text(r.number);
    default: return Unexpected(incompatible(fmt::format("expected a text, got {}", redis::debug_render(r))));
  }
}

std::optional<std::uint64_t> decimal(std::string_view s) {
  std::uint64_t v = 0;
  if (s.empty() || s.size() > 20 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool is_aggregate(const Reply& r) { return r.kind == ReplyKind::Array || r.kind == ReplyKind::Set; }

// The (name, count) pairs of a CONFIG GET reply in any of the shapes a server may send.
Result<std::optional<std::uint64_t>, KvError> databases_from_reply(const Reply& r) {
  std::vector<std::pair<const Reply*, const Reply*>> pairs;
  if (r.kind == ReplyKind::Null) {
  } else if (r.kind == ReplyKind::Map) {
    for (std::size_t i = 0; i + 1 < r.elements.size(); i += 2) pairs.emplace_back(&r.elements[i], &r.elements[i + 1]);
  } else if (is_aggregate(r)) {
    const bool nested = !r.elements.empty() && std::all_of(r.elements.begin(), r.elements.end(), [](const Reply& e) {
      return (is_aggregate(e) && e.elements.size() == 2) || (e.kind == ReplyKind::Map && e.elements.size() == 2);
    });
    if (nested) {
      for (const auto& e : r.elements) pairs.emplace_back(&e.elements[0], &e.elements[1]);
    } else {
      if (r.elements.size() % 2) return Unexpected(incompatible("the databases reply does not hold pairs"));
      for (std::size_t i = 0; i + 1 < r.elements.size(); i += 2) pairs.emplace_back(&r.elements[i], &r.elements[i + 1]);
    }
  } else {
    return Unexpected(incompatible("the databases reply is not a list of pairs"));
  }
  if (pairs.empty()) return std::optional<std::uint64_t>();
  const auto& [name, count] = pairs.front();
  if (name->is_error()) return Unexpected(KvError::redis(describe_error_line(name->text)));
  if (count->kind == ReplyKind::Integer && count->integer >= 0)
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(count->integer));
  if (count->kind == ReplyKind::BlobString || count->kind == ReplyKind::SimpleString)
    if (auto v = decimal(count->text)) return std::optional<std::uint64_t>(*v);
  return Unexpected(incompatible("the databases count is not a number"));
}

std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Pairs of a reply that is either a list of two-element lists (RESP3) or a flat list (RESP2).
Result<std::vector<std::pair<const Reply*, const Reply*>>, KvError> reply_pairs(const Reply& r) {
  std::vector<std::pair<const Reply*, const Reply*>> out;
  if (r.kind == ReplyKind::Map) {
    for (std::size_t i = 0; i + 1 < r.elements.size(); i += 2) out.emplace_back(&r.elements[i], &r.elements[i + 1]);
    return out;
  }
  if (!is_aggregate(r)) return Unexpected(incompatible("expected a list of pairs"));
  if (!r.elements.empty() && is_aggregate(r.elements[0])) {
    for (const auto& e : r.elements) {
      if (!is_aggregate(e) || e.elements.size() != 2) return Unexpected(incompatible("expected a list of pairs"));
      out.emplace_back(&e.elements[0], &e.elements[1]);
    }
    return out;
  }
  if (r.elements.size() % 2) return Unexpected(incompatible("expected a list of pairs"));
  for (std::size_t i = 0; i + 1 < r.elements.size(); i += 2) out.emplace_back(&r.elements[i], &r.elements[i + 1]);
  return out;
}

Result<std::vector<std::string>, KvError> reply_texts(const Reply& r) {
  if (!is_aggregate(r)) return Unexpected(incompatible("expected a list"));
  std::vector<std::string> out;
  out.reserve(r.elements.size());
  for (const auto& e : r.elements) {
    auto t = reply_text(e);
    if (!t) return Unexpected(std::move(t.error()));
    out.push_back(std::move(*t));
  }
  return out;
}

// The value of a key of `type`, from the reply of its value command.
Result<RedisValue, KvError> value_from_reply(const std::string& type, const Reply& r) {
  if (type == "string" || type == "ReJSON-RL") {
    if (r.kind == ReplyKind::Null) return Unexpected(KvError(KvErrorKind::KeyMissing));
    auto t = reply_text(r);
    if (!t) return Unexpected(std::move(t.error()));
    return type == "string" ? RedisValue(std::in_place_index<0>, std::move(*t))
                            : RedisValue(std::in_place_index<6>, std::move(*t));
  }
  if (type == "list" || type == "set") {
    auto l = reply_texts(r);
    if (!l) return Unexpected(std::move(l.error()));
    return type == "list" ? RedisValue(std::in_place_index<1>, std::move(*l)) : RedisValue(std::in_place_index<2>, std::move(*l));
  }
  if (type == "zset" || type == "hash") {
    auto pairs = reply_pairs(r);
    if (!pairs) return Unexpected(std::move(pairs.error()));
    std::vector<RedisZsetEntry> zset;
    std::vector<RedisEntry> hash;
    for (const auto& [k, v] : *pairs) {
      auto key = reply_text(*k);
      if (!key) return Unexpected(std::move(key.error()));
      auto value = reply_text(*v);
      if (!value) return Unexpected(std::move(value.error()));
      if (type == "zset")
        zset.push_back({std::move(*key), std::move(*value)});
      else
        hash.push_back({std::move(*key), std::move(*value)});
    }
    if (type == "zset") return RedisValue(std::in_place_index<3>, std::move(zset));
    return RedisValue(std::in_place_index<4>, std::move(hash));
  }
  // stream: entries [id, [field, value, ...]] in id order.
  if (!is_aggregate(r)) return Unexpected(incompatible("expected a list of stream entries"));
  std::vector<RedisStream> entries;
  entries.reserve(r.elements.size());
  for (const auto& e : r.elements) {
    if (!is_aggregate(e) || e.elements.size() != 2) return Unexpected(incompatible("expected a stream entry"));
    auto id = reply_text(e.elements[0]);
    if (!id) return Unexpected(std::move(id.error()));
    auto pairs = reply_pairs(e.elements[1]);
    if (!pairs) return Unexpected(std::move(pairs.error()));
    RedisStream entry{std::move(*id), {}};
    for (const auto& [k, v] : *pairs) {
      auto name = reply_text(*k);
      if (!name) return Unexpected(std::move(name.error()));
      // A field value that is not valid UTF-8 shows U+FFFD in place of the bad bytes.
      auto value = raw_value_text(raw_value_from_reply(*v));
      if (!value) return Unexpected(std::move(value.error()));
      // A field name that repeats within one entry keeps one value, the last.
      auto same = std::find_if(entry.fields.begin(), entry.fields.end(), [&](const RedisEntry& f) { return f.key == *name; });
      if (same != entry.fields.end())
        same->value = std::move(*value);
      else
        entry.fields.push_back({std::move(*name), std::move(*value)});
    }
    entries.push_back(std::move(entry));
  }
  return RedisValue(std::in_place_index<5>, std::move(entries));
}

// First words whose command changes the shared connection's state for every later request.
constexpr std::array<std::string_view, 13> connection_state_commands{
    "MULTI",   "SUBSCRIBE", "PSUBSCRIBE", "SSUBSCRIBE", "UNSUBSCRIBE", "PUNSUBSCRIBE", "SUNSUBSCRIBE",
    "MONITOR", "RESET",     "HELLO",      "QUIT",       "SYNC",        "PSYNC"};

}  // namespace

std::optional<std::string> RedisStore::console_refusal(const std::vector<std::string>& words) {
  const std::string first = unicode_upper(words[0]);
  if (first == "SELECT") return "The 'SELECT' command has been disabled, please select directly from the database list.";
  std::string name;
  if (std::find(connection_state_commands.begin(), connection_state_commands.end(), first) != connection_state_commands.end())
    name = first;
  else if (first == "CLIENT" && words.size() > 1 && upper_ascii(words[1]) == "REPLY")
    name = "CLIENT REPLY";
  if (name.empty()) return std::nullopt;
  return fmt::format("The '{}' command changes the state of the shared connection and has been disabled in the console.", name);
}

std::string RedisStore::debug_text() const { return "Redis { conn: RedisClient { .. } }"; }

Task<Result<std::vector<NameSpace>, KvError>> RedisStore::namespaces() const {
  auto count = co_await database_count();
  if (!count) co_return Unexpected(std::move(count.error()));
  std::vector<NameSpace> out;
  out.reserve(*count);
  for (std::uint64_t i = 0; i < *count; ++i) out.push_back({std::to_string(i), std::nullopt});
  co_return out;
}

Task<Result<std::uint64_t, KvError>> RedisStore::database_count() const {
  if (auto known = databases_.load()) co_return known;
  Command ask{"CONFIG", "GET", "databases"};
  auto reply = co_await conn_.command(std::move(ask));
  if (!reply) co_return Unexpected(client_error(reply.error()));
  if (reply->is_error()) co_return Unexpected(KvError::redis(describe_error_line(reply->text)));
  auto count = databases_from_reply(*reply);
  if (!count) co_return Unexpected(std::move(count.error()));
  std::uint64_t n = count->value_or(default_databases);
  if (n == 0) n = 1;
  n = std::min(n, max_databases);
  databases_.store(n);
  co_return n;
}

Task<Result<void, KvError>> RedisStore::check_namespace(std::string ns) const {
  auto count = co_await database_count();
  if (!count) co_return Unexpected(std::move(count.error()));
  auto index = decimal(ns);
  if (!index || *index >= *count)
    co_return Unexpected(KvError::message(
        fmt::format("The database '{}' does not exist on this server, which has databases 0 to {}", ns, *count - 1)));
  co_return Result<void, KvError>();
}

Task<Result<std::vector<Reply>, KvError>> RedisStore::selected(std::string ns, std::vector<Command> commands) const {
  auto checked = co_await check_namespace(ns);
  if (!checked) co_return Unexpected(std::move(checked.error()));
  std::vector<Command> pipeline;
  pipeline.reserve(commands.size() + 1);
  pipeline.push_back({"SELECT", std::move(ns)});
  for (auto& c : commands) pipeline.push_back(std::move(c));
  auto replies = co_await conn_.pipeline(std::move(pipeline));
  if (!replies) co_return Unexpected(client_error(replies.error()));
  if (auto failed = pipeline_failure(*replies)) co_return Unexpected(std::move(*failed));
  replies->erase(replies->begin());
  co_return std::move(*replies);
}

Task<Result<KeysPage, KvError>> RedisStore::keys(std::string ns, std::optional<Cursor> cursor, std::uint64_t limit,
                                                 std::optional<std::string> search) const {
  if (cursor && cursor->index() != 0) co_return Unexpected(KvError(KvErrorKind::CursorKind, {"Number"}));
  const std::uint64_t position = cursor ? std::get<0>(*cursor) : 0;
  const std::uint64_t count = search && limit <= 1000 ? 1000 : limit;
  Command scan{"SCAN", std::to_string(position), "COUNT", std::to_string(count)};
  if (search) {
    scan.push_back("MATCH");
    scan.push_back(*search);
  }
  std::vector<Command> commands;
  commands.push_back(std::move(scan));
  auto replies = co_await selected(std::move(ns), std::move(commands));
  if (!replies) co_return Unexpected(std::move(replies.error()));
  const Reply& r = replies->front();
  if (!is_aggregate(r) || r.elements.size() != 2 || !is_aggregate(r.elements[1]))
    co_return Unexpected(incompatible("the SCAN reply is not a cursor and a list of keys"));
  auto next = decimal(r.elements[0].text);
  if (!next) co_return Unexpected(incompatible("the SCAN cursor is not a number"));
  KeysPage page;
  page.keys.reserve(r.elements[1].elements.size());
  for (const auto& k : r.elements[1].elements) page.keys.push_back(key_from_bytes(k.text));
  if (*next != 0) page.cursor = Cursor(std::in_place_index<0>, *next);
  co_return page;
}

Task<Result<KvEntry, KvError>> RedisStore::get(std::string ns, Key key) const {
  auto bytes = hex_to_bytes(key);
  if (!bytes) co_return Unexpected(std::move(bytes.error()));
  std::vector<Command> details{{"TYPE", *bytes}, {"TTL", *bytes}, {"MEMORY", "USAGE", *bytes}};
  auto first = co_await selected(ns, std::move(details));
  if (!first) co_return Unexpected(std::move(first.error()));
  auto type = reply_text((*first)[0]);
  if (!type) co_return Unexpected(std::move(type.error()));
  const Reply& ttl = (*first)[1];
  const Reply& memory = (*first)[2];
  if (ttl.kind != ReplyKind::Integer) co_return Unexpected(incompatible("the TTL reply is not an integer"));
  if (*type == "none" || ttl.integer == -2) co_return Unexpected(KvError(KvErrorKind::KeyMissing));
  RedisData data{ttl.integer == -1 ? std::nullopt : std::optional<std::int64_t>(ttl.integer), *type,
                 memory.kind == ReplyKind::Integer && memory.integer > 0 ? static_cast<std::uint64_t>(memory.integer) : 0};

  Command value;
  if (*type == "string")
    value = {"GET", *bytes};
  else if (*type == "list")
    value = {"LRANGE", *bytes, "0", "-1"};
  else if (*type == "set")
    value = {"SMEMBERS", *bytes};
  else if (*type == "zset")
    value = {"ZRANGE", *bytes, "0", "-1", "WITHSCORES"};
  else if (*type == "hash")
    value = {"HGETALL", *bytes};
  else if (*type == "stream")
    value = {"XRANGE", *bytes, "-", "+"};
  else if (*type == "ReJSON-RL")
    value = {"JSON.GET", *bytes, "INDENT", "\t", "NEWLINE", "\n", "SPACE", " ", "$"};
  else if (*type == "vectorset")
    co_return Unexpected(KvError::message("Unimplemented vectorset type"));
  else
    co_return Unexpected(KvError::message("Unknown type: " + *type));
  std::vector<Command> read;
  read.push_back(std::move(value));
  auto second = co_await selected(std::move(ns), std::move(read));
  if (!second) co_return Unexpected(std::move(second.error()));
  auto content = value_from_reply(*type, second->front());
  if (!content) co_return Unexpected(std::move(content.error()));
  KvEntry entry;
  entry.value = GenericValue(std::in_place_index<2>, std::move(*content));
  entry.redis = std::move(data);
  co_return entry;
}

Task<Result<GenericValue, KvError>> RedisStore::get_content(std::string, Key) const {
  co_return Unexpected(KvError(KvErrorKind::GetContentUnsupported));
}

Task<Result<void, KvError>> RedisStore::download_content(std::string, Key, std::string) const {
  co_return Unexpected(KvError(KvErrorKind::DownloadContentUnsupported));
}

Task<Result<void, KvError>> RedisStore::set(std::string, Key, KvInput) const {
  co_return Unexpected(KvError::message("'set' is not supported by this database: write Redis values with the console"));
}

Task<Result<void, KvError>> RedisStore::delete_key(std::string ns, Key key) const {
  auto bytes = hex_to_bytes(key);
  if (!bytes) co_return Unexpected(std::move(bytes.error()));
  std::vector<Command> del;
  del.push_back({"DEL", std::move(*bytes)});
  auto done = co_await selected(std::move(ns), std::move(del));
  if (!done) co_return Unexpected(std::move(done.error()));
  co_return Result<void, KvError>();
}

Task<Result<bool, KvError>> RedisStore::writes(std::vector<std::string> words) const {
  const std::string name = unicode_lower(words[0]);
  // Scripts and functions may write whatever their flags say; their read-only forms stay.
  if (name == "eval" || name == "evalsha" || name == "fcall") co_return true;
  Command info{"COMMAND", "INFO", name};
  if (words.size() > 1) info.push_back(name + "|" + unicode_lower(words[1]));
  auto reply = co_await conn_.command(std::move(info));
  if (!reply) co_return Unexpected(client_error(reply.error()));
  if (reply->is_error()) co_return Unexpected(KvError::redis(describe_error_line(reply->text)));
  if (!is_aggregate(*reply)) co_return Unexpected(incompatible("the COMMAND INFO reply is not a list"));
  // The subcommand's entry when the server knows it, else the command's.
  const Reply* entry = nullptr;
  for (const auto& e : reply->elements)
    if (is_aggregate(e) && e.elements.size() > 2) entry = &e;
  if (!entry) co_return false;  // an unknown command: the server refuses it
  for (const auto& flag : entry->elements[2].elements)
    if (flag.text == "write") co_return true;
  co_return false;
}

Task<Result<ConsoleReply, KvError>> RedisStore::run_command(std::string ns, std::string command, bool readonly) const {
  auto words = split_console_words(command);
  if (words.empty()) co_return Unexpected(KvError::command(CommandError(CommandErrorKind::Empty)));
  if (auto refused = console_refusal(words)) co_return Unexpected(KvError::message(std::move(*refused)));
  if (readonly) {
    auto writing = co_await writes(words);
    if (!writing) co_return Unexpected(std::move(writing.error()));
    if (*writing) co_return Unexpected(KvError(KvErrorKind::ReadOnly));
  }
  std::vector<Command> user;
  user.push_back(std::move(words));
  auto replies = co_await selected(std::move(ns), std::move(user));
  if (!replies) co_return Unexpected(std::move(replies.error()));
  Reply& reply = replies->front();
  if (reply.is_status_ok()) co_return ConsoleReply(std::in_place_index<3>);
  RawValue raw = raw_value_from_reply(std::move(reply));
  std::string debug = raw_value_notation(raw);
  auto shaped = redis_render_reply(std::move(raw));
  if (!shaped) co_return Unexpected(std::move(shaped.error()));
  co_return ConsoleReply(std::in_place_index<2>, RedisResponse{std::move(*shaped), std::move(debug)});
}

}  // namespace tessalune::kvdb
