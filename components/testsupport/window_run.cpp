#include "testsupport/window_run.hpp"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <thread>

#include <signal.h>
#include <sys/types.h>

namespace tessalune::testsupport {

namespace {

using namespace std::chrono_literals;

// The first whole line of a child's output that `pick` takes (its warnings share the output).
template <class Pick>
std::optional<std::string> first_line(const ServerProcess& p, Pick pick) {
  std::istringstream in(p.output());
  std::string line;
  while (std::getline(in, line)) {
    if (!in.eof() && pick(line)) return line;
  }
  return std::nullopt;
}

template <class Pick>
tessalune::Result<std::string, std::string> wait_line(ServerProcess& p, const char* what, Pick pick) {
  for (int i = 0; i < 200; ++i) {
    if (auto line = first_line(p, pick)) return *line;
    if (!p.running()) break;
    std::this_thread::sleep_for(50ms);
  }
  return tessalune::Unexpected(std::string(what) + " did not start: " + p.output());
}

// A field of /proc/{pid}/status in KiB (VmRSS, VmHWM), 0 when the process is gone.
long status_kb(pid_t pid, std::string_view field) {
  std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
  }
  return 0;
}

// Every "tessalune-stage" line of the output, the first of each stage kept.
std::map<std::string, Stage> stages_of(const std::string& output) {
  std::vector<std::pair<std::string, Stage>> all;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    auto at = line.find("tessalune-stage ");
    if (at == std::string::npos) continue;
    std::istringstream fields(line.substr(at + 16));
    std::string name;
    Stage s;
    if (!(fields >> name >> s.at_ms)) continue;
    std::getline(fields, s.detail);
    if (!s.detail.empty() && s.detail.front() == ' ') s.detail.erase(0, 1);
    all.emplace_back(std::move(name), std::move(s));
  }
  // The run's own marks: the first of each stage from Run on (the page's earlier calls, such
  // as its catalogue reads, mark some program stages too).
  std::map<std::string, Stage> stages;
  auto run = std::find_if(all.begin(), all.end(), [](auto& m) { return m.first == "run"; });
  if (run == all.end()) return stages;
  const double from = run->second.at_ms;
  for (auto& [name, s] : all) {
    if (s.at_ms >= from - 0.5) stages.emplace(name, s);
  }
  return stages;
}

}  // namespace

std::optional<double> WindowRun::between(const std::string& from, const std::string& to) const {
  auto a = stages.find(from), b = stages.find(to);
  if (a == stages.end() || b == stages.end()) return std::nullopt;
  return b->second.at_ms - a->second.at_ms;
}

tessalune::Result<PrivateDisplay, std::string> PrivateDisplay::start() {
  auto x = ServerProcess::start({{"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}});
  if (!x) return tessalune::Unexpected("Xvfb: " + x.error());
  auto display = wait_line(
      *x, "Xvfb", [](const std::string& l) { return !l.empty() && l.find_first_not_of("0123456789") == std::string::npos; });
  if (!display) return tessalune::Unexpected(display.error());
  // One session bus, as a desktop session has.
  auto bus = ServerProcess::start({{"dbus-daemon", "--session", "--nofork", "--print-address=1"}});
  if (!bus) return tessalune::Unexpected("dbus-daemon: " + bus.error());
  auto address = wait_line(*bus, "dbus-daemon", [](const std::string& l) { return l.starts_with("unix:"); });
  if (!address) return tessalune::Unexpected(address.error());
  TempDir home("tessalune-keyring");
  std::filesystem::create_directories(home / "run");
  std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
  // The keyring reads its unlock password, here empty, as one line on its standard input.
  auto keyring =
      ServerProcess::start({{"sh", "-c", "printf '\\n' | exec gnome-keyring-daemon --foreground --unlock --components=secrets"},
                            {{"DBUS_SESSION_BUS_ADDRESS", *address},
                             {"HOME", home.path().string()},
                             {"XDG_DATA_HOME", (home / "data").string()},
                             {"XDG_RUNTIME_DIR", (home / "run").string()}}});
  if (!keyring) return tessalune::Unexpected("gnome-keyring-daemon: " + keyring.error());
  // Wait for it to own the Secret Service name: a call made earlier would start a second,
  // locked keyring through D-Bus activation.
  bool owned = false;
  for (int i = 0; i < 400 && !owned; ++i) {
    auto r = run_command({{"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                           "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"},
                          {{"DBUS_SESSION_BUS_ADDRESS", *address}}});
    owned = r.output.find("boolean true") != std::string::npos;
    if (!owned) std::this_thread::sleep_for(50ms);
  }
  if (!owned) return tessalune::Unexpected("gnome-keyring-daemon did not take the Secret Service name: " + keyring->output());
  return PrivateDisplay(std::move(home), std::move(*x), std::move(*bus), std::move(*keyring), ":" + *display, *address);
}

tessalune::Result<WindowRun, std::string> run_in_window(const PrivateDisplay& display, WindowRunOptions options) {
  TempDir home("tessalune-window");
  auto config = home / "config";
  auto runtime = home / "run";
  std::filesystem::create_directories(config / "app.tessalune.desktop");
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  ProcessOptions po;
  po.argv = {options.program.string(), options.database.string()};
  po.env = {{"DISPLAY", display.display()},
            {"DBUS_SESSION_BUS_ADDRESS", display.bus()},
            {"XDG_CONFIG_HOME", config.string()},
            {"XDG_RUNTIME_DIR", runtime.string()},
            {"TESSALUNE_BENCH", options.bench_json}};
  for (auto& e : options.env) po.env.push_back(e);
  auto program = ServerProcess::start(std::move(po));
  if (!program) return tessalune::Unexpected("the program: " + program.error());

  WindowRun run;
  const auto give_up = std::chrono::steady_clock::now() + options.limit;
  bool idle_taken = false;
  std::optional<pid_t> web;
  for (;;) {
    auto out = program->output();
    if (!web) web = web_process(program->pid());
    if (!idle_taken && out.find("tessalune-stage run ") != std::string::npos) {
      idle_taken = true;
      run.program_idle_kb = status_kb(program->pid(), "VmRSS");
      if (web) run.web_idle_kb = status_kb(*web, "VmRSS");
    }
    const bool drawn = out.find("tessalune-stage drawn ") != std::string::npos;
    if (drawn) {
      // The frame watch ends a frame after the rows are drawn.
      for (int i = 0; i < 40 && program->output().find("tessalune-stage frame ") == std::string::npos; ++i) {
        std::this_thread::sleep_for(25ms);
      }
      run.program_peak_kb = status_kb(program->pid(), "VmHWM");
      if (web) run.web_peak_kb = status_kb(*web, "VmHWM");
      run.output = program->output();
      run.stages = stages_of(run.output);
      return run;
    }
    const char* why = out.find("tessalune-stage failed") != std::string::npos ? "the page failed"
                      : !program->running()                                   ? "the program ended"
                      : std::chrono::steady_clock::now() > give_up            ? "the time ran out"
                                                                              : nullptr;
    if (why != nullptr) {
      return tessalune::Unexpected(std::string("the window drew no rows (") + why + "); the program wrote:\n" +
                                   program->output());
    }
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace tessalune::testsupport
