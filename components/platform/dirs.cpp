/*
 * Finds the per-user folders from environment variables, trying the next candidate when one is
 * unusable.
 */
#include "platform/dirs.hpp"

#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace tessalune::platform {

namespace {
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  // Unset, empty and relative values all count as absent; an empty one has its terminating zero at
  // v[0].
  if (v == nullptr || v[0] != '/') return std::nullopt;
  return std::filesystem::path(v);
}
}  // namespace

std::optional<std::filesystem::path> config_dir() {
  if (auto xdg = absolute_env("XDG_CONFIG_HOME")) return *xdg / app_identifier;
  if (auto home = absolute_env("HOME")) return *home / ".config" / app_identifier;
  return std::nullopt;
}

std::optional<std::filesystem::path> runtime_dir() {
  if (auto xdg = absolute_env("XDG_RUNTIME_DIR")) return xdg;
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tessalune-" + std::to_string(::getuid()));
  ::mkdir(dir.c_str(), 0700);
  // The folder may be left from an earlier run, so this check decides, not mkdir's result. lstat
  // doesn't follow a symlink, which therefore fails S_ISDIR; mode 0750 fails because 0750 & 077 is
  // 050.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    return std::nullopt;
  }
  return dir;
}

}  // namespace tessalune::platform
