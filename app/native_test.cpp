#include <gtest/gtest.h>

#include <algorithm>

#include "app/native.hpp"
#include "app/test_support.hpp"

namespace tessalune::native {
namespace {

using tessalune::testing::read_file;
using tessalune::testing::TempDir;
using tessalune::testing::write_file;

TEST(ThemeFile, ReadingIsExact) {
  struct Case {
    std::string_view content;
    AppTheme theme;
  };
  const Case cases[] = {
      {"dark", AppTheme::Dark},
      {"light", AppTheme::Light},
      {"auto", AppTheme::Auto},
      {"", AppTheme::Auto},
      {"light\n", AppTheme::Auto},
      {"DARK", AppTheme::Auto},
      {"dark ", AppTheme::Auto},
      {"\xEF\xBB\xBF"
       "dark",
       AppTheme::Auto},
      {"lightdark", AppTheme::Auto},
  };
  TempDir dir;
  for (auto& c : cases) {
    write_file(dir.path / ".theme", c.content);
    EXPECT_EQ(read_theme(dir.path), c.theme) << c.content;
  }
}

TEST(ThemeFile, MissingFileIsAutoAndIsNotCreated) {
  TempDir dir;
  EXPECT_EQ(read_theme(dir.path), AppTheme::Auto);
  EXPECT_FALSE(std::filesystem::exists(dir.path / ".theme"));
}

TEST(ThemeFile, WriteAppliesThenStoresExactBytes) {
  TempDir dir;
  platform::RegistryApp app({dir.path, {}, {}, {}});
  write_theme(app, AppTheme::Light);
  EXPECT_EQ(app.theme(), AppTheme::Light);
  EXPECT_EQ(read_file(dir.path / ".theme"), "light");
  write_theme(app, AppTheme::Auto);
  EXPECT_EQ(read_file(dir.path / ".theme"), "auto");
  EXPECT_EQ(app.theme(), AppTheme::Auto);
}

TEST(ThemeFile, UnwritableFileKeepsTheAppliedTheme) {
  TempDir dir;
  platform::RegistryApp app({dir.path / "missing" / "deeper", {}, {}, {}});
  write_theme(app, AppTheme::Dark);
  EXPECT_EQ(app.theme(), AppTheme::Dark);
}

TEST(SmallQuestions, HostnameAndFontsAnswer) {
  EXPECT_FALSE(hostname().empty());
  auto fonts = list_font_families();
  EXPECT_TRUE(std::is_sorted(fonts.begin(), fonts.end()));
}

}  // namespace
}  // namespace tessalune::native
