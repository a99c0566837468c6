// The Redis store's operations: databases, key listing, key detail, deletion, the console.
#include "kvdb/redis_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string_view>
#include <unordered_set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/async_mutex.hpp"
#include "core/overloaded.hpp"
#include "core/utf8.hpp"
#include "kvdb/command.hpp"
#include "kvdb/raw_value.hpp"
#include "proxy/lib.hpp"
#include "results/limit.hpp"

namespace tessalune::kvdb {

namespace asio = boost::asio;
using redis::Command;
using redis::Reply;
using redis::ReplyKind;

namespace {

constexpr std::uint64_t default_databases = 16;    // a well-formed reply without a count
constexpr std::uint64_t max_databases = 1u << 20;  // namespaces listed at most, whatever the server claims
// Elements a key's value is read by, per request: a step's reply comes well within the reply
// limit even where the server walks a large hash for it, and a million elements take a hundred
// round trips.
constexpr std::size_t elements_per_step = 10000;
// How long one page of a search goes on scanning for matches before it answers.
constexpr auto search_step_time = std::chrono::milliseconds(250);
// How old a page read ahead may be and still be shown: the list asks for it within moments
// while it is read to the end; one asked for later is read again, so it shows the keys as they
// are then.
constexpr auto read_ahead_freshness = std::chrono::seconds(2);
// What an element costs beyond its bytes while it is held (the text's own record).
constexpr std::uint64_t element_overhead = sizeof(std::string);

// The title of database 0 on a server that refuses CONFIG.
constexpr std::string_view counted_by_select_note = "0 (the server refuses CONFIG: the databases were found with SELECT)";

KvError client_error(const redis::RedisError& e) { return KvError::redis(e.display()); }
KvError incompatible(std::string_view what) { return KvError::redis(fmt::format("Incompatible type - {}", what)); }
KvError stopped() { return KvError::redis(redis::RedisError(redis::RedisErrorKind::Stopped).display()); }

KvError value_too_large(std::uint64_t limit) {
  return KvError::message(
      fmt::format("The value of this key is larger than the answer memory limit of {} and was not read; read a part of it in the "
                  "console (LRANGE, ZRANGE, SSCAN, HSCAN or XRANGE with COUNT), or raise the limit in the settings.",
                  results::memory_amount(limit)));
}

// "Pipeline failure: [(Index 1, error: ResponseError: ...)]" for the error replies among `replies`.
std::optional<KvError> pipeline_failure(const std::vector<Reply>& replies) {
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < replies.size(); ++i)
    if (replies[i].is_error()) pieces.push_back(fmt::format("(Index {}, error: {})", i, describe_error_line(replies[i].text)));
  if (pieces.empty()) return std::nullopt;
  return KvError::redis(
      fmt::format("{}: [{}]", pieces.size() > 1 ? "Pipeline failures" : "Pipeline failure", fmt::join(pieces, ", ")));
}

// The server's refusals of this user (NOPERM: an ACL that does not let them run a command or
// touch a key) among `replies`, told in the server's own words, then which commands it refused
// and, where the store named the key, of which key: "NOPERM this user has no permissions to
// access one of the keys used as arguments (the server refused TYPE, TTL and MEMORY USAGE of the
// key 'secret' to this user)". A pipeline's index means nothing to the user, and every command of
// a key's detail is refused for the one reason.
std::string upper_ascii(std::string s);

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

// An element of a key's value as its bytes, whatever they are: a value that is not all UTF-8 is
// escaped as a whole once it is read (escape_if_binary).
Result<std::string, KvError> element_bytes(const Reply& r) {
  if (r.kind == ReplyKind::BlobString) return r.text;
  return reply_text(r);
}

Result<std::vector<std::string>, KvError> reply_texts(const Reply& r) {
  if (!is_aggregate(r)) return Unexpected(incompatible("expected a list"));
  std::vector<std::string> out;
  out.reserve(r.elements.size());
  for (const auto& e : r.elements) {
    auto t = element_bytes(e);
    if (!t) return Unexpected(std::move(t.error()));
    out.push_back(std::move(*t));
  }
  return out;
}

// First words whose command changes the shared connection's state for every later request.
constexpr std::array<std::string_view, 13> connection_state_commands{
    "MULTI",   "SUBSCRIBE", "PSUBSCRIBE", "SSUBSCRIBE", "UNSUBSCRIBE", "PUNSUBSCRIBE", "SUNSUBSCRIBE",
    "MONITOR", "RESET",     "HELLO",      "QUIT",       "SYNC",        "PSYNC"};

// The id just after `id` ("ms-seq"), where the next step of a stream starts; none past the last.
std::optional<std::string> id_after(const std::string& id) {
  const auto dash = id.find('-');
  if (dash == std::string::npos) return std::nullopt;
  auto ms = decimal(std::string_view(id).substr(0, dash));
  auto seq = decimal(std::string_view(id).substr(dash + 1));
  if (!ms || !seq) return std::nullopt;
  if (*seq != UINT64_MAX) return fmt::format("{}-{}", *ms, *seq + 1);
  if (*ms == UINT64_MAX) return std::nullopt;
  return fmt::format("{}-0", *ms + 1);
}

// A SCAN-family reply: the next cursor and the list of what this step found.
Result<std::pair<std::string, const Reply*>, KvError> scan_step(const Reply& r) {
  if (!is_aggregate(r) || r.elements.size() != 2 || !is_aggregate(r.elements[1]) || !decimal(r.elements[0].text))
    return Unexpected(incompatible("the SCAN reply is not a cursor and a list"));
  return std::pair{r.elements[0].text, &r.elements[1]};
}

std::uint64_t held_bytes(const std::string& text) { return text.size() + element_overhead; }

// Counts what the read holds; false once the answer memory limit is passed.
struct ValueBudget {
  results::AnswerBudget answer;
  bool take(std::uint64_t bytes) { return answer.take(bytes); }
  bool take(const std::string& text) { return answer.take(held_bytes(text)); }
};

// What one element of a value costs the budget while it is held.
bool charge(ValueBudget& budget, const std::string& item) { return budget.take(item); }
bool charge(ValueBudget& budget, const RedisZsetEntry& e) { return budget.take(e.key) && budget.take(e.score); }
bool charge(ValueBudget& budget, const RedisEntry& e) { return budget.take(e.key) && budget.take(e.value); }
bool charge(ValueBudget& budget, const RedisStream& e) {
  std::uint64_t bytes = held_bytes(e.id);
  for (const auto& f : e.fields) bytes += held_bytes(f.key) + held_bytes(f.value);
  return budget.take(bytes);
}
// The name an element is known by within its value: a set's member, a hash's field.
const std::string& name_of(const std::string& member) { return member; }
const std::string& name_of(const RedisEntry& field) { return field.key; }

// Value readers: the value, or one step's part of it, from the reply of its read command.

// string, ReJSON-RL: one text; none (the key went away) is KeyMissing.
template <class V>
Result<RedisValue, KvError> text_value(const Reply& r) {
  if (r.kind == ReplyKind::Null) return Unexpected(KvError(KvErrorKind::KeyMissing));
  auto t = element_bytes(r);
  if (!t) return Unexpected(std::move(t.error()));
  return RedisValue(V{std::move(*t)});
}

// list, set: a list of texts.
template <class V>
Result<RedisValue, KvError> texts_value(const Reply& r) {
  auto l = reply_texts(r);
  if (!l) return Unexpected(std::move(l.error()));
  return RedisValue(V{std::move(*l)});
}

// zset, hash: pairs of texts (member and score, field and value).
template <class V>
Result<RedisValue, KvError> pairs_value(const Reply& r) {
  auto pairs = reply_pairs(r);
  if (!pairs) return Unexpected(std::move(pairs.error()));
  V out;
  for (const auto& [k, v] : *pairs) {
    auto key = element_bytes(*k);
    if (!key) return Unexpected(std::move(key.error()));
    auto value = element_bytes(*v);
    if (!value) return Unexpected(std::move(value.error()));
    out.items.push_back({std::move(*key), std::move(*value)});
  }
  return RedisValue(std::move(out));
}

// stream: entries [id, [field, value, ...]] in id order.
Result<RedisValue, KvError> stream_value(const Reply& r) {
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
      auto name = element_bytes(*k);
      if (!name) return Unexpected(std::move(name.error()));
      auto value = element_bytes(*v);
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
  return RedisValue(RedisStreamValue{std::move(entries)});
}

// Every text of a value, for escaping them together.
template <class F>
void each_text(RedisValue& value, F f) {
  std::visit(core::overloaded{[&](RedisStringValue& v) { f(v.text); }, [&](RedisJsonValue& v) { f(v.text); },
                              [&](RedisListValue& v) { std::for_each(v.items.begin(), v.items.end(), f); },
                              [&](RedisSetValue& v) { std::for_each(v.items.begin(), v.items.end(), f); },
                              [&](RedisZsetValue& v) {
                                for (auto& e : v.items) f(e.key), f(e.score);
                              },
                              [&](RedisHashValue& v) {
                                for (auto& e : v.items) f(e.key), f(e.value);
                              },
                              [&](RedisStreamValue& v) {
                                for (auto& e : v.items) {
                                  f(e.id);
                                  for (auto& field : e.fields) f(field.key), f(field.value);
                                }
                              }},
             value);
}

}  // namespace

