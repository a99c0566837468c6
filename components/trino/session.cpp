/*
 * Rewrites a client's stored request headers from the headers of a reply. apply_session_headers
 * drives it in a fixed order: single-valued headers and the user switch come first, then the
 * original roles, then the list headers are merged, and the removals run last. List values travel
 * as views that are split at commas and decoded just far enough to compare keys, then joined into
 * a new string before the session is written. That order matters, because the views point into the
 * very headers a write replaces.
 */
#include "trino/session.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/form_urlencoded.hpp"

namespace tessalune::trino {

namespace {

// The values of `name` in the reply, in arrival order.
std::vector<std::string_view> reply_values(const http::Headers& reply, std::string_view name) {
  // The views point into `reply`, which has to outlive them.
  std::vector<std::string_view> values;
  for (const auto& header : reply)
    if (http::iequals(header.name, name)) values.emplace_back(header.value);
  return values;
}

// The first form pair of `text`, decoded; none for "", "&", "&&", ...
std::optional<core::FormPair> first_pair(std::string_view text) {
  auto pairs = core::form_urlencoded_parse(text);
  if (pairs.empty()) return std::nullopt;
  return std::move(pairs.front());
}

// n commas give n + 1 pieces, so "a=1,,flag" gives "a=1", "" and "flag", and an empty value gives
// one empty piece.
std::vector<std::string_view> split_commas(std::string_view value) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) {
      pieces.push_back(value.substr(start));
      return pieces;
    }
    pieces.push_back(value.substr(start, comma - start));
    start = comma + 1;
  }
}

// Undoes split_commas: empty parts keep their comma, so "" and "flag" become ",flag".
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.push_back(',');
    out += parts[i];
  }
  return out;
}

// A refused value leaves the header as it was, neither removed nor cut short.
void store_if_valid(SessionHeaders& session, std::string_view target, std::string value) {
  if (http::is_valid_header_value(value)) set_session_value(session, target, std::move(value));
}

// An absent `from` leaves `to` alone; a value found is copied without the visible ASCII test that
// list headers get.
void copy_first(SessionHeaders& session, const http::Headers& reply, std::string_view from, std::string_view to) {
  if (auto value = http::find_header(reply, from)) set_session_value(session, to, std::string(*value));
}

}  // namespace

bool is_visible_ascii(std::string_view value) noexcept {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 32 && b <= 126);
  });
}

std::optional<std::string_view> session_value(const SessionHeaders& session, std::string_view name) {
  return http::find_header(session, name);
}

// An existing header keeps its place and the spelling of its name; only a new one takes the
// spelling of `name`.
void set_session_value(SessionHeaders& session, std::string_view name, std::string value) {
  auto first = std::find_if(session.begin(), session.end(), [&](const http::Header& h) { return http::iequals(h.name, name); });
  if (first == session.end()) {
    session.push_back({std::string(name), std::move(value)});
    return;
  }
  first->value = std::move(value);
  session.erase(
      std::remove_if(std::next(first), session.end(), [&](const http::Header& h) { return http::iequals(h.name, name); }),
      session.end());
}

std::optional<std::string> take_session_value(SessionHeaders& session, std::string_view name) {
  std::optional<std::string> first;
  std::erase_if(session, [&](http::Header& h) {
    if (!http::iequals(h.name, name)) return false;
    if (!first) first = std::move(h.value);
    return true;
  });
  return first;
}

// Decodes the arrived values, picks the newest per key, then puts them behind the current entries
// they do not replace. With "a=0,c=3" stored and a=1, b=2, a=3 arriving, the result is
// "c=3,b=2,a=3".
void merge_session_header(SessionHeaders& session, std::string_view target, const std::vector<std::string_view>& values) {
  std::vector<core::FormPair> arrived;
  for (auto value : values) {
    if (!is_visible_ascii(value)) continue;
    if (auto pair = first_pair(value)) arrived.push_back(std::move(*pair));
  }
  // Without a usable pair the header is left untouched, keyless pieces included.
  if (arrived.empty()) return;

  // Newest first: the last occurrence of a key is the one kept, in its arrival place.
  std::unordered_set<std::string> kept_keys;
  std::vector<std::string> entries;
  for (auto it = arrived.rbegin(); it != arrived.rend(); ++it) {
    if (!kept_keys.insert(it->first).second) continue;
    // Encoding again turns a comma in a key or value into %2C, so split_commas cannot cut the
    // entry later.
    std::string entry = core::form_urlencode(it->first);
    entry.push_back('=');
    core::form_urlencode_append(entry, it->second);
    entries.push_back(std::move(entry));
  }
  std::reverse(entries.begin(), entries.end());

  std::vector<std::string> pieces;
  // A current value with other bytes is not carried over; the new entries then replace it whole.
  if (auto current = session_value(session, target); current && is_visible_ascii(*current)) {
    for (auto piece : split_commas(*current)) {
      auto pair = first_pair(piece);
      if (!pair || kept_keys.contains(pair->first)) continue;
      // Copied as it stands, not encoded again, so "flag" does not become "flag=".
      pieces.emplace_back(piece);
    }
  }
  for (auto& entry : entries) pieces.push_back(std::move(entry));
  store_if_valid(session, target, join(pieces));
}

