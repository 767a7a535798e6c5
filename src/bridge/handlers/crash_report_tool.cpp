/*
 * Writes a value to the crash reporter's "user_id" tag; the keyed variant silently drops values
 * under other keys.
 */
#include "bridge/handlers/crash_report_tool.h"

#include "platform/system/crash_reporter.h"

namespace merolin::bridge {

void CrashReportTool::SetUserIDTag(std::string_view value) {
  platform::CrashReporter::Instance().SetTag("user_id", value);
}

void CrashReportTool::AddUserIDTag(std::string_view key, std::string_view value) {
  if (key == "ACCESS_USER_ID") SetUserIDTag(value);
}

}  // namespace merolin::bridge
