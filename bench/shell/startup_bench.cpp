// Start-up of the real program under a private X server, beside the least program of the same
// toolkit (minimal_webview: one GTK 3 window, one WebKitGTK view, a small page from a custom
// scheme) in the same run, both timed from the process start:
//
//   window_ms    until a top-level window of the program is on screen
//   page_ms      until that window shows a drawn page (more than one colour along its top)
//   content_ms   until its top shows the page's text and icons (at least 8 colours: a page that
//                first draws only an outline in flat colours has them once its scripts have
//                drawn the rest)
//   whole_ms     until the whole first page is drawn as a user then sees it: the first time the
//                window showed the picture it settled on (one that then stayed for a second; the
//                connection list is drawn after the top's buttons and search box)
//   minimal_ms   content_ms for the minimal program (its page has its text at once);
//                minimal_window_ms its window_ms, minimal_whole_ms its whole_ms
//   whole_ratio  the median of the rounds' whole_ms / minimal_whole_ms (the figure a user meets;
//                bound: at most 1.05), whole_ratio_lo and _hi the least and the most of them;
//                window_ratio the same of window_ms
//   content_ratio  the median of the rounds' own content_ms / minimal_ms (the figure: a page
//                counts as drawn when its content is), with content_ratio_lo and _hi the least
//                and the most of them; ratio the same of page_ms, the first drawn outline
//   light_frames frames of the real program's window that were light before its page was drawn
//                (in the dark theme a white flash; counted in both themes, 0 is wanted in dark)
//
// Each round starts both programs one after the other, in alternating order, so the machine's
// noise falls on both; the rounds are even in number, so each program starts first as often as
// the other (with 7, the minimal program timed against itself came out 1.06x); the figures are medians over the rounds (on a busy machine add
// --benchmark_repetitions=N for the median of N such runs). Run by hand: xvfb and dbus
// must be installed. The run gets one session bus of its own, as every desktop session has:
// without one, each start would first launch a bus for the accessibility bridge, which no
// user's start pays. Both start without the right to real-time scheduling, as a desktop
// user's programs do (as_desktop_user). TESSALUNE_PROGRAM_BEFORE=/path/to/an/older/tessalune
// adds the same figures for that program, for before-and-after figures from one run, and the
// BesideBefore cases, which start it in the same rounds as this build and the minimal program
// (against_before: this build's whole_ms over its own, the median of the rounds').
// TESSALUNE_BENCH_ROUNDS sets the rounds (8). TESSALUNE_BENCH_FRAMES=<folder> prints, for every
// start, each new picture of its window with when it was first seen and which one counted as
// whole, writes the pictures to the folder as PPM images, and starts the real program with its
// stage marks on (TESSALUNE_BENCH), written there as <program>-<theme>-<start>.log on the wall
// clock that the printed start time uses: for finding which frame a page settles on and where its
// time went. Copying each picture slows the looks a little; take no figures from such a run.
#include <benchmark/benchmark.h>

#include "bench/report.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testsupport/build_tree.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Even: see above. TESSALUNE_BENCH_ROUNDS sets more for a busy machine (an odd number is made even).
const int rounds = (tessalune::bench::rounds_setting(8) + 1) / 2 * 2;
// Rows along the top of a window where both pages draw text and a button.
constexpr int top_rows = 60;
// A frame counts as light when its first pixel is brighter than this (0 to 255 per channel).
constexpr unsigned light_level = 0xc0;
// Text and icons bring in-between colours of their edges; a flat outline has a handful.
constexpr std::size_t content_colours = 8;
constexpr auto give_up = std::chrono::seconds(30);
// A page has settled when its window's picture stayed the same this long.
constexpr double settle_ms = 1000;

