#include "player/desktop_player.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>

#include "platform/gtk/gtk_ui_layer.h"
#include "platform/gtk/gtk_web_view.h"
#include "platform/log/app_log.h"
#include "platform/paths.h"
#include "platform/runtime/input.h"

namespace merolin::player {
namespace {

using platform::AppLog;
using platform::Runtime;

gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer runtime) {
  if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
    static_cast<Runtime*>(runtime)->SetPaused(event->new_window_state & GDK_WINDOW_STATE_ICONIFIED);
  }
  return FALSE;
}

gboolean OnFocusIn(GtkWidget*, GdkEvent*, gpointer runtime) {
  static_cast<Runtime*>(runtime)->SetFocused(true);
  return FALSE;
}

gboolean OnFocusOut(GtkWidget*, GdkEvent*, gpointer runtime) {
  static_cast<Runtime*>(runtime)->SetFocused(false);
  return FALSE;
}

gboolean OnKeyRelease(GtkWidget*, GdkEventKey* event, gpointer) {
  if (event->keyval == GDK_KEY_Escape) platform::Input::ReleaseKey(platform::KeyCode::Escape);
  return FALSE;
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer runtime) {
  static_cast<Runtime*>(runtime)->Quit(0);
  return TRUE;  // the window goes with the rest at the end of the run
}

gboolean OnSignal(gpointer runtime) {
  AppLog::Info("signal received, quitting");
  static_cast<Runtime*>(runtime)->Quit(0);
  return G_SOURCE_CONTINUE;
}

gboolean OnFrame(gpointer runtime) {
  auto& frames = *static_cast<Runtime*>(runtime);
  frames.Step();
  if (!frames.quitRequested()) return G_SOURCE_CONTINUE;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

bool DisplayAvailable() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

int RunDesktop(Runtime& runtime,
               const std::function<void(webview::SampleWebView::WebViewFactory)>& setUp) {
  if (!gtk_init_check(nullptr, nullptr)) {
    AppLog::Error("the display cannot be opened");
    return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "merolin");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(window), overlay);
  platform::UiLayer::Install(std::make_unique<platform::GtkUiLayer>(
      overlay, platform::Paths::StreamingAssetsPath() / "ui"));

  g_signal_connect(window, "window-state-event", G_CALLBACK(OnWindowState), &runtime);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(OnFocusIn), &runtime);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(OnFocusOut), &runtime);
  g_signal_connect(window, "key-release-event", G_CALLBACK(OnKeyRelease), nullptr);
  g_signal_connect(window, "delete-event", G_CALLBACK(OnDelete), &runtime);
  g_unix_signal_add(SIGINT, OnSignal, &runtime);
  g_unix_signal_add(SIGTERM, OnSignal, &runtime);

  setUp([overlay](platform::SceneObject& holder) -> platform::WebViewObject& {
    return holder.AddComponent<platform::GtkWebView>(overlay);
  });
  gtk_widget_show_all(window);
  // The frame rate the app sets at start-up is the one the toolkit keeps.
  g_timeout_add(1000 / 30, OnFrame, &runtime);
  gtk_main();
  // The window stays until the process ends: the web view component, torn
  // down with the runtime, still holds its widget.
  return runtime.exitCode();
}

}  // namespace merolin::player
