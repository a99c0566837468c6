// The least program of the toolkit the desktop shell is built on: one GTK 3 window with one
// WebKitGTK web view on a small page served from a custom scheme. The start-up benchmark times
// it beside the real program, as the floor that no program of this toolkit can start under.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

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

void on_scheme(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* body = g_memory_input_stream_new_from_data(page, sizeof page - 1, nullptr);
  webkit_uri_scheme_request_finish(request, body, sizeof page - 1, "text/html; charset=utf-8");
  g_object_unref(body);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "minimal", on_scheme, nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 660, 440);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "minimal://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
