#include "platform/gtk/gtk_system_clipboard.h"

#include <gtk/gtk.h>

namespace merolin::platform {
namespace {

GtkClipboard* DesktopClipboard() {
  return gtk_clipboard_get_for_display(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD);
}

}  // namespace

std::string GtkSystemClipboard::GetText() {
  gchar* text = gtk_clipboard_wait_for_text(DesktopClipboard());
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

void GtkSystemClipboard::SetText(std::string_view text) {
  gtk_clipboard_set_text(DesktopClipboard(), text.data(), static_cast<gint>(text.size()));
}

}  // namespace merolin::platform
