#pragma once

#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/log/app_log.h"

namespace merolin::platform {

// The crash and event reporter: scope tags, informational messages and
// captured exceptions, each written as one JSON line to
// <dir>/events.jsonl (append, flushed per line). Safe from any thread.
//
// A line: {"time":"2026-12-23T01:02:03.456Z","kind":"message","level":"info",
// "message":"AppStart","tags":{"user_id":"42"}}; exceptions have kind
// "exception", level "exception" and their full description as the message.
// Nothing thrown while writing leaves the reporter: a failure is logged once
// as a warning and the line is dropped.
class CrashReporter {
 public:
  // The app's reporter, writing under <Paths::PersistentDataPath()>/crashreports/.
  static CrashReporter& Instance();

  explicit CrashReporter(std::filesystem::path dir);

  // Carried by every later line; writes none itself.
  void SetTag(std::string_view key, std::string_view value);
  std::optional<std::string> Tag(std::string_view key) const;

  void CaptureMessage(std::string_view message, LogLevel level = LogLevel::Info);
  // A null pointer captures nothing.
  void CaptureException(std::exception_ptr error);

 private:
  void Write(std::string_view kind, LogLevel level, std::string_view message);

  const std::filesystem::path dir_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> tags_;
  std::ofstream file_;
  bool warned_ = false;
};

}  // namespace merolin::platform
