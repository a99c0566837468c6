#pragma once
// The real program in a window, as a user meets it, for the run-to-rows benchmark and its
// tests: a private X server and session bus, a new user's configuration, and the program
// started on a SQLite file (as from the command line) with TESSALUNE_BENCH set. Its database
// window then opens an empty query tab (connected to a server where the setup names one), and
// every process writes its stage marks ("tessalune-stage {stage} {epoch ms} [{detail}]",
// core/stage_log.hpp, frontend's stages.ts). The statement is typed and Ctrl+Enter pressed as
// key events through the X server (XTest), the way a keyboard makes them.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "testsupport/testsupport.hpp"

namespace tessalune::testsupport {

// Xvfb, a session bus and an unlocked gnome-keyring on it (the local store keeps its sealing
// key there), stopped and their folders removed on destruction.
class PrivateDisplay {
 public:
  static tessalune::Result<PrivateDisplay, std::string> start();
  const std::string& display() const noexcept { return display_; }
  const std::string& bus() const noexcept { return bus_; }

 private:
  PrivateDisplay(TempDir home, ServerProcess x, ServerProcess bus, ServerProcess keyring, std::string display,
                 std::string address)
      : home_(std::move(home)),
        x_(std::move(x)),
        bus_process_(std::move(bus)),
        keyring_(std::move(keyring)),
        display_(std::move(display)),
        bus_(std::move(address)) {}
  TempDir home_;  // the keyring's files
  ServerProcess x_;
  ServerProcess bus_process_;
  ServerProcess keyring_;  // declared last: stops first, while its bus is still there
  std::string display_;
  std::string bus_;
};

struct Stage {
  double at_ms = 0;  // wall clock, ms since the epoch
  std::string detail;
};

// Every stage mark in `output`, in the order written.
std::vector<std::pair<std::string, Stage>> stage_marks(const std::string& output);

// Key and pointer events of one X display, sent with XTest as a keyboard and a mouse send them.
// Closes its connection on destruction.
class XInput {
 public:
  static tessalune::Result<XInput, std::string> open(const std::string& display);
  XInput(XInput&& other) noexcept : display_(std::exchange(other.display_, nullptr)), window_(other.window_) {}
  XInput& operator=(XInput&&) = delete;
  XInput(const XInput&) = delete;
  XInput& operator=(const XInput&) = delete;
  ~XInput();

  // The top-level window that process `pid` mapped, given the keyboard (no window manager runs
  // to do it), and its origin on the screen; none while it has no window mapped.
  std::optional<std::pair<int, int>> focus_window_of(pid_t pid);
  // As focus_window_of, for another window of `pid` than that one: a dialog it opened (the
  // smallest such window). Close requests still go to the window focus_window_of found.
  std::optional<std::pair<int, int>> focus_dialog_of(pid_t pid);
  // A left click at a point of the screen; twice in a row, a double click.
  void click(int x, int y);
  void double_click(int x, int y);
  // The window manager's close request (WM_DELETE_WINDOW) to the window focus_window_of found
  // last, as its close button sends it.
  void request_close();
  // Whether that window is still on the screen.
  bool window_shown();
  // Printable ASCII, a key press and release each (Shift held where the keymap needs it).
  void type(std::string_view text);
  // One chord such as "ctrl+Return" or "ctrl+End": X key names after the modifiers.
  tessalune::Result<void, std::string> press(std::string_view chord);

