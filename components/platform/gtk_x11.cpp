// The one piece of the desktop shell that speaks to X directly, kept apart so that the X
// headers' macros (None, Bool, Status...) never meet the rest of the shell's names.
#include <gdk/gdkx.h>

#include "platform/gtk_shell.hpp"

namespace tessalune::platform {

namespace {

// `c` (0 to 255) placed in the bits the visual gives one channel.
unsigned long channel_bits(GdkVisual* visual, unsigned c, void (*details)(GdkVisual*, guint32*, gint*, gint*)) {
  guint32 mask = 0;
  gint shift = 0, precision = 0;
  details(visual, &mask, &shift, &precision);
  unsigned long value = precision >= 8 ? c << (precision - 8) : c >> (8 - precision);
  return (value << shift) & mask;
}

}  // namespace

void set_native_background(GtkWidget* window, std::uint32_t rgb) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return;
  GdkVisual* visual = gdk_window_get_visual(gdk_window);
  if (gdk_visual_get_visual_type(visual) != GDK_VISUAL_TRUE_COLOR) return;
  unsigned long pixel = channel_bits(visual, (rgb >> 16) & 0xff, gdk_visual_get_red_pixel_details) |
                        channel_bits(visual, (rgb >> 8) & 0xff, gdk_visual_get_green_pixel_details) |
                        channel_bits(visual, rgb & 0xff, gdk_visual_get_blue_pixel_details);
  // A visual with an alpha channel (depth 32) gets it opaque: the bits no colour uses.
  guint32 used = 0, mask = 0;
  gint shift = 0, precision = 0;
  for (auto details : {gdk_visual_get_red_pixel_details, gdk_visual_get_green_pixel_details, gdk_visual_get_blue_pixel_details}) {
    details(visual, &mask, &shift, &precision);
    used |= mask;
  }
  int depth = gdk_visual_get_depth(visual);
  unsigned long all = depth >= 32 ? 0xffffffffUL : ((1UL << depth) - 1);
  pixel |= all & ~static_cast<unsigned long>(used);
  XSetWindowBackground(GDK_WINDOW_XDISPLAY(gdk_window), GDK_WINDOW_XID(gdk_window), pixel);
}

}  // namespace tessalune::platform
