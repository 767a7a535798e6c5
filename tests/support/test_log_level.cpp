// With MEROLIN_TEST_LOG_LEVEL set to a level name ("debug", "info", ...), a
// unit test process writes its log lines from that level on to stderr, where
// ctest keeps them: scripts/secrets-audit.sh then sees what the code logs at
// every level, not only what reaches stderr by default.

#include <cstdlib>
#include <optional>

#include "platform/log/app_log.h"

namespace {

using merolin::platform::AppLog;
using merolin::platform::ParseLogLevel;

const bool applied = [] {
  const char* name = std::getenv("MEROLIN_TEST_LOG_LEVEL");
  auto level = name ? ParseLogLevel(name) : std::nullopt;
  if (level) AppLog::SetStderrLevel(*level);
  return level.has_value();
}();

}  // namespace
