/*
 * Takes a plugin call from its name to one answer. `answer_plugin` cuts the facility out of the
 * name, asks the shell whether it offers it, and looks the whole name up in `table`; a miss at
 * either step ends in `not_found`. The handler found then owns the call: it reads the JSON
 * arguments, refuses bad ones before the shell is asked to act, and responds. File, updater and
 * dialog calls may be answered after their handler has returned, so their callbacks hold copies or
 * shared pointers of what they need, not references into the call.
 */
#include "platform/plugins.hpp"

#include <filesystem>

#include "core/runtime.hpp"
#include "json/value.hpp"
#include "platform/app.hpp"
#include "platform/file_access.hpp"
#include "platform/text.hpp"
#include "platform/updater.hpp"

namespace tessalune::platform {

// A shell asks for a desktop facility only after saying it offers it; these never run.
void PluginShell::message(const std::string&, MessageButtons, std::string, std::string, std::function<void(bool)> done) {
  // The callback runs even here, since the page's answer hangs on it; false reads as the button
  // that declines.
  done(false);
}
void PluginShell::choose(const std::string&, FileDialog, std::function<void(std::optional<std::vector<std::string>>)> done) {
  done(std::nullopt);
}
void PluginShell::write_clipboard(const std::string&) {}
std::optional<std::string> PluginShell::read_clipboard() { return std::nullopt; }
Result<void, std::string> PluginShell::open_uri(const std::string&) { return Unexpected<std::string>("not available"); }
Result<void, std::string> PluginShell::open_path(const std::string&) { return Unexpected<std::string>("not available"); }
void PluginShell::set_zoom(double) {}
void PluginShell::exit(int, bool) {}

namespace {

constexpr std::string_view prefix = "plugin:";
constexpr double min_zoom = 0.8;  // the zoom steps the settings page offers
constexpr double max_zoom = 2.0;

// The call's arguments; a missing or malformed body reads as no arguments.
json::Value args_of(const PluginCall& call) {
  // A body that fails to parse is not reported as such: the handler finds its argument missing and
  // says so. Sending `not json` to `emit` therefore answers "invalid event name".
  auto parsed = json::parse_value(call.body.empty() ? std::string_view("{}") : std::string_view(call.body));
  return parsed ? std::move(*parsed) : json::Value(json::Value::Object{});
}

std::optional<std::string> text_arg(const json::Value& args, std::string_view key) {
  auto* v = args.find(key);
  // A value of another type counts as absent: {"text":7} gives nothing, while {"text":""} gives an
  // empty string.
  if (v == nullptr || v->type() != json::Type::string) return std::nullopt;
  return v->as_string();
}

bool flag_arg(const json::Value& args, std::string_view key) {
  auto* v = args.find(key);
  // Only the JSON value true sets a flag; 1 or "true" leaves it off.
  return v != nullptr && v->type() == json::Type::boolean && v->as_bool();
}

void ok(const PluginCall& call) { call.respond(Reply::json("null")); }
void fail(const PluginCall& call, std::string_view text) { call.respond(Reply::failure(json_string(text))); }

// The operation after "plugin:{facility}|".
std::string_view operation_of(std::string_view name) { return name.substr(name.find('|') + 1); }

using Handler = void (*)(PluginShell& shell, PluginCall call);

// ---- window ----

template <WindowOp op>
void window_op(PluginShell& shell, PluginCall call) {
  // The operation is a template argument, so each table row has its own plain function pointer.
  // The shell's answer is already JSON and goes out unchanged, whereas its failure text is quoted
  // by `fail`.
  auto answer = shell.window(call.label, op);
  if (!answer) return fail(call, answer.error());
  call.respond(Reply::json(std::move(*answer)));
}

// ---- event ----

void emit_event(PluginShell& shell, PluginCall call) {
  auto args = args_of(call);
  auto event = text_arg(args, "event");
  // Checked ahead of the target, so an `emit_to` lacking both is refused for its event name.
  if (!event || !valid_event_name(*event)) return fail(call, invalid_event_name_text);
  std::optional<std::string> target;
  if (operation_of(call.name) == "emit_to") {
    // Read for `emit_to` alone; a target given to `emit` is ignored and the event goes out through
    // `App::emit`.
    target = text_arg(args, "target");
    if (!target) return fail(call, "emit_to needs a target window label");
  }
  auto* payload = args.find("payload");
  auto payload_text = payload == nullptr ? std::string("null") : json::to_text(*payload);
  auto app = shell.app();
  auto sent = target ? app->emit_to(*target, *event, payload_text) : app->emit(*event, payload_text);
  if (!sent) return fail(call, sent.error());
  ok(call);
}

// ---- fs ----

void file_call(PluginShell& shell, PluginCall call) {
  // The work may run after this function has returned, perhaps on another thread, so it owns the
  // call and a share of the file scope and does not touch `shell`.
  shell.run_blocking([scope = shell.files(), call = std::move(call)] {
    // An empty reply means the file facility has no such operation, which is different from an
    // operation that failed.
    if (auto reply = file_facility_call(operation_of(call.name), call.body, *scope)) {
      call.respond(std::move(*reply));
    } else {
      call.not_found();
    }
  });
}

// ---- updater ----

Task<void> answer_updater_call(std::shared_ptr<Updater> updater, PluginCall call, ProgressSink progress) {
  // The coroutine takes its parameters by value: they live in its frame and stay valid while it is
  // suspended here, until the call is answered below.
  auto reply = co_await updater->call(std::string(operation_of(call.name)), std::move(progress));
  if (reply) {
    call.respond(std::move(*reply));
  } else {
    call.not_found();
  }
}

void updater_call(PluginShell& shell, PluginCall call) {
  // Used without a null check: `answer_plugin` gets here only when the shell offers "updater".
  auto updater = shell.updater();
  // Progress goes to the window that asked, for as long as the shell is there.
  ProgressSink progress = [weak = std::weak_ptr<App>(shell.app()), label = call.label](std::string payload) {
    if (auto app = weak.lock()) (void)app->emit_to(label, update_progress_event, payload);
  };
  // The call is moved last, after its label was copied for the progress sink. `updater` is copied,
  // not moved, because the other argument reads it too and the order in which arguments are
  // evaluated is not fixed.
  core::spawn(updater->executor(), answer_updater_call(updater, std::move(call), std::move(progress)));
}

// ---- dialog ----

template <MessageButtons buttons>
void message_dialog(PluginShell& shell, PluginCall call) {
  auto args = args_of(call);
  auto title = text_arg(args, "title").value_or("Tessalune");
  auto text = text_arg(args, "message").value_or("");
  shell.message(call.label, buttons, std::move(title), std::move(text), [respond = call.respond](bool yes) {
    // An OK-only message answers null whatever `yes` says; the two-button kinds answer true or
    // false.
    respond(Reply::json(buttons == MessageButtons::ok ? "null" : yes ? "true" : "false"));
  });
}

template <bool save>
void file_dialog(PluginShell& shell, PluginCall call) {
  auto args = args_of(call);
  FileDialog dialog;
  dialog.save = save;
  // The save form drops both flags even when the page sends them, and the answer below takes its
  // form from these fields, not from the arguments.
  dialog.directory = !save && flag_arg(args, "directory");
  dialog.multiple = !save && flag_arg(args, "multiple");
  dialog.title = text_arg(args, "title").value_or("Tessalune");
  dialog.default_path = text_arg(args, "defaultPath");
  if (auto* filters = args.find("filters"); filters != nullptr && filters->type() == json::Type::array) {
    for (auto& f : filters->as_array()) {
      auto* name = f.find("name");
      auto* extensions = f.find("extensions");
      // A filter without a list of extensions is skipped whole; one without a name is kept with an
      // empty name.
      if (extensions == nullptr || extensions->type() != json::Type::array) continue;
      FileFilter filter;
      if (name != nullptr && name->type() == json::Type::string) filter.name = name->as_string();
      for (auto& e : extensions->as_array()) {
        // Entries that are not strings are dropped one by one: ["sql",7,"txt"] becomes sql and
        // txt.
        if (e.type() == json::Type::string) filter.extensions.push_back(e.as_string());
      }
      dialog.filters.push_back(std::move(filter));
    }
  }
  // Both flags are copied here because `dialog` is moved into the shell below, before or while the
  // user chooses.
  auto done = [respond = call.respond, files = shell.files(), directory = dialog.directory,
               multiple = dialog.multiple](std::optional<std::vector<std::string>> chosen) {
    // Cancelling answers null even when several paths were asked for, so a page can tell it from
    // an empty list.
    if (!chosen) return respond(Reply::json("null"));
    std::string list = "[";
    for (auto& path : *chosen) {
      // A length above one means a path already follows the bracket, so the comma goes between
      // paths and not before the first.
      if (list.size() > 1) list += ',';
      list += json_string(path);
      // What the user chose, the page may read and write.
      if (directory)
        files->grant_folder(path);
      else
        files->grant_file(path);
    }
    list += "]";
    // The form follows the request, not the count: with `multiple`, one path still answers as a
    // list of one. The grants above are made before either answer, so the page can use a path as
    // soon as it has it.
    if (multiple) return respond(Reply::json(std::move(list)));
    respond(Reply::json(chosen->empty() ? std::string("null") : json_string(chosen->front())));
  };
  shell.choose(call.label, std::move(dialog), std::move(done));
}

// ---- clipboard-manager ----

void write_clipboard(PluginShell& shell, PluginCall call) {
  auto text = text_arg(args_of(call), "text");
  // Only a missing or non-string text fails; an empty one is written.
  if (!text) return fail(call, "write_text needs a text");
  shell.write_clipboard(*text);
  ok(call);
}

void read_clipboard(PluginShell& shell, PluginCall call) {
  auto text = shell.read_clipboard();
  // No text answers null, while an empty text answers an empty JSON string.
  call.respond(Reply::json(text ? json_string(*text) : "null"));
}

// ---- opener ----

void open_url(PluginShell& shell, PluginCall call) {
  // Only addresses a browser or mail client opens; file:, javascript: and the like never
  // leave the page this way.
  auto url = text_arg(args_of(call), "url");
  bool allowed = false;
  for (std::string_view s : {"http://", "https://", "mailto:", "tel:"}) allowed = allowed || (url && url->starts_with(s));
  if (!allowed) return fail(call, "only http, https, mailto and tel addresses can be opened");
  if (auto opened = shell.open_uri(*url); !opened) return fail(call, opened.error());
  ok(call);
}

template <bool reveal>
void open_path(PluginShell& shell, PluginCall call) {
  auto path = text_arg(args_of(call), "path");
  // The emptiness test has to come before the first character is read.
  if (!path || path->empty() || (*path)[0] != '/') return fail(call, "an absolute path is needed");
  // Revealing an item opens the folder it lies in.
  auto target = reveal ? std::filesystem::path(*path).parent_path().string() : *path;
  // For "/tmp/a/b.sql" the revealing form passes "/tmp/a", the other one the path itself.
  if (auto opened = shell.open_path(target); !opened) return fail(call, opened.error());
  ok(call);
}

// ---- webview ----

void set_zoom(PluginShell& shell, PluginCall call) {
  // The zoom is the application's, not one window's: every web view takes it at once.
  auto args = args_of(call);
  const auto* v = args.find("value");
  std::optional<double> zoom;
  if (v != nullptr && v->type() == json::Type::f64) zoom = v->as_f64();
  if (v != nullptr && v->type() == json::Type::u64) zoom = static_cast<double>(v->as_u64());
  // A whole number may arrive as u64 and a fraction as f64, so both are read above; a string or a
  // negative integer leaves `zoom` empty. The range is written as a negated test so that a NaN,
  // for which both comparisons are false, is refused too.
  if (!zoom || !(*zoom >= min_zoom && *zoom <= max_zoom)) return fail(call, "the zoom must be a number from 0.8 to 2");
  shell.set_zoom(*zoom);
  ok(call);
}

// ---- process ----

void exit_process(PluginShell& shell, PluginCall call) {
  int code = 0;
  auto args = args_of(call);
  // A code outside 0 to 255, or one that is not an unsigned number, is not refused: 300 ends the
  // shell with 0.
  if (auto* v = args.find("code"); v != nullptr && v->type() == json::Type::u64 && v->as_u64() <= 255) {
    code = static_cast<int>(v->as_u64());
  }
  // The answer goes first, since once the shell is ending nobody may be left to deliver it.
  // `restart_process` keeps the same order.
  ok(call);
  shell.exit(code, false);
}

void restart_process(PluginShell& shell, PluginCall call) {
  ok(call);
  shell.exit(0, true);
}

struct Row {
  std::string_view name;
  Handler handler;
};

// Every plugin command. A name ending in "|" stands for all operations of a facility that
// answers them itself.
constexpr Row table[] = {
    {"plugin:window|show", window_op<WindowOp::show>},
    {"plugin:window|hide", window_op<WindowOp::hide>},
    {"plugin:window|close", window_op<WindowOp::close>},
    {"plugin:window|destroy", window_op<WindowOp::destroy>},
    {"plugin:window|minimize", window_op<WindowOp::minimize>},
    {"plugin:window|unminimize", window_op<WindowOp::unminimize>},
    {"plugin:window|maximize", window_op<WindowOp::maximize>},
    {"plugin:window|unmaximize", window_op<WindowOp::unmaximize>},
    {"plugin:window|toggle_maximize", window_op<WindowOp::toggle_maximize>},
    {"plugin:window|set_focus", window_op<WindowOp::set_focus>},
    {"plugin:window|is_maximized", window_op<WindowOp::is_maximized>},
    {"plugin:window|is_visible", window_op<WindowOp::is_visible>},
    {"plugin:window|start_dragging", window_op<WindowOp::start_dragging>},
    {"plugin:window|guard_close", window_op<WindowOp::guard_close>},
    {"plugin:window|refuse_close", window_op<WindowOp::refuse_close>},
    {"plugin:window|confirm_close", window_op<WindowOp::confirm_close>},
    {"plugin:event|emit", emit_event},
    {"plugin:event|emit_to", emit_event},
    {"plugin:fs|", file_call},
    {"plugin:updater|", updater_call},
    {"plugin:dialog|message", message_dialog<MessageButtons::ok>},
    {"plugin:dialog|ask", message_dialog<MessageButtons::yes_no>},
    {"plugin:dialog|confirm", message_dialog<MessageButtons::ok_cancel>},
    {"plugin:dialog|open", file_dialog<false>},
    {"plugin:dialog|save", file_dialog<true>},
    {"plugin:clipboard-manager|write_text", write_clipboard},
    {"plugin:clipboard-manager|read_text", read_clipboard},
    {"plugin:opener|open_url", open_url},
    {"plugin:opener|open_path", open_path<false>},
    {"plugin:opener|reveal_item_in_dir", open_path<true>},
    {"plugin:webview|set_webview_zoom", set_zoom},
    {"plugin:process|exit", exit_process},
    {"plugin:process|restart", restart_process},
};

Handler find_handler(std::string_view name) {
  for (const auto& row : table) {
    // The bar in a facility row keeps the match to that exact facility: "plugin:fs|" takes
    // "plugin:fs|remove" but not "plugin:fsx|remove". Other rows need the full name.
    if (row.name.ends_with('|') ? name.starts_with(row.name) : name == row.name) return row.handler;
  }
  return nullptr;
}

}  // namespace

void answer_plugin(PluginShell& shell, PluginCall call) {
  std::string_view name = call.name;
  auto bar = name.find('|');
  // For "plugin:window|show" the bar is at 13 and the prefix is 7 long, leaving the 6 characters
  // of "window". The prefix holds no bar, so the subtraction cannot go below zero.
  auto facility = !name.starts_with(prefix) || bar == std::string_view::npos ? std::string_view()
                                                                             : name.substr(prefix.size(), bar - prefix.size());
  Handler handler = facility.empty() || !shell.offers(facility) ? nullptr : find_handler(name);
  if (handler == nullptr) return call.not_found();
  // `name` and `facility` look into the call's own string, so neither may be used once the call is
  // moved.
  handler(shell, std::move(call));
}

}  // namespace tessalune::platform
