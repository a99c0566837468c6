// The plugin table over a recording shell: which facilities a shell offers decides what is
// found, arguments are checked before the shell is asked, and dialog answers keep their form
// and open the chosen files to the fs facility.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>

#include "platform/app.hpp"
#include "platform/file_access.hpp"
#include "platform/plugins.hpp"
#include "platform/registry_app.hpp"

namespace tessalune::platform {
namespace {

// Answers every request on the spot and notes what it was asked, so a test can compare both the
// page's answer and what reached the shell. The "fs" and "updater" facilities are left out at
// first; a test adds what it needs.
struct FakeShell : PluginShell {
  // The transparent comparison lets `offers` look up a string_view without building a string.
  std::set<std::string, std::less<>> facilities{"window", "event", "dialog", "clipboard-manager", "opener", "webview", "process"};
  std::shared_ptr<RegistryApp> registry;
  std::shared_ptr<FileScope> scope = std::make_shared<FileScope>();
  std::vector<std::string> events;  // "label|event|payload"
  std::vector<std::string> asked;   // what the shell was asked to do
  // Set before a dialog call: no value plays a cancelled dialog, an empty list one closed with
  // nothing chosen.
  std::optional<std::vector<std::string>> chosen;
  FileDialog last_dialog;
  std::optional<std::string> clipboard;

  FakeShell() {
    RegistryAppOptions options;
    // The callback keeps `this`, so a FakeShell has to stay where it was built. An event sent to
    // all windows is noted with an empty label.
    options.on_event = [this](std::string_view label, std::string_view event, std::string_view payload) {
      events.push_back(std::string(label) + "|" + std::string(event) + "|" + std::string(payload));
    };
    registry = std::make_shared<RegistryApp>(std::move(options));
    WindowConfig c;
    // The window that `call` names by default; window operations fail for a label that was not
    // built.
    c.label = "main";
    (void)registry->build_window(c);
  }

