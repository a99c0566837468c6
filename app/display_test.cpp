// The real program under a private X server: it starts, shows the connection list page, takes
// a second start's command line, and ends when its last window closes.
#include <gtest/gtest.h>

// Before the X11 headers, whose macros (None, Bool, ...) would rename its members.
#include "app/client/client.hpp"
#include "app/client/test_support.hpp"
#include "testsupport/testsupport.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/test_support.hpp"
#include "app/window_state.hpp"
#include "testsupport/build_tree.hpp"

namespace tessalune {
namespace {

using namespace std::chrono_literals;
using tessalune::testing::read_file;
using tessalune::testing::TempDir;

struct Child {
  pid_t pid = -1;
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // The exit status, or nothing when it still runs after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }
};

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& cwd,
            const std::string& stderr_file, int stdout_fd = -1) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    for (auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    if (!stderr_file.empty()) {
      int fd = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(fd, 2);
    }
    if (stdout_fd >= 0) ::dup2(stdout_fd, 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// A private X server on a display number it picks itself.
struct Xvfb {
  Child child;
  std::string display;
  explicit Xvfb(const std::filesystem::path& dir) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    child.pid = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-auth",
                       (dir / "xauth").string()},
                      {}, dir.string(), (dir / "xvfb.log").string());
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) display = ":" + number;
  }
};

struct TopWindow {
  Window id = 0;
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
};

// The viewable top-level windows of the display.
std::vector<TopWindow> top_windows(Display* d) {
  std::vector<TopWindow> found;
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, root, &root, &parent, &children, &n)) return found;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && a.width > 1) {
      found.push_back({children[i], a.x, a.y, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height)});
    }
  }
  if (children) XFree(children);
  return found;
}

// How many distinct colours the window shows: a drawn page has text, a blank one one colour.
std::size_t distinct_colours(Display* d, const TopWindow& w) {
  XImage* img = XGetImage(d, w.id, 0, 0, w.width, w.height, AllPlanes, ZPixmap);
  if (img == nullptr) return 0;
  std::set<unsigned long> colours;
  for (unsigned y = 0; y < w.height; y += 2) {
    for (unsigned x = 0; x < w.width; x += 2) colours.insert(XGetPixel(img, x, y));
  }
  XDestroyImage(img);
  return colours.size();
}

// The share of the window's pixels that are light (every channel above 0xc0): a white flash
// covers most of the window, a dark page only the few pixels of its bright text and icons.
double light_share(Display* d, const TopWindow& w) {
  XImage* img = XGetImage(d, w.id, 0, 0, w.width, w.height, AllPlanes, ZPixmap);
  if (img == nullptr) return 0;
  std::size_t light = 0, all = 0;
  for (unsigned y = 0; y < w.height; y += 4) {
    for (unsigned x = 0; x < w.width; x += 4, ++all) {
      unsigned long p = XGetPixel(img, x, y);
      light += (p >> 16 & 0xff) > 0xc0 && (p >> 8 & 0xff) > 0xc0 && (p & 0xff) > 0xc0;
    }
  }
  XDestroyImage(img);
  return double(light) / double(all);
}

void request_close(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XFlush(d);
}

using tessalune::testsupport::eventually;

