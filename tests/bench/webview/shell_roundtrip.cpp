// The shell's half of the bridge round-trip benchmark in
// tests/bench/webview_bench.sh: the desktop web view made and wired the way
// the player makes it (SampleWebView with a GtkWebView in a window's
// overlay, frames driven from the toolkit's main loop at the app's rate),
// every message routed through the bridge's Dispatcher to the registered
// handlers. The page's benchStart(N) sends N NativeStorageGet requests, each
// from the previous answer's callback, then "bench-done:<last answer>".
// The time between consecutive requests reaching the shell is one full
// round trip; after the warm-up ones, each is written to stdout in
// microseconds. With --handling FILE, the time from each of those requests
// reaching the shell until its dispatch returned (the answer handed to the
// engine) goes to FILE, to tell the shell's own work from the engine's.
//
// usage: merolin-webview-roundtrip --data-dir DIR --url URL --value TEXT
//                                  [--warmup N] [--count N] [--handling FILE]

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/dispatcher.h"
#include "framework/loom.h"
#include "framework/main_loop_driver.h"
#include "platform/gtk/gtk_web_view.h"
#include "platform/log/app_log.h"
#include "platform/paths.h"
#include "platform/prefs/preferences.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/scene_object.h"
#include "webview/sample_web_view.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using merolin::platform::AppLog;
using merolin::platform::WebViewObject;

// The key the page asks for; the bench stores --value under it first.
constexpr std::string_view kKey = "bench.key";
constexpr std::string_view kDone = "bench-done:";
// Lets the page's first paint and the engine's own work after a load settle
// before the first request; the same in the bare program.
constexpr guint kSettleMilliseconds = 300;
// A bound for a wedged engine, never a measure of speed.
constexpr guint kPatienceSeconds = 120;

struct Args {
  fs::path dataDir;
  std::string url;
  std::string value;
  fs::path handling;
  long warmup = 200;
  long count = 2000;
};

bool Parse(int argc, char** argv, Args& args) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view arg = argv[i];
    const char* value = argv[i + 1];
    if (arg == "--data-dir") {
      args.dataDir = value;
    } else if (arg == "--url") {
      args.url = value;
    } else if (arg == "--value") {
      args.value = value;
    } else if (arg == "--handling") {
      args.handling = value;
    } else if (arg == "--warmup") {
      args.warmup = std::strtol(value, nullptr, 10);
    } else if (arg == "--count") {
      args.count = std::strtol(value, nullptr, 10);
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && !args.dataDir.empty() && !args.url.empty() && args.warmup >= 0 &&
         args.count > 0;
}

struct Bench {
  GMainLoop* loop = nullptr;
  WebViewObject* view = nullptr;
  long total = 0;
  bool started = false;
  bool timedOut = false;
  std::string error;
  std::vector<Clock::time_point> stamps;
  std::vector<Clock::duration> handling;
  std::string lastAnswer;
};

void WriteMicroseconds(const fs::path& file, const std::vector<Clock::duration>& values,
                       long skip) {
  std::FILE* out = std::fopen(file.c_str(), "w");
  if (!out) return;
  for (auto i = static_cast<std::size_t>(skip); i < values.size(); ++i) {
    std::fprintf(out, "%.3f\n", std::chrono::duration<double, std::micro>(values[i]).count());
  }
  std::fclose(out);
}

gboolean OnFrame(gpointer runtime) {
  static_cast<merolin::platform::Runtime*>(runtime)->Step();
  return G_SOURCE_CONTINUE;
}

gboolean StartPage(gpointer data) {
  auto& bench = *static_cast<Bench*>(data);
  bench.started = true;
  bench.view->EvaluateJS("benchStart(" + std::to_string(bench.total) + ")");
  return G_SOURCE_REMOVE;
}

