#pragma once
// The application theme file and the two questions the pages ask about the computer.
//
// `.theme` in the configuration folder holds "auto", "light" or "dark", written without a line
// end. Reading takes the word between white space: "dark" and "light" (a hand-edited "dark\n"
// too) give those themes, every other content (and a missing or unreadable file) gives auto.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/app.hpp"

namespace tessalune::native {

using AppTheme = platform::Theme;

std::string_view theme_text(AppTheme theme) noexcept;

// The theme recorded in `.theme` of `config_dir`; auto when missing, unreadable or unknown.
AppTheme read_theme(const std::filesystem::path& config_dir);

// Applies `theme` to every window, then records it in `.theme` through a part file renamed
// over it, so a kill leaves the old file or the new one. A failed write is answered as
// "failed to write {path}: {the system's reason}"; the theme stays applied for this run.
Result<void, std::string> write_theme(platform::App& app, AppTheme theme);

// The computer's host name, else "LocalHost". Never fails.
std::string hostname();

// The font families installed, one name per family (in the user's language when the family
// names one), sorted by UTF-8 bytes; names are not de-duplicated.
std::vector<std::string> list_font_families();

}  // namespace tessalune::native