class ProgramUnderX : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::system("command -v Xvfb >/dev/null"), 0) << "Xvfb is missing: install xvfb (scripts/setup)";
    xvfb = std::make_unique<Xvfb>(dir.path);
    ASSERT_FALSE(xvfb->display.empty()) << read_file(dir.path / "xvfb.log");
    std::filesystem::create_directories(dir.path / "cfg");
    std::filesystem::create_directories(dir.path / "run");
    ::chmod((dir.path / "run").c_str(), 0700);
    std::filesystem::create_directories(dir.path / "second cwd");
    env = {"DISPLAY=" + xvfb->display, "XDG_CONFIG_HOME=" + (dir.path / "cfg").string(),
           "XDG_RUNTIME_DIR=" + (dir.path / "run").string(), "WEBKIT_DISABLE_COMPOSITING_MODE=1",
           // The saved connections' sealing key, so that no Secret Service is needed here.
           "TESSALUNE_SEALING_KEY=0123456789abcdefghijklmnopqrstuv"};
    // A window can go between listing and asking about it; such errors are expected here.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    ASSERT_TRUE(display = XOpenDisplay(xvfb->display.c_str()));
  }
  void TearDown() override {
    if (display) XCloseDisplay(display);
  }
  std::filesystem::path config() const { return dir.path / "cfg" / "app.tessalune.desktop"; }
  pid_t start(std::vector<std::string> extra = {}, std::string cwd = {}) {
    std::vector<std::string> argv{testsupport::in_build_tree(TESSALUNE_PROGRAM)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return spawn(argv, env, cwd.empty() ? dir.path.string() : cwd, (dir.path / "stderr.log").string());
  }
  // A window that `wanted` picks, once its page has drawn.
  std::optional<TopWindow> drawn_window(const std::function<bool(const TopWindow&)>& wanted) {
    std::optional<TopWindow> win;
    eventually(
        [&] {
          for (auto& w : top_windows(display)) {
            if (wanted(w) && distinct_colours(display, w) > 4) win = w;
          }
          return win.has_value();
        },
        30s);
    return win;
  }
  // The window of the given size once its page has drawn.
  std::optional<TopWindow> drawn_window(unsigned width, unsigned height) {
    return drawn_window([=](const TopWindow& w) { return w.width == width && w.height == height; });
  }

  TempDir dir;
  std::unique_ptr<Xvfb> xvfb;
  std::vector<std::string> env;
  Display* display = nullptr;
};

// A window's title, as the window manager reads it (_NET_WM_NAME, else WM_NAME).
std::string window_title(Display* d, Window w) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1 << 16, False, XInternAtom(d, "UTF8_STRING", False),
                         &type, &format, &items, &after, &data) == Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<char*>(data), items);
  }
  if (data) XFree(data);
  if (title.empty()) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) title = name;
    if (name) XFree(name);
  }
  return title;
}

// A start from the desktop shows no standard error stream: a store that cannot be opened is
// told in a window, and the program ends once it is closed.
TEST_F(ProgramUnderX, ADamagedStoreIsToldInAWindowBeforeTheProgramEnds) {
  std::filesystem::create_directories(config());
  {
    auto client = client::Client::open(config());
    ASSERT_TRUE(client) << client.error().display();
    for (int k = 0; k < 400; ++k) ASSERT_TRUE(client->insert_query("c1", "q", std::string(200, 'x')));
  }
  std::string bytes = read_file(config() / "data.db");
  ASSERT_GT(bytes.size(), 20u * 4096);
  for (std::size_t at = 10 * 4096; at < 12 * 4096; ++at) bytes[at] = static_cast<char>(at * 31);
  { std::ofstream(config() / "data.db", std::ios::binary | std::ios::trunc) << bytes; }

  Child app{start()};
  std::optional<TopWindow> told;
  std::string title;
  eventually(
      [&] {
        for (auto& w : top_windows(display)) {
          title = window_title(display, w.id);
          if (title.find("The local store file is damaged") != std::string::npos) told = w;
        }
        return told.has_value();
      },
      30s);
  ASSERT_TRUE(told) << "no window told why the program cannot start\n" << read_file(dir.path / "stderr.log");
  EXPECT_EQ(title.rfind("Failed to setup app: Local data database: The local store file is damaged (", 0), 0u) << title;
  EXPECT_NE(title.find("Restore data.db from a backup, or move it out of the configuration folder"), std::string::npos) << title;
  EXPECT_FALSE(app.wait(0ms)) << "the program waits for the message to be read";
  std::string shown;
  for (auto& w : top_windows(display)) shown += " [" + window_title(display, w.id) + "]";
  EXPECT_EQ(top_windows(display).size(), 1u) << "only the message is on screen:" << shown;

  request_close(display, told->id);
  auto status = app.wait(15s);
  ASSERT_TRUE(status) << "closing the message must end the program";
  EXPECT_EQ(*status, 1);
  EXPECT_EQ(read_file(config() / "data.db"), bytes) << "the damaged file is left as it is";
}