gboolean GiveUp(gpointer data) {
  auto& bench = *static_cast<Bench*>(data);
  bench.timedOut = true;
  g_main_loop_quit(bench.loop);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!Parse(argc, argv, args)) {
    std::fputs(
        "usage: merolin-webview-roundtrip --data-dir DIR --url URL --value TEXT"
        " [--warmup N] [--count N] [--handling FILE]\n",
        stderr);
    return 2;
  }

  using merolin::platform::Paths;
  merolin::platform::PathOptions paths;
  paths.dataDir = args.dataDir / "data";
  paths.cacheDir = args.dataDir / "cache";
  Paths::Configure(paths);
  // The player logs to a file as well as to stderr; so does the bench.
  AppLog::EnableFile(Paths::PersistentDataPath());
  merolin::platform::Preferences::Instance().SetString(kKey, args.value);

  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("shell: the display cannot be opened\n", stderr);
    return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(window), overlay);

  Bench bench;
  bench.loop = g_main_loop_new(nullptr, FALSE);
  bench.total = args.warmup + args.count;
  bench.stamps.reserve(static_cast<std::size_t>(bench.total) + 1);
  int code = 0;
  {
    merolin::platform::Runtime runtime;
    ravix::Loom::Install();
    runtime.CreateSceneObject("MainLoop").AddComponent<ravix::MainLoopDriver>();
    merolin::bridge::Dispatcher dispatcher;
    auto& host = runtime.CreateSceneObject("Host").AddComponent<merolin::webview::SampleWebView>(
        [overlay](merolin::platform::SceneObject& holder) -> WebViewObject& {
          return holder.AddComponent<merolin::platform::GtkWebView>(overlay);
        });
    host.onMessage = [&bench, &dispatcher](WebViewObject* object, const std::string& msg) {
      auto now = Clock::now();
      bool done = msg.starts_with(kDone);
      bool request = msg.starts_with('{');
      if (bench.started && (done || request) &&
          static_cast<long>(bench.stamps.size()) <= bench.total) {
        bench.stamps.push_back(now);
      }
      dispatcher.Dispatch(object, msg);
      if (bench.started && request) bench.handling.push_back(Clock::now() - now);
      if (done) {
        bench.lastAnswer = msg.substr(kDone.size());
        g_main_loop_quit(bench.loop);
      }
    };
    host.onError = [&bench](WebViewObject*, const std::string& error) {
      bench.error = error;
      g_main_loop_quit(bench.loop);
    };
    host.onFirstComplete = [&bench](WebViewObject* object) {
      bench.view = object;
      g_timeout_add(kSettleMilliseconds, StartPage, &bench);
    };
    gtk_widget_show_all(window);
    // The player's frame source: the app's rate, on the toolkit's loop.
    guint frames = g_timeout_add(1000 / 30, OnFrame, &runtime);
    guint patience = g_timeout_add_seconds(kPatienceSeconds, GiveUp, &bench);
    while (!host.webViewObject && !bench.timedOut) g_main_context_iteration(nullptr, TRUE);
    if (host.webViewObject) {
      host.webViewObject->LoadURL(args.url);
      g_main_loop_run(bench.loop);
    }
    if (!bench.timedOut) g_source_remove(patience);
    g_source_remove(frames);

    auto expected = static_cast<std::size_t>(bench.total) + 1;
    if (!bench.error.empty()) {
      std::fprintf(stderr, "shell: the page failed: %s\n", bench.error.c_str());
      code = 1;
    } else if (bench.timedOut || bench.stamps.size() != expected) {
      std::fprintf(stderr, "shell: %zu of %zu messages arrived\n", bench.stamps.size(), expected);
      code = 1;
    } else if (bench.lastAnswer != args.value) {
      std::fprintf(stderr, "shell: the page's last answer was '%s'\n", bench.lastAnswer.c_str());
      code = 1;
    } else {
      for (auto i = static_cast<std::size_t>(args.warmup); i + 1 < bench.stamps.size(); ++i) {
        std::chrono::duration<double, std::micro> interval = bench.stamps[i + 1] - bench.stamps[i];
        std::printf("%.3f\n", interval.count());
      }
      if (!args.handling.empty()) WriteMicroseconds(args.handling, bench.handling, args.warmup);
    }
  }
  gtk_widget_destroy(window);
  g_main_loop_unref(bench.loop);
  return code;
}