// Takes from this process, before it starts a program, what a desktop user's programs do not
// have: the right to real-time scheduling. Run as root, WebKit gives its message threads
// real-time priority, and such a thread spinning on a lock that an ordinary thread of the same
// process holds kept that thread from running: about one start in ten, of the real program
// and (less often) of the minimal one, stalled for half a second, and the others were slower
// too. A user's programs cannot take that right themselves (a lower limit can always be set;
// only root has the capability, and only root can give it up).
void as_desktop_user() {
  ::prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0);
  rlimit none{0, 0};
  ::setrlimit(RLIMIT_RTPRIO, &none);
}

pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, const std::string& output = "/dev/null") {
  pid_t pid = ::fork();
  if (pid == 0) {
    as_desktop_user();
    for (auto& e : env) ::putenv(e.data());
    int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(out, 2);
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

bool has_render_node() {
  std::error_code ec;
  for (auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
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

struct Frame {
  bool viewable = false;
  bool drawn = false;
  bool light = false;
  bool content = false;
  std::size_t picture = 0;  // a hash of the whole window's pixels
  // The picture itself, kept only when the frames are written out (TESSALUNE_BENCH_FRAMES).
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
};

// TESSALUNE_BENCH_FRAMES=<folder>: every start prints each new picture of its window with the
// time it was first seen, and writes each to the folder as a PPM image, for finding which frame
// the page settles on and what changed before it.
const char* frames_folder() { return std::getenv("TESSALUNE_BENCH_FRAMES"); }

void write_ppm(const std::filesystem::path& file, const Frame& f) {
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << f.width << " " << f.height << "\n255\n";
  for (std::uint32_t p : f.pixels) {
    const char rgb[3] = {static_cast<char>(p >> 16 & 0xff), static_cast<char>(p >> 8 & 0xff), static_cast<char>(p & 0xff)};
    out.write(rgb, 3);
  }
}

// A hash of every pixel of a window's picture (FNV-1a over its rows).
std::size_t picture_hash(XImage* img) {
  std::size_t h = 1469598103934665603ull;
  for (int y = 0; y < img->height; ++y) {
    const auto* row = reinterpret_cast<const unsigned char*>(img->data) + static_cast<std::size_t>(y) * img->bytes_per_line;
    const int words = img->width * img->bits_per_pixel / 32;
    for (int i = 0; i < words; ++i) {
      std::uint32_t pixel;
      std::memcpy(&pixel, row + 4 * static_cast<std::size_t>(i), 4);
      h = (h ^ pixel) * 1099511628211ull;
    }
  }
  return h;
}

// What the first mapped top-level window of the display shows along its top.
Frame look(Display* d) {
  Frame f;
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, root, &root, &parent, &children, &n)) return f;
  for (unsigned i = 0; i < n && !f.viewable; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable || a.width < 100) continue;
    XImage* img = XGetImage(d, children[i], 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img) continue;
    f.viewable = true;
    f.picture = picture_hash(img);
    unsigned long first = XGetPixel(img, 0, 0);
    f.light = (first >> 16 & 0xff) > light_level && (first >> 8 & 0xff) > light_level && (first & 0xff) > light_level;
    std::set<unsigned long> colours;
    for (int y = 0; y < std::min(img->height, top_rows) && colours.size() < content_colours; y += 2) {
      for (int x = 0; x < img->width && colours.size() < content_colours; x += 2) colours.insert(XGetPixel(img, x, y));
    }
    if (frames_folder() != nullptr) {
      f.width = img->width;
      f.height = img->height;
      f.pixels.reserve(static_cast<std::size_t>(img->width) * img->height);
      for (int y = 0; y < img->height; ++y)
        for (int x = 0; x < img->width; ++x) f.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(img, x, y)));
    }
    f.drawn = colours.size() > 1;
    f.content = colours.size() >= content_colours;
    XDestroyImage(img);
  }
  if (children) XFree(children);
  return f;
}