  bool offers(std::string_view facility) const override { return facilities.contains(facility); }
  std::shared_ptr<App> app() override { return registry; }
  std::shared_ptr<FileScope> files() override { return scope; }
  // Not reached while "updater" is missing from `facilities`; adding it would need a real updater
  // here.
  std::shared_ptr<Updater> updater() override { return nullptr; }
  // Runs the work inline, so a file call is answered before `call` returns.
  void run_blocking(std::function<void()> work) override { work(); }
  Result<std::string, std::string> window(const std::string& label, WindowOp op) override {
    // Refused before anything is noted, so `asked` holds only operations on windows that exist.
    if (!registry->get_window(label)) return Unexpected<std::string>("window not found");
    asked.push_back("window " + std::to_string(static_cast<int>(op)));
    // One operation answers differently from the rest, which shows that the table passes the
    // shell's JSON on.
    return std::string(op == WindowOp::is_maximized ? "true" : "null");
  }
  void message(const std::string& label, MessageButtons buttons, std::string title, std::string text,
               std::function<void(bool)> done) override {
    asked.push_back("message " + label + " " + std::to_string(static_cast<int>(buttons)) + " " + title + " " + text);
    // Plays the user pressing OK or Yes each time.
    done(true);
  }
  void choose(const std::string&, FileDialog dialog, std::function<void(std::optional<std::vector<std::string>>)> done) override {
    // Kept so that a test can see the options as the table cleaned them up, not as the page sent
    // them.
    last_dialog = std::move(dialog);
    done(chosen);
  }
  void write_clipboard(const std::string& text) override { clipboard = text; }
  std::optional<std::string> read_clipboard() override { return clipboard; }
  Result<void, std::string> open_uri(const std::string& uri) override {
    asked.push_back("open " + uri);
    return {};
  }
  Result<void, std::string> open_path(const std::string& path) override {
    asked.push_back("path " + path);
    return {};
  }
  void set_zoom(double zoom) override { asked.push_back("zoom " + std::to_string(zoom)); }
  void exit(int code, bool restart) override { asked.push_back("exit " + std::to_string(code) + (restart ? " restart" : "")); }
};

// The call's answer as "json:...", "failure:..." or "not found".
std::string call(FakeShell& shell, std::string name, std::string body = "{}", std::string label = "main") {
  // Stays as it is when neither callback runs, so a forgotten answer fails the comparison. Both
  // callbacks write to this local by reference, which works because the fake shell answers before
  // `call` returns.
  std::string answer = "unanswered";
  PluginCall c{std::move(name), std::move(label), std::move(body),
               [&](Reply r) { answer = (r.kind == Reply::Kind::Failure ? "failure:" : "json:") + r.body; },
               [&] { answer = "not found"; }};
  answer_plugin(shell, std::move(c));
  return answer;
}

TEST(PluginTable, AShellFindsOnlyTheFacilitiesItOffers) {
  FakeShell shell;
  EXPECT_EQ(call(shell, "plugin:window|show"), "json:null");
  EXPECT_EQ(call(shell, "plugin:window|is_maximized"), "json:true");
  // The shell's plain text comes back as a quoted JSON string.
  EXPECT_EQ(call(shell, "plugin:window|show", "{}", "gone"), "failure:\"window not found\"");
  // The facility is offered, so this name passes the first check and is missed in the table; the
  // next one is stopped at the offer. The two after that have no bar and no prefix, so no facility
  // can be read from them.
  EXPECT_EQ(call(shell, "plugin:window|fly"), "not found");
  EXPECT_EQ(call(shell, "plugin:nothing|show"), "not found");
  EXPECT_EQ(call(shell, "plugin:window"), "not found");
  EXPECT_EQ(call(shell, "window|show"), "not found");
  EXPECT_EQ(call(shell, "plugin:updater|check"), "not found") << "a shell without an updater";
  shell.facilities = {"window", "event", "fs"};  // what the page host has
  EXPECT_EQ(call(shell, "plugin:clipboard-manager|read_text"), "not found");
  EXPECT_EQ(call(shell, "plugin:dialog|open"), "not found");
  EXPECT_EQ(call(shell, "plugin:process|exit"), "not found");
  // The two are the first `show` and `is_maximized`. The call for the window "gone" was refused
  // before it was noted, and the others never reached the shell.
  EXPECT_TRUE(shell.asked.size() == 2) << "nothing is asked of a shell for a facility it lacks";
}

TEST(PluginTable, EventsAreCheckedThenSentThroughTheShell) {
  FakeShell shell;
  EXPECT_EQ(call(shell, "plugin:event|emit", R"({"event":"refresh-connections","payload":{"a":[1]}})"), "json:null");
  EXPECT_EQ(call(shell, "plugin:event|emit", R"({"event":"x"})"), "json:null");
  // The payload is sent on as JSON text, so a string keeps its quotes in the noted event.
  EXPECT_EQ(call(shell, "plugin:event|emit_to", R"({"target":"main","event":"switch-settings-tab","payload":"ai"})"),
            "json:null");
  EXPECT_EQ(call(shell, "plugin:event|emit", R"({"event":"bad name"})"), "failure:\"invalid event name\"");
  // An unreadable body counts as no arguments, so the complaint is about the missing event name.
  EXPECT_EQ(call(shell, "plugin:event|emit", "not json"), "failure:\"invalid event name\"");
  // The event is valid here, which lets the check get as far as the target.
  EXPECT_EQ(call(shell, "plugin:event|emit_to", R"({"event":"x"})"), "failure:\"emit_to needs a target window label\"");
  // Three entries for six calls: a refused call sends nothing. The event without a payload arrives
  // as null.
  EXPECT_EQ(shell.events,
            (std::vector<std::string>{"|refresh-connections|{\"a\":[1]}", "|x|null", "main|switch-settings-tab|\"ai\""}));
}

TEST(PluginTable, DesktopArgumentsAreCheckedBeforeTheShellIsAsked) {
  FakeShell shell;
  EXPECT_EQ(call(shell, "plugin:opener|open_url", R"({"url":"file:///etc/passwd"})"),
            "failure:\"only http, https, mailto and tel addresses can be opened\"");
  EXPECT_EQ(call(shell, "plugin:opener|open_url", R"({"url":"javascript:void 0"})").substr(0, 8), "failure:");
  EXPECT_EQ(call(shell, "plugin:opener|open_url", R"({"url":"https://example.org/"})"), "json:null");
  EXPECT_EQ(call(shell, "plugin:opener|open_path", R"({"path":"relative/x"})"), "failure:\"an absolute path is needed\"");
  // The folder is opened, not the file: "path /tmp/a" is what the list at the end expects.
  EXPECT_EQ(call(shell, "plugin:opener|reveal_item_in_dir", R"({"path":"/tmp/a/b.sql"})"), "json:null");
  EXPECT_EQ(call(shell, "plugin:webview|set_webview_zoom", R"({"value":2.5})"),
            "failure:\"the zoom must be a number from 0.8 to 2\"");
  // A number written as a string is not converted.
  EXPECT_EQ(call(shell, "plugin:webview|set_webview_zoom", R"({"value":"1"})").substr(0, 8), "failure:");
  // A whole number is accepted as well as a fraction and reaches the shell as the double 1.000000.
  EXPECT_EQ(call(shell, "plugin:webview|set_webview_zoom", R"({"value":1})"), "json:null");
  // Nothing was copied yet, so the answer is null and not an empty string.
  EXPECT_EQ(call(shell, "plugin:clipboard-manager|read_text"), "json:null");
  EXPECT_EQ(call(shell, "plugin:clipboard-manager|write_text", "{}"), "failure:\"write_text needs a text\"");
  // In a raw literal the escape reaches the JSON parser untouched. It is stored as the two UTF-8
  // bytes C3 A9, and the read below returns them without escaping them again.
  EXPECT_EQ(call(shell, "plugin:clipboard-manager|write_text", R"({"text":"caf\u00e9"})"), "json:null");
  EXPECT_EQ(call(shell, "plugin:clipboard-manager|read_text"), "json:\"caf\xC3\xA9\"");
  // Too large for an exit code, so the shell is asked to exit with 0; the 3 after it is passed on.
  EXPECT_EQ(call(shell, "plugin:process|exit", R"({"code":300})"), "json:null");
  EXPECT_EQ(call(shell, "plugin:process|exit", R"({"code":3})"), "json:null");
  EXPECT_EQ(call(shell, "plugin:process|restart"), "json:null");
  EXPECT_EQ(call(shell, "plugin:dialog|confirm", R"({"message":"Drop it?"})"), "json:true");
  EXPECT_EQ(call(shell, "plugin:dialog|message", R"({"title":"T","message":"Done"})"), "json:null");
  // The order is that of the accepted calls, and the refused ones leave no trace. Clipboard calls
  // are missing because the fake keeps only their text. The 2 and 0 after "main" are the numbers
  // of `ok_cancel` and `ok`, and the untitled question got the default title.
  EXPECT_EQ(shell.asked,
            (std::vector<std::string>{"open https://example.org/", "path /tmp/a", "zoom 1.000000", "exit 0", "exit 3",
                                      "exit 0 restart", "message main 2 Tessalune Drop it?", "message main 0 T Done"}));
}

TEST(PluginTable, FileDialogsAnswerInTheirFormAndOpenWhatWasChosen) {
  FakeShell shell;
  shell.chosen = std::nullopt;
  // Null and not an empty list, although several files were asked for.
  EXPECT_EQ(call(shell, "plugin:dialog|open", R"({"multiple":true})"), "json:null") << "cancelled";

  // The quotes in the second name check that paths are escaped when the list is put together.
  shell.chosen = std::vector<std::string>{"/data/a.sql", "/data/b \"q\".sql"};
  // Two kinds of bad input at once: an extension that is a number, and a filter with no
  // extensions.
  EXPECT_EQ(call(shell, "plugin:dialog|open",
                 R"({"multiple":true,"title":"Import","filters":[{"name":"SQL","extensions":["sql",7,"txt"]},{"name":"bad"}]})"),
            R"(json:["/data/a.sql","/data/b \"q\".sql"])");
  EXPECT_EQ(shell.last_dialog.title, "Import");
  ASSERT_EQ(shell.last_dialog.filters.size(), 1u) << "a filter without extensions is left out";
  EXPECT_EQ(shell.last_dialog.filters[0].extensions, (std::vector<std::string>{"sql", "txt"}));
  EXPECT_TRUE(shell.scope->allows("/data/a.sql"));
  EXPECT_FALSE(shell.scope->allows("/data/c.sql")) << "a chosen file opens only itself";

  shell.chosen = std::vector<std::string>{"/exports"};
  // Without `multiple` the single path answers as a bare string, not as a list of one.
  EXPECT_EQ(call(shell, "plugin:dialog|open", R"({"directory":true})"), R"(json:"/exports")");
  EXPECT_TRUE(shell.scope->allows("/exports/x/y.json")) << "a chosen folder opens what lies below it";

  shell.chosen = std::vector<std::string>{"/out/dump.sql"};
  // Both flags are sent on purpose: a save dialog has to ignore them, answer one path and grant
  // that file alone.
  EXPECT_EQ(call(shell, "plugin:dialog|save", R"({"multiple":true,"directory":true,"defaultPath":"/out/x.sql"})"),
            R"(json:"/out/dump.sql")");
  EXPECT_TRUE(shell.last_dialog.save);
  EXPECT_FALSE(shell.last_dialog.multiple) << "a save dialog chooses one file";
  EXPECT_FALSE(shell.last_dialog.directory);
  EXPECT_EQ(shell.last_dialog.default_path, "/out/x.sql");
  EXPECT_EQ(shell.last_dialog.title, "Tessalune");
  EXPECT_TRUE(shell.scope->allows("/out/dump.sql"));

  // An empty list is not a cancelled dialog, yet a request for one path has nothing to return and
  // gives null as well.
  shell.chosen = std::vector<std::string>{};
  EXPECT_EQ(call(shell, "plugin:dialog|open"), "json:null") << "nothing chosen answers null";
}

TEST(PluginTable, FileCallsRunThroughTheShellsBlockingWork) {
  FakeShell shell;
  shell.facilities.insert("fs");
  // Nothing was chosen in a dialog, so the scope holds no grant and the path is refused.
  EXPECT_EQ(call(shell, "plugin:fs|read_text_file", R"({"path":"/etc/hostname"})"), "failure:\"forbidden path: /etc/hostname\"");
  // The "fs|" row takes any operation, so it is the file facility that does not know this one, and
  // the handler turns its empty reply into "not found".
  EXPECT_EQ(call(shell, "plugin:fs|remove", "{}"), "not found");
}

}  // namespace
// A window whose page guards it is not closed by a close request: its page is asked, once per
// request it has not answered, and the window goes only once the page confirms.
TEST(CloseGuard, AGuardedWindowAsksItsPageAndClosesOnlyWhenThePageConfirms) {
  std::vector<std::string> events;
  std::vector<std::string> close_handled;
  RegistryAppOptions options;
  // The payload is ignored; label and event are enough to count how often a page was asked.
  options.on_event = [&](std::string_view label, std::string_view event, std::string_view) {
    events.push_back(std::string(label) + "|" + std::string(event));
  };
  // Notes the windows that really go; a request that only asks the page must not show up here.
  options.on_close_requested = [&](Window& w) { close_handled.push_back(w.label()); };
  auto registry = std::make_shared<RegistryApp>(std::move(options));
  for (const char* label : {"db", "plain"}) {
    WindowConfig c;
    c.label = label;
    ASSERT_TRUE(registry->build_window(c));
  }

  // Unguarded: closed at once, through the close handling.
  ASSERT_TRUE(registry->get_window("plain")->close());
  EXPECT_EQ(registry->get_window("plain"), nullptr);
  EXPECT_EQ(close_handled, std::vector<std::string>{"plain"});

  auto db = registry->get_window("db");
  db->close_guard().guard(true);
  // The call succeeds although the window stays: the request was taken and handed to the page.
  ASSERT_TRUE(db->close());
  ASSERT_TRUE(db->close());  // clicked again while the page asks: nothing more
  EXPECT_EQ(events, std::vector<std::string>{"db|close-requested"});
  EXPECT_NE(registry->get_window("db"), nullptr);
  // Still only "plain": the close handling has not run for the guarded window.
  EXPECT_EQ(close_handled.size(), 1u);

  // Kept: counted, and the next request is asked about again.
  db->close_guard().refused();
  EXPECT_EQ(db->close_guard().refusals(), 1u);
  ASSERT_TRUE(db->close());
  // The refusal ended the open question, so this request sends a second event where the repeated
  // click above sent none.
  EXPECT_EQ(events.size(), 2u);
  EXPECT_NE(registry->get_window("db"), nullptr);

  // Confirmed: the next request closes it without asking.
  db->close_guard().confirmed();
  ASSERT_TRUE(db->close());
  EXPECT_EQ(registry->get_window("db"), nullptr);
  // Unchanged from before, so the confirmed close did not ask the page a third time.
  EXPECT_EQ(events.size(), 2u);
  EXPECT_EQ(close_handled, (std::vector<std::string>{"plain", "db"}));
}

// A page that can no longer answer (its web process hung or gone) cannot hold its window open.
TEST(CloseGuard, APageThatCannotAnswerDoesNotHoldItsWindow) {
  CloseGuard guard;
  guard.guard(true);
  // With false the guard gives way at once, even though it is on.
  EXPECT_EQ(guard.request(false), CloseGuard::Step::close);
  // The request before this one left no question open, so the page is asked as if for the first
  // time.
  EXPECT_EQ(guard.request(true), CloseGuard::Step::ask_page);
  EXPECT_EQ(guard.request(true), CloseGuard::Step::already_asked);
  guard.guard(false);  // a page that loads anew
  // Taking the guard off also drops the unanswered question; otherwise this would still be
  // `already_asked`.
  EXPECT_EQ(guard.request(true), CloseGuard::Step::close);
}

}  // namespace tessalune::platform
