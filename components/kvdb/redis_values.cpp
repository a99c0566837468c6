// The Redis store's key detail and values: TYPE, TTL and MEMORY USAGE, each type's value read
// in bounded steps or a part at a time, within the answer memory limit, and a string's content.
#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <span>
#include <string_view>
#include <unordered_set>

#include "core/overloaded.hpp"
#include "core/utf8.hpp"
#include "kvdb/raw_value.hpp"
#include "kvdb/redis_parts.hpp"
#include "results/limit.hpp"

namespace tessalune::kvdb {

using namespace redis_detail;

namespace {

// Elements a key's value is read by, per request: a step's reply comes well within the reply
// limit even where the server walks a large hash for it, and a million elements take a hundred
// round trips.
constexpr std::size_t elements_per_step = 10000;
// What an element costs beyond its bytes while it is held (the text's own record).
constexpr std::uint64_t element_overhead = sizeof(std::string);

KvError value_too_large(std::uint64_t limit) {
  return KvError::message(
      fmt::format("The value of this key is larger than the answer memory limit of {} and was not read; read a part of it in the "
                  "console (LRANGE, ZRANGE, SSCAN, HSCAN or XRANGE with COUNT), or raise the limit in the settings.",
                  results::memory_amount(limit)));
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

}  // namespace tessalune::kvdb
