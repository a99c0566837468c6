// What the desktop shell lends the plugin table: its windows, GTK's dialogs and clipboard,
// and the system's default handlers. Everything here runs on the UI thread.
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>

#include "platform/gtk_shell.hpp"

namespace tessalune::platform {

namespace {

// The failure text of a GLib call, taking the error.
std::string take_error(GError* error) {
  // GLib may report failure without filling in an error, hence the fallback text. The message
  // belongs to the error, so it is copied before the error is freed.
  std::string why = error ? error->message : "no handler";
  if (error) g_error_free(error);
  return why;
}

}  // namespace

// Answers true for every name but "updater", even one nobody knows; "updater" depends on whether
// the options carry one.
bool GtkApp::Impl::offers(std::string_view facility) const { return facility != "updater" || options.updater != nullptr; }

// Null once the app's last owner has let go, so a caller has to check it.
std::shared_ptr<App> GtkApp::Impl::app() { return self.lock(); }

std::shared_ptr<FileScope> GtkApp::Impl::files() { return file_scope; }

std::shared_ptr<Updater> GtkApp::Impl::updater() { return options.updater; }

// File work blocks: it runs on a delivery thread, never on the UI thread.
void GtkApp::Impl::run_blocking(std::function<void()> work) { boost::asio::post(delivery, std::move(work)); }

// Null for an unknown label, which the callers take differently: window() fails, while the dialogs
// open without a parent.
GtkWidget* GtkApp::Impl::widget_of(std::string_view label) const {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second->widget();
}

// The answer is a text: "true" or "false" for the two is_ questions, "null" for every other
// operation.
Result<std::string, std::string> GtkApp::Impl::window(const std::string& label, WindowOp op) {
  GtkWidget* w = widget_of(label);
  if (w == nullptr) return Unexpected<std::string>("window not found");
  auto* win = GTK_WINDOW(w);
  switch (op) {
    case WindowOp::show: gtk_widget_show(w); break;
    case WindowOp::hide: gtk_widget_hide(w); break;
    // Only asks: GTK sends the window a delete event, which a handler may refuse. The destroy
    // below asks nobody.
    case WindowOp::close: gtk_window_close(win); break;
    case WindowOp::destroy: gtk_widget_destroy(w); break;
    case WindowOp::minimize: gtk_window_iconify(win); break;
    case WindowOp::unminimize: gtk_window_deiconify(win); break;
    case WindowOp::maximize: gtk_window_maximize(win); break;
    case WindowOp::unmaximize: gtk_window_unmaximize(win); break;
    case WindowOp::toggle_maximize:
      if (gtk_window_is_maximized(win))
        gtk_window_unmaximize(win);
      else
        gtk_window_maximize(win);
      break;
    case WindowOp::set_focus: gtk_window_present(win); break;
    // The state GTK last heard from the window manager; a maximize asked for a moment ago may not
    // show in it yet.
    case WindowOp::is_maximized: return std::string(gtk_window_is_maximized(win) ? "true" : "false");
    case WindowOp::is_visible: return std::string(gtk_widget_get_visible(w) ? "true" : "false");
    // The result of find needs no check here or in the next two cases: widget_of has just found
    // the same label, and nothing in between changes the map.
    case WindowOp::guard_close: windows.find(label)->second->close_guard().guard(true); break;
    case WindowOp::refuse_close: windows.find(label)->second->close_guard().refused(); break;
    case WindowOp::confirm_close:
      // The guard is told before the close is asked for, so that it already knows the answer when
      // the delete event arrives.
      windows.find(label)->second->close_guard().confirmed();
      gtk_window_close(win);
      break;
    case WindowOp::start_dragging: {
      // No mouse event comes with the call, so the pointer's place on the screen is read from the
      // seat; without a seat or pointer it stays 0, 0.
      auto* seat = gdk_display_get_default_seat(gtk_widget_get_display(w));
      auto* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      int x = 0, y = 0;
      if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
      // Button 1 is the primary one, held down during the drag.
      gtk_window_begin_move_drag(win, 1, x, y, GDK_CURRENT_TIME);
      break;
    }
  }
  return std::string("null");
}

// Returns at once; `done` runs later on the UI thread, with true for Yes or OK and false for No,
// Cancel or a dialog closed without an answer.
void GtkApp::Impl::message(const std::string& label, MessageButtons buttons, std::string title, std::string text,
                           std::function<void(bool)> done) {
  GtkWidget* w = widget_of(label);
  GtkButtonsType gtk_buttons = buttons == MessageButtons::ok       ? GTK_BUTTONS_OK
                               : buttons == MessageButtons::yes_no ? GTK_BUTTONS_YES_NO
                                                                   : GTK_BUTTONS_OK_CANCEL;
  // The text goes in through "%s", so a percent sign in it is shown and not read as a format.
  auto* dialog =
      gtk_message_dialog_new(w ? GTK_WINDOW(w) : nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, gtk_buttons, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // The signal carries a single pointer, so the callback moves to the heap. The response handler
  // frees it and destroys the dialog, so it must run only once.
  auto* pending = new std::function<void(bool)>(std::move(done));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     auto* done = static_cast<std::function<void(bool)>*>(data);
                     (*done)(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK);
                     delete done;
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   pending);
  gtk_widget_show(dialog);
}

void GtkApp::show_failure(const std::string& title, const std::string& text) {
  // The program's windows go first, shown or still hidden (a close request reaches only a
  // window on screen), so that no page comes up on a program that is ending.
  std::vector<std::string> labels;
  // Labels are copied first because destroying a window may take its entry out of the map during
  // the loop. Each is then looked up again, so one that is already gone is skipped.
  for (const auto& [label, window] : impl_->windows) labels.push_back(label);
  for (const auto& label : labels)
    if (GtkWidget* w = impl_->widget_of(label)) gtk_widget_destroy(w);
  auto* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // Its own loop: the program's loop may not run yet, or any more.
  (void)gtk_dialog_run(GTK_DIALOG(dialog));
  // gtk_dialog_run leaves the dialog in place. After destroying it, the pending events are worked
  // off so that it leaves the screen before this returns.
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

// `done` gets the chosen paths, or nullopt when the user cancels; it is called from the response,
// after this has returned.
void GtkApp::Impl::choose(const std::string& label, FileDialog dialog,
                          std::function<void(std::optional<std::vector<std::string>>)> done) {
  GtkWidget* w = widget_of(label);
  // Saving wins where both save and directory are set.
  auto action = dialog.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                : dialog.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                   : GTK_FILE_CHOOSER_ACTION_OPEN;
  auto* chooser = gtk_file_chooser_native_new(dialog.title.c_str(), w ? GTK_WINDOW(w) : nullptr, action, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), dialog.multiple);
  if (dialog.save) gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  if (dialog.default_path) {
    // "/home/me/notes.txt" gives the folder "/home/me" and, for saving only, the suggested name
    // "notes.txt". A bare "notes.txt" has no parent, so the chooser keeps its own folder.
    std::filesystem::path path(*dialog.default_path);
    if (dialog.save) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), path.filename().c_str());
    auto folder = path.parent_path();
    if (!folder.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder.c_str());
  }
  for (auto& f : dialog.filters) {
    auto* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // Extensions come without the dot: "png" becomes "*.png". A file matching one of the patterns
    // passes the filter.
    for (auto& e : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + e).c_str());
    // The chooser takes over the new filter, so it is not released here.
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
  }
  using Done = std::function<void(std::optional<std::vector<std::string>>)>;
  auto* pending = new Done(std::move(done));
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     auto* done = static_cast<Done*>(data);
                     std::optional<std::vector<std::string>> chosen;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       // Made before the names are read, so an accepted dialog never looks like a
                       // cancelled one.
                       chosen.emplace();
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       for (GSList* it = files; it != nullptr; it = it->next)
                         chosen->emplace_back(static_cast<const char*>(it->data));
                       // Both the list and its strings are the caller's to free; the paths were
                       // copied above.
                       g_slist_free_full(files, g_free);
                     }
                     (*done)(std::move(chosen));
                     delete done;
                     // Drops the reference from gtk_file_chooser_native_new, which kept the
                     // chooser alive while it was shown.
                     g_object_unref(d);
                   }),
                   pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void GtkApp::Impl::write_clipboard(const std::string& text) {
  auto* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
  // Asks the desktop's clipboard manager to keep the text after the program ends.
  gtk_clipboard_store(clipboard);
}

std::optional<std::string> GtkApp::Impl::read_clipboard() {
  // Runs the main loop while it waits, so other events can be handled before this returns. Null
  // means the clipboard offers no text.
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  if (text == nullptr) return std::nullopt;
  std::string out(text);
  g_free(text);
  return out;
}

Result<void, std::string> GtkApp::Impl::open_uri(const std::string& uri) {
  GError* error = nullptr;
  if (!launch_default_for_uri(uri, &error)) return Unexpected(take_error(error));
  return {};
}

Result<void, std::string> GtkApp::Impl::open_path(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(file);
  std::string text(uri);
  g_free(uri);
  g_object_unref(file);
  return open_uri(text);
}

void GtkApp::Impl::set_zoom(double zoom) {
  // Reaches the windows open now; one without a view is passed over.
  for (auto& [label, window] : windows)
    if (auto* view = window->view()) webkit_web_view_set_zoom_level(view, zoom);
}

void GtkApp::Impl::exit(int code, bool restart) {
  // A restart drops the code: exit(3, true) requests Restart with 0, exit(3, false) requests Exit
  // with 3.
  request_exit(restart ? ExitRequest{ExitKind::Restart, 0} : ExitRequest{ExitKind::Exit, code});
}

}  // namespace tessalune::platform
