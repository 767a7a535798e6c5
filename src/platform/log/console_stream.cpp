#include "platform/log/console_stream.h"

namespace merolin::platform {
namespace {

constexpr std::string_view kEraseLine = "\r\033[K";

void Put(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

std::string Drawn(std::string_view status) { return "\r" + std::string(status) + "\033[K"; }

}  // namespace

const std::shared_ptr<ConsoleStream>& ConsoleStream::Stderr() {
  static auto* console =
      new std::shared_ptr<ConsoleStream>(std::make_shared<ConsoleStream>(stderr));
  return *console;
}

std::shared_ptr<ConsoleStream> ConsoleStream::For(std::FILE* stream) {
  return stream == stderr ? Stderr() : std::make_shared<ConsoleStream>(stream);
}

void ConsoleStream::WriteLines(std::string_view lines) {
  std::lock_guard lock(mutex_);
  if (status_.empty()) {
    Put(stream_, lines);
    return;
  }
  // One write, so nobody else's bytes on the stream fall in between.
  std::string text(kEraseLine);
  text += lines;
  text += Drawn(status_);
  Put(stream_, text);
}

void ConsoleStream::ShowStatus(std::string status) {
  std::lock_guard lock(mutex_);
  if (status == status_) return;
  Put(stream_, status.empty() ? std::string(kEraseLine) : Drawn(status));
  status_ = std::move(status);
}

}  // namespace merolin::platform
