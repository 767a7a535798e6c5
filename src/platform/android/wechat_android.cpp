/*
 * Bridges the app's WeChat services to static methods of Java helper classes: registration and the
 * installed check, login, and mini-program sharing. Login and share each own a callback object
 * whose proxy Java calls. Its handler posts events through PostWhileAlive with a weak pointer to
 * the service, copying any arguments first, while log messages go straight to the app log. A share
 * needs Init first, whereas a login creates its callback itself.
 */
#include "platform/android/wechat_android.h"

#include <exception>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/android/android_utils.h"
#include "platform/android/callback_support.h"
#include "platform/android/jni_call.h"
#include "platform/log/app_log.h"

namespace merolin::platform::android::wechat {
namespace {

using ContextObject = jni::Object<"android.content.Context">;

// Raises one login event on the main thread; what the front-end's handler
// throws there is logged under `where`, and the request stays unanswered.
void RaiseLogged(const char* where, const std::function<void()>& raise) {
  try {
    raise();
  } catch (const std::exception& error) {
    AppLog::Error(std::string(where) + error.what());
  }
}

}  // namespace

jni::Class& PlatformAndroidWeChatInit::Main() {
  // Looked up on first use and kept, so RegisterApp and IsWeChatInstalled can each be the first to
  // need it. A lookup that throws leaves main null, and the next call tries again.
  if (main == nullptr) main = &jni::FindClass("com.vantel.wechat.InitUtils");
  return *main;
}

void PlatformAndroidWeChatInit::RegisterApp(const std::string& appid,
                                            const std::string& /*universalLink*/) {
  jni::CallStatic<void>(Main(), "registerApp", ContextObject(AndroidUtils::Context()), appid);
}

bool PlatformAndroidWeChatInit::IsWeChatInstalled() {
  return jni::CallStatic<bool>(Main(), "checkInstalled");
}

// The handler holds a weak pointer, so a callback that Java keeps does not extend the service's
// life.
WxLoginCallback::WxLoginCallback(std::weak_ptr<PlatformAndroidWxLogin*> login)
    : proxy_("com.vantel.wechat.login.WXLoginCallback",
             [login = std::move(login)](std::string_view method,
                                        const std::vector<jni::Value>& args) -> jni::Value {
               if (method == "OnInitFail") {
                 PostWhileAlive(login, [](PlatformAndroidWxLogin& service) {
                   RaiseLogged("wechat login Android OnInitFail:  ",
                               [&] { service.OnInitFailEvent(); });
                 });
               } else if (method == "OnNotInstalled") {
                 PostWhileAlive(login, [](PlatformAndroidWxLogin& service) {
                   RaiseLogged("wechat login Android OnNotInstalled:  ",
                               [&] { service.OnNotInstalledEvent(); });
                 });
               } else if (method == "OnLogin") {
                 // The integer code travels as decimal text: -2 with an empty second argument
                 // raises OnLoginEvent("-2", "").
                 PostWhileAlive(login,
                                [errCode = std::to_string(IntArgument(args, 0)),
                                 code = TextArgument(args, 1)](PlatformAndroidWxLogin& service) {
                                  RaiseLogged("wechat login Android OnLogin:  ",
                                              [&] { service.OnLoginEvent(errCode, code); });
                                });
               } else if (method == "OnLog") {
                 // Logged at once on the calling thread and without consulting the weak pointer,
                 // so it does not depend on the service still existing.
                 AppLog::Info("OnWeChatSDK_Android:" + TextArgument(args, 0));
               }
               return {};
             }) {}

void PlatformAndroidWxLogin::WxLogin() {
  // The new callback replaces the previous login's before Java is called, and callback_ keeps it
  // after WxLogin returns, as the outcome may come later.
  callback_ = std::make_unique<WxLoginCallback>(alive_);
  jni::CallStatic<void>(jni::FindClass("com.vantel.wechat.login.LoginUtils"), "login",
                        callback_->proxy().As<"com.vantel.wechat.login.WXLoginCallback">());
}

// This PlatformAndroidShareImpl is the one in the wechat namespace, not the share-sheet class of
// the same name in the enclosing namespace.
WxShareCallback::WxShareCallback(std::weak_ptr<PlatformAndroidShareImpl*> platformAndroidShareImpl)
    : proxy_("com.vantel.wechat.share.ShareCallBack",
             [share = std::move(platformAndroidShareImpl)](
                 std::string_view method, const std::vector<jni::Value>& args) -> jni::Value {
               if (method == "OnShareEnd") {
                 PostWhileAlive(share, [packageName = TextArgument(args, 0)](
                                           PlatformAndroidShareImpl& service) {
                   // OnShareEnd is tested when the posted work runs, so a handler set or cleared
                   // after the report still counts.
                   if (service.OnShareEnd) service.OnShareEnd(packageName);
                 });
               } else if (method == "OnLog") {
                 AppLog::Info("OnShareWeChatSDK_Android:" + TextArgument(args, 0));
               }
               return {};
             }) {}

void PlatformAndroidShareImpl::Init() {
  main = &jni::FindClass("com.vantel.wechat.share.ShareUtils");
  callback_ = std::make_unique<WxShareCallback>(alive_);
  jni::CallStatic<void>(*main, "registerShareCallBack",
                        callback_->proxy().As<"com.vantel.wechat.share.ShareCallBack">());
}

void PlatformAndroidShareImpl::ShareMiniProgram(const std::string& url, const std::string& userName,
                                                const std::string& path, bool withShareTicket,
                                                std::int32_t type, const std::string& title,
                                                const std::string& desc,
                                                const std::string& resPath) {
  if (main == nullptr) throw std::logic_error("the WeChat share is used before its Init");
  // Gives the caller no result; the end of the share arrives through the callback that Init
  // registered.
  jni::CallStatic<void>(*main, "ShareMiniProgram", url, userName, path, withShareTicket, type,
                        title, desc, resPath);
}

}  // namespace merolin::platform::android::wechat
