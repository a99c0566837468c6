/*
 * Runs the program in a real window on a private X display, drives it with synthetic keys and
 * clicks, and measures one query run. PrivateDisplay brings up the X server, then a session bus,
 * then a keyring on that bus. The program reports its progress as "tessalune-stage" lines in its
 * output, which stage_marks parses and the waiting loops read again at each poll.
 * run_window_session starts the program and hands it to a callback once its window is ready;
 * run_in_window builds on that to type a statement, run it and collect times and memory. Mark
 * times are compared with epoch_ms, so both must count wall-clock milliseconds.
 */
#include "testsupport/window_run.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <signal.h>
#include <sys/types.h>

// Xlib last: its macros (None, True, Status...) would clash with the headers above.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "core/process_memory.hpp"

namespace tessalune::testsupport {

namespace {

using namespace std::chrono_literals;

// The first whole line of a child's output that `pick` takes (its warnings share the output).
template <class Pick>
std::optional<std::string> first_line(const ServerProcess& p, Pick pick) {
  std::istringstream in(p.output());
  std::string line;
  while (std::getline(in, line)) {
    // Reaching the end of the text here means the line has no newline yet and may be half written:
    // a display number 99 could be read as 9.
    if (!in.eof() && pick(line)) return line;
  }
  return std::nullopt;
}

// Polls the child's output for a line that pick takes, for about 10 s (200 times 50 ms), and stops
// early if the child ends. The output is looked at before the child's state, so a line already
// written still counts. The error carries the whole output.
template <class Pick>
tessalune::Result<std::string, std::string> wait_line(ServerProcess& p, const char* what, Pick pick) {
  for (int i = 0; i < 200; ++i) {
    if (auto line = first_line(p, pick)) return *line;
    if (!p.running()) break;
    std::this_thread::sleep_for(50ms);
  }
  return tessalune::Unexpected(std::string(what) + " did not start: " + p.output());
}

}  // namespace

// Each step needs something from the one before, and each process is held by a local until all are
// up. A failure half-way returns and lets those locals end what was already started.
tessalune::Result<PrivateDisplay, std::string> PrivateDisplay::start() {
  // With -displayfd the X server picks a free display number itself and prints it, so runs side by
  // side do not collide.
  auto x = ServerProcess::start({{"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}});
  if (!x) return tessalune::Unexpected("Xvfb: " + x.error());
  // Only a line made of digits alone is the number; warnings in the same output are passed over.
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
  // The runtime folder has to be closed to other users, as the XDG rules for it demand.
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
  // Up to 400 tries with 50 ms between them, so at least 20 s before giving up.
  for (int i = 0; i < 400 && !owned; ++i) {
    auto r = run_command({{"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                           "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"},
                          {{"DBUS_SESSION_BUS_ADDRESS", *address}}});
    // The bus answers "boolean true" as soon as some process owns the name.
    owned = r.output.find("boolean true") != std::string::npos;
    if (!owned) std::this_thread::sleep_for(50ms);
  }
  if (!owned) return tessalune::Unexpected("gnome-keyring-daemon did not take the Secret Service name: " + keyring->output());
  // A printed number such as 99 becomes the display name ":99".
  return PrivateDisplay(std::move(home), std::move(*x), std::move(*bus), std::move(*keyring), ":" + *display, *address);
}

// Wall-clock time, not a steady clock, because it is compared with times that another process
// wrote into its marks.
double epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Returns the marks in the order they were written, repeats included. The line `tessalune-stage
// seen 1000.5 {"name":"a"}` gives the stage "seen", the time 1000.5 and the rest as its detail.
std::vector<std::pair<std::string, Stage>> stage_marks(const std::string& output) {
  std::vector<std::pair<std::string, Stage>> all;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    auto at = line.find("tessalune-stage ");
    if (at == std::string::npos) continue;
    // 16 is the length of "tessalune-stage " with its blank; the marker may stand anywhere in the
    // line.
    std::istringstream fields(line.substr(at + 16));
    std::string name;
    Stage s;
    // A line without a name and a number after the marker is no mark and is skipped.
    if (!(fields >> name >> s.at_ms)) continue;
    std::getline(fields, s.detail);
    // Only the one separating blank goes; further blanks belong to the detail.
    if (!s.detail.empty() && s.detail.front() == ' ') s.detail.erase(0, 1);
    all.emplace_back(std::move(name), std::move(s));
  }
  return all;
}

// Gives milliseconds from one stage to the other, negative if `to` came first, and nothing if
// either is absent.
std::optional<double> WindowRun::between(const std::string& from, const std::string& to) const {
  auto a = stages.find(from), b = stages.find(to);
  if (a == stages.end() || b == stages.end()) return std::nullopt;
  return b->second.at_ms - a->second.at_ms;
}

// ---- XInput ----

namespace {
::Display* x(void* d) { return static_cast<::Display*>(d); }
}  // namespace

tessalune::Result<XInput, std::string> XInput::open(const std::string& display) {
  // A server that has just said it is ready can still refuse its first clients for a moment.
  ::Display* d = nullptr;
  // Tries for about 5 s (100 times 50 ms) and stops at the first connection.
  for (int i = 0; i < 100 && (d = XOpenDisplay(display.c_str())) == nullptr; ++i) std::this_thread::sleep_for(50ms);
  if (d == nullptr) return tessalune::Unexpected("cannot open X display " + display);
  int event = 0, error = 0, major = 0, minor = 0;
  // Every synthetic key and click depends on this extension, so its absence is reported here and
  // not as input that has no effect.
  if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
    XCloseDisplay(d);
    return tessalune::Unexpected("the X server " + display + " has no XTest extension");
  }
  return XInput(d);
}

XInput::~XInput() {
  // XCloseDisplay must not be given a null pointer.
  if (display_ != nullptr) XCloseDisplay(x(display_));
}

// Also remembers the window it finds, which request_close and window_shown then work on.
std::optional<std::pair<int, int>> XInput::focus_window_of(pid_t pid) { return focus_of(pid, false); }

// Call focus_window_of first: the window it remembered is the one left out of the search for a
// dialog.
std::optional<std::pair<int, int>> XInput::focus_dialog_of(pid_t pid) { return focus_of(pid, true); }

// Picks a window of the process, raises it, gives it the keyboard and returns its top left corner
// on the screen. Nothing is returned while no window fits, so callers can poll.
std::optional<std::pair<int, int>> XInput::focus_of(pid_t pid, bool dialog) {
  ::Display* d = x(display_);
  const Window root = DefaultRootWindow(d);
  // With True the atom is only looked up, not created. If it does not exist, no client has yet
  // labelled a window with its process id.
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", True);
  if (pid_atom == None) return std::nullopt;
  Window root_back = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  // PrivateDisplay starts no window manager, so nothing wraps the program's windows and they are
  // direct children of the root.
  if (!XQueryTree(d, root, &root_back, &parent, &children, &count)) return std::nullopt;
  // The largest mapped window of the process: its database window.
  Window found = 0;
  long found_area = 0;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attrs;
    // Unmapped windows are left out; the X server would refuse to give them the focus.
    if (!XGetWindowAttributes(d, children[i], &attrs) || attrs.map_state != IsViewable) continue;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* value = nullptr;
    if (XGetWindowProperty(d, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &left, &value) ==
            Success &&
        value != nullptr) {
      // Xlib returns 32-bit properties as an array of long, which is 8 bytes on 64-bit Linux,
      // hence the cast to unsigned long and not to a 32-bit type.
      const bool mine = items == 1 && format == 32 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(value)) == pid;
      XFree(value);
      const long area = static_cast<long>(attrs.width) * attrs.height;
      // A dialog: the smallest of its windows that is not the one found last.
      if (mine && dialog && children[i] != window_ && (found == 0 || area < found_area)) {
        found = children[i];
        found_area = area;
      } else if (mine && !dialog && area > found_area) {
        found = children[i];
        found_area = area;
      }
    }
  }
  if (children != nullptr) XFree(children);
  if (found == 0) return std::nullopt;
  // A dialog is not remembered, so a later request_close still goes to the main window.
  if (!dialog) window_ = found;
  // Clicks land on whatever is on top at a screen position, so the window must be raised before
  // any are sent.
  XRaiseWindow(d, found);
  XSetInputFocus(d, found, RevertToParent, CurrentTime);
  int ox = 0, oy = 0;
  Window child = 0;
  // Turns the window's own corner (0, 0) into root coordinates, the ones that click expects.
  XTranslateCoordinates(d, found, root, 0, 0, &ox, &oy, &child);
  // Waits until the server has handled the requests, so that input sent next meets the new focus.
  XSync(d, False);
  return std::pair{ox, oy};
}

// Takes screen coordinates, not window ones; WindowProgram::on_screen converts. The -1 means the
// screen the pointer is on.
void XInput::click(int px, int py) {
  ::Display* d = x(display_);
  XTestFakeMotionEvent(d, -1, px, py, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
}

// No pause between the two clicks, so that they fall within the time a toolkit allows for a double
// click.
void XInput::double_click(int px, int py) {
  click(px, py);
  click(px, py);
}

// Sends the message a window manager sends for its close button. It is a request: the program may
// still ask a question or stay open, which window_shown can tell.
void XInput::request_close() {
  ::Display* d = x(display_);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window_;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the X server delivers the event to the client that created the
  // window.
  XSendEvent(d, window_, False, NoEventMask, &e);
  XSync(d, False);
}

bool XInput::window_shown() {
  ::Display* d = x(display_);
  // A window destroyed meanwhile makes the request fail: that is an answer here, not an error.
  auto previous = XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
  XWindowAttributes attrs;
  const bool shown = XGetWindowAttributes(d, window_, &attrs) != 0 && attrs.map_state == IsViewable;
  // Errors arrive with a delay; syncing here brings them in while the ignoring handler is still
  // set.
  XSync(d, False);
  // Xlib has one error handler for the whole process, so the earlier one must be put back.
  XSetErrorHandler(previous);
  return shown;
}

void XInput::type(std::string_view text) {
  ::Display* d = x(display_);
  const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
  for (char c : text) {
    // Printable ASCII characters are their own key symbols.
    const KeySym sym = static_cast<unsigned char>(c);
    const KeyCode code = XKeysymToKeycode(d, sym);
    // A character with no key on the keymap, such as a line break, is dropped without notice.
    // run_in_window waits for the full length of its statement, so that text must consist of
    // characters that have keys.
    if (code == 0) continue;
    // The key's plain symbol decides about Shift: "A" sits on the key whose plain symbol is "a",
    // so they differ and Shift is held; for "a" they match.
    const bool shifted = XkbKeycodeToKeysym(d, code, 0, 0) != sym;
    if (shifted) XTestFakeKeyEvent(d, shift, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (shifted) XTestFakeKeyEvent(d, shift, False, CurrentTime);
    XSync(d, False);
  }
}

// Takes key names joined by "+", as in "ctrl+Return". Names other than the three modifiers are X
// key symbol names, where case matters. All are looked up before the first key goes down, so an
// unknown name leaves no key held.
tessalune::Result<void, std::string> XInput::press(std::string_view chord) {
  ::Display* d = x(display_);
  std::vector<KeyCode> codes;
  while (!chord.empty()) {
    const auto plus = chord.find('+');
    std::string name(chord.substr(0, plus));
    chord = plus == std::string_view::npos ? std::string_view{} : chord.substr(plus + 1);
    static const std::map<std::string, std::string> modifiers{{"ctrl", "Control_L"}, {"shift", "Shift_L"}, {"alt", "Alt_L"}};
    if (auto m = modifiers.find(name); m != modifiers.end()) name = m->second;
    const KeySym sym = XStringToKeysym(name.c_str());
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
    if (code == 0) return tessalune::Unexpected("no key " + name + " on the X server's keymap");
    codes.push_back(code);
  }
  for (auto code : codes) XTestFakeKeyEvent(d, code, True, CurrentTime);
  // Releasing in reverse order keeps the modifiers down until the main key is up.
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(d, *it, False, CurrentTime);
  XSync(d, False);
  return {};
}

// ---- the program ----

std::pair<int, int> WindowProgram::on_screen(double px, double py) const {
  // Page positions are taken as offsets from the window's corner, found when it got the focus, so
  // the window must not move. Fractions are cut off: 10.9 becomes 10.
  return {origin_.first + static_cast<int>(px), origin_.second + static_cast<int>(py)};
}

// Returns the detail of the first mark of `stage`, no older than from_ms, that accept takes. Each
// poll goes through the whole output again, so accept sees the same marks repeatedly and must not
// count its calls.
tessalune::Result<std::string, std::string> WindowProgram::wait_mark(const std::string& stage, double from_ms,
                                                                     const std::function<bool(const std::string&)>& accept,
                                                                     std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  std::string last = "(none)";
  for (;;) {
    for (auto& [name, s] : stage_marks(process_.output())) {
      if (name != stage || s.at_ms < from_ms) continue;
      if (accept(s.detail)) return s.detail;
      last = s.detail;
    }
    if (!process_.running()) return tessalune::Unexpected("the program ended waiting for " + stage + ": " + last);
    // Tested after a full pass over the output, so even a limit of zero looks once.
    if (std::chrono::steady_clock::now() > give_up) {
      return tessalune::Unexpected("no mark " + stage + " as waited for; the last was: " + last);
    }
    std::this_thread::sleep_for(10ms);
  }
}

bool WindowProgram::running() const { return process_.running(); }

pid_t WindowProgram::pid() const { return process_.pid(); }

// A web process found while the session was set up takes precedence; otherwise it is looked up
// afresh at each call.
std::optional<pid_t> WindowProgram::web_process() const { return web_ ? web_ : testsupport::web_process(pid()); }

tessalune::Result<WindowProgram::Seen, std::string> WindowProgram::wait_seen(const std::string& name, double from_ms,
                                                                             const std::function<bool(const Seen&)>& accept,
                                                                             std::chrono::milliseconds limit) {
  const std::string head = "{\"name\":\"" + name + "\"";
  Seen last;
  auto detail = wait_mark(
      "seen", from_ms,
      [&](const std::string& d) {
        // The character after the name must end the field or the object, so that only a
        // well-formed mark of this very name passes.
        if (!d.starts_with(head) || (d.size() > head.size() && d[head.size()] != ',' && d[head.size()] != '}')) return false;
        Seen seen;
        seen.detail = d;
        const auto box = d.find("\"box\":[");
        // 7 is the length of `"box":[`. A box of [10,20,300,40] gives left 10, top 20, width 300
        // and height 40. Without four numbers shown stays false, but accept is still asked, so a
        // caller can wait for something to disappear.
        seen.shown = box != std::string::npos &&
                     std::sscanf(d.c_str() + box + 7, "%lf,%lf,%lf,%lf", &seen.left, &seen.top, &seen.width, &seen.height) == 4;
        last = seen;
        return accept(seen);
      },
      limit);
  if (!detail) return tessalune::Unexpected(detail.error());
  // wait_mark returns as soon as accept agrees, so last is the very sighting that was accepted.
  return last;
}

// Starts the program, waits until the page has marked `stage` and its window has the keyboard,
// then calls drive once. The program ends when this function returns, so drive must collect
// whatever is wanted from it.
tessalune::Result<void, std::string> run_window_session(
    const PrivateDisplay& display, WindowRunOptions options, const std::string& stage,
    const std::function<tessalune::Result<void, std::string>(WindowProgram&)>& drive) {
  // Declared before the program and so destroyed after it: the folders stay in place as long as
  // the program runs.
  TempDir home("tessalune-window");
  auto config = home / "config";
  auto runtime = home / "run";
  std::filesystem::create_directories(config / "app.tessalune.desktop");
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  auto input = XInput::open(display.display());
  if (!input) return tessalune::Unexpected(input.error());
  ProcessOptions po;
  po.argv = {options.program.string()};
  // A woken run starts without a database; the second launch below brings its path.
  if (!options.woken) po.argv.push_back(options.database.string());
  po.env = {{"DISPLAY", display.display()},
            {"DBUS_SESSION_BUS_ADDRESS", display.bus()},
            {"XDG_CONFIG_HOME", config.string()},
            // WebKit keeps each page's local storage (zoom, pane sizes) and its caches here:
            // a folder of the run's own, so that no run starts from what an earlier one left.
            {"XDG_DATA_HOME", (home / "data").string()},
            {"XDG_CACHE_HOME", (home / "cache").string()},
            {"XDG_RUNTIME_DIR", runtime.string()},
            {"TESSALUNE_BENCH", options.bench_json}};
  for (auto& e : options.env) po.env.push_back(e);
  // Copied before po is moved from, because the second launch needs the same display, bus and
  // folders.
  const auto env = po.env;
  auto program = ServerProcess::start(std::move(po));
  if (!program) return tessalune::Unexpected("the program: " + program.error());
  // This clock also runs during the waits of a woken start, which have limits of their own.
  const auto give_up = std::chrono::steady_clock::now() + options.limit;
  auto failed = [&](const char* why) {
    return tessalune::Unexpected(std::string("the window was never ready (") + why + "); the program wrote:\n" +
                                 program->output());
  };
  std::optional<pid_t> window_web;
  if (options.woken) {
    // The connection list's web process is the program's first; the next window's is built ahead
    // seconds later, and its page marks "standby" once it waits there.
    std::set<pid_t> list_web;
    // The assignment inside the condition keeps the set from the poll that succeeded, for
    // comparison further down.
    if (!eventually([&] { return !(list_web = web_processes(program->pid())).empty(); }, std::chrono::seconds(30)))
      return failed("the connection list had no web process");
    const bool waiting = eventually(
        [&] {
          for (auto& [name, s] : stage_marks(program->output()))
            if (name == "standby") return true;
          return false;
        },
        std::chrono::seconds(60));
    if (!waiting) return failed("no page waited in standby");
    // A process that was not in the first set belongs to the window built ahead; if there are
    // several, the last one listed is kept.
    for (pid_t p : web_processes(program->pid()))
      if (!list_web.contains(p)) window_web = p;
    auto second = run_command({{options.program.string(), options.database.string()}, env}, std::chrono::seconds(30));
    if (second.exit_code != 0) return failed("the second launch failed");
  }
  // The page's first mark of `stage`, in a mapped window that holds the keyboard.
  const std::string mark = "tessalune-stage " + stage + " ";
  std::optional<std::pair<int, int>> origin;
  for (;;) {
    auto out = program->output();
    // The window is only looked for once the mark is there, and a pass without a window simply
    // tries again.
    if (out.find(mark) != std::string::npos && (origin = input->focus_window_of(program->pid()))) break;
    if (out.find("tessalune-stage failed") != std::string::npos) return failed("the page failed");
    if (!program->running()) return failed("the program ended");
    if (std::chrono::steady_clock::now() > give_up) return failed("the time ran out");
    std::this_thread::sleep_for(10ms);
  }
  WindowProgram driven(*program, *input, *origin, window_web);
  if (auto r = drive(driven); !r) return tessalune::Unexpected(r.error() + "\nthe program wrote:\n" + program->output());
  return {};
}

// Measures one run of options.sql: memory before typing, after typing and at its peak, and the
// stages from the key press on. `after`, if given, runs once the rows are drawn and before the
// program ends.
tessalune::Result<WindowRun, std::string> run_in_window(
    const PrivateDisplay& display, WindowRunOptions options,
    std::function<tessalune::Result<void, std::string>(WindowProgram&)> after) {
  // Taken before the session starts, so starting the program uses up part of this limit.
  const auto give_up = std::chrono::steady_clock::now() + options.limit;
  // Copied because options is moved into the session below.
  const auto sql = options.sql;
  auto has = [](const std::string& out, std::string_view stage, double from) {
    for (auto& [name, s] : stage_marks(out)) {
      if (name == stage && s.at_ms >= from) return true;
    }
    return false;
  };
  WindowRun run;
  // The query tab ready for the statement (its "ready" mark), in a mapped window that holds the
  // keyboard.
  auto session =
      run_window_session(display, std::move(options), "ready", [&](WindowProgram& driven) -> Result<void, std::string> {
        auto failed = [](const char* why) { return tessalune::Unexpected(std::string("the window drew no rows (") + why + ")"); };
        const pid_t pid = driven.pid();
        const std::optional<pid_t> web = driven.web_process();
        // Read before any input, so that it shows the window at rest.
        run.program_idle_kb = core::status_kib(pid, "VmRSS");
        if (web) run.web_idle_kb = core::status_kib(*web, "VmRSS");

        // A click into the editor, as a user gives the window's page the keyboard; its box is in the
        // ready mark: {"editor":[left,top,width,height]}.
        {
          const auto out = driven.output();
          // The search begins at the ready mark, and the 11 below is the length of `{"editor":[`.
          const auto at = out.find("{\"editor\":[", out.find("tessalune-stage ready "));
          double left = 0, top = 0, width = 0, height = 0;
          if (at == std::string::npos ||
              std::sscanf(out.c_str() + at + 11, "%lf,%lf,%lf,%lf", &left, &top, &width, &height) != 4) {
            return failed("the ready mark has no editor");
          }
          // The middle across, but at most 20 pixels down: an editor 400 high is clicked at 20,
          // one 30 high at 15.
          auto [px, py] = driven.on_screen(left + width / 2, top + std::min(height / 2, 20.0));
          driven.input().click(px, py);
          auto focused = driven.wait_mark("focused", 0, [](const std::string&) { return true; });
          if (!focused) return tessalune::Unexpected(focused.error());
        }

        // Ctrl+Enter once the page has taken the whole text in (its statements marked), as a user
        // presses it after seeing what was typed.
        const double typing = epoch_ms();
        driven.input().type(sql);
        // The mark's detail is the text's length: "SELECT 1" is waited for as "8".
        const auto length = std::to_string(sql.size());
        if (auto typed = driven.wait_mark("typed", typing, [&](const std::string& d) { return d == length; }); !typed) {
          return tessalune::Unexpected("typing: " + typed.error());
        }
        // The peaks start over at the key press, so that the run's own peak is not one that the
        // window's start or the typing reached before it (the lifetime peak is kept beside it).
        run.program_typed_kb = core::status_kib(pid, "VmRSS");
        // The peak so far has to be read before restart_peak, which would lose it.
        const long program_before = core::status_kib(pid, "VmHWM");
        core::restart_peak(pid);
        long web_before = 0;
        if (web) {
          run.web_typed_kb = core::status_kib(*web, "VmRSS");
          web_before = core::status_kib(*web, "VmHWM");
          core::restart_peak(*web);
        }
        // Taken just before the keys are sent, so the marks they cause come later than it.
        run.key_ms = epoch_ms();
        if (auto pressed = driven.input().press("ctrl+Return"); !pressed) return tessalune::Unexpected(pressed.error());

        for (;;) {
          auto out = driven.output();
          if (has(out, "drawn", run.key_ms)) {
            // The frame watch ends a frame after the rows are drawn.
            eventually([&] { return has(driven.output(), "frame", run.key_ms); });
            // With a peak of 300000 before the key press and 250000 during the run, the run's peak
            // is 250000 and the lifetime peak 300000.
            run.program_run_peak_kb = core::status_kib(pid, "VmHWM");
            run.program_peak_kb = std::max(program_before, run.program_run_peak_kb);
            if (web) {
              run.web_run_peak_kb = core::status_kib(*web, "VmHWM");
              run.web_peak_kb = std::max(web_before, run.web_run_peak_kb);
            }
            break;
          }
          if (has(out, "failed", run.key_ms)) return failed("the page failed");
          if (!driven.running()) return failed("the program ended");
          if (std::chrono::steady_clock::now() > give_up) return failed("the time ran out");
          std::this_thread::sleep_for(5ms);
        }
        if (after) {
          if (auto r = after(driven); !r) return r;
        }
        // Copied after `after` has run, so that the marks it caused are included, and while the
        // program still exists.
        run.output = driven.output();
        return {};
      });
  if (!session) return tessalune::Unexpected(session.error());
  // The run's own marks: the first of each stage from the key press on (the page's earlier
  // calls, such as its catalogue reads, mark some program stages too).
  for (auto& [name, s] : stage_marks(run.output)) {
    // A mark up to half a millisecond early still counts: with the key at 1000.0, 999.6 is kept
    // and 999.4 is not. emplace ignores a stage already present, which keeps the first.
    if (s.at_ms >= run.key_ms - 0.5) run.stages.emplace(name, s);
  }
  // Set last and by assignment, so that "key" is the time of the press even if the program marked
  // a stage of that name; between can then measure from it.
  run.stages["key"] = Stage{run.key_ms, {}};
  return run;
}

}  // namespace tessalune::testsupport