// Compares decoded keys, so an entry stored as "q+2=x" goes when `names` holds "q 2".
void remove_session_keys(SessionHeaders& session, std::string_view target, const std::vector<std::string>& names) {
  if (names.empty()) return;
  auto current = session_value(session, target);
  if (!current || !is_visible_ascii(*current)) return;
  std::vector<std::string> kept;
  for (auto piece : split_commas(*current)) {
    auto pair = first_pair(piece);
    if (pair && std::find(names.begin(), names.end(), pair->first) != names.end()) continue;
    // Copied, because the pieces view the header that is removed or overwritten below.
    kept.emplace_back(piece);
  }
  if (kept.empty()) {
    take_session_value(session, target);
    return;
  }
  store_if_valid(session, target, join(kept));
}

std::vector<std::string> clear_session_names(const std::vector<std::string_view>& values) {
  std::vector<std::string> names;
  for (auto value : values) {
    if (!is_visible_ascii(value)) continue;
    const auto first = value.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
      // A blank value still adds a name, the empty one, which matches an entry whose decoded key
      // is empty.
      names.emplace_back();
      continue;
    }
    names.emplace_back(value.substr(first, value.find_last_not_of(" \t") - first + 1));
  }
  return names;
}

std::vector<std::string> deallocated_statement_names(const std::vector<std::string_view>& values) {
  std::vector<std::string> names;
  for (auto value : values) {
    if (!is_visible_ascii(value)) continue;
    auto pair = first_pair(value);
    names.push_back(pair ? std::move(pair->first) : std::string());
  }
  return names;
}

void apply_session_headers(const HeaderFamily& family, SessionHeaders& session, const http::Headers& reply) {
  const auto n = [&](std::string_view suffix) { return family.name(suffix); };

  copy_first(session, reply, n("Set-Catalog"), n("Catalog"));
  copy_first(session, reply, n("Set-Schema"), n("Schema"));
  if (family.switches_users) {
    copy_first(session, reply, n("Set-Path"), n("Path"));
    if (auto user = http::find_header(reply, n("Set-Authorization-User"))) {
      // The old user is taken before the new one is written; a session with no user leaves
      // Original-User as it was.
      if (auto previous = take_session_value(session, n("User"))) set_session_value(session, n("Original-User"), *previous);
      set_session_value(session, n("User"), std::string(*user));
    }
    // Presence alone triggers the reset. It runs after the switch, so a reply with both puts back
    // the user held before it.
    if (http::find_header(reply, n("Reset-Authorization-User"))) {
      if (auto original = take_session_value(session, n("Original-User"))) set_session_value(session, n("User"), *original);
      take_session_value(session, n("Original-Roles"));
    }
  }
  copy_first(session, reply, n("Started-Transaction-Id"), n("Transaction-Id"));
  // Comes after the started id, so a reply that carries both ends at "NONE".
  if (http::find_header(reply, n("Clear-Transaction-Id"))) set_session_value(session, n("Transaction-Id"), "NONE");

  // Comes after the reset, which drops Original-Roles, so roles arriving in the same reply survive
  // it.
  if (family.switches_users) {
    std::vector<std::string> roles;
    for (auto value : reply_values(reply, n("Set-Original-Roles")))
      if (is_visible_ascii(value)) roles.emplace_back(value);
    if (!roles.empty()) {
      std::string joined = join(roles);
      // `current` views the stored value, so the longer string is built in full before it is
      // stored. A current value that is not visible ASCII stays unchanged.
      auto current = session_value(session, n("Original-Roles"));
      if (!current)
        store_if_valid(session, n("Original-Roles"), std::move(joined));
      else if (is_visible_ascii(*current))
        store_if_valid(session, n("Original-Roles"), std::string(*current) + "," + joined);
    }
  }

  // Merges come before removals: a key both set and cleared by one reply ends up absent.
  merge_session_header(session, n("Session"), reply_values(reply, n("Set-Session")));
  merge_session_header(session, n("Role"), reply_values(reply, n("Set-Role")));
  merge_session_header(session, n("Prepared-Statement"), reply_values(reply, n("Added-Prepare")));
  remove_session_keys(session, n("Session"), clear_session_names(reply_values(reply, n("Clear-Session"))));
  // These names are decoded while Clear-Session names are only trimmed: "q+2" means "q 2" here and
  // stays "q+2" there.
  remove_session_keys(session, n("Prepared-Statement"),
                      deallocated_statement_names(reply_values(reply, n("Deallocated-Prepare"))));
}

}  // namespace tessalune::trino
