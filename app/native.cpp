#include "app/native.hpp"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <fontconfig/fontconfig.h>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessalune::native {

namespace {
constexpr const char* theme_file = ".theme";

// The user's language as fontconfig names it ("de", "en"), from the locale in force.
std::string user_language() {
  const char* env = nullptr;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    env = std::getenv(name);
    if (env != nullptr && *env != '\0') break;
  }
  std::string lang = env ? env : "";
  lang = lang.substr(0, lang.find_first_of("_.@"));
  if (lang == "C" || lang == "POSIX") lang.clear();
  return lang;
}
}  // namespace

std::string_view theme_text(AppTheme theme) noexcept {
  switch (theme) {
    case AppTheme::Light: return "light";
    case AppTheme::Dark: return "dark";
    case AppTheme::Auto: break;
  }
  return "auto";
}

AppTheme read_theme(const std::filesystem::path& config_dir) {
  std::ifstream in(config_dir / theme_file, std::ios::binary);
  if (!in) return AppTheme::Auto;
  std::string content;
  char buf[8];
  // Anything longer than "light" is auto; reading a few bytes is enough to know.
  in.read(buf, sizeof buf);
  content.assign(buf, static_cast<std::size_t>(in.gcount()));
  if (content == "dark") return AppTheme::Dark;
  if (content == "light") return AppTheme::Light;
  return AppTheme::Auto;
}

void write_theme(platform::App& app, AppTheme theme) {
  app.set_theme(theme);
  // The user's alone, as every file of the configuration folder (startup.hpp).
  const auto path = app.config_dir() / theme_file;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  ::fchmod(fd, 0600);
  std::string_view text = theme_text(theme);
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

std::string hostname() {
  // The kernel's host name; no resolver is asked, so the answer never waits on the network.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') return name;
  return "LocalHost";
}

std::vector<std::string> list_font_families() {
  std::vector<std::string> names;
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (config == nullptr) return names;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FAMILYLANG, nullptr);
  FcFontSet* fonts = FcFontList(config, pattern, objects);
  auto lang = user_language();
  if (fonts != nullptr) {
    for (int i = 0; i < fonts->nfont; ++i) {
      FcPattern* font = fonts->fonts[i];
      // A family lists its names with the language of each; choose the user's, else English,
      // else the first.
      std::string first, english, mine;
      for (int k = 0;; ++k) {
        FcChar8* family = nullptr;
        if (FcPatternGetString(font, FC_FAMILY, k, &family) != FcResultMatch) break;
        FcChar8* flang = nullptr;
        std::string l;
        if (FcPatternGetString(font, FC_FAMILYLANG, k, &flang) == FcResultMatch) {
          l = reinterpret_cast<const char*>(flang);
        }
        std::string n = reinterpret_cast<const char*>(family);
        if (k == 0) first = n;
        if (english.empty() && (l == "en" || l.starts_with("en-") || l.starts_with("en_"))) english = n;
        if (mine.empty() && !lang.empty() && (l == lang || l.starts_with(lang + "-"))) mine = n;
      }
      auto chosen = !mine.empty() ? mine : !english.empty() ? english : first;
      if (!chosen.empty()) names.push_back(std::move(chosen));
    }
    FcFontSetDestroy(fonts);
  }
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  FcConfigDestroy(config);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tessalune::native
