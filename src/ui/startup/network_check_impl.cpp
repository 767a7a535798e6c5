#include "ui/startup/network_check_impl.h"

#include <fmt/format.h>

#include <exception>
#include <memory>
#include <string_view>

#include "net/web_request_manager.h"
#include "platform/log/app_log.h"
#include "platform/runtime/runtime_platform.h"
#include "platform/settings/settings.h"
#include "ui/startup/startup_layout.h"

namespace merolin::ui {
namespace {

using platform::Application;
using platform::NetworkReachability;

std::string_view NameOf(NetworkReachability state) {
  switch (state) {
    case NetworkReachability::NotReachable:
      return "NotReachable";
    case NetworkReachability::ReachableViaCarrierDataNetwork:
      return "ReachableViaCarrierDataNetwork";
    case NetworkReachability::ReachableViaLocalAreaNetwork:
      return "ReachableViaLocalAreaNetwork";
  }
  return "NotReachable";
}

bool Reachable() {
  return Application::internetReachability() != NetworkReachability::NotReachable;
}

}  // namespace

ravix::Task<bool> NetworkCheckImpl::Check(platform::SceneObject* rootCanvas, ILoading* loading) {
  if (Reachable()) {
    auto ping = Ping();
    if (co_await ping) co_return true;
  }
  loading->QHide();
  auto screen = CheckWithUI(rootCanvas);
  co_return co_await screen;
}

ravix::Task<bool> NetworkCheckImpl::CheckWithUI(platform::SceneObject* rootCanvas) {
  auto& layout = LoadStartupLayout("NetworkCheck", rootCanvas);
  auto& retryButton = Require(layout, layout.FindButton("retryButton"), "retryButton");
  gameObject = &layout;
  ravix::TaskCompletionSource<bool> usable;
  // The check is a service of the process, and Dispose takes the button away.
  retryButton.AddPressListener([this, usable] { Retry(usable).Detach("network check retry"); });
  auto done = usable.GetTask();
  co_return co_await done;
}

ravix::Task<void> NetworkCheckImpl::Retry(ravix::TaskCompletionSource<bool> usable) {
  try {
    auto ping = Ping();
    bool pingResult = co_await ping;
    auto state = Application::internetReachability();
    if (pingResult && state != NetworkReachability::NotReachable) {
      usable.TrySetResult(true);
      co_return;
    }
    platform::AppLog::Error(
        fmt::format("网络状态:{0} pingResult:{1}", NameOf(state), pingResult ? "True" : "False"));
  } catch (...) {
    // Broken settings, say: no press mends them, and the start-up has to hear of it.
    usable.TrySetException(std::current_exception());
  }
}

void NetworkCheckImpl::Dispose() {
  if (!gameObject) return;
  gameObject->Destroy();
  gameObject = nullptr;
}

ravix::Task<bool> NetworkCheckImpl::Ping() {
  const std::string url = platform::Settings::Current().pingUrl;
  auto exParam = std::make_shared<ravix::WebRequestExParam>();
  exParam->Method = "HEAD";
  // A dead address has to fail now: the retry screen is the retry, and the
  // scheduler's own retries would keep a ping without connection waiting
  // for good.
  exParam->retryTime = 0;
  auto option =
      ravix::WebRequestManager::instance().Load(url, ravix::WebRequestType::text, exParam);
  co_await *option;
  std::int32_t status = option->Request()->ResponseCode;
  if (status == 200) co_return true;
  platform::AppLog::Warning("ping " + url + " failed with status " + std::to_string(status) + ": " +
                            option->GetError().value_or("no error reported"));
  co_return false;
}

}  // namespace merolin::ui
