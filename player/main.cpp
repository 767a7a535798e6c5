// merolin-player: the shell's executable. Headless, the page is a console:
// each stdin line is a message the page posts or a control line, each
// evaluated script and each page load is one stdout line; logs go to stderr.

#include "app/main.h"

#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "framework/dependency_resolver.h"
#include "framework/loom.h"
#include "merolin/version.h"
#include "platform/audio/audio_output.h"
#include "platform/audio/microphone.h"
#include "platform/audio/null_output_device.h"
#include "platform/audio/sdl_audio_device.h"
#include "platform/audio/wav_capture_device.h"
#include "platform/data_directory_lock.h"
#include "platform/log/app_log.h"
#include "platform/net/http_engine.h"
#include "platform/paths.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/runtime_platform.h"
#include "platform/settings/settings.h"
#include "platform/system/url_opener.h"
#include "platform/webview/console_web_view.h"
#include "player/console_control.h"
#include "player/desktop_player.h"
#include "player/live_content.h"
#include "ui/startup/agree_privacy.h"
#include "webview/device_source.h"
#ifdef MEROLIN_WITH_JVM
#include "app/android/android_services.h"
#include "player/jvm_host.h"
#endif

namespace {

using merolin::platform::AppLog;

// The view spans a whole literal, so data() ends in the NUL that fprintf and fputs read up to. A
// view of only part of the text could not be printed this way.
constexpr std::string_view kUsage =
    "usage: merolin-player [options] [quorvel:LINK]\n"
    "  (default)           a window with the web view when a display is present,\n"
    "                      else headless\n"
    "  --headless          no window: the page is the console.\n"
    "                      stdin: a page message per line, or a control line\n"
    "                      :pause :resume :focus :blur :back :crash :retry\n"
    "                      :stopserver (the local server stops)\n"
    "                      :deeplink LINK :quit (end of input quits);\n"
    "                      stdout: each evaluated script, and \":load URL\" per load\n"
    "  --frames N          quit after N frames\n"
    "  --data-dir DIR      persistent data directory (default $XDG_DATA_HOME/merolin)\n"
    "  --assets-dir DIR    built-in files directory (default assets/ beside the binary)\n"
    "  --settings FILE     entries overriding the built-in settings.json\n"
    "  --platform NAME     run as Android, IPhonePlayer, OSXPlayer, OSXEditor,\n"
    "                      WindowsPlayer, WindowsEditor, LinuxPlayer or LinuxEditor\n"
    "  --audio-out FILE    record what plays into a WAV file instead of a sound card\n"
    "  --mic-in FILE       the microphone hears a WAV file (then silence)\n"
#ifdef MEROLIN_WITH_JVM
    "  --jvm-classpath DIR with --platform Android: headless, the Android services\n"
    "                      run on a Java VM over the app's classes (or stand-ins) in DIR\n"
#endif
    "  --content-url URL   the page comes live from URL (https, or http on 127.0.0.1,\n"
    "                      [::1] or localhost) instead of the installed package\n"
    "  --content-dir DIR   the local server serves DIR instead of the installed\n"
    "                      package; a change under DIR loads the page again\n"
    "  --log-level LEVEL   what stderr shows: debug, info (default), warning or error;\n"
    "                      the log file in the data directory keeps debug\n"
    "  --version           print the version\n";

// What the command line asked for. An empty optional means the option was not given, so main can
// tell that from a value and fall back to its default.
struct PlayerOptions {
  bool headless = false;
  std::optional<std::uint64_t> frames;
  merolin::platform::PathOptions paths;
  std::optional<std::filesystem::path> settings;
  std::optional<merolin::platform::RuntimePlatform> platform;
  // The last link given wins. Only a headless run reads it from here; a window run takes its links
  // from argv in RunDesktop.
  std::optional<std::string> deepLink;
  std::optional<std::filesystem::path> audioOut;
  std::optional<std::filesystem::path> micIn;
  // Present in a build without the Java layer too, so Parse can recognise the option and say why
  // it is refused.
  std::optional<std::filesystem::path> jvmClassPath;
  std::optional<merolin::platform::LogLevel> logLevel;
  std::optional<std::string> contentUrl;
  std::optional<std::filesystem::path> contentDir;
};

// Goes to stderr, as stdout carries the console page's own lines. The 2 is the same exit code
// Refuse gives.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "merolin-player: %s\n%s", message.c_str(), kUsage.data());
  return 2;
}

