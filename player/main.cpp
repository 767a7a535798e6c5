// merolin-player: the shell's executable. For now it runs headless only: the
// frame loop, the framework's timers and update loops and the bridge behind a
// console web view (one page message per stdin line, one evaluated script per
// stdout line), until it is told to stop (--frames, Ctrl-C, SIGTERM).

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/dispatcher.h"
#include "framework/loom.h"
#include "framework/main_loop_driver.h"
#include "merolin/version.h"
#include "platform/log/app_log.h"
#include "platform/paths.h"
#include "platform/runtime/runtime.h"
#include "platform/system/url_opener.h"
#include "platform/webview/console_web_view.h"

namespace {

using merolin::platform::AppLog;

constexpr std::string_view kUsage =
    "usage: merolin-player [--headless] [--frames N] [--data-dir DIR] [--assets-dir DIR]\n"
    "  --headless        no window: each stdin line is a page message, each\n"
    "                    evaluated script is one stdout line (the only mode yet)\n"
    "  --frames N        quit after N frames\n"
    "  --data-dir DIR    persistent data directory (default $XDG_DATA_HOME/merolin)\n"
    "  --assets-dir DIR  built-in files directory (default assets/ beside the binary)\n"
    "  --version         print the version\n";

struct PlayerOptions {
  std::optional<std::uint64_t> frames;
  merolin::platform::PathOptions paths;
};

// Returns an exit code when the command line ends the run before it starts.
std::optional<int> Parse(int argc, char** argv, PlayerOptions& options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string_view(argv[++i]);
    };
    if (arg == "--headless") continue;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage.data(), stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("merolin-player %s\n", MEROLIN_VERSION);
      return 0;
    }
    if (arg == "--frames") {
      auto text = value();
      std::uint64_t frames = 0;
      if (!text ||
          std::from_chars(text->data(), text->data() + text->size(), frames).ec != std::errc{}) {
        std::fprintf(stderr, "merolin-player: --frames needs a whole number\n%s", kUsage.data());
        return 2;
      }
      options.frames = frames;
      continue;
    }
    if (arg == "--data-dir" || arg == "--assets-dir") {
      auto text = value();
      if (!text) {
        std::fprintf(stderr, "merolin-player: %s needs a directory\n%s", argv[i], kUsage.data());
        return 2;
      }
      (arg == "--data-dir" ? options.paths.dataDir : options.paths.assetsDir) =
          std::filesystem::path(*text);
      continue;
    }
    std::fprintf(stderr, "merolin-player: unknown argument '%s'\n%s", argv[i], kUsage.data());
    return 2;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  PlayerOptions options;
  if (auto exit = Parse(argc, argv, options)) return *exit;

  using merolin::platform::Paths;
  Paths::Configure(options.paths);
  try {
    AppLog::EnableFile(Paths::PersistentDataPath());
  } catch (const std::exception& error) {
    AppLog::Warning(std::string("no log file: ") + error.what());
  }

  merolin::platform::RuntimeOptions runtimeOptions;
  runtimeOptions.maxFrames = options.frames;
  runtimeOptions.handleSignals = true;
  merolin::platform::Runtime runtime(runtimeOptions);
  ravix::Loom::Install();
  runtime.CreateSceneObject("Main").AddComponent<ravix::MainLoopDriver>();

  merolin::platform::UrlOpener::SetMode(merolin::platform::UrlOpener::Mode::Headless);
  merolin::bridge::Dispatcher dispatcher;
  auto& webView =
      runtime.CreateSceneObject("WebViewObject").AddComponent<merolin::platform::ConsoleWebView>();
  webView.Init({.message = [&](const std::string& msg) { dispatcher.Dispatch(&webView, msg); }});

  AppLog::Info(std::string("merolin-player ") + MEROLIN_VERSION + " headless at " +
               std::to_string(runtime.targetFrameRate()) + " fps, data in " +
               Paths::PersistentDataPath().string());
  int code = runtime.Run();
  AppLog::Info("merolin-player stopped after " + std::to_string(runtime.frameCount()) +
               " frames, exit code " + std::to_string(code));
  return code;
}
