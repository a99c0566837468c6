#pragma once
// Reading a command's arguments from its JSON arguments object, by key. Every reader answers
// the value or the whole error text of the call:
//   "invalid args `{key}` for command `{command}`: {reason}"
// Keys are matched exactly; the first argument that fails ends the call before its body runs.
//
// A declared type (a record or tagged value with its json_kind) is read with read_arg<T>.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/invocation.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace tessalune::app {

using ArgResult = std::string;  // the error text of a failed read

// Looks the argument up: the member's value, or the error text (empty key, byte payload,
// missing key).
Result<const json::Value*, std::string> arg_value(const Invocation& in, std::string_view key);

// The call's error text for `reason`.
std::string invalid_args(const Invocation& in, std::string_view key, std::string_view reason);

template <class T>
Result<T, std::string> read_arg(const Invocation& in, std::string_view key) {
  auto v = arg_value(in, key);
  if (!v) return Unexpected(std::move(v.error()));
  auto read = json::from_value<T>(**v);
  if (!read) return Unexpected(invalid_args(in, key, read.error().message));
  return std::move(*read);
}

// The member's value, or none when it is missing or null (a byte payload is an error).
Result<const json::Value*, std::string> optional_arg_value(const Invocation& in, std::string_view key);

// A declared type that may be missing or null (none then).
template <class T>
Result<std::optional<T>, std::string> read_optional_arg(const Invocation& in, std::string_view key) {
  auto v = optional_arg_value(in, key);
  if (!v) return Unexpected(std::move(v.error()));
  if (*v == nullptr) return std::optional<T>();
  auto read = json::from_value<T>(**v);
  if (!read) return Unexpected(invalid_args(in, key, read.error().message));
  return std::optional<T>(std::move(*read));
}

Result<std::string, std::string> read_string_arg(const Invocation& in, std::string_view key);
// The text inside the arguments object, without a copy; valid as long as `in`.
Result<std::string_view, std::string> read_text_arg(const Invocation& in, std::string_view key);
// Absent when the member is missing or null.
Result<std::optional<std::string>, std::string> read_optional_string_arg(const Invocation& in, std::string_view key);
Result<bool, std::string> read_bool_arg(const Invocation& in, std::string_view key);
Result<std::uint32_t, std::string> read_integer_arg(const Invocation& in, std::string_view key);
Result<std::int32_t, std::string> read_page_arg(const Invocation& in, std::string_view key);
Result<std::int64_t, std::string> read_id_arg(const Invocation& in, std::string_view key);
Result<std::vector<std::string>, std::string> read_string_list_arg(const Invocation& in, std::string_view key);
// A JSON object, members in ascending key order.
Result<json::Value, std::string> read_config_json_arg(const Invocation& in, std::string_view key);
Result<json::Value, std::string> read_list_json_arg(const Invocation& in, std::string_view key);
Result<platform::Theme, std::string> read_theme_arg(const Invocation& in, std::string_view key);

// A file path the user chose for the calling page: an absolute path the shell's open or save
// dialog granted (a chosen folder grants the files below it), or one below `also_below` when
// it is absolute. A page made to misbehave can name any path; this keeps it to the user's choice.
// Refusals: "... expected an absolute path", "... the path contains a NUL character" (as
// invalid args of `key`) and "forbidden path: {path}" for a path outside what was granted.
Result<std::filesystem::path, std::string> check_granted_path(const Invocation& in, std::string_view key, std::string_view path,
                                                              const std::filesystem::path& also_below = {});
// The text argument under `key`, checked as check_granted_path does.
Result<std::filesystem::path, std::string> read_granted_path_arg(const Invocation& in, std::string_view key);

}  // namespace tessalune::app

namespace tessalune::platform {
// "auto", "light", "dark" as a named value.
const json::Kind& json_kind(const Theme*);
}  // namespace tessalune::platform

// The first lines of a command body that reads its state and its arguments: each takes the
// state or the argument under `key`, or ends the body with the text of what went wrong, in the
// `Invocation in` of the body and with its `failure_text`.
#define TS_STATE(name, type, key)                                  \
  auto name##_state = in.state<type>(key);                         \
  if (!name##_state) co_return failure_text(name##_state.error()); \
  std::shared_ptr<type> name = *name##_state

#define TS_ARG(name, reader, key)                              \
  auto name##_arg = reader(in, key);                           \
  if (!name##_arg) co_return failure_text(name##_arg.error()); \
  auto name = std::move(*name##_arg)