// Returns an exit code when the command line ends the run before it starts.
std::optional<int> Parse(int argc, char** argv, PlayerOptions& options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Takes the next argument and moves i past it, so the loop does not see it again as an option.
    // For "--frames 5" at i = 1 it returns argv[2] and leaves i at 2. At the end of argv it
    // returns nothing and i stays.
    auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string_view(argv[++i]);
    };
    // Options without a value are dealt with before value() is called below; after it they would
    // swallow the argument that follows them.
    if (arg == "--headless") {
      options.headless = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage.data(), stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("merolin-player %s\n", MEROLIN_VERSION);
      return 0;
    }
    if (arg.starts_with("quorvel:")) {
      options.deepLink = std::string(arg);
      continue;
    }
    // The value is taken before the name is known, so each branch below only has to test text. A
    // word without the leading dashes takes none and ends as an unknown argument.
    auto text = arg.starts_with("--") ? value() : std::nullopt;
    if (arg == "--frames") {
      std::uint64_t frames = 0;
      if (!text ||
          std::from_chars(text->data(), text->data() + text->size(), frames).ec != std::errc{}) {
        return UsageError("--frames needs a whole number");
      }
      options.frames = frames;
    } else if (arg == "--data-dir" || arg == "--assets-dir" || arg == "--settings" ||
               arg == "--audio-out" || arg == "--mic-in" || arg == "--jvm-classpath" ||
               arg == "--content-dir") {
      if (!text) return UsageError(std::string(arg) + " needs a path");
      std::filesystem::path path(*text);
      if (arg == "--data-dir") options.paths.dataDir = path;
      if (arg == "--assets-dir") options.paths.assetsDir = path;
      if (arg == "--settings") options.settings = path;
      if (arg == "--audio-out") options.audioOut = path;
      if (arg == "--mic-in") options.micIn = path;
      if (arg == "--jvm-classpath") options.jvmClassPath = path;
      if (arg == "--content-dir") options.contentDir = path;
    } else if (arg == "--content-url") {
      if (!text) return UsageError("--content-url needs an address");
      if (auto refused = merolin::player::RefuseContentUrl(*text)) {
        return UsageError("--content-url " + std::string(*text) + ": " + *refused);
      }
      options.contentUrl = std::string(*text);
    } else if (arg == "--log-level") {
      // A missing value and an unknown level both leave the optional empty, so one test covers the
      // two. The platform name below works the same way.
      options.logLevel = text ? merolin::platform::ParseLogLevel(*text) : std::nullopt;
      if (!options.logLevel) return UsageError("--log-level needs debug, info, warning or error");
    } else if (arg == "--platform") {
      options.platform = text ? merolin::platform::ParseRuntimePlatform(*text) : std::nullopt;
      if (!options.platform) return UsageError("--platform needs a platform name");
    } else {
      return UsageError("unknown argument '" + std::string(arg) + "'");
    }
  }
  // Rules between options wait until the loop is done, so the order they were typed in does not
  // matter.
  if (options.contentUrl && options.contentDir) {
    return UsageError("--content-url and --content-dir cannot both be given");
  }
  if (options.jvmClassPath) {
#ifdef MEROLIN_WITH_JVM
    // An empty optional differs from Android as well, so leaving out --platform is refused along
    // with naming another one.
    if (options.platform != merolin::platform::RuntimePlatform::Android) {
      return UsageError("--jvm-classpath needs --platform Android");
    }
    // The window binds the desktop's own dialogs and share sheet.
    options.headless = true;
#else
    return UsageError("this build has no Android layer: --jvm-classpath is not available");
#endif
  }
  return std::nullopt;
}

// Settings and a data directory the shell cannot use are refused before
// anything starts, naming the file, entry or directory: nothing after could
// work without them.
int Refuse(const std::string& reason) {
  // Unlike UsageError it leaves out the usage text: the command line was well formed, and what it
  // points to is the trouble.
  std::fprintf(stderr, "merolin-player: %s\n", reason.c_str());
  return 2;
}

