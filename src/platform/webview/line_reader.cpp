/*
 * Collects bytes from a descriptor and cuts them into lines. ReadAvailable reads while a
 * zero-timeout poll reports input, then splits pending_ and keeps the unfinished tail for the next
 * call. Once open_ is false it stays so, and nothing more is read.
 */
#include "platform/webview/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/log/app_log.h"

namespace merolin::platform {
namespace {

// Enough for a burst of lines without letting one call read for ever.
constexpr int kMaxReadsPerCall = 256;

bool Readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  // A hang-up counts as readable, since it takes a read returning 0 to notice the end.
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLIN | POLLHUP)) != 0;
}

}  // namespace

std::vector<std::string> LineReader::ReadAvailable() {
  char buffer[64 * 1024];
  for (int reads = 0; open_ && reads < kMaxReadsPerCall && Readable(fd_); ++reads) {
    ssize_t got = ::read(fd_, buffer, sizeof buffer);
    // An interrupted read still uses up one of the permitted reads.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) AppLog::Warning("console input failed; treating it as ended");
      open_ = false;
      break;
    }
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  // From "a\r\nb\nc" this takes "a" and "b" and leaves "c" pending.
  for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(pending_.substr(start, end - start));
    if (lines.back().ends_with('\r')) lines.back().pop_back();
  }
  pending_.erase(0, start);
  // Emptying pending_ here keeps later calls from returning the last line again.
  if (!open_ && !pending_.empty()) lines.push_back(std::exchange(pending_, {}));
  return lines;
}

}  // namespace merolin::platform
