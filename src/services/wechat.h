#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace merolin::services {

// Registration with the messaging app and whether it is on the device. The
// app is registered again before every login, check and share.
class IWeChatInit {
 public:
  virtual ~IWeChatInit() = default;
  virtual void RegisterApp(const std::string& appid, const std::string& universalLink) = 0;
  virtual bool IsWeChatInstalled() = 0;
};

// Authorization through the messaging app. The service holds one set of
// events, raised on the main thread; whoever sets them last hears the outcome.
class IWXLogin {
 public:
  using Event = std::function<void()>;
  // The app's own error code as decimal text, then the authorization code.
  using LoginEvent = std::function<void(const std::string& errCode, const std::string& code)>;
  using LogEvent = std::function<void(const std::string& text)>;

  virtual ~IWXLogin() = default;
  Event OnInitFailEvent;
  Event OnNotInstalledEvent;
  LoginEvent OnLoginEvent;
  // What the app's SDK writes to its log; raised on whichever thread writes.
  LogEvent OnLogEvent;

  virtual void WxLogin() = 0;
};

// A mini-program card shared through the messaging app. `OnShareEnd` gets
// the package name the app reports when the share ends, on the main thread.
class IWxShare {
 public:
  using ShareEndEvent = std::function<void(const std::string& packageName)>;

  virtual ~IWxShare() = default;
  ShareEndEvent OnShareEnd;

  // Must run before ShareMiniProgram.
  virtual void Init() = 0;
  // `resPath` is the local path of the card image (it may be missing).
  virtual void ShareMiniProgram(const std::string& url, const std::string& userName,
                                const std::string& path, bool withShareTicket, std::int32_t type,
                                const std::string& title, const std::string& desc,
                                const std::string& resPath) = 0;
};

}  // namespace merolin::services