struct Start {
  double window_ms = 0;
  double page_ms = 0;
  double content_ms = 0;
  double whole_ms = 0;
  int light_frames = 0;
};

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Starts `program` with a new user's configuration and times it until its page is drawn.
std::optional<Start> start_once(Server& server, Display* d, const std::string& program, const std::string& theme) {
  static int run = 0;
  auto cfg = server.dir / ("cfg" + std::to_string(run++));
  auto app_dir = cfg / "app.tessalune.desktop";
  std::filesystem::create_directories(app_dir);
  std::ofstream(app_dir / ".theme") << theme;
  auto runtime = server.dir / "run";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  // WebKit keeps each page's local storage (zoom, pane sizes) and its caches under the data and
  // cache folders: each start gets new ones, as a new user's first start has them.
  std::vector<std::string> env{"DISPLAY=" + server.display,
                               "XDG_CONFIG_HOME=" + cfg.string(),
                               "XDG_DATA_HOME=" + (cfg / "data").string(),
                               "XDG_CACHE_HOME=" + (cfg / "cache").string(),
                               "XDG_RUNTIME_DIR=" + runtime.string(),
                               "DBUS_SESSION_BUS_ADDRESS=" + server.bus};
  // Where there is no GPU the real program gives itself (and its web processes) an
  // environment without GL: no compositing in WebKit and no GL in GTK (platform/gtk_app.cpp).
  // The minimal program gets the same, so that neither pays for emulated GL the other skips.
  if (!has_render_node()) {
    env.push_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");
    env.push_back("GDK_GL=disable");
  }

  Start s;
  bool seen = false, drawn = false, content = false;
  // Each new picture of the window and when it was first seen; the page has settled once one
  // has stayed for `settle`, and counts as whole from the first time that picture was seen.
  std::vector<std::pair<std::size_t, double>> pictures;
  std::vector<Frame> kept;  // with TESSALUNE_BENCH_FRAMES: each new picture itself
  auto t0 = Clock::now();
  auto settled = [&] { return content && !pictures.empty() && ms_since(t0) - pictures.back().second >= settle_ms; };
  // With the frames written out, the program's own stage marks go beside them (the page's and the
  // shell's, on the wall clock; the start's own time on it is printed with the frames).
  const auto name = std::filesystem::path(program).filename().string() + "-" + theme + "-" + std::to_string(run - 1);
  std::string output = "/dev/null";
  if (const char* folder = frames_folder()) {
    env.push_back("TESSALUNE_BENCH={}");
    output = (std::filesystem::path(folder) / (name + ".log")).string();
  }
  const double wall0 = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  pid_t pid = spawn({program}, env, output);
  while (!settled() && Clock::now() - t0 < give_up) {
    Frame f = look(d);
    if (f.viewable && (pictures.empty() || pictures.back().first != f.picture)) {
      pictures.emplace_back(f.picture, ms_since(t0));
      if (frames_folder() != nullptr) kept.push_back(f);
    }
    if (f.viewable && !seen) {
      seen = true;
      s.window_ms = ms_since(t0);
    }
    if (f.viewable && f.content && !content) {
      content = true;
      s.content_ms = ms_since(t0);
    }
    if (f.viewable && f.drawn && !drawn) {
      drawn = true;
      s.page_ms = content ? s.content_ms : ms_since(t0);
    } else if (!drawn && f.viewable && f.light) {
      ++s.light_frames;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (settled()) {
    const auto last = pictures.back().first;
    s.whole_ms = std::find_if(pictures.begin(), pictures.end(), [&](auto& p) { return p.first == last; })->second;
  }
  if (const char* folder = frames_folder()) {
    std::fprintf(stderr, "frames %s (started at %.3f):", name.c_str(), wall0);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      std::fprintf(stderr, " %.0f%s", pictures[i].second, pictures[i].second == s.whole_ms ? "(whole)" : "");
      if (i < kept.size()) write_ppm(std::filesystem::path(folder) / (name + "-" + std::to_string(i) + ".ppm"), kept[i]);
    }
    std::fprintf(stderr, "\n");
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  XSync(d, False);
  while (look(d).viewable) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!settled()) return std::nullopt;
  return s;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto h = v.size() / 2;
  return v.size() % 2 == 1 ? v[h] : (v[h - 1] + v[h]) / 2;
}

// With `before` (another build of the program), each round starts it too, in turn with the other
// two, and the figures gain before_whole_ratio (its own whole_ratio in the same rounds),
// before_whole_ms, before_window_ms, before_light_frames and against_before, the median of the rounds' whole_ms over its whole_ms: a
// change's gain measured where the machine's load falls on both builds alike.
void start_beside_minimal(benchmark::State& state, const std::string& program, const std::string& theme,
                          const char* before = nullptr) {
  Server server;
  // A window can go between listing and asking about it; such errors are expected here.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Display* d = XOpenDisplay(server.display.c_str());
  if (!d) {
    state.SkipWithError("no X server (install xvfb)");
    return;
  }
  std::vector<double> window, page, content, minimal, minimal_window, whole, minimal_whole, before_whole, before_window;
  int light_frames = 0, before_light_frames = 0, round = 0;
  for (auto _ : state) {
    std::optional<Start> ours, floor, older;
    const auto start_ours = [&] { ours = start_once(server, d, program, theme); };
    const auto start_floor = [&] {
      floor = start_once(server, d, tessalune::testsupport::in_build_tree(MINIMAL_PROGRAM), theme);
    };
    const auto start_older = [&] {
      if (before != nullptr) older = start_once(server, d, before, theme);
    };
    // Each program starts first, second and last equally often (rounds: a multiple of 6 with a
    // build before, else even).
    static constexpr int orders[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}};
    const auto& order = before != nullptr ? orders[round % 6] : orders[round % 2 == 0 ? 0 : 4];
    ++round;
    for (int which : order) {
      if (which == 0) start_ours();
      if (which == 1) start_floor();
      if (which == 2) start_older();
    }
    if (!ours || !floor || (before != nullptr && !older)) {
      state.SkipWithError("a program drew no page within 30 s");
      break;
    }
    if (older) {
      before_whole.push_back(older->whole_ms);
      before_window.push_back(older->window_ms);
      before_light_frames += older->light_frames;
    }
    window.push_back(ours->window_ms);
    page.push_back(ours->page_ms);
    content.push_back(ours->content_ms);
    minimal.push_back(floor->content_ms);
    minimal_window.push_back(floor->window_ms);
    whole.push_back(ours->whole_ms);
    minimal_whole.push_back(floor->whole_ms);
    light_frames += ours->light_frames;
    state.SetIterationTime(ours->whole_ms / 1000);
  }
  XCloseDisplay(d);
  state.counters["window_ms"] = median(window);
  state.counters["page_ms"] = median(page);
  state.counters["content_ms"] = median(content);
  state.counters["minimal_ms"] = median(minimal);
  state.counters["minimal_window_ms"] = median(minimal_window);
  state.counters["whole_ms"] = median(whole);
  state.counters["minimal_whole_ms"] = median(minimal_whole);
  // Each round's own ratios, then their median: a slow moment spoils one round, not the figure.
  const auto ratio_of = [&](const std::vector<double>& ours, const std::vector<double>& floor = {}) {
    const auto& base = floor.empty() ? minimal : floor;
    std::vector<double> r;
    for (std::size_t i = 0; i < ours.size() && i < base.size(); ++i)
      if (base[i] > 0) r.push_back(ours[i] / base[i]);
    return r;
  };
  const auto whole_ratios = ratio_of(whole, minimal_whole);
  if (before != nullptr) {
    state.counters["before_whole_ms"] = median(before_whole);
    state.counters["before_window_ms"] = median(before_window);
    state.counters["before_light_frames"] = before_light_frames;
    state.counters["before_whole_ratio"] = median(ratio_of(before_whole, minimal_whole));
    const auto against = ratio_of(whole, before_whole);
    state.counters["against_before"] = median(against);
    std::fprintf(
        stderr,
        "%s, %s theme: %.3fx the build before's whole first page (%.0f ms, %.2fx the minimal program's) in the same rounds\n",
        program.c_str(), theme.c_str(), median(against), median(before_whole), median(ratio_of(before_whole, minimal_whole)));
  }
  state.counters["whole_ratio"] = median(whole_ratios);
  state.counters["window_ratio"] = median(ratio_of(window, minimal_window));
  if (!whole_ratios.empty()) {
    state.counters["whole_ratio_lo"] = *std::min_element(whole_ratios.begin(), whole_ratios.end());
    state.counters["whole_ratio_hi"] = *std::max_element(whole_ratios.begin(), whole_ratios.end());
  }
  std::fprintf(stderr,
               "%s, %s theme: the whole first page in %.0f ms, %.2fx the minimal program's %.0f ms; window mapped in %.0f ms "
               "(minimal %.0f ms); top content in %.0f ms\n",
               program.c_str(), theme.c_str(), median(whole), median(whole_ratios), median(minimal_whole), median(window),
               median(minimal_window), median(content));
  if (program == tessalune::testsupport::in_build_tree(TESSALUNE_PROGRAM))
    tessalune::bench::at_most(theme + " theme: the whole first page over the minimal program's", median(whole_ratios), 1.05);
  const auto content_ratios = ratio_of(content);
  state.counters["ratio"] = median(ratio_of(page));
  state.counters["content_ratio"] = median(content_ratios);
  if (!content_ratios.empty()) {
    state.counters["content_ratio_lo"] = *std::min_element(content_ratios.begin(), content_ratios.end());
    state.counters["content_ratio_hi"] = *std::max_element(content_ratios.begin(), content_ratios.end());
  }
  state.counters["light_frames"] = light_frames;
}

