// The least program of the toolkit the desktop shell is built on: one GTK 3 window with one
// WebKitGTK web view on a small page served from a custom scheme. The start-up benchmark times
// it beside the real program, as the floor that no program of this toolkit can start under.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

// The start-up benchmark's marks, as the real program writes them (core/stage_log.hpp), when
// TESSALUNE_BENCH is set.
void mark(const char* stage) {
  static const bool on = std::getenv("TESSALUNE_BENCH") != nullptr;
  if (!on) return;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::fprintf(stderr, "tessalune-stage %s %.3f\n", stage, std::chrono::duration<double, std::milli>(now).count());
  std::fflush(stderr);
}

// A page with text and coloured blocks along its top, like the connection list, so the same
// test of "drawn" holds for both programs.
constexpr char page[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>minimal</title>
<style>
body { margin: 0; font: 13px sans-serif; background: #f6f7f9; color: #1c2230; }
header { display: flex; gap: 8px; padding: 12px; }
button { background: #3b6cf6; color: #fff; border: 0; border-radius: 4px; padding: 6px 12px; }
</style></head>
<body><header><button>New</button><span>A minimal page</span></header></body></html>)";

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) mark("committed");
  if (event == WEBKIT_LOAD_FINISHED) mark("loaded");
}

void on_scheme(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* body = g_memory_input_stream_new_from_data(page, sizeof page - 1, nullptr);
  webkit_uri_scheme_request_finish(request, body, sizeof page - 1, "text/html; charset=utf-8");
  g_object_unref(body);
  mark("file index.html");
}

}  // namespace

int main(int argc, char** argv) {
  mark("main");
  gtk_init(&argc, &argv);
  mark("gtk");
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "minimal", on_scheme, nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 660, 440);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "minimal://localhost/index.html");
  mark("load");
  gtk_widget_show_all(window);
  mark("setup");
  gtk_main();
  return 0;
}
