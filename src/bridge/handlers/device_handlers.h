#pragma once

#include <optional>
#include <string>

#include "bridge/base_handler.h"
#include "bridge/base_method.h"

namespace merolin::bridge {

// Version, device identifier, clipboard and opening an address outside the app.

struct NativeGetVersionMethod : BaseMethod {};
struct NativeGetDeviceIdMethod : BaseMethod {};
struct NativeGetClipBoardMethod : BaseMethod {};

struct NativeOpenURLMethod : BaseMethod {
  std::string url;
  MEROLIN_RECORD_EXTENDS(NativeOpenURLMethod, BaseMethod, url)
};

struct NativeGetClipBoardResponse {
  std::optional<std::string> text;
  MEROLIN_RECORD(NativeGetClipBoardResponse, text)
};

class NativeGetVersionHandler final : public BaseHandler {
 public:
  void HandleAsync(platform::WebViewObject* object, const std::string& msg) override;
};

class NativeGetDeviceIdHandler final : public BaseHandler {
 public:
  void HandleAsync(platform::WebViewObject* object, const std::string& msg) override;
};

class NativeGetClipBoardHandler final : public BaseHandler {
 public:
  void HandleAsync(platform::WebViewObject* object, const std::string& msg) override;
};

class NativeOpenURLHandler final : public BaseHandler {
 public:
  void HandleAsync(platform::WebViewObject* object, const std::string& msg) override;
};

}  // namespace merolin::bridge
