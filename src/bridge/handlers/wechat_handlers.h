#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bridge/base_method.h"

namespace merolin::bridge {

// Login with the messaging app, whether it is installed, and sharing a
// mini-program card through it.

struct NativeWeChatLoginMethod : BaseMethod {};
struct NativeIsInstallWeChatMethod : BaseMethod {};

struct NativeWeChatShareMethod : BaseMethod {
  std::string url;
  std::string userName;
  std::string path;
  bool withShareTicket = false;
  std::int32_t type = 0;
  std::string title;
  std::string desc;
  // The card image's address; empty for none.
  std::string resPath;
  MEROLIN_RECORD_EXTENDS(NativeWeChatShareMethod, BaseMethod, url, userName, path, withShareTicket,
                         type, title, desc, resPath)
};

// 200: `token` holds the authorization code; 201: the SDK failed to start;
// 202: the code came back empty; 203: the app is not installed.
struct WeChatLoginResponse {
  std::int32_t code = 0;
  std::optional<std::string> token;
  std::optional<std::string> error;
  MEROLIN_RECORD(WeChatLoginResponse, code, token, error)
};

// 200: the share ended; 203: the app is not installed.
struct WeChatShareResult {
  std::int32_t code = 0;
  std::optional<std::string> error;
  MEROLIN_RECORD(WeChatShareResult, code, error)
};

}  // namespace merolin::bridge