 private:
  explicit XInput(void* display) : display_(display) {}
  std::optional<std::pair<int, int>> focus_of(pid_t pid, bool dialog);
  void* display_;             // the Xlib Display
  unsigned long window_ = 0;  // the window focus_window_of found last
};

struct WindowRunOptions {
  std::filesystem::path program;
  std::filesystem::path database;  // the SQLite file the program is started on
  std::string sql;                 // typed into the query tab
  std::string bench_json = "{}";   // {"config": ...} as the pages read it
  std::vector<std::pair<std::string, std::string>> env{};
  std::chrono::milliseconds limit = std::chrono::seconds(120);
  // The window opened on the file by a second launch, once the running program (started on its
  // connection list) has its next database page waiting in standby: the woken window's path.
  bool woken = false;
};

class WindowProgram;

struct WindowRun {
  std::map<std::string, Stage> stages;  // the first mark of each stage from the key press on
  double key_ms = 0;                    // wall clock when Ctrl+Enter went to the X server
  // Resident memory in KiB of the program and its web process: when the tab was ready for
  // typing, at the most since they started, as the run's key is pressed (the statement typed,
  // the tab idle again), and at the most from that key press until the rows were drawn (the
  // run's own peak).
  long program_idle_kb = 0, program_peak_kb = 0, program_typed_kb = 0, program_run_peak_kb = 0;
  long web_idle_kb = 0, web_peak_kb = 0, web_typed_kb = 0, web_run_peak_kb = 0;
  std::string output;  // everything the program (and its web processes) wrote

  // Between two marks; "key" is the key press as sent.
  std::optional<double> between(const std::string& from, const std::string& to) const;
};

// Runs the program until its page marks "drawn" after the typed statement (or "failed", or the
// limit passes: an error with the program's output). `after`, when given, then drives the same
// window further (its failure becomes the run's) before the program is stopped.
tessalune::Result<WindowRun, std::string> run_in_window(
    const PrivateDisplay& display, WindowRunOptions options,
    std::function<tessalune::Result<void, std::string>(WindowProgram&)> after = {});

// Starts the program as run_in_window does and, once it has written a mark of `stage` and its
// window is on the screen with the keyboard, hands it to `drive`; the program is stopped when
// `drive` returns, and its failure is the session's, with what the program wrote.
tessalune::Result<void, std::string> run_window_session(
    const PrivateDisplay& display, WindowRunOptions options, const std::string& stage,
    const std::function<tessalune::Result<void, std::string>(WindowProgram&)>& drive);

// The running program of run_in_window, for `after`.
class WindowProgram {
 public:
  WindowProgram(ServerProcess& process, XInput& input, std::pair<int, int> origin, std::optional<pid_t> web = std::nullopt)
      : process_(process), input_(input), origin_(origin), web_(web) {}
  XInput& input() noexcept { return input_; }
  pid_t pid() const;
  // The web process of the window driven: the program's one, or for a woken window the one its
  // page waited in (the connection list has one of its own).
  std::optional<pid_t> web_process() const;
  // A point of the page (CSS pixels of the window's web view) on the screen.
  std::pair<int, int> on_screen(double x, double y) const;
  std::string output() const { return process_.output(); }
  // Waits until a mark of `stage` written after `from_ms` has a detail `accept` takes, and
  // answers that detail; fails with the last detail seen when the limit passes.
  tessalune::Result<std::string, std::string> wait_mark(const std::string& stage, double from_ms,
                                                        const std::function<bool(const std::string&)>& accept,
                                                        std::chrono::milliseconds limit = std::chrono::seconds(30));
  // A part of the page that the bench setup's "watch" list names, as its "seen" marks tell it.
  struct Seen {
    bool shown = false;
    std::string detail;  // the mark's JSON: its name, text and box
    double left = 0, top = 0, width = 0, height = 0;
    // Its middle on the screen.
    std::pair<int, int> centre(const WindowProgram& w) const { return w.on_screen(left + width / 2, top + height / 2); }
  };
  // Waits for a "seen" mark of `name` written after `from_ms` that `accept` takes.
  tessalune::Result<Seen, std::string> wait_seen(const std::string& name, double from_ms,
                                                 const std::function<bool(const Seen&)>& accept,
                                                 std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Whether the program still runs.
  bool running() const;

 private:
  ServerProcess& process_;
  XInput& input_;
  std::pair<int, int> origin_;
  std::optional<pid_t> web_;
};

// The wall clock in ms since the epoch, as the stage marks use it.
double epoch_ms();

}  // namespace tessalune::testsupport
