#include "player/desktop_player.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "framework/dependency_resolver.h"
#include "platform/gtk/desktop_microphone_permission.h"
#include "platform/gtk/gtk_native_popup.h"
#include "platform/gtk/gtk_native_share.h"
#include "platform/gtk/gtk_open_setting.h"
#include "platform/gtk/gtk_system_clipboard.h"
#include "platform/gtk/gtk_ui_layer.h"
#include "platform/gtk/gtk_web_view.h"
#include "platform/log/app_log.h"
#include "platform/paths.h"
#include "platform/runtime/input.h"
#include "platform/runtime/main_thread_context.h"
#include "platform/runtime/runtime_platform.h"
#include "platform/system/clipboard.h"
#include "services/microphone_permission.h"
#include "services/native_share.h"
#include "services/open_setting.h"

namespace merolin::player {
namespace {

// Also the name a later instance finds the running one by.
constexpr const char* kApplicationId = "org.merolin.Player";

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
  g_application_release(g_application_get_default());
  return G_SOURCE_REMOVE;
}

// At most one frame brought forward is waiting at a time.
std::atomic<bool> earlyFrameScheduled{false};

gboolean OnEarlyFrame(gpointer runtime) {
  earlyFrameScheduled.store(false);
  auto& frames = *static_cast<Runtime*>(runtime);
  // Ending the run is the periodic frame's to finish.
  if (!frames.quitRequested()) frames.Step();
  return G_SOURCE_REMOVE;
}

GtkWidget* OpenWindow(Runtime& runtime,
                      const std::function<void(webview::SampleWebView::WebViewFactory)>& setUp) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "merolin");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(window), overlay);
  platform::UiLayer::Install(std::make_unique<platform::GtkUiLayer>(
      overlay, platform::Paths::StreamingAssetsPath() / "ui"));
  ravix::DependencyResolver::Register<platform::INativePopup>(
      std::make_shared<platform::GtkNativePopup>(GTK_WINDOW(window)));
  platform::Clipboard::Install(std::make_unique<platform::GtkSystemClipboard>());
  ravix::DependencyResolver::Register<services::INativeShare>(
      std::make_shared<platform::GtkNativeShare>(GTK_WINDOW(window)));
  ravix::DependencyResolver::Register<services::IOpenSetting>(
      std::make_shared<platform::GtkOpenSetting>());
  ravix::DependencyResolver::Register<services::IMicrophonePermission>(
      std::make_shared<platform::DesktopMicrophonePermission>());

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
  platform::MainThreadContext::Instance().SetWakeHandler([&runtime] {
    if (runtime.eagerFrames() && !earlyFrameScheduled.exchange(true)) {
      g_idle_add_full(G_PRIORITY_DEFAULT, OnEarlyFrame, &runtime, nullptr);
    }
  });
  // The first frame, which sends the start-up's first request, runs at once
  // rather than a frame period after the window is up.
  if (OnFrame(&runtime) == G_SOURCE_CONTINUE) {
    // The frame rate the app sets at start-up is the one the toolkit keeps.
    g_timeout_add(1000 / 30, OnFrame, &runtime);
  }
  return window;
}

}  // namespace

bool DisplayAvailable() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

namespace {

struct Desktop {
  Runtime* runtime;
  const std::function<void(webview::SampleWebView::WebViewFactory)>* setUp;
  const std::function<std::optional<int>()>* claim;
  GtkWidget* window = nullptr;
};

// Links on a command line: the first instance's own, or one a later
// `merolin-player quorvel:...` handed over.
gint OnCommandLine(GApplication* app, GApplicationCommandLine* commandLine, gpointer data) {
  auto& desktop = *static_cast<Desktop*>(data);
  if (!desktop.window) {
    // The first command line is this process's own: the window opens now,
    // unless the process cannot have what the window needs. Unheld, the
    // application ends with the status returned.
    if (auto refused = (*desktop.claim)()) return *refused;
    g_application_hold(app);
    desktop.window = OpenWindow(*desktop.runtime, *desktop.setUp);
  }
  gint argc = 0;
  gchar** argv = g_application_command_line_get_arguments(commandLine, &argc);
  for (gint i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!arg.starts_with("quorvel:")) continue;
    std::string link(arg);
    desktop.runtime->RunNextFrame([link] { platform::Application::ActivateDeepLink(link); });
  }
  g_strfreev(argv);
  return 0;
}

}  // namespace

int RunDesktop(Runtime& runtime,
               const std::function<void(webview::SampleWebView::WebViewFactory)>& setUp,
               const std::function<std::optional<int>()>& claim, bool likelyFirst, int argc,
               char** argv) {
  if (!gtk_init_check(nullptr, nullptr)) {
    AppLog::Error("the display cannot be opened");
    return 1;
  }
  // The first page load waits for the engine's processes more than for
  // anything the shell does, so they start before the application
  // registers (tens of ms, more without a session bus). A player that then
  // turns out to be a second instance only hands over its command line.
  if (likelyFirst) platform::GtkWebView::Prewarm();
  // Without a session bus the application simply runs on its own.
  GtkApplication* app = gtk_application_new(kApplicationId, G_APPLICATION_HANDLES_COMMAND_LINE);
  Desktop desktop{&runtime, &setUp, &claim};
  g_signal_connect(app, "command-line", G_CALLBACK(OnCommandLine), &desktop);
  int status = g_application_run(G_APPLICATION(app), argc, argv);
  platform::MainThreadContext::Instance().SetWakeHandler(nullptr);
  // Nothing runs the loop again, but no frame may be left to a later one.
  while (g_source_remove_by_user_data(&runtime)) {
  }
  g_object_unref(app);
  // A later instance ends with what the running one answered; the running
  // one with the app's own exit code.
  return desktop.window ? runtime.exitCode() : status;
}

}  // namespace merolin::player
