#pragma once
// The server silence limit: how long a server of ClickHouse, rqlite or Quenbase may send
// nothing, before its reply or in the middle of it, before the statement fails. Their protocols
// cannot tell a server that is still computing from one that hangs (TCP keep-alive finds only a
// peer that is gone), so a limit stays; it is long, since a statement may compute for a long
// time before its first byte, and the user may change it. One value for the process: the
// settings window's choice (read at start and whenever it is saved), else the default. A
// client takes the value current when it is made.
#include <chrono>
#include <string_view>

namespace tessalune::core {

inline constexpr std::chrono::milliseconds default_server_silence_limit = std::chrono::hours(1);

// The setting when set, else the default.
[[nodiscard]] std::chrono::milliseconds server_silence_limit() noexcept;
// The settings' choice; zero is "the default".
void set_server_silence_limit_setting(std::chrono::milliseconds limit) noexcept;

// The settings' key, stored under the empty connection id as a JSON whole number of minutes
// (absent or null: the default).
inline constexpr const char* server_silence_limit_key = "server-silence-limit-minutes";
// The limit of a stored value of that key: a whole number of minutes from 1 to 10080 (a week);
// zero (the default) for anything else.
[[nodiscard]] std::chrono::milliseconds server_silence_limit_of_setting(std::string_view json) noexcept;

}  // namespace tessalune::core
