#pragma once

#include <optional>
#include <string>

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

}  // namespace merolin::bridge
