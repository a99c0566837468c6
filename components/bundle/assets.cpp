/*
 * Looks up embedded files by exact path in the generated table and unpacks them on request; a call
 * to decompress returns a fresh string and leaves the table unchanged.
 */
#include "bundle/assets.hpp"

#include <algorithm>

#include <brotli/decode.h>

namespace tessalune::bundle {

// Defined in the generated table.
extern const Asset generated_assets[];
extern const std::size_t generated_asset_count;

std::span<const Asset> assets() noexcept { return {generated_assets, generated_asset_count}; }

const Asset* find(std::string_view path) noexcept {
  auto all = assets();
  // The binary search relies on the table being sorted by path.
  auto it = std::lower_bound(all.begin(), all.end(), path, [](const Asset& a, std::string_view p) { return a.path < p; });
  // lower_bound gives the first path not less than the one asked for, so "/connections.htm" can
  // land on "/connections.html" and must be refused here.
  if (it == all.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<std::string> decompress(const Asset& asset) {
  std::string out(asset.original_size, '\0');
  std::size_t decoded = out.size();
  auto rc = BrotliDecoderDecompress(asset.size, asset.data, &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.original_size) return std::nullopt;
  return out;
}

}  // namespace tessalune::bundle
