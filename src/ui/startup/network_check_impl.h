#pragma once

#include "framework/async/task.h"
#include "platform/ui/ui_layout.h"
#include "ui/startup/network_check.h"

namespace merolin::ui {

// Pings when the system reports a network, and otherwise, or when the ping
// fails, shows the "NetworkCheck" retry screen: each press of its
// "retryButton" pings again until both the ping and the system agree. Broken
// settings are not a bad network: their SettingsError ends Check. Main
// thread only.
class NetworkCheckImpl final : public INetworkCheck {
 public:
  ravix::Task<bool> Check(platform::SceneObject* rootCanvas, ILoading* loading) override;
  // Destroys the retry screen, if one was shown.
  void Dispose() override;

  // A HEAD request to the ping address of the settings: true exactly when it
  // was answered with 200. A failure is logged and yields false.
  ravix::Task<bool> Ping();

  // The retry screen; null while none is shown.
  platform::UiLayout* layout() const { return gameObject; }

 private:
  ravix::Task<bool> CheckWithUI(platform::SceneObject* rootCanvas);
  ravix::Task<void> Retry(ravix::TaskCompletionSource<bool> usable);

  platform::UiLayout* gameObject = nullptr;
};

}  // namespace merolin::ui
