#pragma once
// The shell's own commands, "plugin:{facility}|{operation}", answered by one table for both
// shells: the desktop one (gtk_app) and the page host. The table reads and checks each call's
// arguments and writes its answer; what only a shell can do (a window's state, a dialog, the
// clipboard) it asks of the shell through `PluginShell`. A facility the shell does not offer
// answers "Command {name} not found", as an unknown name does.
//
// | facility          | operations and arguments                                   | page host       |
// |-------------------|------------------------------------------------------------|-----------------|
// | window            | show hide close destroy minimize unminimize maximize       | show, close and |
// |                   | unmaximize toggle_maximize set_focus, is_maximized and     | destroy; the    |
// |                   | is_visible (a boolean), start_dragging: the calling window | others: null    |
// | event             | emit {event, payload}, emit_to {target, event, payload}    | yes             |
// | fs                | the file facility (file_access.hpp)                        | yes             |
// | updater           | the updater (updater.hpp)                                  | when it has one |
// | dialog            | message ask confirm {title, message}: null, or the answer; | no              |
// |                   | open save {title, defaultPath, filters, directory,         |                 |
// |                   | multiple}: null when cancelled, else the path or paths     |                 |
// | clipboard-manager | write_text {text}, read_text: the text or null             | no              |
// | opener            | open_url {url}: http, https, mailto and tel only;          | no              |
// |                   | open_path, reveal_item_in_dir {path}: absolute paths only  |                 |
// | webview           | set_webview_zoom {value}: 0.8 to 2, every window at once   | no              |
// | process           | exit {code 0..255}, restart: answered, then the shell ends | no              |
//
// Failures answer the failure's text as a JSON string.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/command.hpp"

namespace tessalune::platform {

class App;
class FileScope;
class Updater;

enum class WindowOp {
  show,
  hide,
  close,
  destroy,
  minimize,
  unminimize,
  maximize,
  unmaximize,
  toggle_maximize,
  set_focus,
  is_maximized,
  is_visible,
  start_dragging,
  guard_close,    // the page asks before the window closes (close_guard.hpp)
  refuse_close,   // the page keeps the window open after a close request
  confirm_close,  // the page lets the window close after a close request
};

// The buttons of a message dialog: OK; Yes and No; OK and Cancel.
enum class MessageButtons { ok, yes_no, ok_cancel };

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct FileDialog {
  bool save = false;
  bool directory = false;  // choose folders (open only)
  bool multiple = false;   // more than one (open only)
  std::string title;
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
};

// One plugin call. It is answered once, through `respond` or `not_found`, from any thread.
struct PluginCall {
  std::string name;                 // "plugin:window|show"
  std::string label;                // the calling window
  std::string body;                 // the arguments' JSON text; empty for none
  Responder respond;                // the answer
  std::function<void()> not_found;  // "Command {name} not found": this shell has no such command
};

// What a shell lends the table.
class PluginShell {
 public:
  virtual ~PluginShell() = default;

  // Whether this shell has the facility ("window", "dialog", ...).
  virtual bool offers(std::string_view facility) const = 0;
  virtual std::shared_ptr<App> app() = 0;
  // What the fs facility lets pages reach.
  virtual std::shared_ptr<FileScope> files() = 0;
  // The updater facility's updater; asked only when the shell offers "updater".
  virtual std::shared_ptr<Updater> updater() = 0;
  // Runs `work`, which blocks on files, where it holds up neither a window nor another call.
  virtual void run_blocking(std::function<void()> work) = 0;

  // The window facility: carries out `op` on the window `label`; the JSON answer, or the
  // failure's text.
  virtual Result<std::string, std::string> window(const std::string& label, WindowOp op) = 0;

  // The desktop facilities, asked only when the shell offers them.
  // Shows a message over the window `label`; `done` gets whether Yes or OK was chosen.
  virtual void message(const std::string& label, MessageButtons buttons, std::string title, std::string text,
                       std::function<void(bool)> done);
  // Lets the user choose; `done` gets the chosen paths, or nothing when the dialog was cancelled.
  virtual void choose(const std::string& label, FileDialog dialog,
                      std::function<void(std::optional<std::vector<std::string>>)> done);
  virtual void write_clipboard(const std::string& text);
  virtual std::optional<std::string> read_clipboard();
  // Hands an address (or the folder or file at an absolute path) to the system's default handler.
  virtual Result<void, std::string> open_uri(const std::string& uri);
  virtual Result<void, std::string> open_path(const std::string& path);
  virtual void set_zoom(double zoom);
  // Ends the shell after the answer went out: with `code`, or to start again.
  virtual void exit(int code, bool restart);
};

// Answers a call whose name starts with "plugin:".
void answer_plugin(PluginShell& shell, PluginCall call);

}  // namespace tessalune::platform
