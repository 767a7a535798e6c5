#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bridge/base_method.h"

namespace merolin::bridge {

// One-click phone login: whether it may be offered, and running it.

struct NativeCanOneClickLoginMethod : BaseMethod {};

// Both are routes of the front-end: where to return to, and where the
// front-end's own login page goes on from.
struct NativeOneClickLoginMethod : BaseMethod {
  std::string backUrl;
  std::string goUrl;
  MEROLIN_RECORD_EXTENDS(NativeOneClickLoginMethod, BaseMethod, backUrl, goUrl)
};

// 200: `token` holds the SDK's token; 201: `error` holds the SDK's reason.
struct NativeOneClickLoginResponse {
  std::int32_t code = 0;
  std::optional<std::string> token;
  std::optional<std::string> error;
  MEROLIN_RECORD(NativeOneClickLoginResponse, code, token, error)
};

}  // namespace merolin::bridge
