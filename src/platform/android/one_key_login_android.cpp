/*
 * Runs a one-tap login through a Java SDK object and turns its answers into the service's events.
 * The constructor creates that object; GetToken first passes it the context and a fresh callback,
 * then starts the login. The callback's proxy copies the arguments of an answer, and
 * PostWhileAlive takes the resulting work together with a weak pointer to the service's alive_
 * cell.
 */
#include "platform/android/one_key_login_android.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/android/android_utils.h"
#include "platform/android/callback_support.h"
#include "platform/android/jni_call.h"
#include "platform/log/app_log.h"

namespace merolin::platform::android {
namespace {

constexpr char kApiClass[] = "com.umeng.OneKeyLoginAPI";
constexpr char kCallbackInterface[] = "com.umeng.callback.NexoUmengOneKeyLoadCallBack";

jni::Class& ApiClass() { return jni::FindClass(kApiClass); }

}  // namespace

AndroidOneKeyLoginService::AndroidOneKeyLoginService()
    : alive_(std::make_shared<AndroidOneKeyLoginService*>(this)) {
  // A failure here is logged and leaves oneKeyLoginImpl empty, so construction still succeeds and
  // CanLogin and GetToken throw later.
  try {
    oneKeyLoginImpl = jni::New(ApiClass());
  } catch (const std::exception& error) {
    AppLog::Exception(error);
  }
}

// alive_ is declared last and so released first, before classBack and the Java reference go.
AndroidOneKeyLoginService::~AndroidOneKeyLoginService() = default;

bool AndroidOneKeyLoginService::CanLogin() {
  if (!oneKeyLoginImpl) throw std::runtime_error("需要先正确初始化Java对象.");
  return jni::Call<bool>(ApiClass(), oneKeyLoginImpl.get(), "canlogin");
}

void AndroidOneKeyLoginService::GetToken() {
  if (oneKeyLoginImpl) {
    classBack = std::make_unique<AndroidJavaCallBack>(*this);
    // The warm-up comes first because it is the call that hands over the callback; oneKeyLogin
    // takes no arguments.
    jni::Call<void>(ApiClass(), oneKeyLoginImpl.get(), "warmUpOneKeyLogin",
                    jni::Object<"android.content.Context">(AndroidUtils::Context()),
                    classBack->proxy().As<"com.umeng.callback.NexoUmengOneKeyLoadCallBack">());
  } else {
    // Without the Java object this branch logs, and the check below then throws.
    AppLog::Error("Java对象初始化错误.");
  }
  if (!oneKeyLoginImpl) throw std::runtime_error("需要先正确初始化Java对象.");
  jni::Call<void>(ApiClass(), oneKeyLoginImpl.get(), "oneKeyLogin");
}

AndroidOneKeyLoginService::AndroidJavaCallBack::AndroidJavaCallBack(
    AndroidOneKeyLoginService& service)
    : proxy_(kCallbackInterface,
             [obj = std::weak_ptr<AndroidOneKeyLoginService*>(service.alive_)](
                 std::string_view method, const std::vector<jni::Value>& args) -> jni::Value {
               // Runs on the SDK's thread: copy, then raise on the main thread.
               std::function<void(AndroidOneKeyLoginService&)> raise;
               if (method == "onTokenSuccess") {
                 raise = [token = TextArgument(args, 0)](AndroidOneKeyLoginService& s) {
                   if (s.onTokenSuccess) s.onTokenSuccess(token);
                 };
               } else if (method == "onTokenFailed") {
                 raise = [code = IntArgument(args, 0),
                          reason = TextArgument(args, 1)](AndroidOneKeyLoginService& s) {
                   if (s.onTokenFailed) s.onTokenFailed(code, reason);
                 };
               } else if (method == "onOtherMethod") {
                 raise = [code = IntArgument(args, 0)](AndroidOneKeyLoginService& s) {
                   if (s.onOtherMethod) s.onOtherMethod(code);
                 };
               } else {
                 // Other method names post nothing, and Java gets an empty value.
                 return {};
               }
               PostWhileAlive(obj, std::move(raise));
               return {};
             }) {}

}  // namespace merolin::platform::android