TEST_F(ProgramUnderX, ShowsTheConnectionListTakesASecondStartAndEndsWithItsWindows) {
  Child app{start()};
  auto list = drawn_window(660, 440);
  ASSERT_TRUE(list) << "the connection list page never showed\n" << read_file(dir.path / "stderr.log");
  // The clients that only connections and actions use are opened when first called: a start
  // that loads them pays for them (and for what they load) before its first window.
  const std::string maps = read_file("/proc/" + std::to_string(app.pid) + "/maps");
  ASSERT_FALSE(maps.empty());
  for (const char* client :
       {"libcurl.so", "libmariadb.so", "libsybdb.so", "libssh.so", "libsodium.so", "libargon2.so", "libssl.so", "libcrypto.so"})
    EXPECT_EQ(maps.find(client), std::string::npos) << client << " is loaded at start";

  // A second start hands its command line over and ends without a window of its own; the
  // running program saves the file, resolved against the second start's folder, and opens it.
  Child second{start({"rel.sqlite", "--flag"}, (dir.path / "second cwd").string())};
  auto second_status = second.wait(15s);
  ASSERT_TRUE(second_status);
  EXPECT_EQ(*second_status, 0);
  auto database = drawn_window(900, 600);
  ASSERT_TRUE(database) << "the handed-over file's database window never showed\n" << read_file(dir.path / "stderr.log");
  EXPECT_EQ(top_windows(display).size(), 2u);
  EXPECT_FALSE(app.wait(0ms)) << "the first program must still run";

  // Closing the connection list while a database window is open leaves the program running:
  // the database window stays ...
  request_close(display, list->id);
  EXPECT_TRUE(eventually(
      [&] {
        auto shown = top_windows(display);
        return shown.size() == 1 && shown[0].id == database->id;
      },
      10s));
  // ... and closing it, the last database window, brings the connection list back, which only
  // a program still running can draw.
  request_close(display, database->id);
  list = drawn_window(660, 440);
  ASSERT_TRUE(list) << "the program ended with the connection list beside a database window\n"
                    << read_file(dir.path / "stderr.log");
  EXPECT_FALSE(app.wait(0ms));
  EXPECT_EQ(top_windows(display).size(), 1u);
  // ... and closing the connection list as the last window ends the program.
  request_close(display, list->id);
  auto status = app.wait(15s);
  ASSERT_TRUE(status) << "closing the last window must end the program";
  EXPECT_EQ(*status, 0);
  auto saved = window_state::window_state_load(config() / ".window-state");
  auto geometry = saved.get("connections");
  ASSERT_TRUE(geometry) << "the close request records the window's geometry";
  EXPECT_EQ(geometry->width, 660u);
  EXPECT_EQ(saved.snapshot().size(), 2u) << "the database window's geometry is kept by its connection id";
  EXPECT_FALSE(std::filesystem::exists(dir.path / "run" / "app.tessalune.desktop.instance"));
}

TEST_F(ProgramUnderX, InTheDarkThemeTheWindowNeverShowsALightFrame) {
  std::filesystem::create_directories(config());
  { std::ofstream(config() / ".theme") << "dark"; }
  Child app{start()};
  // Every frame from the moment the window is on screen until its page has drawn.
  std::vector<double> frames;
  bool drawn = eventually(
      [&] {
        for (auto& w : top_windows(display)) {
          if (w.width != 660 || w.height != 440) continue;
          if (distinct_colours(display, w) > 4) return true;
          frames.push_back(light_share(display, w));
        }
        return false;
      },
      30s);
  ASSERT_TRUE(drawn) << read_file(dir.path / "stderr.log");
  for (double share : frames) EXPECT_LT(share, 0.05) << "a frame before the page was drawn was light";
  // The page itself is drawn dark too: its lightest pixels are text, never a light background.
  auto list = drawn_window(660, 440);
  ASSERT_TRUE(list);
  XImage* img = XGetImage(display, list->id, 600, 400, 1, 1, AllPlanes, ZPixmap);
  ASSERT_TRUE(img);
  EXPECT_EQ(XGetPixel(img, 0, 0) & 0xffffff, 0x15171cu) << "the page's dark background";
  XDestroyImage(img);
}

// A hash of every pixel of the window's picture.
std::size_t picture_of(Display* d, const TopWindow& w) {
  XImage* img = XGetImage(d, w.id, 0, 0, w.width, w.height, AllPlanes, ZPixmap);
  if (img == nullptr) return 0;
  std::size_t h = 1469598103934665603ull;
  for (unsigned y = 0; y < w.height; ++y) {
    for (unsigned x = 0; x < w.width; ++x) h = (h ^ XGetPixel(img, x, y)) * 1099511628211ull;
  }
  XDestroyImage(img);
  return h;
}