bool escape_if_binary(RedisValue& value) {
  bool binary = false;
  each_text(value, [&](const std::string& t) { binary = binary || !core::is_valid_utf8(t); });
  if (binary) each_text(value, [](std::string& t) { t = escape_binary_text(t); });
  return binary;
}

namespace {

// One key's value while it is read: `step` sends SELECT and one command and gives its reply;
// `budget` counts what the read holds.
struct ValueRead {
  std::function<Task<Result<Reply, KvError>>(Command)> step;
  std::string key;
  ValueBudget budget;
};

// A Redis type: what TYPE answers for it, the command that reads its value (and the words that
// end that command), how the read steps through a large value, and what reads each reply.
struct RedisType {
  std::string_view name;
  std::string_view command;
  std::span<const std::string_view> trailing;
  Task<Result<RedisValue, KvError>> (*steps)(const RedisType& type, ValueRead& read);
  Result<RedisValue, KvError> (*reader)(const Reply& reply);

  [[nodiscard]] Command read_command(const std::string& key, std::vector<std::string> args = {}) const {
    Command c{std::string(command), key};
    c.insert(c.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
    for (auto word : trailing) c.emplace_back(word);
    return c;
  }
};

// Steps of a read.

// The length first (STRLEN), so a value past the limit is never fetched; then the whole value.
Task<Result<RedisValue, KvError>> measured_whole(const RedisType& type, ValueRead& read) {
  Command strlen{"STRLEN", read.key};
  auto length = co_await read.step(std::move(strlen));
  if (!length) co_return Unexpected(std::move(length.error()));
  if (length->kind == ReplyKind::Integer && length->integer > 0 && !read.budget.take(static_cast<std::uint64_t>(length->integer)))
    co_return Unexpected(value_too_large(read.budget.answer.limit()));
  Command get = type.read_command(read.key);
  auto got = co_await read.step(std::move(get));
  if (!got) co_return Unexpected(std::move(got.error()));
  co_return type.reader(*got);
}

// The whole value in one reply, counted once it came.
Task<Result<RedisValue, KvError>> whole(const RedisType& type, ValueRead& read) {
  Command get = type.read_command(read.key);
  auto got = co_await read.step(std::move(get));
  if (!got) co_return Unexpected(std::move(got.error()));
  if (!read.budget.take(got->text)) co_return Unexpected(value_too_large(read.budget.answer.limit()));
  co_return type.reader(*got);
}

// Where the next step of a read in the server's order starts.
// By index (LRANGE / ZRANGE): one step's indexes at a time.
struct ByIndex {
  std::uint64_t start = 0;
  [[nodiscard]] std::vector<std::string> words() const {
    return {std::to_string(start), std::to_string(start + elements_per_step - 1)};
  }
  template <class V>
  bool advance(const V&) {
    start += elements_per_step;
    return true;
  }
};
// By id (XRANGE with COUNT): each step starts just after the last id of the one before.
struct ById {
  std::string from = "-";
  [[nodiscard]] std::vector<std::string> words() const { return {from, "+", "COUNT", std::to_string(elements_per_step)}; }
  bool advance(const RedisStreamValue& all) {
    auto next = id_after(all.items.back().id);
    if (!next) return false;
    from = std::move(*next);
    return true;
  }
};

// In the server's order, step after step, until a step comes back short.
template <class V, class Position>
Task<Result<RedisValue, KvError>> in_order(const RedisType& type, ValueRead& read) {
  V all;
  Position position;
  for (;;) {
    // Named before the co_await: g++ 12 cannot keep an initializer list's array across one.
    Command range = type.read_command(read.key, position.words());
    auto got = co_await read.step(std::move(range));
    if (!got) co_return Unexpected(std::move(got.error()));
    auto part = type.reader(*got);
    if (!part) co_return Unexpected(std::move(part.error()));
    auto& items = std::get<V>(*part).items;
    for (auto& item : items) {
      if (!charge(read.budget, item)) co_return Unexpected(value_too_large(read.budget.answer.limit()));
      all.items.push_back(std::move(item));
    }
    if (items.size() < elements_per_step || !position.advance(all)) break;
  }
  co_return RedisValue(std::move(all));
}

// SSCAN / HSCAN from cursor 0 until the cursor comes back 0. A scan may name an element twice
// (while the server grows its table): each member or field is kept once, the first. The
// elements sit in a deque, whose elements never move, so the set of names can point at them.
template <class V>
Task<Result<RedisValue, KvError>> by_cursor(const RedisType& type, ValueRead& read) {
  std::deque<typename decltype(V::items)::value_type> kept;
  std::unordered_set<std::string_view> seen;
  std::string cursor = "0";
  do {
    Command scan = type.read_command(read.key, {cursor, "COUNT", std::to_string(elements_per_step)});
    auto got = co_await read.step(std::move(scan));
    if (!got) co_return Unexpected(std::move(got.error()));
    auto scanned = scan_step(*got);
    if (!scanned) co_return Unexpected(std::move(scanned.error()));
    cursor = scanned->first;
    auto part = type.reader(*scanned->second);
    if (!part) co_return Unexpected(std::move(part.error()));
    for (auto& item : std::get<V>(*part).items) {
      if (seen.contains(name_of(item))) continue;
      if (!charge(read.budget, item) || !read.budget.take(sizeof(std::string_view) * 2))
        co_return Unexpected(value_too_large(read.budget.answer.limit()));
      kept.push_back(std::move(item));
      seen.insert(name_of(kept.back()));
    }
  } while (cursor != "0");
  seen.clear();
  V all;
  all.items.assign(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
  co_return RedisValue(std::move(all));
}

// JSON.GET's layout words: the document indented by tabs, read from its root.
constexpr std::string_view json_layout[] = {"INDENT", "\t", "NEWLINE", "\n", "SPACE", " ", "$"};
constexpr std::string_view with_scores[] = {"WITHSCORES"};

// The types the browser reads: what TYPE answers, the read command and the words that end it,
// the steps of the read, and the reader of each reply.
constexpr RedisType redis_types[] = {
    {"string", "GET", {}, &measured_whole, &text_value<RedisStringValue>},
    {"list", "LRANGE", {}, &in_order<RedisListValue, ByIndex>, &texts_value<RedisListValue>},
    {"set", "SSCAN", {}, &by_cursor<RedisSetValue>, &texts_value<RedisSetValue>},
    {"zset", "ZRANGE", with_scores, &in_order<RedisZsetValue, ByIndex>, &pairs_value<RedisZsetValue>},
    {"hash", "HSCAN", {}, &by_cursor<RedisHashValue>, &pairs_value<RedisHashValue>},
    {"stream", "XRANGE", {}, &in_order<RedisStreamValue, ById>, &stream_value},
    {"ReJSON-RL", "JSON.GET", json_layout, &whole, &text_value<RedisJsonValue>},
};

}  // namespace

// The console's own connection and the Stops that end it. `client` is guarded by `guard` (never
// held across a suspension); `opening` lets one line at a time open the connection.
struct RedisStore::Console {
  std::mutex guard;
  std::optional<redis::RedisClient> client;  // none before the first line and after a Stop
  std::uint64_t stops = 0;                   // Stops so far, under `guard`
  core::AsyncMutex opening;
  std::atomic<std::uint64_t> running{0};  // lines waiting for their reply
};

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

namespace {

// One SCAN step's replies (SCAN, and DBSIZE on a page's first step) into `page`; answers the
// cursor the scan goes on from.
Result<std::uint64_t, KvError> read_scan_step(const std::vector<Reply>& replies, std::uint64_t count, bool first,
                                              KeysPage& page) {
  const Reply& r = replies.front();
  if (!is_aggregate(r) || r.elements.size() != 2 || !is_aggregate(r.elements[1]))
    return Unexpected(incompatible("the SCAN reply is not a cursor and a list of keys"));
  auto next = decimal(r.elements[0].text);
  if (!next) return Unexpected(incompatible("the SCAN cursor is not a number"));
  if (first && replies.size() > 1 && replies.at(1).kind == ReplyKind::Integer)
    page.total = static_cast<std::uint64_t>(std::max<std::int64_t>(0, replies.at(1).integer));
  for (const auto& k : r.elements[1].elements) page.keys.push_back(key_from_bytes(k.text));
  *page.scanned += count;
  return *next;
}

Command scan_command(std::uint64_t position, std::uint64_t count, const std::optional<std::string>& search) {
  Command scan{"SCAN", std::to_string(position), "COUNT", std::to_string(count)};
  if (search) {
    scan.push_back("MATCH");
    scan.push_back(*search);
  }
  return scan;
}

}  // namespace

// The listing's next page, asked for as soon as a page is answered so that its SCAN runs while
// that page travels to the key list and the list asks for more. It is used only for the very
// page asked next (namespace, cursor and page size), while it is fresh; a write through this
// store (a deletion, a console line) drops it.
struct RedisStore::ReadAhead {
  using Replies = Result<std::vector<Reply>, KvError>;
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, Replies)>;
  struct Page {
    std::string ns;
    std::uint64_t position = 0, count = 0;
    std::chrono::steady_clock::time_point asked;
    std::shared_ptr<Channel> replies;
  };

