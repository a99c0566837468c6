#pragma once
// Where a test finds what the build made or the checkout holds. The build gives such paths
// relative to the top of the build tree, so that a test's units compile to the same objects
// wherever the checkout lies and the compiler cache serves them to a clone in another folder;
// the test finds that top at run time, above its own binary.
#include <filesystem>
#include <string>
#include <system_error>

namespace tessalune::testsupport {

// The build tree's top: the nearest folder above the running binary that holds the build's
// CMakeCache.txt.
inline const std::filesystem::path& build_tree_top() {
  static const std::filesystem::path top = [] {
    std::error_code ec;
    auto dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    for (auto at = dir; !at.empty(); at = at.parent_path()) {
      if (std::filesystem::exists(at / "CMakeCache.txt", ec)) return at;
      if (at == at.root_path()) break;
    }
    return dir;
  }();
  return top;
}

// `relative`, a path the build gave relative to its top, as an absolute path.
inline std::string in_build_tree(const char* relative) { return (build_tree_top() / relative).lexically_normal().string(); }

}  // namespace tessalune::testsupport
