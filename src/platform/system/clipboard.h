#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace merolin::platform {

// Where the clipboard text actually lives: the desktop's clipboard once a
// window toolkit provides one, memory otherwise (headless).
class ClipboardBackend {
 public:
  virtual ~ClipboardBackend() = default;
  virtual std::string GetText() = 0;
  virtual void SetText(std::string_view text) = 0;
};

// The system clipboard. Main thread only. Starts with an in-memory backend.
class Clipboard {
 public:
  static std::string GetText();
  static void SetText(std::string_view text);
  // Replaces the backend; null goes back to an empty in-memory one.
  static void Install(std::unique_ptr<ClipboardBackend> backend);
};

}  // namespace merolin::platform