  // The page read ahead when it is this one and still fresh; any other is dropped.
  std::shared_ptr<Channel> take(const std::string& ns, std::uint64_t position, std::uint64_t count) {
    std::lock_guard held(guard);
    auto page = std::exchange(next, std::nullopt);
    if (!page || page->ns != ns || page->position != position || page->count != count ||
        std::chrono::steady_clock::now() - page->asked > read_ahead_freshness)
      return nullptr;
    return page->replies;
  }
  void keep(Page page) {
    std::lock_guard held(guard);
    next = std::move(page);
  }
  void drop() {
    std::lock_guard held(guard);
    next.reset();
  }

  std::mutex guard;
  std::optional<Page> next;
};

Task<Result<KeysPage, KvError>> RedisStore::keys(std::string ns, std::optional<Cursor> cursor, std::uint64_t limit,
                                                 std::optional<std::string> search) const {
  const auto* from = cursor ? std::get_if<NumberCursor>(&*cursor) : nullptr;
  if (cursor && !from) co_return Unexpected(KvError(KvErrorKind::CursorKind, {"Number"}));
  std::uint64_t position = from ? from->position : 0;
  const std::uint64_t count = search && limit <= 1000 ? 1000 : limit;
  KeysPage page;
  page.scanned = 0;
  // A search that matches few keys finds nothing in most steps: steps follow each other until
  // the page has its keys, the scan ends, or `search_step_time` has passed, so a page answers
  // promptly with how far the scan got, and the next page goes on from there.
  const auto began = std::chrono::steady_clock::now();
  for (bool first = true;; first = false) {
    std::shared_ptr<ReadAhead::Channel> ahead;
    if (first && !search && position != 0) ahead = read_ahead_->take(ns, position, count);
    ReadAhead::Replies replies;
    bool read_ahead = false;
    if (ahead) {
      auto [ec, read] = co_await ahead->async_receive(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return Unexpected(stopped());
      // A page read ahead that failed is asked for again, so its failure is told as any
      // other request's (a dropped tunnel as the tunnel's).
      read_ahead = read.has_value();
      if (read_ahead) replies = std::move(read);
    }
    if (!read_ahead) {
      std::vector<Command> commands;
      commands.push_back(scan_command(position, count, search));
      if (first) commands.push_back({"DBSIZE"});
      replies = co_await selected(ns, std::move(commands));
    }
    if (!replies) co_return Unexpected(std::move(replies.error()));
    auto next = read_scan_step(*replies, count, first, page);
    if (!next) co_return Unexpected(std::move(next.error()));
    position = *next;
    if (position == 0 || !search || page.keys.size() >= limit || std::chrono::steady_clock::now() - began >= search_step_time)
      break;
  }
  if (page.total) page.scanned = std::min(*page.scanned, *page.total);
  if (position != 0) page.cursor = NumberCursor{position};
  // The whole listing is read page after page: the next page's SCAN goes out now (the
  // namespace was checked for this one, and the server's database count never changes).
  if (position != 0 && !search) {
    auto executor = co_await asio::this_coro::executor;
    auto replies = std::make_shared<ReadAhead::Channel>(executor, 1);
    read_ahead_->keep({ns, position, count, std::chrono::steady_clock::now(), replies});
    asio::co_spawn(
        executor,
        [](redis::RedisClient conn, std::string ns, Command scan, std::shared_ptr<ReadAhead::Channel> out) -> Task<void> {
          std::vector<Command> pipeline;
          pipeline.push_back({"SELECT", std::move(ns)});
          pipeline.push_back(std::move(scan));
          pipeline.push_back({"DBSIZE"});
          auto got = co_await conn.pipeline(std::move(pipeline));
          ReadAhead::Replies answer;
          if (!got) {
            answer = Unexpected(client_error(got.error()));
          } else if (auto failed = pipeline_failure(*got)) {
            answer = Unexpected(std::move(*failed));
          } else {
            got->erase(got->begin());
            answer = std::move(*got);
          }
          out->try_send(boost::system::error_code{}, std::move(answer));
        }(conn_, ns, scan_command(position, count, std::nullopt), std::move(replies)),
        asio::detached);
  }
  co_return page;
}

Task<Result<RedisData, KvError>> RedisStore::details(std::string ns, std::string key) const {
  std::vector<Command> asked{{"TYPE", key}, {"TTL", key}, {"MEMORY", "USAGE", key}};
  auto first = co_await selected(std::move(ns), std::move(asked));
  if (!first) co_return Unexpected(std::move(first.error()));
  auto type = reply_text((*first)[0]);
  if (!type) co_return Unexpected(std::move(type.error()));
  const Reply& ttl = (*first)[1];
  const Reply& memory = (*first)[2];
  if (ttl.kind != ReplyKind::Integer) co_return Unexpected(incompatible("the TTL reply is not an integer"));
  if (*type == "none" || ttl.integer == -2) co_return Unexpected(KvError(KvErrorKind::KeyMissing));
  co_return RedisData{ttl.integer == -1 ? std::nullopt : std::optional<std::int64_t>(ttl.integer), *type,
                      memory.kind == ReplyKind::Integer && memory.integer > 0 ? static_cast<std::uint64_t>(memory.integer) : 0};
}

Task<Result<KvEntry, KvError>> RedisStore::get(std::string ns, Key key) const {
  auto bytes = hex_to_bytes(key);
  if (!bytes) co_return Unexpected(std::move(bytes.error()));
  auto known = co_await details(ns, *bytes);
  if (!known) co_return Unexpected(std::move(known.error()));
  RedisData data = std::move(*known);
  auto content = co_await read_value(std::move(ns), std::move(*bytes), data.type);
  if (!content) co_return Unexpected(std::move(content.error()));
  data.escaped = escape_if_binary(*content);
  KvEntry entry;
  entry.value = GenericValue(std::move(*content));
  entry.redis = std::move(data);
  co_return entry;
}

namespace {

// How a collection is read in parts: its length command, and whether its parts go by index
// (LRANGE, ZRANGE), by the server's cursor (SSCAN, HSCAN) or after the last id (XRANGE).
enum class PartBy : std::uint8_t { index, cursor, id };
struct PartRead {
  std::string_view type;
  std::string_view length;
  PartBy by;
};
constexpr PartRead part_reads[] = {
    {"list", "LLEN", PartBy::index},  {"zset", "ZCARD", PartBy::index}, {"set", "SCARD", PartBy::cursor},
    {"hash", "HLEN", PartBy::cursor}, {"stream", "XLEN", PartBy::id},
};
// Scan calls one part makes at most while the server's table answers fewer than asked.
constexpr int scans_per_part = 16;

std::size_t item_count(const RedisValue& value) {
  return std::visit(
      [](const auto& v) -> std::size_t {
        if constexpr (requires { v.items; })
          return v.items.size();
        else
          return 0;
      },
      value);
}

// Moves `more`'s elements (of the same kind) behind `into`'s, each charged to `budget` and, for
// the kinds a scan may name twice, each name kept once; false once the budget is spent.
bool append_items(RedisValue& into, RedisValue&& more, ValueBudget& budget, std::unordered_set<std::string>& seen) {
  return std::visit(
      [&](auto& v) -> bool {
        using V = std::decay_t<decltype(v)>;
        if constexpr (requires { v.items; }) {
          for (auto& item : std::get<V>(more).items) {
            if constexpr (requires { name_of(item); }) {
              if (!seen.insert(name_of(item)).second) continue;
            }
            if (!charge(budget, item)) return false;
            v.items.push_back(std::move(item));
          }
        }
        return true;
      },
      into);
}

}  // namespace

Task<Result<KvEntry, KvError>> RedisStore::get_part(std::string ns, Key key, std::optional<std::string> from,
                                                    std::uint64_t count) const {
  auto bytes = hex_to_bytes(key);
  if (!bytes) co_return Unexpected(std::move(bytes.error()));
  auto known = co_await details(ns, *bytes);
  if (!known) co_return Unexpected(std::move(known.error()));
  RedisData data = std::move(*known);
  const auto* part =
      std::find_if(std::begin(part_reads), std::end(part_reads), [&](const PartRead& p) { return p.type == data.type; });
  const auto* row =
      std::find_if(std::begin(redis_types), std::end(redis_types), [&](const RedisType& t) { return t.name == data.type; });
  if (part == std::end(part_reads) || row == std::end(redis_types)) {
    // A string or a JSON document has no parts: it is read whole, as the detail reads it.
    auto content = co_await read_value(std::move(ns), std::move(*bytes), data.type);
    if (!content) co_return Unexpected(std::move(content.error()));
    data.escaped = escape_if_binary(*content);
    KvEntry entry;
    entry.value = GenericValue(std::move(*content));
    entry.redis = std::move(data);
    co_return entry;
  }
  count = std::clamp<std::uint64_t>(count, 1, elements_per_step);
  std::uint64_t start = 0;
  if (part->by == PartBy::index && from) {
    auto at = decimal(*from);
    if (!at) co_return Unexpected(KvError::message(fmt::format("The value's next part is not an index: {}", *from)));
    start = *at;
  }
  std::string position = from.value_or(part->by == PartBy::cursor ? "0" : "-");
  ValueBudget budget;
  std::unordered_set<std::string> seen;
  std::optional<RedisValue> value;
  std::optional<std::string> next;
  for (int scans = 0;; ++scans) {
    std::vector<std::string> words;
    if (part->by == PartBy::index)
      words = {std::to_string(start), std::to_string(start + count - 1)};
    else if (part->by == PartBy::cursor)
      words = {position, "COUNT", std::to_string(count)};
    else  // one entry past the part: its id is where the next part starts
      words = {position, "+", "COUNT", std::to_string(count + 1)};
    std::vector<Command> commands;
    commands.push_back({std::string(part->length), *bytes});
    commands.push_back(row->read_command(*bytes, std::move(words)));
    auto replies = co_await selected(ns, std::move(commands));
    if (!replies) co_return Unexpected(std::move(replies.error()));
    const Reply& length = (*replies)[0];
    if (length.kind == ReplyKind::Integer && length.integer >= 0) data.length = static_cast<std::uint64_t>(length.integer);
    const Reply* items = &(*replies)[1];
    if (part->by == PartBy::cursor) {
      auto scanned = scan_step(*items);
      if (!scanned) co_return Unexpected(std::move(scanned.error()));
      position = scanned->first;
      items = scanned->second;
    }
    auto read = row->reader(*items);
    if (!read) co_return Unexpected(std::move(read.error()));
    const std::size_t got = item_count(*read);
    if (!value) {
      value = RedisValue(std::visit([](auto& v) -> RedisValue { return std::decay_t<decltype(v)>{}; }, *read));
    }
    if (!append_items(*value, std::move(*read), budget, seen)) co_return Unexpected(value_too_large(budget.answer.limit()));
    if (part->by == PartBy::index) {
      if (got == count && (!data.length || start + count < *data.length)) next = std::to_string(start + count);
      break;
    }
    if (part->by == PartBy::id) {
      auto& entries = std::get<RedisStreamValue>(*value).items;
      if (got > count) {
        next = std::move(entries.back().id);
        entries.pop_back();
      }
      break;
    }
    // A scan answers about as many as asked, or fewer where the table is sparse: it goes on to
    // a part's worth or to its end, in a bounded number of calls.
    if (position == "0") break;
    if (item_count(*value) >= count || scans + 1 >= scans_per_part) {
      next = position;
      break;
    }
  }
  data.escaped = escape_if_binary(*value);
  data.next = std::move(next);
  KvEntry entry;
  entry.value = GenericValue(std::move(*value));
  entry.redis = std::move(data);
  co_return entry;
}

Task<Result<RedisValue, KvError>> RedisStore::read_value(std::string ns, std::string key, std::string type) const {
  const auto* row =
      std::find_if(std::begin(redis_types), std::end(redis_types), [&](const RedisType& t) { return t.name == type; });
  if (row == std::end(redis_types)) {
    if (type == "vectorset") co_return Unexpected(KvError::message("Unimplemented vectorset type"));
    co_return Unexpected(KvError::message("Unknown type: " + type));
  }
  ValueRead read{[this, ns](Command command) -> Task<Result<Reply, KvError>> {
                   std::vector<Command> one;
                   one.push_back(std::move(command));
                   auto replies = co_await selected(ns, std::move(one));
                   if (!replies) co_return Unexpected(std::move(replies.error()));
                   co_return std::move(replies->front());
                 },
                 std::move(key),
                 {}};
  co_return co_await row->steps(*row, read);
}

// A string key's bytes as they are, for saving a value the detail cannot show as text (one that
// is not UTF-8): text when it is valid UTF-8, else bytes. Other types have no content of their
// own and are refused, as before.
Task<Result<GenericValue, KvError>> RedisStore::get_content(std::string ns, Key key) const {
  auto bytes = hex_to_bytes(key);
  if (!bytes) co_return Unexpected(std::move(bytes.error()));
  std::vector<Command> ask{{"TYPE", *bytes}};
  auto typed = co_await selected(ns, std::move(ask));
  if (!typed) co_return Unexpected(std::move(typed.error()));
  if (typed->front().text == "none") co_return Unexpected(KvError(KvErrorKind::KeyMissing));
  if (typed->front().text != "string") co_return Unexpected(KvError(KvErrorKind::GetContentUnsupported));
  // The length first, so a value past the limit is never fetched.
  std::vector<Command> measure{{"STRLEN", *bytes}};
  auto measured = co_await selected(ns, std::move(measure));
  if (!measured) co_return Unexpected(std::move(measured.error()));
  const Reply& length = measured->front();
  ValueBudget budget;
  if (length.kind == ReplyKind::Integer && length.integer > 0 && !budget.take(static_cast<std::uint64_t>(length.integer)))
    co_return Unexpected(value_too_large(budget.answer.limit()));
  std::vector<Command> get{{"GET", *bytes}};
  auto got = co_await selected(ns, std::move(get));
  if (!got) co_return Unexpected(std::move(got.error()));
  const Reply& value = got->front();
  if (value.kind == ReplyKind::Null) co_return Unexpected(KvError(KvErrorKind::KeyMissing));
  if (core::is_valid_utf8(value.text)) co_return GenericValue(TextValue{value.text});
  co_return GenericValue(BytesValue{std::vector<std::uint8_t>(value.text.begin(), value.text.end())});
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