// The connection list's first drawn frame is the page as it settles, in both themes: "No
// connection" with nothing saved, and the saved connections once there are some (one, or more
// than the list shows, with its scroll bar), are in it, not drawn a moment after the bar and the
// search field.
TEST_F(ProgramUnderX, TheFirstDrawnFrameHoldsTheSavedConnections) {
  std::filesystem::create_directories(config());
  const auto first_picture_stays = [&](const char* theme) {
    { std::ofstream(config() / ".theme", std::ios::trunc) << theme; }
    Child app{start()};
    // Each new picture of the window once its page has drawn, until one stayed for a second.
    std::vector<std::size_t> pictures;
    auto since = std::chrono::steady_clock::now();
    bool settled = eventually(
        [&] {
          for (auto& w : top_windows(display)) {
            if (w.width != 660 || w.height != 440 || distinct_colours(display, w) <= 4) continue;
            auto picture = picture_of(display, w);
            if (pictures.empty() || pictures.back() != picture) {
              pictures.push_back(picture);
              since = std::chrono::steady_clock::now();
            }
          }
          return !pictures.empty() && std::chrono::steady_clock::now() - since > 1s;
        },
        30s);
    ASSERT_TRUE(settled) << read_file(dir.path / "stderr.log");
    EXPECT_EQ(pictures.size(), 1u) << "the window drew " << pictures.size() << " pictures before it settled";
    ::kill(app.pid, SIGTERM);
    ASSERT_TRUE(app.wait(15s));
  };
  int saved = 0;
  for (int wanted : {0, 1, 40}) {
    if (wanted > saved) {
      // Sealed with the key the program is started with.
      ::setenv("TESSALUNE_SEALING_KEY", "0123456789abcdefghijklmnopqrstuv", 1);
      auto client = client::Client::open(config());
      ASSERT_TRUE(client) << client.error().display();
      auto pg = client::testing::pg_record();
      for (; saved < wanted; ++saved) EXPECT_TRUE(client->insert_connection("orders " + std::to_string(saved), pg));
      ::unsetenv("TESSALUNE_SEALING_KEY");
    }
    for (const char* theme : {"light", "dark"}) {
      SCOPED_TRACE(std::to_string(saved) + " saved, " + theme);
      first_picture_stays(theme);
    }
  }
}

TEST_F(ProgramUnderX, StartWithAFileOpensItsDatabaseWindowOnly) {
  Child app{start({"-v", (dir.path / "sales.duckdb").string()})};
  auto database = drawn_window(900, 600);
  ASSERT_TRUE(database) << read_file(dir.path / "stderr.log");
  // A second start's file is taken only once start-up is over: when its window has drawn, a
  // connection list of the first start would long be on screen.
  Child second{start({(dir.path / "other.duckdb").string()})};
  auto second_status = second.wait(15s);
  ASSERT_TRUE(second_status);
  EXPECT_EQ(*second_status, 0);
  auto other = drawn_window([&](const TopWindow& w) { return w.id != database->id; });
  ASSERT_TRUE(other) << "the second start's database window never showed\n" << read_file(dir.path / "stderr.log");
  std::vector<std::pair<unsigned, unsigned>> sizes;
  for (const auto& w : top_windows(display)) sizes.emplace_back(w.width, w.height);
  EXPECT_EQ(sizes, (std::vector<std::pair<unsigned, unsigned>>{{900, 600}, {900, 600}}))
      << "no connection list when the command line names a file";
}

TEST_F(ProgramUnderX, ReopensAtTheSavedGeometry) {
  std::filesystem::create_directories(config());
  window_state::WindowStateManager wsm(config() / ".window-state");
  wsm.put("connections", {700, 500, 30, 40});
  wsm.sync();
  Child app{start()};
  auto win = drawn_window([](const TopWindow&) { return true; });
  ASSERT_TRUE(win) << read_file(dir.path / "stderr.log");
  EXPECT_EQ(win->width, 700u);
  EXPECT_EQ(win->height, 500u);
  EXPECT_EQ(win->x, 30);
  EXPECT_EQ(win->y, 40);
}

}  // namespace
}  // namespace tessalune
