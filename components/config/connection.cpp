// The connection envelope: its kinds, tag look-ups, readers, writer and masked debug form.
#include "config/connection.hpp"

#include <algorithm>
#include <ostream>
#include <span>

#include "json/declare.hpp"
#include "json/record.hpp"

namespace tessalune::config {

namespace {

// Accepted tags in the order "unknown variant" lists them: the older name "ZoroDUVazo" of the
// Rqlite kind stands just before "Rqlite". It is read, never written.
constexpr std::size_t rqlite_index = kind_index(DatabaseKind::Rqlite);
// Builds the table once, on first call, and hands out the same vector afterwards. It holds one
// entry more than there are kinds, so a position in it is not a kind index; callers must take the
// index from the entry's variant field.
const std::vector<json::NameEntry>& accepted_tags() {
  static const std::vector<json::NameEntry> names = [] {
    std::vector<json::NameEntry> n;
    for (std::size_t i = 0; i < connection_kind_count; ++i) {
      // Both names carry the same index. If Rqlite were kind 2, positions 2 and 3 would both map
      // to 2, and the kinds after it would sit one place later than their index.
      if (i == rqlite_index) n.push_back({"ZoroDUVazo", rqlite_index});
      n.push_back({connection_tags[i], i});
    }
    return n;
  }();
  return names;
}

// Expands the index pack into one descriptor per tag, in tag order. That order must hold, because
// accepted_tags refers to these descriptors by index.
template <std::size_t... I>
std::vector<json::VariantDesc> kind_variants(std::index_sequence<I...>) {
  return {json::newtype_variant(connection_tags[I], connection_tags[I])...};
}

// The result holds views, not copies, so the text behind the entries must outlive it.
std::vector<std::string_view> names_of(const std::vector<json::NameEntry>& entries) {
  std::vector<std::string_view> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

// Keys whose string values are secrets, in every record of this component.
constexpr std::string_view secret_keys[] = {"password",   "key",     "token", "api_token", "secret_key",
                                            "access_key", "content", "cert",  "ca"};
constexpr std::string_view hidden = "<hidden>";

// Masks in place, walking arrays and objects to any depth. A bare scalar is left alone, since only
// its key can mark it as secret.
void hide(json::Value& v) {
  if (v.type() == json::Type::array) {
    for (auto& e : v.as_array()) hide(e);
  } else if (v.type() == json::Type::object) {
    for (auto& m : v.as_object()) {
      const bool secret = std::find(std::begin(secret_keys), std::end(secret_keys), m.key) != std::end(secret_keys);
      // Only strings are replaced: a null password stays null, while an object under a listed key
      // is searched for secrets of its own.
      if (secret && m.value.type() == json::Type::string)
        m.value = json::Value(hidden);
      else
        hide(m.value);
    }
  }
}

}  // namespace

// The pointer parameter only selects the overload and is never read, so callers may pass null.
const json::Kind& json_kind(const ConnectionConfig*) {
  static const json::EnumKind k(json::tagged_enum<ConnectionConfig>(
      "ConnectionConfig", "type", "options", kind_variants(std::make_index_sequence<connection_kind_count>{}), accepted_tags()));
  return k.kind();
}

// Takes its names from the front of connection_tags, not from accepted_tags, so the older Rqlite
// name is not among them.
const json::Kind& json_kind(const DatabaseKind*) {
  static const json::EnumKind k(json::named_enum<DatabaseKind>(
      "DatabaseKind", std::vector<std::string_view>(connection_tags.begin(), connection_tags.begin() + database_kind_count)));
  return k.kind();
}

std::string_view connection_tag(std::size_t index) {
  return index < connection_kind_count ? connection_tags[index] : std::string_view{};
}

std::string_view database_kind_name(DatabaseKind kind) { return connection_tag(static_cast<std::size_t>(kind)); }

// Relies on the database alternatives coming first in ConnectionConfig, in the same order as
// DatabaseKind. An index equal to database_kind_count is already a non-database connection and
// gives nullopt.
std::optional<DatabaseKind> database_kind(const ConnectionConfig& c) {
  if (c.index() >= database_kind_count) return std::nullopt;
  return static_cast<DatabaseKind>(c.index());
}

Result<std::size_t, json::ReadError> connection_type_from_str(std::string_view tag) {
  for (const auto& e : accepted_tags())
    if (e.name == tag) return e.variant;
  // Built on the first unknown tag and then kept. Its views stay valid because accepted_tags
  // returns a static table.
  static const std::vector<std::string_view> names = names_of(accepted_tags());
  return Unexpected<json::ReadError>(json::ReadError{json::msg::unknown_variant(tag, names)});
}

// The kinds carry no data, so value may be absent or JSON null. The name is checked first: an
// unknown name with a payload reports the unknown variant, a known name with the payload 5 reports
// an invalid type.
Result<DatabaseKind, json::ReadError> database_kind_from_str(std::string_view name, const json::Value* value) {
  const auto* end = connection_tags.begin() + database_kind_count;
  const auto* it = std::find(connection_tags.begin(), end, name);
  if (it == end) {
    const std::span<const std::string_view> names(connection_tags.data(), database_kind_count);
    return Unexpected<json::ReadError>(json::ReadError{json::msg::unknown_variant(name, names)});
  }
  if (value != nullptr && !value->is_null())
    return Unexpected<json::ReadError>(json::ReadError{json::msg::invalid_type(json::found_text(*value), json::msg::unit)});
  return static_cast<DatabaseKind>(it - connection_tags.begin());
}

Result<ConnectionConfig, json::ReadError> read_connection_config_from_value(const json::Value& v) {
  return json::from_value<ConnectionConfig>(v);
}
Result<ConnectionConfig, json::ReadError> read_connection_config_from_text(std::string_view text) {
  return json::from_text<ConnectionConfig>(text);
}
Result<ConnectionConfig, json::ReadError> read_connection_config_from_content(const json::Content& c) {
  return json::from_content<ConnectionConfig>(c);
}

void write_connection_config(const ConnectionConfig& c, std::string& out) {
  json::write(out, json_kind(static_cast<const ConnectionConfig*>(nullptr)), &c);
}

std::string connection_config_text(const ConnectionConfig& c) {
  std::string out;
  write_connection_config(c, out);
  return out;
}

namespace {
// Masks a parsed copy of the written text, so the object itself is untouched. Because in is
// untyped, it must point to an object of the type that kind describes.
std::string hidden_text(const json::Kind& kind, const void* in) {
  std::string text;
  json::write(text, kind, in);
  // The written text always parses; the content tree keeps the members in written order.
  auto tree = json::parse_content(text);
  // Falls back to the mask alone, never to the raw text, which could still hold secrets.
  if (!tree) return std::string(hidden);
  hide(*tree);
  return json::to_text(*tree);
}
}  // namespace

std::string debug_text(const ConnectionConfig& c) { return hidden_text(json::kind_of<ConnectionConfig>(), &c); }
std::string debug_text(const ProxyConfig& p) { return hidden_text(json::kind_of<ProxyConfig>(), &p); }

// Scans the message once, left to right, copying what it does not recognise. For example, unknown
// variant `abc`, expected `Rqlite` becomes unknown variant <hidden>, expected `Rqlite`.
std::string redacted_display(const json::ReadError& e) {
  // The found parts of the messages: string "…" (with backslash escapes), and `…` after the
  // words that introduce a value from the input.
  constexpr std::string_view quoted_after[] = {"integer `", "floating point `", "boolean `", "unknown variant `"};
  const std::string text = e.display();
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 8, "string \"") == 0) {
      out += "string ";
      out += hidden;
      // A backslash skips the character after it, so an escaped quote does not end the value
      // early. Without a closing quote, j runs to the end or just past it, the outer loop stops
      // and the rest stays hidden.
      std::size_t j = i + 8;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      i = j + 1;
      continue;
    }
    bool matched = false;
    for (std::string_view lead : quoted_after) {
      if (text.compare(i, lead.size(), lead) != 0) continue;
      // Keeps the lead words but drops their backtick, so integer `5` becomes integer <hidden>.
      out.append(lead.substr(0, lead.size() - 1));
      out += hidden;
      const std::size_t close = text.find('`', i + lead.size());
      // With no closing backtick, everything after the lead is dropped rather than shown.
      i = close == std::string::npos ? text.size() : close + 1;
      matched = true;
      break;
    }
    if (!matched) out += text[i++];
  }
  return out;
}

// Streaming and PrintTo both go through debug_text, so neither prints the unmasked form.
std::ostream& operator<<(std::ostream& os, const ConnectionConfig& c) { return os << debug_text(c); }
void PrintTo(const ConnectionConfig& c, std::ostream* os) { *os << debug_text(c); }

}  // namespace tessalune::config
