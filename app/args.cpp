/*
 * Turns members of a command's JSON arguments object into typed values, or into one error text
 * that names the key and the command. Required reads pass through arg_value, which rules out an
 * empty key, a bytes payload and a missing member in that order. Optional reads do their own
 * lookup and treat a missing member and a null one alike. Conversion is then done by
 * json::from_value, or by typed, which compares the JSON type first and passes the value to a
 * callback. Path checks build on the text readers and on the scope kept in the app's states.
 */
#include "app/args.hpp"

#include "core/c_text.hpp"
#include "json/declare.hpp"
#include "platform/file_access.hpp"
#include "json/error.hpp"

namespace tessalune::platform {
// The pointer only selects this overload by its type; its value is not read. The kind is built on
// the first call and stays alive in a static, so the returned reference does not dangle.
const json::Kind& json_kind(const Theme*) {
  static const json::EnumKind k(json::named_enum<Theme>("AppTheme", {"auto", "light", "dark"}));
  return k.kind();
}
}  // namespace tessalune::platform

namespace tessalune::app {

std::string invalid_args(const Invocation& in, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + in.command() + "`: " + std::string(reason);
}

namespace {

std::string bytes_reason(const Invocation& in, std::string_view key) {
  return "command " + in.command() + " expected a value for key " + std::string(key) + " but the IPC call used a bytes payload";
}

// The member under `key`, or null when the payload is no object or has no such member.
const json::Value* member(const Invocation& in, std::string_view key) {
  const json::Value* args = in.arguments();
  if (args == nullptr || args->type() != json::Type::object) return nullptr;
  return args->find(key);
}

template <class T>
Result<T, std::string> typed(const Invocation& in, std::string_view key, std::string_view expected, json::Type type,
                             T (*take)(const json::Value&)) {
  auto v = arg_value(in, key);
  if (!v) return Unexpected(std::move(v.error()));
  if ((*v)->type() != type) return Unexpected(invalid_args(in, key, json::msg::invalid_type(json::found_text(**v), expected)));
  return take(**v);
}

}  // namespace

Result<const json::Value*, std::string> arg_value(const Invocation& in, std::string_view key) {
  // An empty key fails even if the object has a member with an empty name.
  if (key.empty()) {
    return Unexpected(
        invalid_args(in, key, "command " + in.command() + " has an argument with no name with a non-optional value"));
  }
  // Tested before the lookup, so the error tells of the payload's kind and not of a missing key.
  if (in.raw_payload()) return Unexpected(invalid_args(in, key, bytes_reason(in, key)));
  const json::Value* v = member(in, key);
  // A payload that is no object ends here too. A member holding JSON null does not: its pointer is
  // set, and the conversion that follows decides about it.
  if (v == nullptr) {
    return Unexpected(invalid_args(in, key, "command " + in.command() + " missing required key " + std::string(key)));
  }
  return v;
}

Result<std::string, std::string> read_string_arg(const Invocation& in, std::string_view key) {
  return read_arg<std::string>(in, key);
}

Result<std::string_view, std::string> read_text_arg(const Invocation& in, std::string_view key) {
  return typed<std::string_view>(in, key, "a borrowed string", json::Type::string,
                                 [](const json::Value& v) { return std::string_view(v.as_string()); });
}

Result<std::filesystem::path, std::string> check_granted_path(const Invocation& in, std::string_view key, std::string_view path,
                                                              const std::filesystem::path& also_below) {
  // C file functions stop at the first NUL, so the path checked here and the path opened later
  // could differ.
  if (core::holds_nul(path)) return Unexpected(invalid_args(in, key, "the path contains a NUL character"));
  std::filesystem::path p(path);
  if (!p.is_absolute()) return Unexpected(invalid_args(in, key, "expected an absolute path"));
  // The same scope as the shell's own file reads and writes: what the user chose in a dialog.
  auto scope = in.app().states().get<platform::FileScope>();
  // Without a registered scope nothing is granted by this step; only also_below can still admit
  // the path.
  bool granted = scope && scope->allows(p);
  // A temporary scope of one folder applies the same allows() rule. The default empty path is not
  // absolute, so it adds no folder.
  if (!granted && also_below.is_absolute()) granted = platform::FileScope({also_below}).allows(p);
  if (!granted) return Unexpected("forbidden path: " + p.string());
  return p;
}

// Leaves also_below empty, so only the registered scope can admit the path.
Result<std::filesystem::path, std::string> read_granted_path_arg(const Invocation& in, std::string_view key) {
  auto text = read_text_arg(in, key);
  if (!text) return Unexpected(std::move(text.error()));
  return check_granted_path(in, key, *text);
}

Result<const json::Value*, std::string> optional_arg_value(const Invocation& in, std::string_view key) {
  if (in.raw_payload()) return Unexpected(invalid_args(in, key, bytes_reason(in, key)));
  const json::Value* v = member(in, key);
  // A successful result holding a null pointer means "none", so callers test the result first and
  // the pointer second.
  if (v == nullptr || v->is_null()) return static_cast<const json::Value*>(nullptr);
  return v;
}

Result<std::optional<std::string>, std::string> read_optional_string_arg(const Invocation& in, std::string_view key) {
  if (in.raw_payload()) return Unexpected(invalid_args(in, key, bytes_reason(in, key)));
  const json::Value* v = member(in, key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  auto read = json::from_value<std::string>(*v);
  if (!read) return Unexpected(invalid_args(in, key, read.error().message));
  return std::optional<std::string>(std::move(*read));
}

Result<bool, std::string> read_bool_arg(const Invocation& in, std::string_view key) { return read_arg<bool>(in, key); }

// Covers 0 to 4294967295; 4294967296 and -1 are refused, and so is 1.0, because it is written as a
// floating point number.
Result<std::uint32_t, std::string> read_integer_arg(const Invocation& in, std::string_view key) {
  return read_arg<std::uint32_t>(in, key);
}

// Signed, with no lower limit beyond the type's own: -2147483648 is read as it stands, so a
// command sees negative pages.
Result<std::int32_t, std::string> read_page_arg(const Invocation& in, std::string_view key) {
  return read_arg<std::int32_t>(in, key);
}

Result<std::int64_t, std::string> read_id_arg(const Invocation& in, std::string_view key) {
  return read_arg<std::int64_t>(in, key);
}

// One element of another type fails the whole list, as the 2 in ["a",2] does.
Result<std::vector<std::string>, std::string> read_string_list_arg(const Invocation& in, std::string_view key) {
  return read_arg<std::vector<std::string>>(in, key);
}

// Checks only the outer type; what the members hold is left to the caller.
Result<json::Value, std::string> read_config_json_arg(const Invocation& in, std::string_view key) {
  return typed<json::Value>(in, key, "a map", json::Type::object, [](const json::Value& v) { return v; });
}

Result<json::Value, std::string> read_list_json_arg(const Invocation& in, std::string_view key) {
  return typed<json::Value>(in, key, "a sequence", json::Type::array, [](const json::Value& v) { return v; });
}

Result<platform::Theme, std::string> read_theme_arg(const Invocation& in, std::string_view key) {
  return read_arg<platform::Theme>(in, key);
}

}  // namespace tessalune::app
