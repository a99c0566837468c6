#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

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

TEST(SmallQuestions, TheHostNameIsTheMachinesOwn) {
  const std::string expected = tessalune::testing::system_host_name();
  ASSERT_FALSE(expected.empty()) << "the hostname program told nothing";
  EXPECT_EQ(hostname(), expected);
}

// The families fontconfig lists, one name each, chosen by the user's language as the locale
// variables give it.
TEST(SmallQuestions, TheFontFamiliesAreThoseFontconfigLists) {
  const char* before = std::getenv("LC_ALL");
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  struct Case {
    const char* locale;
    std::string_view language;
  };
  for (const Case c : {Case{"C", ""}, Case{"de_DE.UTF-8", "de"}, Case{"en_US.UTF-8", "en"}}) {
    ::setenv("LC_ALL", c.locale, 1);
    const auto expected = tessalune::testing::system_font_families(c.language);
    EXPECT_FALSE(expected.empty()) << "fc-list listed no fonts";
    EXPECT_EQ(list_font_families(), expected) << c.locale;
  }
  if (saved)
    ::setenv("LC_ALL", saved->c_str(), 1);
  else
    ::unsetenv("LC_ALL");
}

}  // namespace
}  // namespace tessalune::native
