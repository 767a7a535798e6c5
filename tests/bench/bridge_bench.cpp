// The cost of one bridge round inside the shell: a NativeStorageGet message
// parsed, routed, answered from the preferences and turned into its script,
// against the floor of parsing the same text once.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "bridge/dispatcher.h"
#include "platform/log/app_log.h"
#include "platform/paths.h"
#include "platform/prefs/preferences.h"
#include "platform/webview/web_view_object.h"

namespace {

using namespace merolin;

const std::string kMessage = R"({"method":"NativeStorageGet","id":12345,"key":"lesson.progress"})";

class CountingWebView final : public platform::WebViewObject {
 public:
  std::size_t bytes = 0;

 protected:
  void EvaluateJsImpl(std::string_view script) override { bytes += script.size(); }
  void LoadUrlImpl(const std::string&) override {}
};

void UseTemporaryDataDir() {
  static const bool configured = [] {
    auto dir =
        std::filesystem::temp_directory_path() / ("merolin-bench-" + std::to_string(getpid()));
    platform::PathOptions options;
    options.dataDir = dir;
    platform::Paths::Configure(options);
    return true;
  }();
  (void)configured;
}

void BM_ParseOnly(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(kMessage));
}
BENCHMARK(BM_ParseOnly);

// Debug lines are not written to stderr here: the figure is the bridge's own
// work, not the terminal's.
void BM_DispatchStorageGet(benchmark::State& state) {
  UseTemporaryDataDir();
  platform::AppLog::SetStderrLevel(platform::LogLevel::Warning);
  platform::Preferences::Instance().SetString("lesson.progress", "unit 3, step 14");
  CountingWebView webView;
  bridge::Dispatcher dispatcher;
  for (auto _ : state) dispatcher.Dispatch(&webView, kMessage);
  benchmark::DoNotOptimize(webView.bytes);
  platform::AppLog::SetStderrLevel(platform::LogLevel::Debug);
}
BENCHMARK(BM_DispatchStorageGet);

}  // namespace
