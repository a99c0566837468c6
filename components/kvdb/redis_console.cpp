// The Redis store's console: the lines it refuses, what a line would drop, the console's own
// connection and Stop.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>

#include "kvdb/command.hpp"
#include "kvdb/raw_value.hpp"
#include "kvdb/redis_parts.hpp"

namespace tessalune::kvdb {

using namespace redis_detail;

namespace {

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

Task<Result<std::optional<Reply>, KvError>> RedisStore::command_entry(std::vector<std::string> words) const {
  const std::string name = unicode_lower(words[0]);
  Command info{"COMMAND", "INFO", name};
  if (words.size() > 1) info.push_back(name + "|" + unicode_lower(words[1]));
  auto reply = co_await conn_.command(std::move(info));
  if (!reply) co_return Unexpected(failure_of(reply.error()));
  if (reply->is_error()) co_return Unexpected(KvError::redis(describe_error_line(reply->text)));
  if (!is_aggregate(*reply)) co_return Unexpected(incompatible("the COMMAND INFO reply is not a list"));
  // The subcommand's entry when the server knows it, else the command's.
  std::optional<Reply> entry;
  for (auto& e : reply->elements)
    if (is_aggregate(e) && e.elements.size() > 2) entry = std::move(e);
  co_return entry;
}

Task<Result<bool, KvError>> RedisStore::writes(std::vector<std::string> words) const {
  const std::string name = unicode_lower(words[0]);
  // Scripts and functions may write whatever their flags say; their read-only forms stay.
  if (name == "eval" || name == "evalsha" || name == "fcall") co_return true;
  auto entry = co_await command_entry(std::move(words));
  if (!entry) co_return Unexpected(std::move(entry.error()));
  if (!*entry) co_return false;  // an unknown command: the server refuses it
  for (const auto& flag : (*entry)->elements[2].elements)
    if (flag.text == "write") co_return true;
  co_return false;
}

namespace {

bool holds_text(const Reply& list, std::string_view text) {
  return std::any_of(list.elements.begin(), list.elements.end(), [&](const Reply& e) { return e.text == text; });
}

// The keys of every database in an INFO keyspace reply ("db0:keys=12,expires=0,avg_ttl=0").
std::uint64_t keyspace_keys(std::string_view info) {
  std::uint64_t total = 0;
  for (std::size_t at = info.find("keys="); at != std::string_view::npos; at = info.find("keys=", at + 5)) {
    if (at > 0 && info[at - 1] != ':') continue;  // "expires=" and the like hold no "keys=" of their own
    const auto digits = info.substr(at + 5, info.find_first_not_of("0123456789", at + 5) - (at + 5));
    total += decimal(digits).value_or(0);
  }
  return total;
}

}  // namespace

Task<Result<std::optional<ConsoleDrops>, KvError>> RedisStore::console_drops(std::string ns, std::string command) const {
  auto words = split_console_words(command);
  if (words.empty() || console_refusal(words)) co_return std::optional<ConsoleDrops>();
  auto entry = co_await command_entry(words);
  if (!entry) co_return Unexpected(std::move(entry.error()));
  // A command that writes nothing drops nothing; one the server does not know, it refuses.
  if (!*entry || !holds_text((*entry)->elements[2], "write")) co_return std::optional<ConsoleDrops>();
  const Reply* categories = (*entry)->elements.size() > 6 ? &(*entry)->elements[6] : nullptr;
  const bool dangerous = categories && holds_text(*categories, "@dangerous");

  ConsoleDrops drops;
  drops.command = unicode_upper(words[0]);
  // The server finds the line's keys and what the command does with each: RM removes the key,
  // OW writes over its value whatever it held.
  Command find{"COMMAND", "GETKEYSANDFLAGS"};
  find.insert(find.end(), words.begin(), words.end());
  auto found = co_await conn_.command(std::move(find));
  if (!found) co_return Unexpected(failure_of(found.error()));
  std::vector<std::pair<std::string, bool>> dropping;  // key, removed (else overwritten)
  std::unordered_set<std::string> named;
  const bool keyed = !found->is_error() && is_aggregate(*found) && !found->elements.empty();
  if (keyed) {
    for (const auto& e : found->elements) {
      if (!is_aggregate(e) || e.elements.size() != 2) continue;
      const bool removes = holds_text(e.elements[1], "RM");
      if ((removes || holds_text(e.elements[1], "OW")) && named.insert(e.elements[0].text).second)
        dropping.emplace_back(e.elements[0].text, removes);
    }
  }
  if (!dropping.empty()) {
    std::vector<Command> exists;
    exists.reserve(dropping.size());
    for (const auto& [key, removes] : dropping) exists.push_back({"EXISTS", key});
    auto there = co_await selected(ns, std::move(exists));
    if (!there) co_return Unexpected(std::move(there.error()));
    for (std::size_t i = 0; i < dropping.size(); ++i) {
      if ((*there)[i].kind != ReplyKind::Integer || (*there)[i].integer <= 0) continue;
      (dropping[i].second ? drops.removes : drops.overwrites).push_back(key_from_bytes(dropping[i].first));
    }
    if (drops.removes.empty() && drops.overwrites.empty()) co_return std::optional<ConsoleDrops>();
    co_return drops;
  }
  if (!dangerous || keyed) co_return std::optional<ConsoleDrops>();
  const std::string name = unicode_lower(words[0]);
  if (name == "flushdb") {
    std::vector<Command> size;
    size.push_back({"DBSIZE"});
    auto counted = co_await selected(ns, std::move(size));
    if (!counted) co_return Unexpected(std::move(counted.error()));
    const Reply& n = counted->front();
    if (n.kind != ReplyKind::Integer || n.integer <= 0) co_return std::optional<ConsoleDrops>();  // nothing there to lose
    drops.flushes = "database";
    drops.keys = static_cast<std::uint64_t>(n.integer);
  } else if (name == "flushall") {
    Command info{"INFO", "keyspace"};
    auto counted = co_await conn_.command(std::move(info));
    if (!counted) co_return Unexpected(failure_of(counted.error()));
    if (counted->is_error()) co_return Unexpected(KvError::redis(describe_error_line(counted->text)));
    const std::uint64_t n = keyspace_keys(counted->text);
    if (n == 0) co_return std::optional<ConsoleDrops>();
    drops.flushes = "server";
    drops.keys = n;
  } else {
    drops.dangerous = true;
  }
  co_return drops;
}

Task<Result<redis::RedisClient, KvError>> RedisStore::console_connection(std::uint64_t began) const {
  auto c = console_;
  {
    std::lock_guard held(c->guard);
    if (c->stops != began) co_return Unexpected(stopped());
    if (c->client) co_return *c->client;
  }
  auto opening = co_await c->opening.lock();
  {
    std::lock_guard held(c->guard);
    if (c->stops != began) co_return Unexpected(stopped());
    if (c->client) co_return *c->client;
  }
  // No reply limit: the line waits for its own reply, and Stop is how the user gives up on it.
  if (auto gone = tunnel_failure()) co_return Unexpected(std::move(*gone));
  auto opened = co_await conn_.open_another(std::chrono::milliseconds(0));
  if (!opened) co_return Unexpected(failure_of(opened.error()));
  redis::Command name{"CLIENT", "SETNAME", "Tessalune"};
  auto named = co_await opened->command(std::move(name));
  if (!named) co_return Unexpected(failure_of(named.error()));
  if (named->is_error()) co_return Unexpected(KvError::redis(describe_error_line(named->text)));
  std::lock_guard held(c->guard);
  if (c->stops != began) {  // stopped while it opened: the line never runs
    opened->close();
    co_return Unexpected(stopped());
  }
  c->client = *opened;
  co_return std::move(*opened);
}

Task<bool> RedisStore::stop_console() const {
  auto c = console_;
  const bool ran = c->running.load() > 0;
  std::optional<redis::RedisClient> gone;
  {
    std::lock_guard held(c->guard);
    ++c->stops;
    gone = std::exchange(c->client, std::nullopt);
  }
  if (gone) gone->close();
  co_return ran;
}

Task<Result<ConsoleReply, KvError>> RedisStore::run_command(std::string ns, std::string command, bool readonly) const {
  auto c = console_;
  std::uint64_t began = 0;
  {
    std::lock_guard held(c->guard);
    began = c->stops;
  }
  ++c->running;
  struct Done {
    std::shared_ptr<Console> console;
    ~Done() { --console->running; }
  } done{c};
  auto words = split_console_words(command);
  if (words.empty()) co_return Unexpected(KvError::command(CommandError(CommandErrorKind::Empty)));
  if (auto refused = console_refusal(words)) co_return Unexpected(KvError::message(std::move(*refused)));
  if (readonly) {
    auto writing = co_await writes(words);
    if (!writing) co_return Unexpected(std::move(writing.error()));
    if (*writing) co_return Unexpected(KvError(KvErrorKind::ReadOnly));
  }
  auto link = co_await console_connection(began);
  if (!link) co_return Unexpected(std::move(link.error()));
  std::vector<Command> user;
  user.push_back(std::move(words));
  // A line may write anything: a page read ahead before it (or while it ran) is read again.
  read_ahead_->drop();
  auto replies = co_await selected_on(std::move(*link), std::move(ns), std::move(user), true);
  read_ahead_->drop();
  if (!replies) {
    std::lock_guard held(c->guard);
    if (c->stops != began) co_return Unexpected(stopped());
    co_return Unexpected(std::move(replies.error()));
  }
  Reply& reply = replies->front();
  if (reply.is_status_ok()) co_return ConsoleReply(ConsoleDone{});
  // A binary reply prints escaped: every byte stays readable, where U+FFFD would lose them.
  RawValue raw = raw_value_from_reply(std::move(reply), BlobText::Escaped);
  std::string debug = raw_value_notation(raw);
  auto shaped = redis_render_reply(std::move(raw));
  if (!shaped) co_return Unexpected(std::move(shaped.error()));
  co_return ConsoleReply(RedisResponse{std::move(*shaped), std::move(debug)});
}

}  // namespace tessalune::kvdb
