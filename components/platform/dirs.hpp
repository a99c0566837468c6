#pragma once
// Known folders of the signed-in user on Linux.
#include <filesystem>
#include <optional>

namespace tessalune::platform {

// The application identifier, which names the configuration folder.
inline constexpr const char* app_identifier = "app.tessalune.desktop";

// $XDG_CONFIG_HOME (or ~/.config when unset or not absolute) joined with the application
// identifier; nothing when neither that variable nor HOME names a folder.
std::optional<std::filesystem::path> config_dir();

// The folder for the single-instance socket: $XDG_RUNTIME_DIR when it is an absolute path,
// else a folder of our own under the system's temporary folder, created with mode 0700 and
// refused unless it is ours and private (so no other user can plant a socket there).
std::optional<std::filesystem::path> runtime_dir();

}  // namespace tessalune::platform
