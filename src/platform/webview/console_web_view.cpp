#include "platform/webview/console_web_view.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/log/app_log.h"

namespace merolin::platform {
namespace {

// Enough for a burst of messages without letting one frame read for ever.
constexpr int kMaxReadsPerFrame = 256;

bool Readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLIN | POLLHUP)) != 0;
}

}  // namespace

ConsoleWebView::ConsoleWebView(int inputFd, std::FILE* output)
    : inputFd_(inputFd), output_(output) {}

void ConsoleWebView::Update() {
  char buffer[64 * 1024];
  for (int reads = 0; inputOpen_ && reads < kMaxReadsPerFrame && Readable(inputFd_); ++reads) {
    ssize_t got = ::read(inputFd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) AppLog::Warning("console input failed; no more page messages");
      inputOpen_ = false;
      break;
    }
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
  // Taken out of the buffer before any is delivered: a handler may do anything.
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(pending_.substr(start, end - start));
    if (lines.back().ends_with('\r')) lines.back().pop_back();
  }
  pending_.erase(0, start);
  // What is left when the input closes is a last message without its newline.
  if (!inputOpen_ && !pending_.empty()) lines.push_back(std::exchange(pending_, {}));
  for (const auto& line : lines) DeliverMessage(line);
}

void ConsoleWebView::EvaluateJsImpl(std::string_view script) {
  std::fwrite(script.data(), 1, script.size(), output_);
  std::fputc('\n', output_);
  std::fflush(output_);
}

}  // namespace merolin::platform
