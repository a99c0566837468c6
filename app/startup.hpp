#pragma once
// The parts of start-up that the desktop program and the page host share.
#include <array>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/app.hpp"
#include "platform/command.hpp"

namespace tessalune::client {
class Client;
}

namespace tessalune::app {

// States 1 to 3, before the event loop starts: the connections search text (empty) and the
// update-check byte (unknown). The engine-connection registry joins them with its component.
void manage_initial_states(platform::StateRegistry& states);

// The setup step before the first window: setup_windows, then open_store. Fails with the text
// that follows "Failed to setup app: ".
Result<void, std::string> setup(platform::App& app);

// What the first window needs: makes the configuration folder private (make_config_private;
// a failure is met by the later steps), removes the part files that a killed run left
// (core/part_file.hpp) and records this run's in `part_records_folder`, loads `.window-state`
// and registers its manager, applies `.theme`.
void setup_windows(platform::App& app);

// The configuration folder holds the history, the saved queries and the AI providers' keys:
// it is created 0700 when missing, and made 0700 with each file the program keeps there
// (data.db and the engine's -wal, -shm and -journal files beside it, the known SSH hosts,
// .window-state, .theme) made 0600, so files left readable by earlier builds are closed too.
// Only this user's own folder and regular files are changed; links are left alone.
void make_config_private(const std::filesystem::path& config_dir);

// The folder of the part-file records, inside the configuration folder.
inline constexpr const char* part_records_folder = ".part-files";

// Opens the local store and registers it. The desktop program calls it after building its
// first window, whose web view starts the page's processes meanwhile; pages reach the store
// only once the event loop turns. Fails with the text that follows "Failed to setup app: ".
Result<void, std::string> open_store(platform::App& app);

// The local store being opened on a thread of its own: the desktop program starts it before
// building its first window, so neither holds up the other (and the event loop, which the
// page's processes wait on, turns sooner). `manage_store` registers it once open, waiting for
// it if need be; it fails as open_store does.
using OpeningStore = std::future<Result<std::shared_ptr<client::Client>, std::string>>;
OpeningStore start_opening_store(std::filesystem::path config_dir);
Result<void, std::string> manage_store(platform::App& app, OpeningStore& opening);

// The connection list's first reads, the saved connections and the stored search, asked of the
// program's own commands as soon as the store is open at start-up, while the list's web process
// is still starting. The list's page is then served with their answers in it, so its first frame
// shows the list without a round trip to this process that the frame would wait for. Taken
// once, by the first connection list page served; a later one (or one served before the answers
// came, or after one failed) asks for them itself, as every page in the page host does.
class FirstReads {
 public:
  static constexpr std::array<std::string_view, 2> commands{"connection_list", "get_connections_search"};
  // Where the list's page takes the answers, in its head (frontend/vite.config.js).
  static constexpr std::string_view page_mark = "<!--first-reads-->";

  static std::shared_ptr<FirstReads> start(std::shared_ptr<platform::App> app);
  // The answers in `page` in place of its mark, when all have come and none failed, and they
  // were not taken yet; answers whether they were put in.
  bool put_into(std::string& page);
  // The answers kept for the page: what each command answered (JSON texts, in the order of
  // `commands`).
  void answered(std::size_t command, platform::Reply reply);

 private:
  std::mutex mutex_;
  std::array<std::optional<platform::Reply>, commands.size()> replies_;
  bool taken_ = false;
};

// The page's element that carries the answers: a JSON object of each command's answer under its
// name, in which every "<" is written as \u003c, so no text of the answers (a connection named
// "</script>") can end the element or start markup.
std::string first_reads_element(const std::array<std::string_view, FirstReads::commands.size()>& answers);

// A window's close request, before it closes: its geometry is recorded; when it is the last
// window and not the connection list, the connection list opens again (a failure there ends
// the program with "Failed to show connections window: ...").
void handle_close_requested(platform::App& app, platform::Window& window);

// The exit event: records the geometry of the windows still open.
void save_window_states(platform::App& app);

// The database file paths of a command line: every argument after the program's path that is
// empty or does not begin with "-", made absolute against `working_dir` (or the current
// folder, read anew for each relative argument). An argument whose folder cannot be read is
// dropped with a line on the standard error stream.
std::vector<std::string> collect_file_paths(const std::vector<std::string>& args, std::optional<std::string> working_dir);

}  // namespace tessalune::app
