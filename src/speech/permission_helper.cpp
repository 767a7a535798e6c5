#include "speech/permission_helper.h"

#include <memory>

#include "framework/dependency_resolver.h"
#include "platform/audio/microphone.h"
#include "platform/log/app_log.h"
#include "services/microphone_permission.h"

namespace merolin::speech {

bool PermissionHelper::microphonePermission = false;

ravix::Task<bool> PermissionHelper::RequestMicrophontPermission() {
  const auto permission = ravix::DependencyResolver::Resolve<services::IMicrophonePermission>();
  if (!permission) {
    // The desktop has no permission of its own: a microphone is usable when
    // there is one.
    microphonePermission = platform::Microphone::Instance().HasDevice();
    co_return microphonePermission;
  }
  if (!permission->IsGranted()) {
    platform::AppLog::Info("Android尝试申请麦克风权限.");
    ravix::TaskCompletionSource<bool> answered;
    permission->Request([answered](bool granted) mutable { answered.TrySetResult(granted); });
    auto asked = answered.GetTask();
    co_await asked;
  }
  // What the request yielded may be stale by now (the user can change it in
  // the settings meanwhile): read it afresh.
  microphonePermission = permission->IsGranted();
  co_return microphonePermission;
}

}  // namespace merolin::speech
