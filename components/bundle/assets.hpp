#pragma once
// The front-end bundle compiled into the executable: every file of the built pages, stored
// compressed with brotli, with the MIME type it is served under. The table is generated at
// build time from the page build's output (generator.cpp) and sorted by path.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessalune::bundle {

struct Asset {
  std::string_view path;      // "/connections.html", "/assets/page-1a2b.js"
  std::string_view mime;      // text types carry "; charset=utf-8"
  const unsigned char* data;  // brotli stream, owned by the executable's read-only data
  std::size_t size;
  std::size_t original_size;  // decompressed size, checked after decompression
};

// Every asset, sorted by path in byte order.
std::span<const Asset> assets() noexcept;

// The asset served under `path` (leading "/" included), or null.
const Asset* find(std::string_view path) noexcept;

// The asset's bytes; nothing when the stream is damaged or its size differs from the table's.
std::optional<std::string> decompress(const Asset& asset);

// The MIME type a file is served under, chosen by its extension; text types get the UTF-8
// charset so that pages never misread non-ASCII text.
std::string_view mime_for(std::string_view path) noexcept;

}  // namespace tessalune::bundle
