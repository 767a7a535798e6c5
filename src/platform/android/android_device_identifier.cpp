#include "platform/android/android_device_identifier.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/android/android_utils.h"
#include "platform/android/jni_call.h"
#include "platform/android/jni_proxy.h"
#include "platform/runtime/main_thread.h"
#include "platform/runtime/main_thread_context.h"

namespace merolin::platform::android {
namespace {

// One request: touched on the main thread only. It holds its own getter, and
// the getter's handler holds it, until the first report breaks the cycle.
struct Request {
  services::IDeviceIdentifier::Done done;
  std::optional<jni::Proxy> getter;

  void Report(bool succeeded, const std::string& text) {
    MEROLIN_ASSERT_MAIN_THREAD();
    if (!done) return;
    auto finish = std::exchange(done, nullptr);
    getter.reset();
    finish(succeeded, text);
  }
};

std::string TextOf(const std::vector<jni::Value>& args) {
  if (args.empty()) return {};
  if (const auto* text = std::get_if<std::string>(&args[0])) return *text;
  return {};
}

// The getter's calls, on Android's thread: copied and posted, nothing more.
jni::ProxyHandler OAIDGetter(std::shared_ptr<Request> request) {
  return [request](std::string_view method, const std::vector<jni::Value>& args) -> jni::Value {
    bool succeeded = method == "onOAIDGetComplete";
    if (!succeeded && method != "onOAIDGetError") return {};
    MainThreadContext::Instance().Post(
        [request, succeeded, text = TextOf(args)] { request->Report(succeeded, text); });
    return {};
  };
}

}  // namespace

void OAIDUtils::GetDeviceIdentifier(Done done) {
  MEROLIN_ASSERT_MAIN_THREAD();
  auto request = std::make_shared<Request>();
  request->done = std::move(done);
  request->getter.emplace("com.vantel.oaid.IGetterInterface", OAIDGetter(request));
  try {
    auto& mediator = jni::FindClass("com.vantel.oaid.OAIDMediator");
    jni::CallStatic<void>(mediator, "getDeviceIdentifier",
                          jni::Object<"android.content.Context">(AndroidUtils::Context()),
                          request->getter->As<"com.vantel.oaid.IGetterInterface">());
  } catch (...) {
    // Reports posted before the failure find the request closed.
    request->done = nullptr;
    request->getter.reset();
    throw;
  }
}

}  // namespace merolin::platform::android
