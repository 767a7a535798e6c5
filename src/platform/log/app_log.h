#pragma once

#include <cstddef>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace merolin::platform {

enum class LogLevel { Debug, Info, Warning, Error, Exception };

std::string_view ToString(LogLevel level);
// "debug", "info", "warning" or "error"; nothing for any other text.
std::optional<LogLevel> ParseLogLevel(std::string_view name);

// What stderr shows until told otherwise; the log file keeps debug and above.
inline constexpr LogLevel kDefaultStderrLevel = LogLevel::Info;

// The full text of an exception: its type, its message and, for nested
// exceptions, every inner one on its own line.
std::string DescribeException(std::exception_ptr error);
std::string DescribeException(const std::exception& error);

// The app's own log. Lines go to stderr from the start (info and above unless
// SetStderrLevel says otherwise), and every line to a rotating file once the
// persistent data directory is known. Safe from any thread. A log thread
// writes the lines, in the order they were logged; errors and exceptions are
// written (and the file flushed) before their call returns, and so is every
// line still queued when the process exits.
class AppLog {
 public:
  static void Debug(std::string_view text);
  static void Info(std::string_view text);
  static void Warning(std::string_view text);
  static void Error(std::string_view text);
  // Writes the exception's full text at exception level.
  static void Exception(std::exception_ptr error);
  static void Exception(const std::exception& error);
  static void Write(LogLevel level, std::string_view text);
  // Returns once every line logged before is written and the file flushed.
  static void Flush();

  // A value that must not reach a log line whole (a device id, a stored
  // value): its first few characters and its length, "3f2a…(36 chars)".
  static std::string Abbreviated(std::string_view value);

  // Adds "<dir>/logs/merolin.log", rotated at 5 MiB and kept three deep;
  // the file and its rotations are readable by the user only.
  static void EnableFile(const std::filesystem::path& persistentDir);
  static void SetStderrLevel(LogLevel level);
};

struct LogEntry {
  LogLevel level;
  std::string text;
};

// Records every line the app logs while it lives; tests read it.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogEntry> Entries() const;
  // Lines of `level` that contain `fragment`.
  std::size_t Count(LogLevel level, std::string_view fragment) const;
  bool Contains(LogLevel level, std::string_view fragment) const {
    return Count(level, fragment) > 0;
  }

  class Sink;

 private:
  std::shared_ptr<Sink> sink_;
};

}  // namespace merolin::platform
