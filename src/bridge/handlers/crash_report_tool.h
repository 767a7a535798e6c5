#pragma once

#include <string_view>

namespace merolin::bridge {

// Tags crash and event reports with the signed-in user.
class CrashReportTool {
 public:
  static void SetUserIDTag(std::string_view value);
  // Only the key "ACCESS_USER_ID" (exactly) sets the tag.
  static void AddUserIDTag(std::string_view key, std::string_view value);
};

}  // namespace merolin::bridge
