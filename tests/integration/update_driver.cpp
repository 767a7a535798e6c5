// merolin-update-driver: runs the start-up content update once, as the shell
// would, so a script can kill it at any moment and check what it left behind.
//
//   merolin-update-driver --data-dir D --assets-dir A
//       runs UpdateTools::Launch() to its end: prints "update: started" when
//       it begins, then "update: ok <hash>" and exits 0, or
//       "update: failed <what>" and exits 1.
//       With --swap-pause STEP it prints "swap: STEP" once that step of
//       swapping new content in is done, and waits there for a minute.
//   merolin-update-driver --data-dir D --recover
//       only settles what a killed run left (as every start does first).
//   merolin-update-driver --serve DIR [--drip-bytes N --drip-ms M]
//       serves DIR/manifest.json as /manifest.json and every DIR/pkg-*.zip
//       under its own name, each read when asked for (so they can be swapped);
//       prints the base address on one line and runs until stdin closes.
//       With --drip-bytes, package bodies go out N bytes every M milliseconds.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "fakes/http_server.h"
#include "framework/loom.h"
#include "framework/main_loop_driver.h"
#include "platform/log/app_log.h"
#include "platform/paths.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/runtime_platform.h"
#include "update/config_text.h"
#include "update/content_swap.h"
#include "update/update_tools.h"
#include "webserver/platform_plugin.h"

namespace {

namespace fs = std::filesystem;
using merolin::testing::FakeHttpServer;
using merolin::testing::FakeResponse;
using merolin::testing::RecordedRequest;

constexpr const char* kUsage =
    "usage: merolin-update-driver --data-dir DIR --assets-dir DIR [--swap-pause STEP]\n"
    "       merolin-update-driver --data-dir DIR --recover\n"
    "       merolin-update-driver --serve DIR [--drip-bytes N --drip-ms M]\n";

std::optional<std::string> ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

FakeResponse FileResponse(const fs::path& file, std::size_t dripBytes, int dripMs) {
  FakeResponse response;
  auto body = ReadFile(file);
  if (!body) {
    response.status = 404;
    response.body = "no such file";
    return response;
  }
  response.body = std::move(*body);
  response.dripBytes = dripBytes;
  response.dripInterval = std::chrono::milliseconds(dripMs);
  return response;
}

int Serve(const fs::path& dir, std::size_t dripBytes, int dripMs) {
  FakeHttpServer server;
  server.Handle("/manifest.json", [dir](const RecordedRequest&) {
    auto response = FileResponse(dir / "manifest.json", 0, 0);
    response.headers.emplace_back("Content-Type", "application/json");
    return response;
  });
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    auto name = entry.path().filename().string();
    if (!name.starts_with("pkg-") || !name.ends_with(".zip")) continue;
    server.Handle("/" + name, [file = entry.path(), dripBytes, dripMs](const RecordedRequest&) {
      return FileResponse(file, dripBytes, dripMs);
    });
  }
  std::printf("%s\n", server.BaseUrl().c_str());
  std::fflush(stdout);
  char buffer[256];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  return 0;
}

int Update(const fs::path& dataDir, const fs::path& assetsDir, const std::string& swapPause) {
  using namespace merolin;
  platform::PathOptions paths;
  paths.dataDir = dataDir;
  paths.assetsDir = assetsDir;
  platform::Paths::Configure(paths);
  fs::create_directories(dataDir);
  // Only loopback servers are involved, whatever the machine's network says.
  platform::Application::SetReachabilityProvider(
      [] { return platform::NetworkReachability::ReachableViaLocalAreaNetwork; });

  platform::Runtime runtime;
  ravix::Loom::Install();
  runtime.CreateSceneObject("Main").AddComponent<ravix::MainLoopDriver>();

  if (!swapPause.empty()) {
    update::ContentSwap::SetStepHook([swapPause](const char* step) {
      if (step != swapPause) return;
      std::printf("swap: %s\n", step);
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::minutes(1));
    });
  }
  update::UpdateTools tools(webserver::PlatformPlugin::UnZip());
  std::printf("update: started\n");
  std::fflush(stdout);
  auto launch = tools.Launch();
  while (!launch.IsCompleted()) {
    runtime.Step();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (auto failure = launch.Exception()) {
    std::string what = "unknown error";
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      what = error.what();
    } catch (...) {
    }
    std::printf("update: failed %s\n", what.c_str());
    std::fflush(stdout);
    return 1;
  }
  const auto& config = update::GlobalSettings::config();
  if (!config) {
    std::printf("update: failed no configuration in force\n");
    std::fflush(stdout);
    return 1;
  }
  std::printf("update: ok %s\n", config->clientHash.c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<fs::path> dataDir, assetsDir, serveDir;
  std::size_t dripBytes = 0;
  int dripMs = 0;
  std::string swapPause;
  bool recover = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--recover") {
      recover = true;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "merolin-update-driver: %s needs a value\n%s", argv[i], kUsage);
      return 2;
    }
    const char* value = argv[++i];
    if (arg == "--data-dir") {
      dataDir = value;
    } else if (arg == "--assets-dir") {
      assetsDir = value;
    } else if (arg == "--serve") {
      serveDir = value;
    } else if (arg == "--drip-bytes") {
      dripBytes = static_cast<std::size_t>(std::strtoul(value, nullptr, 10));
    } else if (arg == "--drip-ms") {
      dripMs = std::atoi(value);
    } else if (arg == "--swap-pause") {
      swapPause = value;
    } else {
      std::fprintf(stderr, "merolin-update-driver: unknown argument '%s'\n%s", argv[i - 1], kUsage);
      return 2;
    }
  }
  if (serveDir) return Serve(*serveDir, dripBytes, dripMs);
  if (dataDir && recover) {
    merolin::update::ContentSwap(*dataDir).Recover();
    return 0;
  }
  if (!dataDir || !assetsDir) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  return Update(*dataDir, *assetsDir, swapPause);
}
