// Start-up of the real program under a private X server until the connection list's page has
// drawn, against starting the same executable for "--version" (the process start alone) in
// the same run. Run by hand: xvfb and dbus must be installed.
//
// The run gets one session bus of its own, as every desktop session has: without one, each
// start would first launch a bus for the accessibility bridge, which no user's start pays.
// TESSALUNE_PROGRAM_BEFORE=/path/to/an/older/tessalune adds the same measure of that program,
// for before-and-after figures from one run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env) {
  pid_t pid = ::fork();
  if (pid == 0) {
    for (auto& e : env) ::putenv(e.data());
    int null = ::open("/dev/null", 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// The first line a child writes to `fd`, read until a new line.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  ::close(fd);
  return line;
}

struct Server {
  pid_t pid = -1;
  pid_t bus_pid = -1;
  std::string display;
  std::string bus;
  std::filesystem::path dir;
  Server() {
    char tmpl[] = "/tmp/ts-startup-XXXXXX";
    dir = ::mkdtemp(tmpl);
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, {});
    ::close(fds[1]);
    display = ":" + read_line(fds[0]);
    int bus_fds[2];
    if (::pipe(bus_fds) != 0) return;
    bus_pid = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(bus_fds[1])}, {});
    ::close(bus_fds[1]);
    bus = read_line(bus_fds[0]);
  }
  ~Server() {
    for (pid_t p : {bus_pid, pid}) {
      if (p > 0) {
        ::kill(p, SIGTERM);
        ::waitpid(p, nullptr, 0);
      }
    }
    std::filesystem::remove_all(dir);
  }
};

// True once a mapped top-level window shows more than a few colours.
bool page_drawn(Display* d) {
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned n = 0;
  bool drawn = false;
  if (!XQueryTree(d, root, &root, &parent, &children, &n)) return false;
  for (unsigned i = 0; i < n && !drawn; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable || a.width < 100) continue;
    XImage* img = XGetImage(d, children[i], 0, 0, a.width, 60, AllPlanes, ZPixmap);
    if (!img) continue;
    unsigned long first = XGetPixel(img, 0, 0);
    for (int y = 0; y < 60 && !drawn; y += 2) {
      for (int x = 0; x < a.width && !drawn; x += 2) drawn = XGetPixel(img, x, y) != first;
    }
    XDestroyImage(img);
  }
  if (children) XFree(children);
  return drawn;
}

void start_to_first_page(benchmark::State& state, std::string program) {
  Server server;
  // A window can go between listing and asking about it; such errors are expected here.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Display* d = XOpenDisplay(server.display.c_str());
  if (!d) {
    state.SkipWithError("no X server (install xvfb)");
    return;
  }
  int run = 0;
  for (auto _ : state) {
    auto cfg = server.dir / ("cfg" + std::to_string(run++));
    std::filesystem::create_directories(server.dir / "run");
    pid_t pid = spawn({program}, {"DISPLAY=" + server.display, "XDG_CONFIG_HOME=" + cfg.string(),
                                  "XDG_RUNTIME_DIR=" + (server.dir / "run").string(), "DBUS_SESSION_BUS_ADDRESS=" + server.bus});
    auto start = std::chrono::steady_clock::now();
    while (!page_drawn(d) && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    state.PauseTiming();
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    XSync(d, False);
    while (page_drawn(d)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    state.ResumeTiming();
  }
  XCloseDisplay(d);
}

void BM_StartToFirstPage(benchmark::State& state) { start_to_first_page(state, TESSALUNE_PROGRAM); }

void BM_StartToFirstPage_Before(benchmark::State& state) {
  const char* before = std::getenv("TESSALUNE_PROGRAM_BEFORE");
  if (before == nullptr) {
    state.SkipWithError("set TESSALUNE_PROGRAM_BEFORE to compare with another build");
    return;
  }
  start_to_first_page(state, before);
}

void BM_ProcessStartBaseline(benchmark::State& state) {
  for (auto _ : state) {
    pid_t pid = spawn({TESSALUNE_PROGRAM, "--version"}, {});
    ::waitpid(pid, nullptr, 0);
  }
}

BENCHMARK(BM_ProcessStartBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_StartToFirstPage_Before)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_StartToFirstPage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
