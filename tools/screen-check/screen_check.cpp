// tessalune-screen-check --window WxH [--colour RRGGBB:PERCENT]... [--png FILE] [--timeout SECONDS]
//
// Waits on $DISPLAY for a viewable top-level window of the given size that is drawn: it shows
// at least `min_colours` colours (a blank or half-drawn window shows one or two), and every
// --colour covers at least PERCENT of its pixels (0: a few pixels are enough). Writes the
// window's picture to FILE as PNG, whether it passed or not, so a failed run can be looked at.
// Prints what it saw; the exit status is 0 when the window passed, 1 when the time ran out,
// 2 for a wrong command line or no display.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace {

// A drawn page has text, borders and icons; fewer colours than this is a blank or flat window.
constexpr std::size_t min_colours = 8;
// Pixels a colour must cover to count as shown when no share is asked for.
constexpr std::size_t min_pixels = 20;
constexpr auto poll_interval = std::chrono::milliseconds(100);

struct Wanted {
  unsigned long rgb = 0;
  double percent = 0;
};

struct Options {
  unsigned width = 0, height = 0;
  std::vector<Wanted> colours;
  std::string png;
  double timeout = 60;
};

struct Picture {
  unsigned width = 0, height = 0;
  std::vector<unsigned long> rgb;  // 0xRRGGBB, row by row
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "tessalune-screen-check: %s\nusage: tessalune-screen-check --window WxH [--colour RRGGBB:PERCENT]... [--png FILE] "
               "[--timeout SECONDS]\n",
               why);
  std::exit(2);
}

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const char* value = argv[++i];
    if (arg == "--window") {
      if (std::sscanf(value, "%ux%u", &o.width, &o.height) != 2) return std::nullopt;
    } else if (arg == "--colour") {
      Wanted w;
      if (std::sscanf(value, "%6lx:%lf", &w.rgb, &w.percent) != 2) return std::nullopt;
      o.colours.push_back(w);
    } else if (arg == "--png") {
      o.png = value;
    } else if (arg == "--timeout") {
      o.timeout = std::atof(value);
    } else {
      return std::nullopt;
    }
  }
  if (o.width == 0 || o.height == 0) return std::nullopt;
  return o;
}

// The picture of the first viewable top-level window of the given size, if there is one.
std::optional<Picture> grab(Display* d, unsigned width, unsigned height) {
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned n = 0;
  std::optional<Picture> found;
  if (!XQueryTree(d, root, &root, &parent, &children, &n)) return found;
  for (unsigned i = 0; i < n && !found; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
    if (static_cast<unsigned>(a.width) != width || static_cast<unsigned>(a.height) != height) continue;
    XImage* img = XGetImage(d, children[i], 0, 0, width, height, AllPlanes, ZPixmap);
    if (img == nullptr) continue;
    Picture p{width, height, {}};
    p.rgb.reserve(std::size_t(width) * height);
    for (unsigned y = 0; y < height; ++y) {
      for (unsigned x = 0; x < width; ++x) {
        unsigned long px = XGetPixel(img, int(x), int(y));
        p.rgb.push_back(((px & img->red_mask) >> __builtin_ctzl(img->red_mask) << 16) |
                        ((px & img->green_mask) >> __builtin_ctzl(img->green_mask) << 8) |
                        ((px & img->blue_mask) >> __builtin_ctzl(img->blue_mask)));
      }
    }
    XDestroyImage(img);
    found = std::move(p);
  }
  if (children) XFree(children);
  return found;
}

struct Verdict {
  bool passed = false;
  std::string report;
};

Verdict judge(const Picture& p, const Options& o) {
  std::map<unsigned long, std::size_t> counts;
  for (auto c : p.rgb) ++counts[c];
  Verdict v{counts.size() >= min_colours, {}};
  char line[160];
  std::snprintf(line, sizeof line, "window %ux%u: %zu colours (at least %zu wanted)\n", p.width, p.height, counts.size(),
                min_colours);
  v.report += line;
  for (auto& w : o.colours) {
    auto it = counts.find(w.rgb);
    std::size_t pixels = it == counts.end() ? 0 : it->second;
    double share = 100.0 * double(pixels) / double(p.rgb.size());
    bool ok = pixels >= min_pixels && share >= w.percent;
    v.passed = v.passed && ok;
    std::snprintf(line, sizeof line, "  #%06lx covers %.1f%% (at least %.1f%% wanted)%s\n", w.rgb, share, w.percent,
                  ok ? "" : "  <- missing");
    v.report += line;
  }
  return v;
}

bool save_png(const Picture& p, const std::string& file) {
  std::vector<guchar> bytes;
  bytes.reserve(p.rgb.size() * 3);
  for (auto c : p.rgb) {
    bytes.push_back(guchar(c >> 16));
    bytes.push_back(guchar(c >> 8));
    bytes.push_back(guchar(c));
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(bytes.data(), GDK_COLORSPACE_RGB, FALSE, 8, int(p.width), int(p.height),
                                               int(p.width * 3), nullptr, nullptr);
  GError* error = nullptr;
  bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
  if (!saved) std::fprintf(stderr, "tessalune-screen-check: cannot write %s: %s\n", file.c_str(), error->message);
  if (error) g_error_free(error);
  g_object_unref(pixbuf);
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse(argc, argv);
  if (!options) usage("wrong arguments");
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) usage("no X display (set DISPLAY)");
  // A window can go between listing and asking about it; such errors are expected here.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });

  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(options->timeout);
  std::optional<Picture> last;
  Verdict verdict{false, "no viewable window of that size\n"};
  while (std::chrono::steady_clock::now() < end) {
    if (auto p = grab(d, options->width, options->height)) {
      verdict = judge(*p, *options);
      last = std::move(p);
      if (verdict.passed) break;
    }
    std::this_thread::sleep_for(poll_interval);
  }
  XCloseDisplay(d);
  std::fputs(verdict.report.c_str(), stdout);
  if (last && !options->png.empty() && save_png(*last, options->png)) std::printf("picture: %s\n", options->png.c_str());
  std::puts(verdict.passed ? "the window is drawn" : "the window was not drawn in time");
  return verdict.passed ? 0 : 1;
}
