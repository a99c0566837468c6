#pragma once
// The real program in a window, for the run-to-rows benchmark and its test: a private X server
// and session bus, a new user's configuration, and the program started on a SQLite file with
// TESSALUNE_BENCH set, so that its database window runs one statement by itself (on the file,
// or on a server the setup names) and every process writes its stage marks
// ("tessalune-stage {stage} {epoch ms} [{detail}]", core/stage_log.hpp, frontend's stages.ts).
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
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

struct WindowRunOptions {
  std::filesystem::path program;
  std::filesystem::path database;  // the SQLite file the program opens its window on
  std::string bench_json;          // {"sql": ..., "config": ...} as the pages read it
  std::vector<std::pair<std::string, std::string>> env{};
  std::chrono::milliseconds limit = std::chrono::seconds(120);
};

struct Stage {
  double at_ms = 0;  // wall clock, ms since the epoch
  std::string detail;
};

struct WindowRun {
  std::map<std::string, Stage> stages;  // the first mark of each stage
  // Resident memory in KiB: when the run started and at the most, of the program and its web
  // process.
  long program_idle_kb = 0, program_peak_kb = 0;
  long web_idle_kb = 0, web_peak_kb = 0;
  std::string output;  // everything the program (and its web processes) wrote

  std::optional<double> between(const std::string& from, const std::string& to) const;
};

// Runs the program until its page marks "drawn" (or "failed", or the limit passes: an error
// with the program's output).
tessalune::Result<WindowRun, std::string> run_in_window(const PrivateDisplay& display, WindowRunOptions options);

}  // namespace tessalune::testsupport
