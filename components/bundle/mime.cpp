/*
 * Picks a MIME type from the last extension of a path's file name, comparing ASCII letters without
 * regard to case, and falls back to opaque bytes when there is no extension or no match.
 */
#include "bundle/assets.hpp"

#include <array>
#include <utility>

namespace tessalune::bundle {

namespace {
// Extensions the page build emits; anything else is served as opaque bytes.
constexpr std::array<std::pair<std::string_view, std::string_view>, 19> mime_table{{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json; charset=utf-8"},
    {".map", "application/json; charset=utf-8"},
    {".txt", "text/plain; charset=utf-8"},
    {".svg", "image/svg+xml; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
}};
}  // namespace

std::string_view mime_for(std::string_view path) noexcept {
  auto slash = path.rfind('/');
  // Cutting at the last slash first keeps a dot in a directory from counting: "/dir.with.dot/file"
  // has no extension.
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // The dot stays in `ext`, as the table's entries include it.
  auto ext = name.substr(dot);
  for (auto& [e, m] : mime_table) {
    // Equal lengths keep `ext[i]` in range and stop ".js" from matching the start of ".json".
    if (ext.size() != e.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < e.size() && same; ++i) {
      // Only the path's side is folded, so table entries must be in lower case.
      char c = ext[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == e[i];
    }
    if (same) return m;
  }
  return "application/octet-stream";
}

}  // namespace tessalune::bundle
