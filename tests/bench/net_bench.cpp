// Throughput of the scheduler against the curl command line on the same
// loopback file, and the cost of its per-frame update under load. Prints
// figures and ratios; it passes or fails nothing.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/http_server.h"
#include "framework/loom.h"
#include "framework/player_main_loop.h"
#include "net/web_request_manager.h"
#include "platform/log/app_log.h"
#include "platform/runtime/runtime.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using merolin::testing::FakeHttpServer;
using merolin::testing::FakeResponse;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

double CurlSeconds(const std::string& url, const fs::path& out) {
  auto start = Clock::now();
  pid_t child = fork();
  if (child == 0) {
    execlp("curl", "curl", "-s", "-o", out.c_str(), url.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return Seconds(start);
}

double SchedulerSeconds(merolin::platform::Runtime& runtime, const std::string& url,
                        const fs::path& dir, const std::string& name) {
  auto param = std::make_shared<ravix::WebRequestExParam>();
  param->DownloadDir = dir.string() + "/";
  param->FileName = name;
  auto start = Clock::now();
  auto option = ravix::WebRequestManager::instance().Load(url, ravix::WebRequestType::file, param);
  while (!option->IsCompleted()) {
    runtime.Step();
    ravix::PlayerMainLoop::Update();
  }
  if (option->GetError()) {
    std::printf("scheduler download failed: %s\n", option->GetError()->c_str());
    return -1;
  }
  return Seconds(start);
}

}  // namespace

int main() {
  merolin::platform::AppLog::SetStderrLevel(merolin::platform::LogLevel::Warning);
  merolin::platform::Runtime runtime;
  ravix::Loom::Install();

  auto dir = fs::temp_directory_path() / ("merolin-net-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  FakeHttpServer server;
  {
    std::ofstream file(dir / "big.bin", std::ios::binary);
    std::vector<char> block(1 << 20, 'm');
    for (int i = 0; i < 200; ++i)
      file.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  server.ServeFile("/big.bin", dir / "big.bin");
  const double megabytes = 200.0;

  // Alternating runs, best of three each: the figures are compared in one run.
  double curlBest = 1e9, unpacedBest = 1e9;
  for (int round = 0; round < 3; ++round) {
    double curl = CurlSeconds(server.Url("/big.bin"), dir / "curl.bin");
    if (curl > 0) curlBest = std::min(curlBest, curl);
    double unpaced = SchedulerSeconds(runtime, server.Url("/big.bin"), dir, "unpaced.bin");
    if (unpaced > 0) unpacedBest = std::min(unpacedBest, unpaced);
  }
  std::printf("200 MB download, curl -o:                 %8.1f MB/s\n", megabytes / curlBest);
  std::printf("200 MB download, scheduler (frames back to back): %6.1f MB/s  ratio %.2f x curl\n",
              megabytes / unpacedBest, curlBest / unpacedBest);

  // A thousand small text loads; the per-frame update is timed on its own.
  for (int i = 0; i < 1000; ++i) {
    FakeResponse response;
    response.body = "item " + std::to_string(i);
    server.Script("/small" + std::to_string(i), response);
  }
  std::vector<std::shared_ptr<ravix::WebAsyncOption>> options;
  auto start = Clock::now();
  for (int i = 0; i < 1000; ++i) {
    options.push_back(ravix::WebRequestManager::instance().Load(
        server.Url("/small" + std::to_string(i)), ravix::WebRequestType::text));
  }
  double updateSeconds = 0;
  double worstUpdate = 0;
  long frames = 0;
  auto pending = [&] {
    for (auto& option : options) {
      if (!option->IsCompleted()) return true;
    }
    return false;
  };
  while (pending()) {
    auto frameStart = Clock::now();
    ravix::PlayerMainLoop::Update();
    double spent = Seconds(frameStart);
    updateSeconds += spent;
    worstUpdate = std::max(worstUpdate, spent);
    ++frames;
    runtime.Step();
  }
  double total = Seconds(start);
  std::printf("1000 small text loads: %.0f loads/s over %ld frames\n", 1000 / total, frames);
  std::printf(
      "per-frame framework update with up to 10 transfers running: mean %.3f ms, worst %.3f ms\n",
      updateSeconds / static_cast<double>(frames) * 1e3, worstUpdate * 1e3);
  fs::remove_all(dir);
  return 0;
}
