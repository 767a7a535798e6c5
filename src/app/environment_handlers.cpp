/*
 * Handles a page's request to move the app to another server environment. The message is parsed
 * and its environment name checked, then ApplyConfig loads two built-in files, merges them and
 * saves the result as the persistent configuration. The app quits once that save has returned. Any
 * failure on the way throws, which skips the remaining steps, including the quit.
 */
#include "app/environment_handlers.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <variant>
#include <vector>

#include "bridge/handler.h"
#include "net/web_request_manager.h"
#include "platform/log/app_log.h"
#include "platform/paths.h"
#include "platform/runtime/runtime.h"
#include "platform/text.h"
#include "update/assets_path_utils.h"
#include "update/config_text.h"

namespace merolin::bridge {
namespace {

using platform::AppLog;
using update::ConfigText;

// The accepted names in lower case, since the request is lowered and trimmed before the lookup: "
// QA " matches "qa". An accepted name also becomes part of a file name, so "qa" loads
// config_qa.txt.
constexpr std::array<std::string_view, 4> kEnvironments = {"qa", "sim", "dev", "online"};
constexpr const char* kConfigFile = "config.txt";

// A built-in file, or nothing when it is missing.
ravix::Task<std::optional<std::string>> LoadBuiltIn(std::string name) {
  // A missing built-in file stays missing: no retries.
  auto once = std::make_shared<ravix::WebRequestExParam>();
  once->retryTime = 0;
  auto option = ravix::WebRequestManager::instance().Load(
      update::AssetsPathUtils::GetWWWStreamingPath(name), ravix::WebRequestType::bytes, once);
  co_await *option;
  if (option->GetError()) co_return std::nullopt;
  // get_if yields null when the result holds something other than bytes, and that counts as a
  // missing file too.
  const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&option->GetResult());
  if (!bytes) co_return std::nullopt;
  co_return std::string(bytes->begin(), bytes->end());
}

}  // namespace

void NativeSetEnvHandler::HandleAsync(platform::WebViewObject*, const std::string& msg) {
  // Switch takes the message by value, so the coroutine owns its copy and may outlive the caller's
  // string.
  Switch(msg).Detach("NativeSetEnv");
}
MEROLIN_BRIDGE_HANDLER(NativeSetEnvHandler, "NativeSetEnv");

ravix::Task<void> NativeSetEnvHandler::Switch(std::string msg) {
  const auto request = ParseRecord<NativeSetEnvMethod>(msg);
  const std::string env(platform::text::Trim(platform::text::ToLowerAscii(request.env)));
  if (std::find(kEnvironments.begin(), kEnvironments.end(), env) == kEnvironments.end()) {
    throw std::invalid_argument("非法的环境设置" + request.env);
  }
  auto apply = ApplyConfig(env);
  co_await apply;
  // The configuration in force stays until the next start reads the new one.
  platform::Runtime::Current().Quit(0);
}

ravix::Task<void> NativeSetEnvHandler::ApplyConfig(std::string env) {
  auto loadBuiltIn = LoadBuiltIn(kConfigFile);
  const auto builtInText = co_await loadBuiltIn;
  std::optional<ConfigText> builtIn;
  if (builtInText) builtIn = ConfigText::Read(*builtInText);

  auto loadEnvironment = LoadBuiltIn("config_" + env + ".txt");
  const auto environmentText = co_await loadEnvironment;
  if (!environmentText) throw std::runtime_error("非常规渠道下载的包，不包含全部配置." + env);
  auto config = ParseRecord<ConfigText>(*environmentText);
  // Checked after the environment's own file, so when both are missing the error names the
  // environment. Both checks stand before the save, which leaves the persistent file untouched on
  // failure.
  if (!builtIn) throw std::runtime_error("Config.txt加载错误.");
  // Everything but the build number comes from the environment's file: with 12 built in and 7 in
  // that file, 12 is saved.
  config.buildNum = builtIn->buildNum;

  const auto persistent = platform::Paths::PersistentDataPath();
  const std::string json = config.ToJson();
  AppLog::Info("file:" + (persistent / kConfigFile).string() + " text:" + json);
  // Replaced whole: a process killed while writing leaves the old file, and
  // the start-up never finds the configuration missing.
  config.Save(persistent, kConfigFile);
}

}  // namespace merolin::bridge