void BM_StartUp(benchmark::State& state, const char* theme) {
  start_beside_minimal(state, tessalune::testsupport::in_build_tree(TESSALUNE_PROGRAM), theme);
}

// This build, the build before (TESSALUNE_PROGRAM_BEFORE) and the minimal program in the same
// rounds.
void BM_StartUp_BesideBefore(benchmark::State& state, const char* theme) {
  const char* before = std::getenv("TESSALUNE_PROGRAM_BEFORE");
  if (before == nullptr) {
    state.SkipWithError("set TESSALUNE_PROGRAM_BEFORE to compare with another build");
    return;
  }
  start_beside_minimal(state, tessalune::testsupport::in_build_tree(TESSALUNE_PROGRAM), theme, before);
}

void BM_StartUp_Before(benchmark::State& state, const char* theme) {
  const char* before = std::getenv("TESSALUNE_PROGRAM_BEFORE");
  if (before == nullptr) {
    state.SkipWithError("set TESSALUNE_PROGRAM_BEFORE to compare with another build");
    return;
  }
  start_beside_minimal(state, before, theme);
}

BENCHMARK_CAPTURE(BM_StartUp_Before, light, "light")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(rounds);
BENCHMARK_CAPTURE(BM_StartUp_Before, dark, "dark")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(rounds);
BENCHMARK_CAPTURE(BM_StartUp, light, "light")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(rounds);
BENCHMARK_CAPTURE(BM_StartUp, dark, "dark")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(rounds);
// Skipped without TESSALUNE_PROGRAM_BEFORE; --benchmark_filter=BesideBefore runs these alone.
const int rounds_of_three = (rounds + 5) / 6 * 6;
BENCHMARK_CAPTURE(BM_StartUp_BesideBefore, light, "light")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(rounds_of_three);
BENCHMARK_CAPTURE(BM_StartUp_BesideBefore, dark, "dark")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(rounds_of_three);

}  // namespace

TS_BENCH_MAIN()
