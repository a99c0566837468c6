/*
 * Checks the MIME choice by extension, then the generated table itself: its pages, its order,
 * exact lookup and the refusal of streams that do not match their entry. The table tests run
 * against the assets linked into the test, so they need a finished page build.
 */
#include <gtest/gtest.h>

#include "bundle/assets.hpp"

namespace tessalune::bundle {
namespace {

TEST(BundleMime, TextTypesCarryUtf8Charset) {
  struct Case {
    std::string_view path;
    std::string_view mime;
  };
  // Covers an upper-case extension, a dot that belongs to a directory, and a double extension, of
  // which only the last part, ".gz", counts.
  const Case cases[] = {
      {"/connections.html", "text/html; charset=utf-8"}, {"/assets/page-x.js", "text/javascript; charset=utf-8"},
      {"/assets/page.CSS", "text/css; charset=utf-8"},   {"/icons/logo.svg", "image/svg+xml; charset=utf-8"},
      {"/assets/engine.wasm", "application/wasm"},       {"/fonts/ui.woff2", "font/woff2"},
      {"/README", "application/octet-stream"},           {"/dir.with.dot/file", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
  };
  for (auto& c : cases) EXPECT_EQ(mime_for(c.path), c.mime) << c.path;
}

TEST(Bundle, EveryWindowPageIsEmbeddedAndDecompresses) {
  for (auto page : {"/connections.html", "/database.html", "/settings.html", "/backup.html"}) {
    auto* asset = find(page);
    ASSERT_NE(asset, nullptr) << page;
    EXPECT_EQ(asset->mime, "text/html; charset=utf-8");
    auto bytes = decompress(*asset);
    ASSERT_TRUE(bytes) << page;
    EXPECT_NE(bytes->find("<div id=\"app\">"), std::string::npos);
  }
}

TEST(Bundle, TableIsSortedAndLookupIsExact) {
  auto all = assets();
  // An empty table would let the loops below pass without checking anything.
  ASSERT_FALSE(all.empty());
  // Strictly less, so a path listed twice fails as well as one out of order.
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1].path, all[i].path);
  EXPECT_EQ(find("connections.html"), nullptr);  // paths keep their leading slash
  EXPECT_EQ(find("/connections.htm"), nullptr);
  EXPECT_EQ(find("/"), nullptr);
  // Build stamps of the page build never reach the table.
  for (auto& a : all) EXPECT_EQ(a.path.find("/."), std::string_view::npos) << a.path;
}

TEST(Bundle, DamagedOrMissizedStreamIsRefused) {
  auto* page = find("/connections.html");
  ASSERT_NE(page, nullptr);
  // A copy of the entry, so the table stays as it is; the compressed bytes are shared through the
  // pointer.
  Asset shorter = *page;
  shorter.original_size -= 1;
  EXPECT_FALSE(decompress(shorter));
  Asset cut = *page;
  // Half a stream ends before the decoder can report success.
  cut.size /= 2;
  EXPECT_FALSE(decompress(cut));
}

}  // namespace
}  // namespace tessalune::bundle
