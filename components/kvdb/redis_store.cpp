// The Redis store: its connection, the server's databases, and the pipelines every operation
// on keys sends (SELECT first, the namespace checked before); the key listing is in
// redis_keys.cpp, a key's detail and value in redis_values.cpp, the console in redis_console.cpp.
#include "kvdb/redis_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "core/utf8.hpp"
#include "kvdb/raw_value.hpp"
#include "kvdb/redis_parts.hpp"
#include "proxy/lib.hpp"

namespace tessalune::kvdb {

using namespace redis_detail;

namespace {

constexpr std::uint64_t default_databases = 16;    // a well-formed reply without a count
constexpr std::uint64_t max_databases = 1u << 20;  // namespaces listed at most, whatever the server claims

// The title of database 0 on a server that refuses CONFIG.
constexpr std::string_view counted_by_select_note = "0 (the server refuses CONFIG: the databases were found with SELECT)";

// The server's refusals of this user (NOPERM: an ACL that does not let them run a command or
// touch a key) among `replies`, told in the server's own words, then which commands it refused
// and, where the store named the key, of which key: "NOPERM this user has no permissions to
// access one of the keys used as arguments (the server refused TYPE, TTL and MEMORY USAGE of the
// key 'secret' to this user)". A pipeline's index means nothing to the user, and every command of
// a key's detail is refused for the one reason.
std::optional<KvError> acl_refusal(const std::vector<Command>& commands, const std::vector<Reply>& replies, bool name_keys) {
  struct Refused {
    std::string line;
    std::vector<std::string> commands;
    std::optional<std::string> key;
  };
  std::vector<Refused> refused;
  for (std::size_t i = 0; i < replies.size() && i < commands.size(); ++i) {
    if (!replies[i].is_error() || !replies[i].text.starts_with("NOPERM") || commands[i].empty()) continue;
    const Command& c = commands[i];
    std::string name = upper_ascii(c[0]);
    std::size_t key_at = 1;
    if (name == "MEMORY" && c.size() > 1) {
      name += " " + upper_ascii(c[1]);
      key_at = 2;
    }
    std::optional<std::string> key;
    if (name_keys && name != "SELECT" && name != "SCAN" && name != "DBSIZE" && c.size() > key_at)
      key = core::is_valid_utf8(c[key_at]) ? c[key_at] : escape_binary_text(c[key_at]);
    auto same =
        std::find_if(refused.begin(), refused.end(), [&](const Refused& r) { return r.line == replies[i].text && r.key == key; });
    if (same == refused.end()) {
      refused.push_back({replies[i].text, {}, key});
      same = std::prev(refused.end());
    }
    if (std::find(same->commands.begin(), same->commands.end(), name) == same->commands.end()) same->commands.push_back(name);
  }
  if (refused.empty()) return std::nullopt;
  std::vector<std::string> parts;
  for (const auto& r : refused) {
    std::string names = r.commands.front();
    for (std::size_t i = 1; i < r.commands.size(); ++i) names += (i + 1 == r.commands.size() ? " and " : ", ") + r.commands[i];
    parts.push_back(r.key ? fmt::format("{} (the server refused {} of the key '{}' to this user)", r.line, names, *r.key)
                          : fmt::format("{} (the server refused {} to this user)", r.line, names));
  }
  return KvError::message(fmt::format("{}", fmt::join(parts, "; ")));
}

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

}  // namespace

RedisStore::RedisStore(redis::RedisClient conn, std::shared_ptr<const proxy::TunnelStop> tunnel)
    : conn_(std::move(conn)),
      tunnel_(std::move(tunnel)),
      console_(std::make_shared<Console>()),
      read_ahead_(std::make_shared<ReadAhead>()) {}

std::optional<KvError> RedisStore::tunnel_failure() const {
  if (!tunnel_) return std::nullopt;
  auto failed = tunnel_->failure();
  if (!failed) return std::nullopt;
  return KvError(KvErrorKind::Proxy, {failed->display()});
}

KvError RedisStore::failure_of(const redis::RedisError& error) const {
  if (error.connection_lost())
    if (auto tunnel = tunnel_failure()) return std::move(*tunnel);
  return client_error(error);
}

std::string RedisStore::debug_text() const { return "Redis { conn: RedisClient { .. } }"; }

Task<Result<std::vector<NameSpace>, KvError>> RedisStore::namespaces() const {
  auto count = co_await database_count();
  if (!count) co_return Unexpected(std::move(count.error()));
  std::vector<NameSpace> out;
  out.reserve(*count);
  for (std::uint64_t i = 0; i < *count; ++i) out.push_back({std::to_string(i), std::nullopt});
  if (counted_by_select_.load()) out.front().title = std::string(counted_by_select_note);
  co_return out;
}

Task<Result<std::uint64_t, KvError>> RedisStore::database_count() const {
  if (auto gone = tunnel_failure()) co_return Unexpected(std::move(*gone));
  if (auto known = databases_.load()) co_return known;
  Command ask{"CONFIG", "GET", "databases"};
  auto reply = co_await conn_.command(std::move(ask));
  if (!reply) co_return Unexpected(failure_of(reply.error()));
  if (reply->is_error()) {
    // CONFIG refused, renamed away or denied to this user: the browser still works on every
    // database that SELECT accepts.
    auto found = co_await databases_by_select();
    if (!found) co_return Unexpected(std::move(found.error()));
    counted_by_select_.store(true);
    databases_.store(*found);
    co_return *found;
  }
  auto count = databases_from_reply(*reply);
  if (!count) co_return Unexpected(std::move(count.error()));
  std::uint64_t n = count->value_or(default_databases);
  if (n == 0) n = 1;
  n = std::min(n, max_databases);
  databases_.store(n);
  co_return n;
}

Task<Result<std::uint64_t, KvError>> RedisStore::databases_by_select() const {
  // SELECT answers OK for every database the server has and an error past the last: the count
  // is found by doubling and then halving the gap (about twice log2 of it requests). Database 0
  // is taken to exist whatever SELECT says.
  auto accepts = [conn = conn_](std::uint64_t index) -> Task<Result<bool, KvError>> {
    Command select{"SELECT", std::to_string(index)};
    auto reply = co_await conn.command(std::move(select));
    if (!reply) co_return Unexpected(client_error(reply.error()));
    co_return !reply->is_error();
  };
  std::uint64_t good = 0;
  std::uint64_t bad = max_databases;
  for (std::uint64_t probe = 1; probe < max_databases; probe *= 2) {
    auto ok = co_await accepts(probe);
    if (!ok) co_return Unexpected(std::move(ok.error()));
    if (!*ok) {
      bad = probe;
      break;
    }
    good = probe;
  }
  while (bad - good > 1) {
    const std::uint64_t middle = good + (bad - good) / 2;
    auto ok = co_await accepts(middle);
    if (!ok) co_return Unexpected(std::move(ok.error()));
    (*ok ? good : bad) = middle;
  }
  co_return good + 1;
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
  co_return co_await selected_on(conn_, std::move(ns), std::move(commands));
}

Task<Result<std::vector<Reply>, KvError>> RedisStore::selected_on(redis::RedisClient conn, std::string ns,
                                                                  std::vector<Command> commands, bool console) const {
  auto checked = co_await check_namespace(ns);
  if (!checked) co_return Unexpected(std::move(checked.error()));
  std::vector<Command> pipeline;
  pipeline.reserve(commands.size() + 1);
  pipeline.push_back({"SELECT", std::move(ns)});
  for (auto& c : commands) pipeline.push_back(std::move(c));
  // The first words of each command, to name what a refusal refused.
  std::vector<Command> heads;
  heads.reserve(pipeline.size());
  for (const auto& c : pipeline)
    heads.emplace_back(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(c.size(), 3)));
  auto replies = co_await conn.pipeline(std::move(pipeline));
  if (!replies) co_return Unexpected(failure_of(replies.error()));
  if (auto refused = acl_refusal(heads, *replies, !console)) co_return Unexpected(std::move(*refused));
  if (auto failed = pipeline_failure(*replies)) co_return Unexpected(std::move(*failed));
  replies->erase(replies->begin());
  co_return std::move(*replies);
}

Task<Result<void, KvError>> RedisStore::download_content(std::string, Key, std::string,
                                                         std::shared_ptr<core::TransferWatch>) const {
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
  read_ahead_->drop();
  auto done = co_await selected(std::move(ns), std::move(del));
  if (!done) co_return Unexpected(std::move(done.error()));
  co_return Result<void, KvError>();
}

}  // namespace tessalune::kvdb
