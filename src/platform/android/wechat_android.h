#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/android/jni_env.h"
#include "platform/android/jni_proxy.h"
#include "services/wechat.h"

namespace merolin::platform::android::wechat {

// Registration (with the running activity, AndroidUtils::Context()) and the
// installed check through the app's WeChat helper class. The universal link
// matters only on iOS.
class PlatformAndroidWeChatInit : public services::IWeChatInit {
 public:
  void RegisterApp(const std::string& appid, const std::string& universalLink) override;
  bool IsWeChatInstalled() override;

 private:
  jni::Class& Main();

  jni::Class* main = nullptr;
};

class PlatformAndroidWxLogin;

// The login outcome, arriving on Android's thread, raised as the service's
// event on the main thread.
class WxLoginCallback {
 public:
  explicit WxLoginCallback(std::weak_ptr<PlatformAndroidWxLogin*> login);

  const jni::Proxy& proxy() const { return proxy_; }

 private:
  jni::Proxy proxy_;
};

class PlatformAndroidWxLogin : public services::IWXLogin {
 public:
  PlatformAndroidWxLogin() : alive_(std::make_shared<PlatformAndroidWxLogin*>(this)) {}

  void WxLogin() override;

 private:
  // The latest login's; Java may call it until the next login.
  std::unique_ptr<WxLoginCallback> callback_;
  std::shared_ptr<PlatformAndroidWxLogin*> alive_;
};

class PlatformAndroidShareImpl;

// The end of a mini-program share, raised as OnShareEnd on the main thread.
class WxShareCallback {
 public:
  explicit WxShareCallback(std::weak_ptr<PlatformAndroidShareImpl*> platformAndroidShareImpl);

  const jni::Proxy& proxy() const { return proxy_; }

 private:
  jni::Proxy proxy_;
};

// Mini-program cards through the app's WeChat share helper class.
class PlatformAndroidShareImpl : public services::IWxShare {
 public:
  PlatformAndroidShareImpl() : alive_(std::make_shared<PlatformAndroidShareImpl*>(this)) {}

  // Registers a fresh callback with Android (every share does).
  void Init() override;
  // Throws std::logic_error before Init.
  void ShareMiniProgram(const std::string& url, const std::string& userName,
                        const std::string& path, bool withShareTicket, std::int32_t type,
                        const std::string& title, const std::string& desc,
                        const std::string& resPath) override;

 private:
  jni::Class* main = nullptr;
  std::unique_ptr<WxShareCallback> callback_;
  std::shared_ptr<PlatformAndroidShareImpl*> alive_;
};

}  // namespace merolin::platform::android::wechat
