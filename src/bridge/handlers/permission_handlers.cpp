/*
 * Reports the advertising identifier and the state of the microphone and push permissions, and
 * opens the system settings for them. The platform's part comes from services resolved anew for
 * each request, and a missing service is handled differently by each handler. The permission
 * handlers finish within the call; the identifier comes through a callback, so that handler runs
 * as a detached coroutine.
 */
#include "bridge/handlers/permission_handlers.h"

#include <stdexcept>
#include <string_view>
#include <utility>

#include "bridge/answers.h"
#include "bridge/handler.h"
#include "framework/async/task.h"
#include "framework/dependency_resolver.h"
#include "platform/log/app_log.h"
#include "platform/runtime/runtime_platform.h"
#include "platform/runtime/weak_ref.h"
#include "services/device_identifier.h"
#include "services/microphone_permission.h"
#include "services/open_setting.h"

namespace merolin::bridge {
namespace {

using platform::AppLog;
using ravix::DependencyResolver;

// The page names the permissions exactly so; any other spelling is not one.
constexpr std::string_view kMicrophone = "microphone";
constexpr std::string_view kPush = "push";

// Only the platforms that ask the user register a microphone permission; on
// the others there is nothing to report.
bool HasMicrophonePermission() {
  // A missing service throws instead of returning false, so the page gets no answer rather than a
  // wrong "not granted".
  const auto permission = DependencyResolver::Resolve<services::IMicrophonePermission>();
  if (!permission) {
    throw std::logic_error("HasMicrophonePermission is not implemented on " +
                           std::string(platform::ToString(platform::Application::platform())));
  }
  return permission->IsGranted();
}

// On success text is the identifier; on failure it is what the provider reported instead, which is
// logged but not sent to the page.
struct Identifier {
  bool succeeded = false;
  std::string text;
};

// msg is taken by value because the coroutine may still need its own state after the caller's
// string is gone.
ravix::Task<void> AnswerIdentifier(platform::WebViewObject* object, std::string msg) {
  // The provider may take its time; the page is looked up again then.
  const platform::WeakRef<platform::WebViewObject> page(object);
  const auto request = ParseRecord<NativeGetIDFAMethod>(msg);
  const auto provider = DependencyResolver::Resolve<services::IDeviceIdentifier>();
  if (!provider) throw std::runtime_error("no advertising-identifier provider is registered");
  // Turns the provider's callback into a task the coroutine can wait for. The callback captures
  // its own copy, not a reference into this frame.
  ravix::TaskCompletionSource<Identifier> reported;
  provider->GetDeviceIdentifier([reported](bool succeeded, const std::string& text) mutable {
    reported.TrySetResult(Identifier{succeeded, text});
  });
  auto pending = reported.GetTask();
  const Identifier identifier = co_await pending;
  auto* view = page.Get();
  if (identifier.succeeded) {
    AppLog::Info("android DeviceIdentifier success:" + identifier.text);
    if (view) view->EvaluateJS(answers::Text(request.method, request.id, identifier.text));
  } else {
    AppLog::Info("android DeviceIdentifier failed:" + identifier.text);
    // A failure is answered with an empty string, so the page's callback still runs and is not
    // left waiting.
    if (view) view->EvaluateJS(answers::EmptyText(request.method, request.id));
  }
}

}  // namespace

class NativeGetIDFAHandler final : public BaseHandler {
 public:
  void HandleAsync(platform::WebViewObject* object, const std::string& msg) override {
    AnswerIdentifier(object, msg).Detach("NativeGetIDFA");
  }
};
MEROLIN_BRIDGE_HANDLER(NativeGetIDFAHandler, "NativeGetIDFA");

// Reports only: it never asks the user.
class NativePermissionHandler final : public BaseHandler {
 public:
  void HandleAsync(platform::WebViewObject* object, const std::string& msg) override {
    const auto request = ParseRecord<NativePermissionMethod>(msg);
    bool granted = false;
    if (request.type == kMicrophone) {
      granted = HasMicrophonePermission();
    } else if (request.type == kPush) {
      const auto setting = DependencyResolver::Resolve<services::IOpenSetting>();
      // Without a settings service push counts as not granted and the page is told false, unlike
      // the microphone case above.
      granted = setting && setting->HasPushPermission();
    } else {
      // An unknown type, such as "Microphone" with a capital, gets no answer at all.
      return;
    }
    Answer(object, answers::Boolean(request.method, request.id, granted));
  }
};
MEROLIN_BRIDGE_HANDLER(NativePermissionHandler, "NativePermission");

class NativeOpenPermissionHandler final : public BaseHandler {
 public:
  void HandleAsync(platform::WebViewObject*, const std::string& msg) override {
    const auto request = ParseRecord<NativeOpenPermissionMethod>(msg);
    const auto setting = DependencyResolver::Resolve<services::IOpenSetting>();
    // Without the service there is no settings page to open, and the request ends silently.
    if (!setting) return;
    if (request.type == kMicrophone) {
      // The microphone has no setting type of its own here and goes to Other; push has one. Other
      // spellings open nothing.
      setting->Open(services::SettingType::Other);
    } else if (request.type == kPush) {
      setting->Open(services::SettingType::Push);
    }
  }
};
MEROLIN_BRIDGE_HANDLER(NativeOpenPermissionHandler, "NativeOpenPermission");

}  // namespace merolin::bridge
