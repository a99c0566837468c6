#pragma once
// The four kinds of window and their openers. Every window is found by its label, which is
// also the key of its saved geometry and, for a database window, of its engine connection:
//
// | window      | label            | page              | inner size | minimum   |
// |-------------|------------------|-------------------|------------|-----------|
// | connections | "connections"    | connections.html  | 660 x 440  | 660 x 440 |
// | database    | the connection id| database.html     | 900 x 600  | 780 x 420 |
// | settings    | "settings"       | settings.html     | 720 x 460  | 720 x 460 | (no minimize, no maximize)
// | backup      | "backup_" + id   | backup.html       | 520 x 420  | 520 x 420 |
//
// Windows are undecorated; each page draws its own title bar. A window is shown as soon as it
// is built, in its page's background colour, so it is on screen while the page loads; the
// page's own request to show it then finds it shown.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/connection.hpp"
#include "core/result.hpp"
#include "core/task.hpp"
#include "platform/app.hpp"

namespace tessalune::window {

inline constexpr std::string_view connections_label = "connections";
inline constexpr std::string_view settings_label = "settings";
// The database window's page, which the program loads ahead in standby for the next database
// window (GtkAppOptions::prepared_page).
inline constexpr const char* prepared_page = "database.html";
// A database window's size when it has none saved: the page prepared ahead is first drawn there.
inline constexpr platform::Size database_window_size{900, 600};

// The pages' background colour (their --bg token) in the light and the dark theme.
inline constexpr std::uint32_t light_page_background = 0xf6f7f9;
inline constexpr std::uint32_t dark_page_background = 0x15171c;

// The connection a database or backup window is opened for: its id and the compact JSON text
// of its ConnectionItemResult, which the page receives as window.__CONNECTION.
struct ConnectionWindow {
  std::string cid;
  std::string connection_json;
};

std::string backup_label(std::string_view cid);

// "window.__CONNECTION = '...';" with the JSON text as a JavaScript string literal: no quote,
// backslash or line break in a name can break the page or inject script.
std::string connection_init_script(std::string_view connection_json);
// "window.__DEFAULT_TAB = '...';", the tab escaped the same way.
std::string tab_init_script(std::string_view tab);

// Brings the window `label` forward (restore, show, focus; failures ignored); false when no
// such window is open.
bool focus_window_if_open(platform::App& app, std::string_view label);

Result<void, std::string> open_connections_window(platform::App& app);

// Opens the database window of `connection`. An open one is brought forward, or, with
// `reopen_if_exists`, closed through the ordinary close handling and built anew once it is
// destroyed. With `close_connections_window`, a newly built window closes the connection list.
// `before_build` runs just before a window is built, and only then: what its connect will want
// (database::prepare_connect) is begun there, never for a window that is only brought forward.
Task<Result<void, std::string>> open_database_window(std::shared_ptr<platform::App> app, ConnectionWindow connection,
                                                     bool close_connections_window, bool reopen_if_exists,
                                                     std::function<void()> before_build = {});

// The configuration a new window's connect will send for its connection's `config`: that one,
// except where the program runs for a benchmark that names its server (TESSALUNE_BENCH's
// "config"), whose configuration the page's early connect sends instead (earlyStart.ts); what is
// begun ahead for the connect is begun for what it will ask.
[[nodiscard]] config::ConnectionConfig window_connect_config(config::ConnectionConfig config);

// Opens the settings window (on `tab` when given), or brings it forward and tells its page to
// switch to `tab` with the event "switch-settings-tab".
Result<void, std::string> show_settings_window(platform::App& app, std::optional<std::string> tab);

Result<void, std::string> show_backup_window(platform::App& app, ConnectionWindow connection);

}  // namespace tessalune::window
