#include "app/native.hpp"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/part_file.hpp"

namespace tessalune::native {

namespace {
constexpr const char* theme_file = ".theme";
// Bytes of `.theme` looked at: the longest word with room for white space around it. A longer
// file holds no theme and is auto.
constexpr std::size_t theme_read_limit = 64;
constexpr const char* white_space = " \t\r\n\v\f";

// A theme file that is there but cannot be read leaves the theme automatic; the log says why.
void log_unread(const std::filesystem::path& path, const char* reason) {
  std::fprintf(stderr, "tessalune: %s not read (%s); the theme follows the system\n", path.c_str(), reason);
}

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
  const auto path = config_dir / theme_file;
  // Not blocking: a pipe put in the file's place must not hold up the start.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT) log_unread(path, std::strerror(errno));
    return AppTheme::Auto;
  }
  std::string content;
  char buf[theme_read_limit + 1];
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    log_unread(path, std::strerror(errno));
  } else if (!S_ISREG(st.st_mode)) {
    log_unread(path, "not a file");  // a folder, say
  } else {
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf - content.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) log_unread(path, std::strerror(errno));
      if (n <= 0) break;
      content.append(buf, static_cast<std::size_t>(n));
      if (content.size() > theme_read_limit) break;
    }
  }
  ::close(fd);
  if (content.size() > theme_read_limit) return AppTheme::Auto;
  // A hand-edited file often ends in a line feed; the word between white space counts.
  const auto first = content.find_first_not_of(white_space);
  const std::string_view word = first == std::string::npos
                                    ? std::string_view()
                                    : std::string_view(content).substr(first, content.find_last_not_of(white_space) - first + 1);
  if (word == "dark") return AppTheme::Dark;
  if (word == "light") return AppTheme::Light;
  return AppTheme::Auto;
}

Result<void, std::string> write_theme(platform::App& app, AppTheme theme) {
  app.set_theme(theme);
  const auto path = app.config_dir() / theme_file;
  auto fail = [&](int error) -> Result<void, std::string> {
    return Unexpected("failed to write " + path.string() + ": " + std::strerror(error));
  };
  // The user's alone, as every file of the configuration folder (startup.hpp).
  auto file = core::PartFile::create(path, 0600);
  if (!file) return fail(file.error());
  if (auto written = file->write(theme_text(theme)); !written) return fail(written.error());
  if (auto done = file->commit(); !done) return fail(done.error());
  return {};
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