// Loads the built-in settings with the user's file laid over them and installs the result. Needs
// Paths::Configure to have run, as the assets directory may come from the command line. Returns an
// exit code when the settings are refused, nothing when the start may go on.
std::optional<int> LoadSettings(const PlayerOptions& options) {
  using merolin::platform::Settings;
  try {
    auto settings = Settings::Load(
        merolin::platform::Paths::StreamingAssetsPath() / "settings.json", options.settings);
    // Read before the move below, which hands the settings away. An empty entry leaves the HTTP
    // engine's certificates as they were.
    if (!settings.caBundle.empty()) {
      merolin::platform::HttpEngine::Instance().SetCaBundle(settings.caBundle);
    }
    Settings::Install(std::move(settings));
  } catch (const merolin::platform::SettingsError& error) {
    return Refuse(error.what());
  }
  return std::nullopt;
}

// Whether this process may work in the data directory: it exists, no other
// process works in it, it takes files, and the log file opens in it.
struct DataDirectoryClaim {
  // Empty when the directory is this process's to use.
  std::optional<std::string> refusal;
  // Refused only because another process holds it.
  bool busy = false;
};

// The steps build on each other: the directory is made, then locked, then tried with a file, and
// only then does the log open in it. A process that loses the lock returns before the last two, so
// it writes neither a probe nor a log beside the one at work there.
DataDirectoryClaim ClaimDataDirectory() {
  namespace fs = std::filesystem;
  auto dir = merolin::platform::Paths::PersistentDataPath();
  auto refuse = [&](const std::string& why) {
    return DataDirectoryClaim{"the data directory " + dir.string() + " cannot be used: " + why};
  };
  std::error_code error;
  // A directory that already exists is no error here; only one that cannot be made is.
  fs::create_directories(dir, error);
  if (error) return refuse(error.message());
  try {
    // Held until the process ends: the system drops it then, however it ends.
    [[maybe_unused]] static auto* held = new merolin::platform::DataDirectoryLock(dir);
  } catch (const merolin::platform::DataDirectoryBusy& busy) {
    // Kept apart from the other failures because main may put this one off: it sets busy, and the
    // text is used as it comes, without the wording refuse adds.
    return {busy.what(), true};
  } catch (const std::exception& failure) {
    return refuse(failure.what());
  }
  // The process id keeps the name from meeting another process's probe.
  auto probe = dir / (".probe-" + std::to_string(::getpid()));
  // Making and removing a real file tests what permission bits alone may not show, such as a
  // read-only mount. Both must work, so nothing is left behind on success.
  if (!std::ofstream(probe) || !fs::remove(probe, error)) return refuse("it takes no files");
  try {
    AppLog::EnableFile(dir);
  } catch (const std::exception& failure) {
    return refuse(failure.what());
  }
  return {};
}

// Running as a phone platform on the desktop: this machine's facts on a
// phone's display, as there is no phone to ask.
class EmulatedPhone final : public merolin::webview::IDeviceSource {
 public:
  merolin::platform::DeviceFacts Facts() override {
    // Only the four sizes are replaced; every other fact stays the desktop's.
    auto facts = desktop_.Facts();
    facts.systemWidth = facts.screenWidth = kMetrics.widthPixels;
    facts.systemHeight = facts.screenHeight = kMetrics.heightPixels;
    return facts;
  }
  merolin::webview::DisplayMetrics GetDisplayMetrics() override { return kMetrics; }
  std::string GetUserAgent() override { return {}; }
  std::string ChannelId() override { return "desktop"; }

 private:
  // The start-up log line in main spells out the same 1080x2400 and 400, so a change here needs
  // one there.
  static constexpr merolin::webview::DisplayMetrics kMetrics{1080, 2400, 400, 400};
  merolin::webview::DesktopDeviceSource desktop_;
};

