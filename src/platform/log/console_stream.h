#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace merolin::platform {

// A stream that log lines and one status line share. The headless loading bar
// redraws its line in place, and a log line written while it shows would land
// in the middle of it; so every write goes through here under one lock: the
// status line is wiped, the log lines written, and the status drawn again
// below them.
class ConsoleStream {
 public:
  explicit ConsoleStream(std::FILE* stream) : stream_(stream) {}
  ConsoleStream(const ConsoleStream&) = delete;
  ConsoleStream& operator=(const ConsoleStream&) = delete;

  // The one on stderr, which the app log writes to; never destroyed.
  static const std::shared_ptr<ConsoleStream>& Stderr();
  // The shared one for stderr, a new one for any other stream.
  static std::shared_ptr<ConsoleStream> For(std::FILE* stream);

  // Whole lines, each with its newline.
  void WriteLines(std::string_view lines);
  // Draws `status` in place of the one shown; empty erases it.
  void ShowStatus(std::string status);

 private:
  std::mutex mutex_;
  std::FILE* stream_;
  std::string status_;  // on the stream now; empty when none
};

}  // namespace merolin::platform
