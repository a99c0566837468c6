/*
 * Serves a page path from the embedded table, keeping an unknown path (NotFound) apart from an
 * entry whose bytes do not unpack to their recorded size (Damaged).
 */
#include "bundle/page_files.hpp"

#include <string>

#include "bundle/assets.hpp"

namespace tessalune::bundle {

Result<platform::PageFile, platform::PageFileError> page_file(std::string_view path) {
  const Asset* asset = find(path);
  if (asset == nullptr) return Unexpected(platform::PageFileError::NotFound);
  auto bytes = decompress(*asset);
  if (!bytes) return Unexpected(platform::PageFileError::Damaged);
  return platform::PageFile{std::string(asset->mime), std::move(*bytes)};
}

}  // namespace tessalune::bundle