// The sound card, or the file asked for; the engine's null device keeps
// time when no card opens. Opened at start, so the log names the output
// once, but beside the start-up rather than before it.
void SetUpAudio(const PlayerOptions& options) {
  using namespace merolin::platform;
  // Holds one device, the file or the sound card, so a run asked to record into a file does not
  // open the card as well.
  std::vector<std::unique_ptr<AudioOutputDevice>> outputs;
  if (options.audioOut) {
    outputs.push_back(std::make_unique<WavFileOutputDevice>(*options.audioOut));
  } else {
    outputs.push_back(std::make_unique<SdlOutputDevice>());
  }
  // The devices go in before the open, which runs in the background and must find them there.
  AudioOutput::Instance().UseDevices(std::move(outputs));
  AudioOutput::Instance().OpenInBackground();
  // Chosen apart from the output: a run can hear a WAV file and still play through the sound card.
  if (options.micIn) {
    Microphone::Instance().SetDevice(std::make_unique<WavFileCaptureDevice>(*options.micIn));
  } else {
    Microphone::Instance().SetDevice(std::make_unique<SdlCaptureDevice>());
  }
}

}  // namespace

// Runs the start in an order later steps rely on: the options, then the paths, the claim on the
// data directory, the settings and the audio, and only then the runtime and its services. Each
// refusal up to there returns before a runtime exists, so there is nothing to wind down. After
// that the window or the console drives the frames, and both paths meet again at the end to stop
// the audio and return the exit code.
int main(int argc, char** argv) {
  PlayerOptions options;
  if (auto exit = Parse(argc, argv, options)) return *exit;
  // Set ahead of the steps below, so that what they log already follows it.
  if (options.logLevel) AppLog::SetStderrLevel(*options.logLevel);
  if (options.contentDir) {
    // The server's root as one plain path, whatever way it was written.
    std::error_code error;
    // A relative path or a symlink is resolved here once, so the server and the change watcher are
    // given the same directory. When this fails the error stops the test below before is_directory
    // is asked; when it succeeds on a plain file, the message has no system reason to add.
    auto directory = std::filesystem::canonical(*options.contentDir, error);
    if (error || !std::filesystem::is_directory(directory)) {
      return Refuse("the content directory " + options.contentDir->string() +
                    " is not a directory" + (error ? ": " + error.message() : ""));
    }
    options.contentDir = directory;
  }

  using merolin::platform::Paths;
  // Comes before the claim and the settings, which both ask Paths where to look.
  Paths::Configure(options.paths);
  // Tested once and used throughout: it picks the window or the console, how addresses open, and
  // what a stopped start-up does.
  bool desktop = !options.headless && merolin::player::DisplayAvailable();
  // Lives until main returns, as a refusal that is put off here is looked at again through
  // `claimed`.
  auto claim = ClaimDataDirectory();
  // A window may yet hand its command line to the player that holds the
  // directory; only once it knows it is the first is it refused.
  if (claim.refusal && !(desktop && claim.busy)) return Refuse(*claim.refusal);
  if (options.platform) merolin::platform::Application::SetPlatform(*options.platform);
  if (auto refused = LoadSettings(options)) return *refused;
  SetUpAudio(options);
#ifdef MEROLIN_WITH_JVM
  if (options.jvmClassPath) {
    try {
      merolin::player::StartJvm(*options.jvmClassPath);
    } catch (const std::exception& failure) {
      return Refuse(failure.what());
    }
  }
#endif

  merolin::platform::RuntimeOptions runtimeOptions;
  // Left empty when --frames was not given.
  runtimeOptions.maxFrames = options.frames;
  runtimeOptions.handleSignals = true;
  merolin::platform::Runtime runtime(runtimeOptions);
  ravix::Loom::Install();
  merolin::ui::AgreePrivacyService::Init();
  bool androidServices = false;
#ifdef MEROLIN_WITH_JVM
  androidServices = options.jvmClassPath && merolin::app::android::InitWhenAndroid();
#endif
  if (androidServices) {
    AppLog::Info("the Android services run on the Java VM over " + options.jvmClassPath->string());
  } else if (options.platform == merolin::platform::RuntimePlatform::Android ||
             options.platform == merolin::platform::RuntimePlatform::IPhonePlayer) {
    AppLog::Info("no phone here: a 1080x2400 display at 400 dpi stands in for it");
    // Registered before the scene is built, so the device source is in place by the time Main
    // exists.
    ravix::DependencyResolver::Register<merolin::webview::IDeviceSource>(
        std::make_shared<EmulatedPhone>());
  }

  // Without a window nobody could see what an opened address shows.
  merolin::platform::UrlOpener::SetMode(desktop ? merolin::platform::UrlOpener::Mode::Desktop
                                                : merolin::platform::UrlOpener::Mode::Headless);
  // Builds the scene around whichever web view factory it is given, so window and console share
  // it. It captures the runtime and options by reference, which is sound because both outlive the
  // run. RunDesktop calls it only after opening the window, so a player that merely hands over its
  // command line builds no scene.
  auto addMain = [&runtime, &options,
                  desktop](merolin::webview::SampleWebView::WebViewFactory factory) {
    auto& canvas = runtime.CreateSceneObject("UICanvas");
    auto& main =
        runtime.CreateSceneObject("Main").AddComponent<merolin::app::Main>(std::move(factory));
    main.uiCanvas = &canvas;
    main.liveContentUrl = options.contentUrl.value_or("");
    if (options.contentDir) {
      main.contentDirectory = *options.contentDir;
      // Created after Main, as it keeps a reference to it for reloading.
      runtime.CreateSceneObject("ContentWatch")
          .AddComponent<merolin::player::ContentDirectoryReload>(main, *options.contentDir);
    }
    // The window keeps its loading screen up with the reason on it; a
    // console run has nobody to show it to and ends with the reason logged.
    if (!desktop) main.onStartUpStopped = [&runtime](const std::string&) { runtime.Quit(1); };
  };
  // With a window, RunDesktop finds the link in the same argv; queued here too, it would be opened
  // twice.
  if (options.deepLink && !desktop) {
    // A link the app is launched with arrives before there is a page to take it.
    runtime.RunNextFrame(
        [link = *options.deepLink] { merolin::platform::Application::ActivateDeepLink(link); });
  }

  // Said only when the console was not asked for, so a user who expected a window learns why there
  // is none.
  if (!options.headless && !desktop) AppLog::Info("no display: running headless");
  AppLog::Info(std::string("merolin-player ") + MEROLIN_VERSION +
               (desktop ? " in a window as " : " headless as ") +
               std::string(ToString(merolin::platform::Application::platform())) + ", data in " +
               Paths::PersistentDataPath().string());
  if (options.contentUrl) AppLog::Info("content: live from " + *options.contentUrl);
  if (options.contentDir) AppLog::Info("content: directory " + options.contentDir->string());
  int code = 0;
  if (desktop) {
    // Called once this process turns out to be the first instance. If a headless player holds the
    // directory, no window opens: the 2 from Refuse becomes the application's status, and
    // RunDesktop returns it.
    auto claimed = [&claim]() -> std::optional<int> {
      if (claim.refusal) return Refuse(*claim.refusal);
      return std::nullopt;
    };
    // A refused claim also means no early start of the web engine's processes, as this player may
    // only be handing its command line over.
    code = merolin::player::RunDesktop(runtime, addMain, claimed, !claim.refusal, argc, argv);
  } else {
    // Made before the scene, because the factory below needs it to attach to. Until that factory
    // has run, the console holds the messages it reads.
    auto& console =
        runtime.CreateSceneObject("Console").AddComponent<merolin::player::ConsoleControl>();
    addMain(
        [&console](merolin::platform::SceneObject& holder) -> merolin::platform::WebViewObject& {
          auto& webView = holder.AddComponent<merolin::platform::ConsoleWebView>();
          console.Attach(webView);
          return webView;
        });
    code = runtime.Run();
  }
  // Both paths end here, with the runtime still alive: the audio stops first, and the runtime goes
  // when main returns.
  merolin::platform::Microphone::Instance().StopRecording();
  merolin::platform::AudioOutput::Instance().Close();
  AppLog::Info("merolin-player stopped after " + std::to_string(runtime.frameCount()) +
               " frames, exit code " + std::to_string(code));
  return code;
}
