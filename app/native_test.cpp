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

// The word between white space counts: a hand-edited "dark" with its line feed once read as auto.
TEST(ThemeFile, ReadingTakesTheWordBetweenWhiteSpace) {
  struct Case {
    std::string content;
    AppTheme theme;
  };
  const Case cases[] = {
      {"dark", AppTheme::Dark},
      {"light", AppTheme::Light},
      {"auto", AppTheme::Auto},
      {"", AppTheme::Auto},
      {"light\n", AppTheme::Light},
      {"dark\n", AppTheme::Dark},
      {" \tdark \r\n", AppTheme::Dark},
      {"\n\n", AppTheme::Auto},
      {"DARK", AppTheme::Auto},
      {"dark light", AppTheme::Auto},
      {"dark" + std::string(100, ' '), AppTheme::Auto},  // more than a theme file holds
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
  ASSERT_TRUE(write_theme(app, AppTheme::Light));
  EXPECT_EQ(app.theme(), AppTheme::Light);
  EXPECT_EQ(read_file(dir.path / ".theme"), "light");
  ASSERT_TRUE(write_theme(app, AppTheme::Auto));
  EXPECT_EQ(read_file(dir.path / ".theme"), "auto");
  EXPECT_EQ(app.theme(), AppTheme::Auto);
}

TEST(ThemeFile, UnwritableFileKeepsTheAppliedThemeAndSaysSo) {
  TempDir dir;
  platform::RegistryApp app({dir.path / "missing" / "deeper", {}, {}, {}});
  auto kept = write_theme(app, AppTheme::Dark);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(),
            "failed to write " + (dir.path / "missing" / "deeper" / ".theme").string() + ": No such file or directory");
  EXPECT_EQ(app.theme(), AppTheme::Dark);
}

// Once truncated and then written in place, so a kill between the two left an empty file (33 of
// 100 kills during a switch): the new file replaces the old one whole, which a second name
// of the old file shows, keeping the old content.
TEST(ThemeFile, AWriteReplacesTheFileWholeRatherThanInPlace) {
  TempDir dir;
  write_file(dir.path / ".theme", "light");
  std::filesystem::create_hard_link(dir.path / ".theme", dir.path / "old");
  platform::RegistryApp app({dir.path, {}, {}, {}});
  ASSERT_TRUE(write_theme(app, AppTheme::Dark));
  EXPECT_EQ(read_file(dir.path / ".theme"), "dark");
  EXPECT_EQ(read_file(dir.path / "old"), "light");
  for (auto& entry : std::filesystem::directory_iterator(dir.path))
    EXPECT_TRUE(entry.path().filename() == ".theme" || entry.path().filename() == "old") << "left behind: " << entry.path();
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
